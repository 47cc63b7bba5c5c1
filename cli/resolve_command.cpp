#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "app/data_folder_lock.h"
#include "app/parse_command.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/progress_display.h"
#include "cli/terminal_prompts.h"
#include "share/share_session.h"
#include "support/http_request.h"

namespace corvane::cli {

void ResolveCommand::Define(CLI::App& app) {
    app.footer(
        "Asks on stderr for a password or a captcha when the service wants one; answers\n"
        "come from stdin (an empty line or end of input gives up). At a captcha on a\n"
        "terminal, the answer r fetches a new picture.");
    app.add_option("LINK", link_, "the share link")->required();
    app.add_option("--password", password_, "the extraction password")->type_name("PWD");
    app.add_flag("--proxy", proxy_, "go through the proxy of the settings, after checking it");
    app.add_flag("--wait", wait_,
                 "wait for another run on the same data folder instead of failing");
}

int ResolveCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    const DataFolderLock lock = DataFolderLock::Acquire(
        context.folders.dataDir, wait_ ? DataFolderLock::Wait::Yes : DataFolderLock::Wait::No);
    // An unusable data folder is the resolution's own first check, with its message.
    std::error_code folderError;
    if (!lock.Held() && std::filesystem::is_directory(context.folders.dataDir, folderError)) {
        PrintError(lock.Error());
        return kExitFailed;
    }

    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    config.timeoutSeconds = context.settings.stallTimeoutSeconds;
    ShareSession session(http, config);
    // TERM=dumb gets plain lines: no line redrawn in place, no picture.
    TerminalPrompts prompts(context.folders.dataDir, LiveTerminal());
    ParseCommand command(session, prompts, context.settings, context.folders.shareFolder);
    const ParseOutcome outcome =
        command.Run(link_, password_, proxy_ ? ConnectionMode::Proxy : ConnectionMode::Direct);
    if (prompts.Interrupted()) return kExitInterrupted;
    if (outcome.kind != ParseOutcome::Resolved) return kExitFailed;
    std::cout << outcome.message << "\n"
              << "分享目录: " << context.folders.shareFolder << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
