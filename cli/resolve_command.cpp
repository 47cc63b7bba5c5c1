#include <unistd.h>

#include <iostream>

#include "app/parse_command.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/terminal_prompts.h"
#include "share/share_session.h"
#include "support/http_request.h"

namespace corvane::cli {

const char* ResolveCommand::Usage() {
    return "usage: corvane-cli [--config FILE] resolve LINK [--password PWD] [--proxy]\n"
           "  Resolves a share link into the share tree (分享目录). Asks on stderr for a\n"
           "  password or a captcha when the service wants one; answers come from stdin\n"
           "  (an empty line or end of input gives up).\n"
           "  --password PWD  the extraction password\n"
           "  --proxy         go through the proxy of the settings, after checking it\n";
}

int ResolveCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    const ParsedArguments parsed = ParseArguments(arguments, {{"--password"}, {"--proxy"}});
    if (parsed.help) {
        std::cout << Usage();
        return kExitOk;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error, Usage());
    if (parsed.positional.size() != 1) return UsageError("resolve takes one LINK", Usage());

    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;

    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    config.timeoutSeconds = context.settings.stallTimeoutSeconds;
    ShareSession session(http, config);
    TerminalPrompts prompts(context.folders.dataDir, ::isatty(STDERR_FILENO) != 0);
    ParseCommand command(session, prompts, context.settings, context.folders.shareFolder);
    const std::string* password = parsed.Value("--password");
    const ParseOutcome outcome =
        command.Run(parsed.positional[0], password ? *password : std::string(),
                    parsed.Has("--proxy") ? ConnectionMode::Proxy : ConnectionMode::Direct);
    if (outcome.kind != ParseOutcome::Resolved) return kExitFailed;
    std::cout << outcome.message << "\n"
              << "分享目录: " << context.folders.shareFolder << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
