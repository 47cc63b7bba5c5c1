#pragma once

// Helpers of the fault and security tests: a front end's prompts that record
// what the user would see, child processes with captured output and limits,
// and a tinyproxy with basic authentication.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/parse_command.h"
#include "share/share_session.h"
#include "support/http_request.h"
#include "support/settings.h"
#include "tests/common/net_support.h"
#include "tests/common/temp_dir.h"

namespace corvane::faults {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The parse command's prompts, recording every status and answering from
// queues; an empty queue closes the prompt.
class RecordingPrompts : public ParsePrompts {
public:
    std::vector<std::string> statuses;
    std::vector<std::string> warnings;
    std::deque<std::string> passwords;
    std::deque<std::string> captchas;
    int passwordPrompts = 0;
    int captchaPrompts = 0;
    int captchaPictures = 0;  // prompts whose picture arrived
    std::function<void()> onCaptchaPrompt;

    void ShowStatus(const std::string& message) override { statuses.push_back(message); }
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    std::string PromptPassword() override {
        ++passwordPrompts;
        return Next(passwords);
    }
    std::string PromptCaptcha(ShareSession& session, CaptchaKind kind) override {
        ++captchaPrompts;
        if (onCaptchaPrompt) onCaptchaPrompt();
        std::string image, error;
        if (FetchCaptchaImage(session, image, error, kind)) ++captchaPictures;
        return Next(captchas);
    }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    void WaitResponsive(int) override {}

    std::string LastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }

private:
    static std::string Next(std::deque<std::string>& queue) {
        if (queue.empty()) return {};
        std::string value = queue.front();
        queue.pop_front();
        return value;
    }
};

struct ChildResult {
    int exitCode = -1;  // -1: killed by a signal or timed out
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::string input;                      // fed to stdin, then end of input
    std::optional<rlim_t> fileSizeLimit{};  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::chrono::seconds timeout{60};
};

// Runs a program with captured output. Output goes through files so a child
// that writes much cannot block on a full pipe.
inline ChildResult RunChild(const std::vector<std::string>& argv,
                            const ChildOptions& options = {}) {
    ChildResult result;
    char outName[] = "/tmp/corvane-child-XXXXXX";
    char errName[] = "/tmp/corvane-child-XXXXXX";
    char inName[] = "/tmp/corvane-child-XXXXXX";
    const int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName), inFd = ::mkstemp(inName);
    if (::write(inFd, options.input.data(), options.input.size()) < 0) return result;
    ::lseek(inFd, 0, SEEK_SET);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
            rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadAll(outName);
    result.err = ReadAll(errName);
    for (int fd : {outFd, errFd, inFd}) ::close(fd);
    for (const char* name : {outName, errName, inName}) ::unlink(name);
    return result;
}

// tinyproxy on a free port of 127.0.0.1 that wants one account, started at
// once (Running() says whether it did).
class Tinyproxy : public testsupport::Tinyproxy {
public:
    Tinyproxy(const fs::path& folder, const std::string& user, const std::string& password)
        : testsupport::Tinyproxy(folder, user, password, "DisableViaHeader Yes") {
        Start();
    }
};

// One front end's worth of core: settings, session and parse command over a
// sandboxed data folder.
class Resolver {
public:
    explicit Resolver(const std::string& baseUrl, int timeoutSeconds = 2)
        : folders_(MakeAppFolders((box_ / "data").string())) {
        settings_.apiBaseUrl = baseUrl;
        settings_.shareLinkPrefix = baseUrl + "/s/";
        ShareServiceConfig config;
        config.apiBaseUrl = baseUrl;
        config.timeoutSeconds = timeoutSeconds;
        config.retryPause = std::chrono::milliseconds(10);
        session_ = std::make_unique<ShareSession>(http_, config);
        command_ =
            std::make_unique<ParseCommand>(*session_, prompts, settings_, folders_.shareFolder);
    }

    HttpClient& Http() { return http_; }

    void SetProxy(const std::string& address, const std::string& user,
                  const std::string& password) {
        settings_.proxyAddress = address;
        settings_.proxyUser = user;
        settings_.proxyPassword = password;
        command_->SetProxyProber([](const std::string&) { return 0; });
    }
    ParseCommand& Command() { return *command_; }

    ParseOutcome Run(const std::string& link, ConnectionMode mode = ConnectionMode::Direct,
                     const std::string& password = {}) {
        return command_->Run(link, password, mode);
    }
    int LinksKept() const {
        int links = 0;
        for (const ShareEntry& entry : command_->Entries()) links += !entry.dlink.empty();
        return links;
    }
    std::vector<std::string> ShareFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folders_.shareFolder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                out.push_back(fs::relative(it->path(), folders_.shareFolder));
        std::sort(out.begin(), out.end());
        return out;
    }

    RecordingPrompts prompts;

private:
    testing::TempDir box_;
    AppFolders folders_;
    Settings settings_;
    HttpClient http_;
    std::unique_ptr<ShareSession> session_;
    std::unique_ptr<ParseCommand> command_;
};

#ifdef CORVANE_CLI
// corvane-cli with its own settings file and data folder in a sandbox.
class CliHome {
public:
    CliHome() : folders(MakeAppFolders((box / "data").string())) {
        fs::create_directories(folders.dataDir);
        WriteSettings("http://127.0.0.1:1");
    }

    void WriteSettings(const std::string& baseUrl, const std::string& proxyAddress = {},
                       const std::string& proxyUser = {}, const std::string& proxyPassword = {}) {
        WriteAll(SettingsPath(),
                 "[service]\napi_base_url = \"" + baseUrl + "\"\nshare_link_prefix = \"" + baseUrl +
                     "/s/\"\n[proxy]\naddress = \"" + proxyAddress + "\"\nuser = \"" + proxyUser +
                     "\"\npassword = \"" + proxyPassword + "\"\n[app]\ndata_dir = \"" +
                     folders.dataDir + "\"\n");
    }
    // The settings file lies beside the data folder, not in it.
    fs::path SettingsPath() const { return box / "corvane.toml"; }

    // A link file of the share tree, as a resolution leaves it.
    void AddLink(const std::string& relativePath, const std::string& link) {
        WriteAll(fs::path(folders.shareFolder) / relativePath, link);
    }

    ChildResult Run(std::vector<std::string> arguments, const ChildOptions& options = {}) const {
        arguments.insert(arguments.begin(), {CORVANE_CLI, "--config", SettingsPath().string()});
        return RunChild(arguments, options);
    }

    testing::TempDir box;
    AppFolders folders;
};
#endif

}  // namespace corvane::faults
