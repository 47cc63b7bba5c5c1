#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "account/account_api.h"
#include "account/account_store.h"

namespace corvane {

class HttpClient;

// A QR code of the passport service, for the phone app to scan.
struct QrTicket {
    std::string sign;  // the code's channel on the passport
    std::string text;  // what the code encodes
};

// What the user is waiting for.
enum class QrStage {
    kWaiting,     // 等待扫描
    kScanned,     // 已扫描, 请在手机上确认
    kRefreshing,  // 已过期, 正在刷新
    kSignedIn,    // 已登录
};

enum class QrOutcome {
    kSignedIn,
    kCancelled,           // the user gave up (Ctrl-C, closed the window)
    kTimedOut,            // nobody confirmed in time
    kExpiredTooOften,     // the fresh codes expired too
    kRefused,             // the passport refused the code or the exchange
    kRiskControl,         // the passport wants a verification first
    kPassportStokenOnly,  // only the passport's STOKEN: the disk would refuse writes (-6)
    kAccountRefused,      // the disk does not take the account
    kNetwork,
    kBadAnswer,
    kStoreFailed,
};

struct QrSignInResult {
    QrOutcome outcome = QrOutcome::kBadAnswer;
    std::string serviceCode;  // the passport's code or the disk's errno, when one came
    std::string username;
    std::string message;  // for the user, with what to do; never holds a cookie
    bool Ok() const { return outcome == QrOutcome::kSignedIn; }
};

// What the front end shows, and how it stops the wait.
struct QrSignInHooks {
    std::function<void(const QrTicket&)> showCode;  // a new code, the first or a fresh one
    std::function<void(QrStage, const std::string&)> showStage;  // with the name once signed in
    std::function<bool()> cancelled;  // asked while waiting; true ends the sign-in
};

struct QrSignInOptions {
    std::chrono::milliseconds pollPause{2000};  // between two polls of the code's state
    std::chrono::milliseconds authRetryPause{1000};
    std::chrono::seconds wait{300};  // the whole wait for a confirmation
    int refreshes = 3;               // expired codes replaced before giving up
    // The harmless write of the check: creating the save route's folder
    // (an existing one stays as it is).
    std::string checkFolder = "/Corvane";
};

// Signs in by QR code: asks the passport (config.passportBaseUrl) for a code,
// waits for the phone to scan and confirm it, exchanges the answer for the
// account's cookies, gets the net-disk's own STOKEN (from the exchange's
// token list, else through the passport's auth redirect), checks the account
// with who-am-I and a write on config.apiBaseUrl, and stores it as a pasted
// cookie is stored. Stores nothing on any failure. config.waitHook runs while
// it waits; config.cookie is ignored.
QrSignInResult SignInByQr(HttpClient& http, const AccountConfig& config,
                          const QrSignInOptions& options, const QrSignInHooks& hooks,
                          const AccountStore& store);

}  // namespace corvane
