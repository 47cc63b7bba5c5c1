#include "app/parse_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "account/save_route.h"
#include "app/account_route.h"
#include "app/proxy_probe.h"
#include "app/saved_copies.h"
#include "share/share_link.h"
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
                       CaptchaKind kind) {
    image.clear();
    errorText.clear();
    const Outcome result = session.GetCaptcha(image, kind);
    if (!result.Done()) {
        image.clear();
        errorText = OutcomeText(result);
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

std::string BadLinkWarning(const std::string& prefix, LinkProblem problem) {
    const std::string head = "地址不正确,请重新输入\r\n";
    switch (problem) {
        case LinkProblem::kNoId:
            return head + "链接中没有分享编号(应含/s/1…或/share/init?surl=…)";
        case LinkProblem::kControlCharacter:
            return head + "链接中含有控制字符,请重新复制链接";
        case LinkProblem::kIdTooLong:
            return head + "分享编号过长(超过" + std::to_string(kMaxShareIdLength) + "个字符)";
        case LinkProblem::kPasswordTooLong:
            return "提取码过长(超过" + std::to_string(kMaxPasswordLength) + "个字符),请重新输入";
        default:
            return head + "格式为以" + prefix + "开头";
    }
}

std::string LinkedFolder(const std::string& sharerPath, const std::string& shareFolder) {
    // The sharer's first folder is not part of the tree (see LocalFolderPart).
    std::string folder = LocalFolderPart(sharerPath + "/-");
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return {};
    // The fragment is the pasted text's: it never leads outside the tree.
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = std::min(folder.find('/', start), folder.size());
        const std::string name = folder.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..") return {};
        start = slash + 1;
    }
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(shareFolder) / folder, ec)
               ? folder
               : std::string();
}

ParseCommand::ParseCommand(ShareSession& session, ParsePrompts& prompts, const Settings& settings,
                           std::string shareFolder)
    : session_(session),
      prompts_(prompts),
      settings_(settings),
      shareFolder_(std::move(shareFolder)),
      prober_(DefaultProbe) {}

ResolveStep ClassifyResult(const Outcome& outcome) {
    ResolveStep step;
    step.outcome = outcome;
    switch (outcome.kind) {
        case OutcomeKind::kDone:
            step.kind = ResolveStep::Done;
            break;
        case OutcomeKind::kNeedsPassword:
            step.kind = ResolveStep::NeedsPassword;
            break;
        case OutcomeKind::kNeedsCaptcha:
            step.kind = ResolveStep::NeedsCaptcha;
            break;
        case OutcomeKind::kTransportError:
            step.kind = ResolveStep::TransportError;
            break;
        case OutcomeKind::kPageDataMissing:
            step.kind = ResolveStep::PageDataMissing;
            break;
        case OutcomeKind::kLinkMissing:
            step.kind = ResolveStep::LinkMissing;
            break;
        default:
            step.kind = ResolveStep::ServiceError;
            break;
    }
    return step;
}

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

    // A data folder that cannot take the tree would waste the whole
    // resolution and its prompts: it is checked before anything is asked.
    StagedShareTree staged(shareFolder_);
    std::string folderError;
    if (!staged.Begin(folderError)) {
        outcome = Fail(folderError);
        outcome.kind = ParseOutcome::DataFolderUnusable;
        return outcome;
    }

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

    // The previous share tree stays until a new one is complete.
    session_.ClearCookies();
    // On the save route the share is opened as the account, so the share's
    // credential belongs to the session the save uses; the share route stays
    // anonymous.
    session_.SetAccountCookie(accountRoute_ != nullptr ? accountRoute_->Cookie() : std::string());
    shareEntries_.clear();
    lastResult_ = NotResolved();
    // The link found in what was pasted (a bare link, "?pwd=", the share
    // button's text); a code typed into the password field wins over its code.
    const ShareLinkParts pasted = ParseShareLink(linkText);
    sharePassword_ = RemoveSpaces(passwordText);
    if (sharePassword_.empty()) sharePassword_ = pasted.password;
    shareLink_ = pasted.link;
    linkedFolder_ = pasted.subfolder;
    captchaAnswer_.clear();
    prompts_.ClearFileList();

    const LinkProblem problem =
        CheckShareLink(linkText, pasted, sharePassword_, settings_.shareLinkPrefix);
    if (problem != LinkProblem::kNone) {
        outcome.kind = ParseOutcome::BadLink;
        outcome.result = lastResult_;
        outcome.message = BadLinkWarning(settings_.shareLinkPrefix, problem);
        prompts_.ShowWarning(outcome.message);
        return outcome;
    }
    // A login the service no longer takes, or an account the service
    // restricts, fails before any question is asked.
    if (accountRoute_ != nullptr) {
        accountRoute_->UseProxy(mode == ConnectionMode::Proxy);
        prompts_.ShowStatus("正在检查网盘账号...");
        const SaveResult account = accountRoute_->Route().CheckAccount();
        if (!account.outcome.Done()) return Fail(account.message);
    }
    return Resolve(staged);
}

