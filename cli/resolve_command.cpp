/*
 * Implements the resolve subcommand: it defines the link argument and options, then Run loads the
 * settings, takes the data-folder lock and checks whether the account's save route may be used. It
 * then runs ParseCommand over a ShareSession with terminal prompts. On success it prints the
 * result, the share folder, the folder the link points to and the saved copies recorded in the
 * share folder, then lets the route clean up the replaced tree's copies. The exit codes are usage
 * for unreadable settings; failed for a held lock, a refused route or an unresolved link; and
 * interrupted when a prompt was given up.
 */
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "account/account_store.h"
#include "app/account_route.h"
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
    // Required, so parsing fails without a link.
    app.add_option("LINK", link_, "the share link")->required();
    app.add_option("--password", password_, "the extraction password")->type_name("PWD");
    app.add_flag("--proxy", proxy_, "go through the proxy of the settings, after checking it");
    app.add_flag("--wait", wait_,
                 "wait for another run on the same data folder instead of failing");
}

int ResolveCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    // Wait::Yes waits for the other run to let go. The lock is a local, so it is held until Run
    // returns.
    const DataFolderLock lock = DataFolderLock::Acquire(
        context.folders.dataDir, wait_ ? DataFolderLock::Wait::Yes : DataFolderLock::Wait::No);
    // An unusable data folder is the resolution's own first check, with its message.
    std::error_code folderError;
    // Example: with no data folder, the lock fails but is_directory is false, so the run goes on
    // and the resolution reports the folder. An error from is_directory also reads as false.
    if (!lock.Held() && std::filesystem::is_directory(context.folders.dataDir, folderError)) {
        PrintError(lock.Error());
        return kExitFailed;
    }

    // The save route when the settings and the stored account choose it.
    const LinkRouteChoice choice = ChooseLinkRoute(
        context.settings, AccountStore(AccountStore::PathIn(context.folders.dataDir)));
    if (choice.kind == LinkRouteChoice::kRefused) {
        PrintError(choice.message);
        return kExitFailed;
    }
    HttpClient accountHttp;
    // Built whatever the choice; it serves the parse only for kSave, but the clean-up below runs
    // whenever it exists.
    std::unique_ptr<AccountRoute> route = SignedInRoute(context, accountHttp);

    HttpClient http;
    ShareServiceConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    config.timeoutSeconds = context.settings.stallTimeoutSeconds;
    ShareSession session(http, config);
    // TERM=dumb gets plain lines: no line redrawn in place, no picture.
    TerminalPrompts prompts(context.folders.dataDir, LiveTerminal());
    ParseCommand command(session, prompts, context.settings, context.folders.shareFolder);
    if (choice.kind == LinkRouteChoice::kSave) command.SetAccountRoute(route.get());
    const ParseOutcome outcome =
        command.Run(link_, password_, proxy_ ? ConnectionMode::Proxy : ConnectionMode::Direct);
    // Checked before the outcome, so a prompt that was given up gives the interrupted code.
    if (prompts.Interrupted()) return kExitInterrupted;
    if (outcome.kind != ParseOutcome::Resolved) return kExitFailed;
    std::cout << outcome.message << "\n"
              << "分享目录: " << context.folders.shareFolder << std::endl;
    if (!outcome.openFolder.empty())
        std::cout << "链接指向的文件夹: " << outcome.openFolder << " (corvane-cli ls "
                  << outcome.openFolder << ")" << std::endl;
    // Read after the resolution, so it reflects the copies this run recorded.
    const SavedCopies copies = SavedCopiesFile(context.folders.shareFolder).Load();
    if (copies.deferred)
        std::cout << "下载时才转存所选文件到网盘: " << copies.current << std::endl;
    else if (!copies.current.empty())
        std::cout << "网盘副本: " << copies.current << std::endl;
    // The replaced tree's copies: no download of theirs can run (the data
    // folder is held), so they go now.
    if (route)
        for (const std::string& message : route->CleanUp([] { return false; }))
            std::cerr << message << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
