#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/link_file_writer.h"
#include "app/share_tree.h"
#include "app/status_sink.h"
#include "share/share_entry.h"
#include "share/share_link.h"
#include "support/outcome.h"
#include "support/settings.h"

namespace corvane {

class AccountRoute;
class ShareSession;

// What the parse command asks of a front end.
class ParsePrompts : public StatusSink {
public:
    // Asks for the extraction password; empty when the prompt was closed.
    virtual std::string PromptPassword() = 0;
    // Asks for the answer to a captcha of the given kind (the download step,
    // or the access step of the password verification). The picture comes
    // from FetchCaptchaImage of that kind (again on refresh); empty when closed.
    virtual std::string PromptCaptcha(ShareSession& session, CaptchaKind kind) = 0;
    // The warning box ("提示").
    virtual void ShowWarning(const std::string& text) = 0;
    // A resolution begins: the file list should be emptied. The share tree
    // on disk stays until a new one replaces it.
    virtual void ClearFileList() {}
    // Waits while staying responsive (the short pause before the proxy check).
    virtual void WaitResponsive(int milliseconds);
    // The link of record `position` of `last` is being asked for. Called at
    // most every ParseCommand::kLinkProgressInterval, and for the last record.
    virtual void ShowLinkProgress(int /*position*/, int /*last*/) {}
};

// The picture of a new captcha of the given kind. On failure image is empty
// and errorText holds the message for the "验证码获取失败" box's caption.
bool FetchCaptchaImage(ShareSession& session, std::string& image, std::string& errorText,
                       CaptchaKind kind = CaptchaKind::kDownload);

// Removes every ASCII space and every full-width space (U+3000).
std::string RemoveSpaces(const std::string& text);

// The warning shown for a link refused before any request (by default: one
// that is not the service's, or no link at all).
std::string BadLinkWarning(const std::string& prefix,
                           LinkProblem problem = LinkProblem::kForeignHost);

enum class ConnectionMode { Direct, Proxy };

// What one call of ShareSession::Resolve came to. No class means "go on":
// each one either ends the resolution or asks the user before the next round.
struct ResolveStep {
    enum Kind {
        Done,             // every file has its link
        NeedsPassword,    // missing or wrong
        NeedsCaptcha,     // the outcome's captcha says which step asks
        ServiceError,     // every other outcome: the service's errno, 1 and unknown ones included
        TransportError,   // no usable answer after the retries
        PageDataMissing,  // the share page holds no readable data
        LinkMissing,      // the page says the link does not exist
    };
    Kind kind = ServiceError;
    Outcome outcome;  // the result of ShareSession::Resolve
};
ResolveStep ClassifyResult(const Outcome& outcome);

// Final messages of a resolution that ended at a prompt or kept being refused
// (after "解析错误,").
inline constexpr std::string_view kPasswordNotGiven = "该分享需要提取密码,未输入密码,已取消解析";
inline constexpr std::string_view kWrongPasswordGivenUp = "访问密码错误,未输入新密码,已取消解析";
inline constexpr std::string_view kCaptchaNotGiven = "需要输入验证码,未输入验证码,已取消解析";
inline constexpr std::string_view kWrongCaptchaGivenUp = "下载验证码错误,未输入新验证码,已取消解析";
inline constexpr std::string_view kAccessCaptchaNotGiven =
    "打开分享需要输入访问验证码,未输入验证码,已取消解析";
inline constexpr std::string_view kWrongAccessCaptchaGivenUp =
    "访问验证码错误,未输入新验证码,已取消解析";
// Shown before the prompt asks again.
inline constexpr std::string_view kAskPasswordAgain = "访问密码错误,请重新输入";
inline constexpr std::string_view kAskCaptchaAgain = "下载验证码错误,请重新输入";
inline constexpr std::string_view kAskAccessCaptchaAgain = "访问验证码错误,请重新输入";

// The result before a resolution got an answer: the service's generic failure.
inline Outcome NotResolved() {
    return FromErrno(ServiceApi::kShare, 1);
}

struct ParseOutcome {
    enum Kind {
        Busy,                // a resolution was already running; nothing was done
        ProxyFailed,         // the proxy did not answer; nothing changed
        BadLink,             // empty link or without the prefix; the warning was shown
        Failed,              // "解析错误," + message was shown; the previous tree stays
        Resolved,            // the new share tree is in place
        DataFolderUnusable,  // the data folder cannot take a share tree; nothing was asked
    };
    Kind kind = Failed;
    Outcome result = NotResolved();  // the last result of ShareSession::Resolve
    std::string message;             // the final status message (without "当前状态:")
    OrganizeResult organized;        // when Resolved
    // When Resolved: the folder the link pointed at ("#list/path="), relative
    // to the share folder with "/" between names; empty for the root, or when
    // the tree has no such folder.
    std::string openFolder;
};

// The local folder of the tree that a link's sub-folder (the sharer's path)
// stands for, when it exists below shareFolder; else empty.
std::string LinkedFolder(const std::string& sharerPath, const std::string& shareFolder);

// The "提  取" command: from the proxy choice to the written share tree.
class ParseCommand {
public:
    // Checks a host; returns -1 when it does not answer (see ProbeProxy).
    using ProxyProber = std::function<int(const std::string& proxyAddress)>;