ParseOutcome ParseCommand::Fail(const std::string& message) {
    ParseOutcome outcome;
    outcome.kind = ParseOutcome::Failed;
    outcome.result = lastResult_;
    outcome.message = "解析错误," + message;
    prompts_.ShowStatus(outcome.message);
    return outcome;
}

ParseOutcome ParseCommand::Resolve(StagedShareTree& staged) {
    // The session reports its link requests only while this loop runs; the
    // front ends hear of them a few times a second, and of the last one.
    std::chrono::steady_clock::time_point lastProgress{};
    struct ProgressScope {
        ShareSession& session;
        ~ProgressScope() { session.SetLinkProgress(nullptr); }
    } progressScope{session_};
    struct LinkScope {
        ShareSession& session;
        ~LinkScope() { session.SetLinkRequests(true); }
    } linkScope{session_};
    session_.SetLinkRequests(accountRoute_ == nullptr);
    // Records before the one whose link is asked for next have their links.
    struct WriterScope {
        std::unique_ptr<LinkFileWriter>& writer;
        ~WriterScope() { writer.reset(); }
    } writerScope{writer_};
    if (accountRoute_ == nullptr) writer_ = std::make_unique<LinkFileWriter>(staged.Folder());
    session_.SetLinkProgress([this, &lastProgress](int position, int last) {
        if (writer_) writer_->TakeUpTo(shareEntries_, static_cast<std::size_t>(position - 1));
        const auto now = std::chrono::steady_clock::now();
        if (position != last && now - lastProgress < kLinkProgressInterval) return;
        lastProgress = now;
        prompts_.ShowLinkProgress(position, last);
    });
    prompts_.SetStatusText("当前状态:正在解析中...");

    // Every round either ends the loop or asks the user first, and each kind
    // of question is asked a bounded number of times.
    int resumePosition = 1;
    int passwordRounds = 0;
    int captchaRounds = 0;  // for the record at captchaPosition
    int captchaPosition = 0;
    int accessCaptchaRounds = 0;
    while (true) {
        prompts_.ShowStatus("正在解析第" + std::to_string(resumePosition) + "个文件");
        lastResult_ = session_.Resolve(shareLink_, shareEntries_, resumePosition, sharePassword_,
                                       captchaAnswer_);
        const ResolveStep step = ClassifyResult(lastResult_);
        if (step.kind != ResolveStep::NeedsCaptcha || step.outcome.captcha != CaptchaKind::kAccess)
            accessCaptchaRounds = 0;

        switch (step.kind) {
            case ResolveStep::Done:
                return accountRoute_ != nullptr ? ListForSaving(staged) : Finish(staged, {});

            case ResolveStep::NeedsPassword: {
                // A password was sent and refused: the user hears so.
                const bool refused = !sharePassword_.empty();
                if (++passwordRounds > kMaxPasswordRounds)
                    return Fail(OutcomeText(step.outcome) + ",已试过" +
                                std::to_string(kMaxPasswordRounds) + "次,解析停止");
                if (refused) prompts_.ShowStatus(std::string(kAskPasswordAgain));
                sharePassword_.clear();
                sharePassword_ = RemoveSpaces(prompts_.PromptPassword());
                if (sharePassword_.empty())
                    return Fail(std::string(refused ? kWrongPasswordGivenUp : kPasswordNotGiven));
                break;
            }

            case ResolveStep::NeedsCaptcha:
                if (step.outcome.captcha == CaptchaKind::kAccess) {
                    // The verification wants a captcha (the service's risk
                    // control): shown, and the verification sent again with
                    // its answer. A -62 right after an answer refused it.
                    const bool refused = accessCaptchaRounds > 0;
                    if (++accessCaptchaRounds > kMaxAccessCaptchaRounds)
                        return Fail(OutcomeText(step.outcome) + ",已试过" +
                                    std::to_string(kMaxAccessCaptchaRounds) + "次,解析停止");
                    if (refused) prompts_.ShowStatus(std::string(kAskAccessCaptchaAgain));
                    captchaAnswer_.clear();
                    captchaAnswer_ =
                        RemoveSpaces(prompts_.PromptCaptcha(session_, CaptchaKind::kAccess));
                    if (captchaAnswer_.empty())
                        return Fail(std::string(refused ? kWrongAccessCaptchaGivenUp
                                                        : kAccessCaptchaNotGiven));
                } else {
                    // A record reached again asks again; a later one starts over.
                    if (resumePosition != captchaPosition) {
                        captchaPosition = resumePosition;
                        captchaRounds = 0;
                    }
                    const bool refused = captchaRounds > 0;
                    if (++captchaRounds > kMaxCaptchaRounds)
                        return Fail(OutcomeText(step.outcome) + ",已试过" +
                                    std::to_string(kMaxCaptchaRounds) + "次,解析停止");
                    if (refused) prompts_.ShowStatus(std::string(kAskCaptchaAgain));
                    captchaAnswer_.clear();
                    captchaAnswer_ =
                        RemoveSpaces(prompts_.PromptCaptcha(session_, CaptchaKind::kDownload));
                    if (captchaAnswer_.empty())
                        return Fail(std::string(refused ? kWrongCaptchaGivenUp : kCaptchaNotGiven));
                }
                break;

            case ResolveStep::PageDataMissing:
                return Fail("分享页面中没有可读的分享数据(" + OutcomeText(step.outcome) +
                            "),链接可能不完整");

            case ResolveStep::TransportError:
            case ResolveStep::LinkMissing:
            case ResolveStep::ServiceError:
                return Fail(OutcomeText(step.outcome));
        }
    }
}

