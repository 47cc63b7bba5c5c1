/*
 * Implements the login, whoami, clean and logout subcommands. Each Define declares the
 * subcommand's flags and help footer on its CLI11 subcommand, and each Run first loads the
 * settings through LoadContext before touching the account. Login, whoami and logout go through
 * the AccountStore file in the data folder. Whoami and clean also read the SavedCopies file of the
 * share folder to find the copies made in the account's disk. Clean holds the data folder lock
 * while it deletes, and reads SavedCopies again afterwards so it can report what went.
 */
#include "cli/account_commands.h"

#include <unistd.h>

#include <iostream>

#include <CLI/CLI.hpp>
#include <iterator>
#include <memory>

#include "account/account_store.h"
#include "account/sign_in.h"
#include "app/account_downloads.h"
#include "app/account_route.h"
#include "app/data_folder_lock.h"
#include "app/saved_copies.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/qr_login.h"
#include "cli/terminal_prompts.h"
#include "support/http_request.h"

namespace corvane::cli {
namespace {

// Piped stdin is read in 4096-byte chunks only while the text is at most this size, so at most one
// chunk past it is held; larger input is then dropped whole rather than cut into a partial cookie.
constexpr std::size_t kMaxPasted = 64 * 1024;

// The proxy fields are filled only when --proxy was given; otherwise they stay empty and the
// account requests go direct.
AccountConfig ConfigOf(const CliContext& context, bool proxy) {
    AccountConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    if (proxy) {
        config.proxyAddress = context.settings.proxyAddress;
        config.proxyUser = context.settings.proxyUser;
        config.proxyPassword = context.settings.proxyPassword;
    }
    return config;
}

constexpr const char* kProxyHelp = "ask the service through the proxy of the settings";

// --proxy without a proxy would quietly go direct.
bool ProxyMissing(bool proxy, const CliContext& context) {
    // Only the case of --proxy given with no address set prints the message; every caller turns
    // true into kExitFailed before making any request.
    if (!proxy || !context.settings.proxyAddress.empty()) return false;
    PrintError("未设置代理服务器: 请在设置文件的 [proxy] address 填写 host:port");
    return true;
}

// A pasted cookie: one hidden line on a terminal, all of stdin from a pipe.
std::string ReadPasted() {
    // On a terminal a single line is read without echo (the true argument); the interrupted flag
    // is not looked at, so an interrupted prompt just yields what ReadAnswer returned.
    if (::isatty(STDIN_FILENO) != 0) {
        bool interrupted = false;
        return ReadAnswer("粘贴浏览器里 pan.baidu.com 的 Cookie（不回显），按回车结束: ", true,
                          interrupted);
    }
    std::string text;
    char buffer[4096];
    // Reads until end of input or a read error (n <= 0), or until the limit is passed.
    while (text.size() <= kMaxPasted) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Oversized input becomes empty text, which goes on to SignIn like an empty paste.
    if (text.size() > kMaxPasted) return {};
    return text;
}

}  // namespace

void LoginCommand::Define(CLI::App& app) {
    // Taken only to be refused: CLI11 would repeat an unexpected argument, a
    // pasted cookie, in its message.
    app.add_option("COOKIE", refused_)
        ->expected(0, -1)
        ->description("never: the cookie is read from stdin");
    app.add_flag("--qr", qr_, "sign in by scanning a QR code with the phone app");
    // The timeout is checked to lie within 1 to 3600 seconds; without the option it stays at
    // waitSeconds_' initial 300.
    app.add_option("--timeout", waitSeconds_, "with --qr: seconds to wait for the phone (300)")
        ->check(CLI::Range(1, 3600));
    app.add_flag("--proxy", proxy_, kProxyHelp);
    app.footer(
        "Signs in with the cookies of your browser on pan.baidu.com (at least BDUSS\n"
        "  and STOKEN): the whole \"Cookie:\" header, the pairs, or a cookies.txt export,\n"
        "  read from stdin (without echo on a terminal). Only the cookies the service\n"
        "  needs are kept, in a file of the data folder that only you can read.\n"
        "  With --qr, scan the code drawn on the terminal with the net-disk phone app\n"
        "  and confirm there instead.");
}

int LoginCommand::Run(const std::string& configPath) {
    // Checked before the settings are loaded, so a cookie on the command line is refused even when
    // the settings file is broken.
    if (!refused_.empty()) {
        PrintError("Cookie 只从标准输入读取, 不能写在命令行上 (它会留在 shell 历史和进程列表里)");
        return kExitUsage;
    }
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    if (ProxyMissing(proxy_, context)) return kExitFailed;
    // The QR route never reads stdin; it returns its own exit code.
    if (qr_) return RunQrLogin(context, waitSeconds_);
    const std::string pasted = ReadPasted();
    HttpClient http;
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    const SignInResult result = SignIn(http, ConfigOf(context, proxy_), pasted, store);
    if (!result.Ok()) {
        PrintError("登录失败: " + result.message);
        return kExitFailed;
    }
    std::cout << "已登录: " << result.username << std::endl;
    // A restriction is reported on stderr but login still exits 0, unlike whoami.
    if (!result.restriction.empty()) PrintError(result.restriction);
    return kExitOk;
}

void WhoamiCommand::Define(CLI::App& app) {
    app.footer(
        "Prints the name of the signed-in account; exit 1 when signed out, when\n"
        "  the service no longer accepts the stored cookies, or when it restricts the\n"
        "  account's downloads and saves (until when and why on stderr).");
    app.add_flag("--proxy", proxy_, kProxyHelp);
}

int WhoamiCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    if (ProxyMissing(proxy_, context)) return kExitFailed;
    HttpClient http;
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    // Checks the stored cookies with the service; a failure message covers both signed out and no
    // longer accepted.
    const SignInResult result = WhoIsSignedIn(http, ConfigOf(context, proxy_), store);
    if (!result.Ok()) {
        PrintError(result.message);
        return kExitFailed;
    }
    std::cout << result.username << std::endl;
    // The copies Corvane made that are still in the account's disk.
    const SavedCopies copies = SavedCopiesFile(context.folders.shareFolder).Load();
    const std::size_t left = copies.copies.size();
    // Warns when copies remain, when old folders remain, or when a current tree not resolved
    // through the account (not deferred) is named and not yet deleted; the warning never changes
    // the exit code.
    if (left > 0 || !copies.retired.empty() ||
        (!copies.deferred && !copies.current.empty() && !copies.currentDeleted))
        std::cerr << "网盘里还有本程序转存的副本: " << left << " 个文件"
                  << (copies.retired.empty()
                          ? std::string()
                          : ", " + std::to_string(copies.retired.size()) + " 个旧的转存文件夹")
                  << " (corvane-cli clean 删除不再需要的副本)" << std::endl;
    // A restriction makes whoami exit 1 after the name and the copies notice are printed.
    if (!result.restriction.empty()) {
        PrintError(result.restriction);
        return kExitFailed;
    }
    return kExitOk;
}

