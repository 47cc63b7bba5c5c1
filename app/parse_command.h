#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/share_tree.h"
#include "app/status_sink.h"
#include "share/share_entry.h"
#include "support/settings.h"

namespace corvane {

class ShareSession;

// What the parse command asks of a front end.
class ParsePrompts : public StatusSink {
public:
    // Asks for the extraction password; empty when the prompt was closed.
    virtual std::string PromptPassword() = 0;
    // Asks for the answer to a captcha of the download step. The picture comes
    // from FetchCaptchaImage (again on refresh); empty when closed.
    virtual std::string PromptCaptcha(ShareSession& session) = 0;
    // The warning box ("提示").
    virtual void ShowWarning(const std::string& text) = 0;
    // The local share tree was deleted; the file list should be emptied.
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
                       int kind = -20);

// Removes every ASCII space and every full-width space (U+3000).
std::string RemoveSpaces(const std::string& text);

// The warning shown for a link without the share-link prefix.
std::string BadLinkWarning(const std::string& prefix);

enum class ConnectionMode { Direct, Proxy };

struct ParseOutcome {
    enum Kind {
        Busy,         // a resolution was already running; nothing was done
        ProxyFailed,  // the proxy did not answer; nothing changed
        BadLink,      // empty link or without the prefix; the warning was shown
        Failed,       // "解析错误," + message was shown
        Resolved,     // the share tree was written
    };
    Kind kind = Failed;
    int result = 1;            // the last result of ShareSession::Resolve
    std::string message;       // the final status message (without "当前状态:")
    OrganizeResult organized;  // when Resolved
};

// The "提  取" command: from the proxy choice to the written share tree.
class ParseCommand {
public:
    // Checks a host; returns -1 when it does not answer (see ProbeProxy).
    using ProxyProber = std::function<int(const std::string& proxyAddress)>;

    ParseCommand(ShareSession& session, ParsePrompts& prompts, const Settings& settings,
                 std::string shareFolder);
    // Replaces ProbeProxy (tests).
    void SetProxyProber(ProxyProber prober) { prober_ = std::move(prober); }

    // Runs one resolution. A second call while one runs returns Busy at once.
    ParseOutcome Run(const std::string& linkText, const std::string& passwordText,
                     ConnectionMode mode);
    bool Running() const { return running_; }

    const std::string& ShareLink() const { return shareLink_; }
    const std::string& SharePassword() const { return sharePassword_; }
    const std::string& CaptchaAnswer() const { return captchaAnswer_; }
    int LastResult() const { return lastResult_; }
    // What the last failed attempt collected.
    const ShareEntryList& Entries() const { return shareEntries_; }

    // Consecutive -62 answers after which the loop gives up.
    static constexpr int kMaxAccessCaptchaRounds = 3;
    // How often the position of the link requests reaches the front end.
    static constexpr std::chrono::milliseconds kLinkProgressInterval{100};

private:
    ParseOutcome Resolve();

    ShareSession& session_;
    ParsePrompts& prompts_;
    const Settings& settings_;
    std::string shareFolder_;
    ProxyProber prober_;
    bool running_ = false;

    std::string shareLink_;
    std::string sharePassword_;
    std::string captchaAnswer_;
    int lastResult_ = 0;
    ShareEntryList shareEntries_;
};

}  // namespace corvane
