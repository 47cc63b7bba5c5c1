#include "app/parse_command.h"

#include <chrono>
#include <thread>

#include "app/proxy_probe.h"
#include "share/share_session.h"

namespace corvane {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

// Clears a flag when the resolution ends, however it ends.
class RunningGuard {
public:
    explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningGuard() { flag_ = false; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    bool& flag_;
};

int DefaultProbe(const std::string& proxyAddress) {
    std::string host;
    std::uint16_t port = 0;
    SplitHostPort(proxyAddress, host, port);
    return ProbeProxy(host, port);
}

}  // namespace

void ParsePrompts::WaitResponsive(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool FetchCaptchaImage(ShareSession& session, std::string& image, std::string& errorText,
                       int kind) {
    image.clear();
    errorText.clear();
    const int result = session.GetCaptcha(image, kind);
    if (result != 0) {
        image.clear();
        errorText = session.ErrorText(result);
        return false;
    }
    return true;
}

std::string RemoveSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.compare(i, kFullWidthSpace.size(), kFullWidthSpace) == 0) {
            i += kFullWidthSpace.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string BadLinkWarning(const std::string& prefix) {
    return "地址不正确,请重新输入\r\n格式为以" + prefix + "开头";
}

ParseCommand::ParseCommand(ShareSession& session, ParsePrompts& prompts, const Settings& settings,
                           std::string shareFolder)
    : session_(session),
      prompts_(prompts),
      settings_(settings),
      shareFolder_(std::move(shareFolder)),
      prober_(DefaultProbe) {}

ParseOutcome ParseCommand::Run(const std::string& linkText, const std::string& passwordText,
                               ConnectionMode mode) {
    ParseOutcome outcome;
    // The waits below hand events on, so the button can be pressed again
    // while a resolution runs.
    if (running_) {
        outcome.kind = ParseOutcome::Busy;
        outcome.result = lastResult_;
        return outcome;
    }
    RunningGuard guard(running_);

    if (mode == ConnectionMode::Proxy) {
        prompts_.ShowStatus("验证代理服务器是否可用>>>");
        prompts_.WaitResponsive(100);
        // An empty account cannot be checked: the check fails.
        if (settings_.proxyAddress.empty() || prober_(settings_.proxyAddress) == -1) {
            outcome.kind = ParseOutcome::ProxyFailed;
            outcome.result = lastResult_;
            outcome.message = "验证代理服务器失败,已取消本次解析操作";
            prompts_.ShowStatus(outcome.message);
            return outcome;
        }
        prompts_.ShowStatus("就绪.");
        session_.SetProxy(settings_.proxyAddress, settings_.proxyUser, settings_.proxyPassword);
    } else {
        session_.SetProxy("", "", "");
    }

    DeleteShareTree(shareFolder_);
    session_.ClearCookies();
    shareEntries_.clear();
    lastResult_ = 1;
    sharePassword_ = RemoveSpaces(passwordText);
    shareLink_ = RemoveSpaces(linkText);
    captchaAnswer_.clear();
    prompts_.ClearFileList();

    const std::string& prefix = settings_.shareLinkPrefix;
    if (shareLink_.empty() || shareLink_.compare(0, prefix.size(), prefix) != 0) {
        outcome.kind = ParseOutcome::BadLink;
        outcome.result = lastResult_;
        outcome.message = BadLinkWarning(prefix);
        prompts_.ShowWarning(outcome.message);
        return outcome;
    }
    return Resolve();
}

ParseOutcome ParseCommand::Resolve() {
    // The session reports its link requests only while this loop runs; the
    // front ends hear of them a few times a second, and of the last one.
    std::chrono::steady_clock::time_point lastProgress{};
    struct ProgressScope {
        ShareSession& session;
        ~ProgressScope() { session.SetLinkProgress(nullptr); }
    } progressScope{session_};
    session_.SetLinkProgress([this, &lastProgress](int position, int last) {
        const auto now = std::chrono::steady_clock::now();
        if (position != last && now - lastProgress < kLinkProgressInterval) return;
        lastProgress = now;
        prompts_.ShowLinkProgress(position, last);
    });
    prompts_.SetStatusText("当前状态:正在解析中...");
    int resumePosition = 1;
    int accessCaptchaRounds = 0;
    while (lastResult_ != 0) {
        prompts_.ShowStatus("正在解析第" + std::to_string(resumePosition) + "个文件");
        lastResult_ = session_.Resolve(shareLink_, shareEntries_, resumePosition, sharePassword_,
                                       captchaAnswer_);
        if (lastResult_ == -62) {
            // The same answer is sent again each round; a service that keeps
            // refusing it would hold the loop forever.
            if (captchaAnswer_.empty() || ++accessCaptchaRounds >= kMaxAccessCaptchaRounds) break;
            continue;
        }
        accessCaptchaRounds = 0;
        if (lastResult_ == -20) {
            captchaAnswer_.clear();
            captchaAnswer_ = RemoveSpaces(prompts_.PromptCaptcha(session_));
            if (captchaAnswer_.empty()) break;
        } else if (lastResult_ == -9 || lastResult_ == -12) {
            sharePassword_.clear();
            sharePassword_ = RemoveSpaces(prompts_.PromptPassword());
            if (sharePassword_.empty()) break;
        } else if (lastResult_ != 0 && lastResult_ != 1) {
            break;
        }
    }

    ParseOutcome outcome;
    outcome.result = lastResult_;
    if (lastResult_ != 0) {
        outcome.kind = ParseOutcome::Failed;
        outcome.message = "解析错误," + session_.ErrorText(lastResult_);
        prompts_.ShowStatus(outcome.message);
        return outcome;
    }
    prompts_.ShowStatus("解析完成,正在整理文件.");
    outcome.organized = OrganizeEntries(shareEntries_, shareFolder_);
    // Folders not opened (one listing itself, or nested too deep) are told
    // like unsafe names: their files are missing from the tree.
    if (const int folders = session_.SkippedFolders(); folders > 0)
        outcome.organized.status += ",跳过" + std::to_string(folders) + "个无法打开的文件夹";
    outcome.kind = ParseOutcome::Resolved;
    outcome.message = outcome.organized.status;
    prompts_.ShowStatus(outcome.message);
    return outcome;
}

}  // namespace corvane