void CleanCommand::Define(CLI::App& app) {
    app.footer(
        "Deletes the copies Corvane saved into your disk that no download needs: all but\n"
        "  those of files whose partial download waits to be resumed.");
    app.add_flag("--proxy", proxy_, kProxyHelp);
}

int CleanCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    if (ProxyMissing(proxy_, context)) return kExitFailed;
    // No download runs meanwhile: none can lose its copy.
    const DataFolderLock lock =
        DataFolderLock::Acquire(context.folders.dataDir, DataFolderLock::Wait::No);
    if (!lock.Held()) {
        PrintError(lock.Error());
        return kExitFailed;
    }
    const SavedCopies before = SavedCopiesFile(context.folders.shareFolder).Load();
    // A current tree counts only when it is named and not marked deleted.
    const bool current = !before.current.empty() && !before.currentDeleted;
    // With nothing to delete, clean returns before signing in, so it succeeds even when signed
    // out.
    if (!current && before.retired.empty()) {
        std::cout << "网盘里没有本程序转存的副本" << std::endl;
        return kExitOk;
    }
    HttpClient http;
    std::unique_ptr<AccountRoute> route = SignedInRoute(context, http);
    if (!route) {
        PrintError("需要先登录才能删除网盘里的副本 (" + std::string(kSignInHint) + ")");
        return kExitFailed;
    }
    route->UseProxy(proxy_);
    const FileCommands commands(context.folders, context.settings.rewriteFrom,
                                context.settings.rewriteTo);
    std::vector<std::string> messages;
    int deleted = 0;
    // Only a deferred tree has per-file copies to drop; `deleted` counts them, and it stays 0
    // otherwise.
    if (before.deferred) {
        AccountDownloads saves(*route, commands);
        messages = saves.DropUnneeded(deleted, true);
    }
    // Folders of replaced trees, and a tree of copies whose files are all here.
    for (std::string& message : route->CleanUp([&commands] { return commands.AllDownloaded(); }))
        messages.push_back(std::move(message));
    // Read again after the deletes so the number of old folders removed is the difference: 3
    // before and 1 after prints 2.
    const SavedCopies after = SavedCopiesFile(context.folders.shareFolder).Load();
    for (const std::string& message : messages) PrintError(message);
    std::cout << "已删除 " << deleted << " 个副本";
    if (before.retired.size() > after.retired.size())
        std::cout << "和 " << before.retired.size() - after.retired.size() << " 个旧的转存文件夹";
    std::cout << "; 网盘里还剩 " << after.copies.size() << " 个副本" << std::endl;
    // Any message, even with some copies deleted, makes clean exit 1.
    return messages.empty() ? kExitOk : kExitFailed;
}

void LogoutCommand::Define(CLI::App& app) {
    app.footer("Forgets the stored account cookies. Copies saved in your disk stay there.");
}

int LogoutCommand::Run(const std::string& configPath) {
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    // Logout only removes the stored cookies; it takes no data folder lock and makes no request.
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    std::string error;
    if (!store.Remove(error)) {
        PrintError(error);
        return kExitFailed;
    }
    std::cout << "已退出登录" << std::endl;
    return kExitOk;
}

}  // namespace corvane::cli
