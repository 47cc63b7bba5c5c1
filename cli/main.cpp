#include <iostream>
#include <string>
#include <vector>

#include "cli/account_commands.h"
#include "cli/arguments.h"
#include "cli/commands.h"

namespace corvane::cli {
namespace {

constexpr const char* kUsage =
    "usage: corvane-cli [--config FILE] COMMAND [ARGS]\n"
    "  resolve LINK [--password PWD] [--proxy]   resolve a share into the share tree\n"
    "  ls [FOLDER]                               list a folder of the share tree\n"
    "  link FILE                                 print a file's download link\n"
    "  get [ITEM ...] [--jobs N]                 download files or folders\n"
    "  login | whoami | logout                   the net-disk account (cookie from stdin)\n"
    "  --config FILE  the settings file (else $CORVANE_CONFIG, else corvane.toml\n"
    "                 next to the program)\n"
    "Each command takes --help.\n";

int Main(const std::vector<std::string>& arguments) {
    std::string configPath;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (argument == "--config") {
            if (i + 1 >= arguments.size()) return UsageError("--config needs a FILE", kUsage);
            configPath = arguments[++i];
        } else if (argument.rfind("--config=", 0) == 0) {
            configPath = argument.substr(9);
        } else if (!argument.empty() && argument[0] == '-') {
            return UsageError("unknown option " + argument, kUsage);
        } else {
            break;
        }
    }
    if (i >= arguments.size()) return UsageError("no command given", kUsage);
    const std::string& command = arguments[i];
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        arguments.end());
    if (command == "resolve") return ResolveCommand::Run(rest, configPath);
    if (command == "ls") return LsCommand::Run(rest, configPath);
    if (command == "link") return LinkCommand::Run(rest, configPath);
    if (command == "get") return GetCommand::Run(rest, configPath);
    if (command == "login") return LoginCommand::Run(rest, configPath);
    if (command == "whoami") return WhoamiCommand::Run(rest, configPath);
    if (command == "logout") return LogoutCommand::Run(rest, configPath);
    return UsageError("unknown command " + command, kUsage);
}

}  // namespace

int UsageError(const std::string& message, const char* usage) {
    std::cerr << "corvane-cli: " << message << "\n" << usage;
    return kExitUsage;
}

}  // namespace corvane::cli

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return corvane::cli::Main(arguments);
}
