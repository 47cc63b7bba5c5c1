#include "cli/account_commands.h"

#include <unistd.h>

#include <iostream>
#include <iterator>

#include "account/account_store.h"
#include "account/sign_in.h"
#include "cli/arguments.h"
#include "cli/cli_context.h"
#include "cli/commands.h"
#include "cli/terminal_prompts.h"
#include "support/http_request.h"

namespace corvane::cli {
namespace {

constexpr std::size_t kMaxPasted = 64 * 1024;

AccountConfig ConfigOf(const CliContext& context) {
    AccountConfig config;
    config.apiBaseUrl = context.settings.apiBaseUrl;
    return config;
}

// A pasted cookie: one hidden line on a terminal, all of stdin from a pipe.
std::string ReadPasted() {
    if (::isatty(STDIN_FILENO) != 0)
        return ReadAnswer("粘贴浏览器里 pan.baidu.com 的 Cookie（不回显），按回车结束: ", true);
    std::string text;
    char buffer[4096];
    while (text.size() <= kMaxPasted) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > kMaxPasted) return {};
    return text;
}

int NoArguments(const std::vector<std::string>& arguments, const char* usage, bool& done) {
    const ParsedArguments parsed = ParseArguments(arguments, {});
    done = true;
    if (parsed.help) {
        std::cout << usage;
        return kExitOk;
    }
    if (!parsed.error.empty()) return UsageError(parsed.error, usage);
    if (!parsed.positional.empty())
        return UsageError("the cookie is read from stdin, never from the command line", usage);
    done = false;
    return kExitOk;
}

}  // namespace

const char* LoginCommand::Usage() {
    return "usage: corvane-cli [--config FILE] login < cookie.txt\n"
           "  Signs in with the cookies of your browser on pan.baidu.com (at least BDUSS\n"
           "  and STOKEN): the whole \"Cookie:\" header, the pairs, or a cookies.txt export,\n"
           "  read from stdin (without echo on a terminal). Only the cookies the service\n"
           "  needs are kept, in a file of the data folder that only you can read.\n";
}

int LoginCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    bool done = false;
    if (int code = NoArguments(arguments, Usage(), done); done) return code;
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    const std::string pasted = ReadPasted();
    HttpClient http;
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    const SignInResult result = SignIn(http, ConfigOf(context), pasted, store);
    if (!result.Ok()) {
        PrintError("登录失败: " + result.message);
        return kExitFailed;
    }
    std::cout << "已登录: " << result.username << std::endl;
    return kExitOk;
}

const char* WhoamiCommand::Usage() {
    return "usage: corvane-cli [--config FILE] whoami\n"
           "  Prints the name of the signed-in account; exit 1 when signed out or when\n"
           "  the service no longer accepts the stored cookies.\n";
}

int WhoamiCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    bool done = false;
    if (int code = NoArguments(arguments, Usage(), done); done) return code;
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
    HttpClient http;
    const AccountStore store(AccountStore::PathIn(context.folders.dataDir));
    const SignInResult result = WhoIsSignedIn(http, ConfigOf(context), store);
    if (!result.Ok()) {
        PrintError(result.message);
        return kExitFailed;
    }
    std::cout << result.username << std::endl;
    return kExitOk;
}

const char* LogoutCommand::Usage() {
    return "usage: corvane-cli [--config FILE] logout\n"
           "  Forgets the stored account cookies. Copies saved in your disk stay there.\n";
}

int LogoutCommand::Run(const std::vector<std::string>& arguments, const std::string& configPath) {
    bool done = false;
    if (int code = NoArguments(arguments, Usage(), done); done) return code;
    CliContext context;
    if (!LoadContext(configPath, context)) return kExitUsage;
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