ParseOutcome ParseCommand::ListForSaving(StagedShareTree& staged) {
    // Nothing goes into the account's disk now: each file is saved when it is
    // downloaded, from what is kept here beside the tree.
    const OpenedShare opened = session_.Opened();
    ShareOrigin origin;
    origin.shareid = opened.shareid;
    origin.shareUk = opened.shareUk;
    origin.bdclnd = opened.bdclnd;
    origin.pageUrl = opened.pageUrl;
    origin.link = shareLink_;
    origin.password = sharePassword_;
    // The same share resolved again within a second: the next free name, so
    // the replaced tree's copies are never taken for the new one's.
    const SavedCopies before = SavedCopiesFile(shareFolder_).Load();
    const std::string base = accountRoute_->Route().FolderFor(JobFolderName(opened.shareid));
    origin.jobFolder = base;
    for (int n = 2; n <= 9 && (origin.jobFolder == before.current ||
                               std::find(before.retired.begin(), before.retired.end(),
                                         origin.jobFolder) != before.retired.end());
         ++n)
        origin.jobFolder = base + "-" + std::to_string(n);
    // The link files hold the share's link: the file itself is saved when
    // it is downloaded or its address is asked for.
    for (ShareEntry& entry : shareEntries_)
        if (!entry.isdir) entry.dlink = shareLink_;
    return Finish(staged, origin.jobFolder, &origin);
}

ParseOutcome ParseCommand::Finish(StagedShareTree& staged, const std::string& jobFolder,
                                  const ShareOrigin* origin) {
    prompts_.ShowStatus("解析完成,正在整理文件.");
    ShareSaveData saveData;
    OrganizeResult organized;
    if (writer_ && origin == nullptr) {
        organized = writer_->Finish(shareEntries_);
        writer_.reset();
        shareEntries_.clear();
    } else {
        organized =
            OrganizeEntries(shareEntries_, staged.Folder(), origin ? &saveData.files : nullptr);
    }
    if (organized.taken > 0 && organized.written == 0) {
        ParseOutcome outcome = Fail("链接文件全部无法写入(" + std::to_string(organized.taken) +
                                    "个),上次的分享目录保持不变");
        outcome.organized = std::move(organized);
        return outcome;
    }
    // Folders not opened (one listing itself, or nested too deep) are told
    // like unsafe names: their files are missing from the tree.
    if (const int folders = session_.SkippedFolders(); folders > 0)
        organized.status += ",跳过" + std::to_string(folders) + "个无法打开的文件夹";
    std::string error;
    if (origin != nullptr) {
        saveData.origin = *origin;
        if (!StoreShareSaveData(staged.Folder(), saveData, error)) {
            ParseOutcome outcome = Fail("无法保存转存所需的分享信息(" + error + ")");
            outcome.organized = std::move(organized);
            return outcome;
        }
    }
    if (!staged.Commit(error)) {
        ParseOutcome outcome = Fail(error);
        outcome.organized = std::move(organized);
        return outcome;
    }
    // Which copies the new tree's links lead to; the previous tree's wait to
    // be deleted.
    if (!SavedCopiesFile(shareFolder_).Replace(jobFolder, error, origin != nullptr))
        organized.status += ",无法记录网盘副本(" + error + ")";
    ParseOutcome outcome;
    outcome.kind = ParseOutcome::Resolved;
    outcome.result = lastResult_;
    outcome.openFolder = LinkedFolder(linkedFolder_, shareFolder_);
    outcome.message = organized.status;
    outcome.organized = std::move(organized);
    prompts_.ShowStatus(outcome.message);
    return outcome;
}

}  // namespace corvane
