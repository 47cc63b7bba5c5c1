/*
 * Builds the command-line parser from a table of subcommands, parses the arguments and hands
 * control to the one subcommand that was parsed. Each table row creates its own Command object,
 * which defines its options on its own CLI subcommand. The command objects and the subcommand
 * pointers sit in two vectors filled in step, so index i of one matches index i of the other. The
 * --config path, read at the top level, is passed to whichever command runs.
 */
#include <memory>
#include <string>
#include <vector>

#include "cli/account_commands.h"
#include "cli/arguments.h"
#include "cli/commands.h"
#include "support/version.h"

namespace corvane::cli {
namespace {

// The subcommands, in the order the help lists them.
struct CommandRow {
    const char* name;
    const char* summary;
    // Points at one instantiation of Make<T>, so each call creates a new, default-constructed
    // command of that row's type.
    std::unique_ptr<Command> (*make)();
};

template <typename T>
std::unique_ptr<Command> Make() {
    return std::make_unique<T>();
}

const CommandRow kCommands[] = {
    {"resolve", "resolve a share link into the share tree (分享目录)", &Make<ResolveCommand>},
    {"ls", "list a folder of the share tree", &Make<LsCommand>},
    {"link", "print a file's download link", &Make<LinkCommand>},
    {"get", "download files or folders of the share tree into 下载目录", &Make<GetCommand>},
    {"login", "sign in with the net-disk account's cookie (read from stdin)", &Make<LoginCommand>},
    {"whoami", "print the signed-in account's name", &Make<WhoamiCommand>},
    {"logout", "forget the stored account", &Make<LogoutCommand>},
    {"clean", "delete the copies in your disk that no download needs", &Make<CleanCommand>},
};

int Main(const std::vector<std::string>& arguments) {
    CLI::App app("Corvane: resolves net-disk shares and downloads them.", "corvane-cli");
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(24);
    app.set_version_flag("--version", CORVANE_VERSION);
    // A value of 1 asks CLI11 for exactly one subcommand, so running with none or with two is a
    // usage error.
    app.require_subcommand(1);
    // --config may also come after the command.
    app.fallthrough();
    std::string configPath;
    app.add_option("--config", configPath,
                   "the settings file (else $CORVANE_CONFIG, else corvane.toml next to the "
                   "program)")
        ->type_name("FILE")
        ->check(kNotAFolder);

    std::vector<std::unique_ptr<Command>> commands;
    std::vector<CLI::App*> subcommands;
    for (const CommandRow& row : kCommands) {
        commands.push_back(row.make());
        CLI::App* sub = app.add_subcommand(row.name, row.summary);
        commands.back()->Define(*sub);
        subcommands.push_back(sub);
    }
    // A non-negative result is an exit code to end with at once, such as after help, the version
    // or a parse error; a negative one lets a command run.
    if (const int code = ParseCommandLine(app, arguments); code >= 0) return code;
    for (std::size_t i = 0; i < subcommands.size(); ++i)
        if (subcommands[i]->parsed()) return commands[i]->Run(configPath);
    // Reached only when no subcommand reports itself parsed.
    return kExitUsage;
}

}  // namespace
}  // namespace corvane::cli

int main(int argc, char** argv) {
    // Skips argv[0], the program's own name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return corvane::cli::Main(arguments);
}
