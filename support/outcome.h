#pragma once

#include <string>

namespace corvane {

// Which of the service's APIs an errno came from: the share pages and the
// user's disk number their answers differently (-9 is a wrong password on
// one and a missing copy on the other).
enum class ServiceApi { kShare, kDisk };

// The captcha a share asks for.
enum class CaptchaKind {
    kNone,
    kDownload,  // link requests ("prod=share")
    kAccess,    // the password verification ("prod=shareverify")
};

// Why the share page says a share is gone; asking again will not help.
enum class DeadReason { kNone, kForbidden, kExpired, kDeleted, kCancelled };

enum class OutcomeKind {
    kDone,
    kNeedsPassword,       // serviceErrno -9 (missing or wrong) or -12 (wrong)
    kNeedsCaptcha,        // captcha says which
    kShareDead,           // dead says why
    kServiceMaintenance,  // "百度网盘正在升级中": the service, not the share, is down
    kSignUnavailable,     // /share/tplconfig gave no sign; serviceErrno: its errno, or 0
    kLinkMissing,         // the share page says the link leads nowhere
    kPageDataMissing,     // no loadable page data
    kUnknownCaptchaKind,  // a captcha of a kind nobody asks for
    kLoginExpired,        // -6, -4, loginstate 0, a host's 31045 after retries
    kSignedOut,           // no account stored
    kAccountRestricted,   // the service restricts downloads and saves
    kCopiesMissing,       // a saved copy could not be found or linked
    kTaskTimeout,         // a transfer or delete task never ended
    kServiceError,        // serviceErrno says which
    kTransportError,      // detail: the transport's message
};

// How a resolution or a save ended. The service's errno stays beside the
// kind, never in place of it.
struct Outcome {
    OutcomeKind kind = OutcomeKind::kDone;
    int serviceErrno = 0;
    ServiceApi api = ServiceApi::kShare;
    CaptchaKind captcha = CaptchaKind::kNone;
    DeadReason dead = DeadReason::kNone;
    std::string detail;

    bool Done() const { return kind == OutcomeKind::kDone; }
    bool Is(OutcomeKind k) const { return kind == k; }
    bool IsServiceErrno(int e) const {
        return kind == OutcomeKind::kServiceError && serviceErrno == e;
    }
};

// An answer of the given API: done on 0, else a service error.
Outcome FromErrno(ServiceApi api, int errnoValue);
// A failure of the program's own, for the given API's texts.
Outcome Failure(ServiceApi api, OutcomeKind kind, std::string detail = {});

// The user-facing text: one entry per kind; a service error's from the
// errno table of its API.
std::string OutcomeText(const Outcome& outcome);

// Texts of the service's errno values, by API.
std::string ShareErrnoText(int errnoValue);
std::string DiskErrnoText(int errnoValue);

// "登录已失效" and what to do: the text every step uses for an expired login.
std::string LoginExpiredText();

}  // namespace corvane