    ParseCommand(ShareSession& session, ParsePrompts& prompts, const Settings& settings,
                 std::string shareFolder);
    // The save route of a signed-in user: the resolution stops after the
    // listing, saves the share into the user's disk and links each file to
    // its copy. Null (the default): the share's own links.
    void SetAccountRoute(AccountRoute* route) { accountRoute_ = route; }
    // Replaces ProbeProxy (tests).
    void SetProxyProber(ProxyProber prober) { prober_ = std::move(prober); }

    // Runs one resolution. A second call while one runs returns Busy at once.
    ParseOutcome Run(const std::string& linkText, const std::string& passwordText,
                     ConnectionMode mode);
    bool Running() const { return running_; }

    const std::string& ShareLink() const { return shareLink_; }
    const std::string& SharePassword() const { return sharePassword_; }
    const std::string& CaptchaAnswer() const { return captchaAnswer_; }
    const Outcome& LastResult() const { return lastResult_; }
    // What the last failed attempt collected.
    const ShareEntryList& Entries() const { return shareEntries_; }

    // Access captcha prompts in a row; a -62 after the last answer ends the
    // resolution.
    static constexpr int kMaxAccessCaptchaRounds = 3;
    // Password prompts of one resolution.
    static constexpr int kMaxPasswordRounds = 5;
    // Captcha prompts in a row for one record.
    static constexpr int kMaxCaptchaRounds = 5;
    // How often the position of the link requests reaches the front end.
    static constexpr std::chrono::milliseconds kLinkProgressInterval{100};

private:
    ParseOutcome Resolve(StagedShareTree& staged);
    ParseOutcome Fail(const std::string& message);
    ParseOutcome ListForSaving(StagedShareTree& staged);
    // origin: the account route's, kept beside the tree for later saves.
    ParseOutcome Finish(StagedShareTree& staged, const std::string& jobFolder,
                        const ShareOrigin* origin = nullptr);

    ShareSession& session_;
    ParsePrompts& prompts_;
    const Settings& settings_;
    std::string shareFolder_;
    ProxyProber prober_;
    AccountRoute* accountRoute_ = nullptr;
    bool running_ = false;

    std::string shareLink_;
    std::string linkedFolder_;  // the sharer's path of a "#list/path=" link
    std::string sharePassword_;
    std::string captchaAnswer_;
    Outcome lastResult_;
    ShareEntryList shareEntries_;
    // The share route's link files, written while the next links are asked for.
    std::unique_ptr<LinkFileWriter> writer_;
};

}  // namespace corvane
