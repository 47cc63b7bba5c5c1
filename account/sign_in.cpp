/*
 * Signs a user in with a pasted cookie, or checks the stored one. Both paths go through Ask, which
 * calls the who-am-I endpoint and then the account health check. SignIn filters the paste first
 * and saves the cookie only after Ask reports the account signed in. WhoIsSignedIn loads the
 * stored cookie and never saves it.
 */
#include "account/sign_in.h"

#include "account/cookie_filter.h"
#include "account/save_errors.h"

namespace corvane {
namespace {

SignInResult Ask(HttpClient& http, AccountConfig config) {
    SignInResult result;
    DiskApi api(http, std::move(config));
    WhoAmIAnswer who = api.WhoAmI();
    if (!who.parsed) {
        result.state = SignInResult::State::kFailed;
        // An unparsed answer with no transport error means the reply could not be read; otherwise
        // the transport error itself is shown.
        result.message = api.LastTransportError().empty()
                             ? "网盘的回答无法识别，请稍后再试"
                             : "网络请求失败," + api.LastTransportError();
        return result;
    }
    if (!who.SignedIn()) {
        result.state = SignInResult::State::kExpired;
        // When no account is signed in, errno -6, -4 or 0 get the expired-cookie text and any
        // other errno gets its own text.
        result.message =
            who.errnoValue == -6 || who.errnoValue == -4 || who.errnoValue == 0
                ? "Cookie 无效或已过期（也可能缺少 pan.baidu.com 的 STOKEN）：" + LoginExpiredText()
                : DiskErrnoText(who.errnoValue);
        return result;
    }
    result.state = SignInResult::State::kSignedIn;
    // Without a username, the uk is shown instead.
    result.username = who.username.empty() ? "uk " + who.uk : who.username;
    // A restriction is shown before the account is used, not met file by file.
    const AccountHealthAnswer health = api.CheckHealth();
    // Errno -6 or -4 from the health check turns the result back to expired. An unparsed or
    // otherwise failing check leaves the account signed in with no restriction.
    if (health.parsed && (health.errnoValue == -6 || health.errnoValue == -4)) {
        result.state = SignInResult::State::kExpired;
        result.message = LoginExpiredText();
    } else if (health.parsed && health.errnoValue == 0 && health.restricted) {
        result.restriction = RestrictionText(health);
    }
    return result;
}

}  // namespace

SignInResult SignIn(HttpClient& http, AccountConfig config, std::string_view pasted,
                    const AccountStore& store) {
    AccountCookie filtered = FilterAccountCookie(pasted);
    if (!filtered.ok) {
        SignInResult refused;
        refused.state = SignInResult::State::kRefused;
        refused.message = filtered.error;
        return refused;
    }
    config.cookie = filtered.cookie;
    SignInResult result = Ask(http, std::move(config));
    if (!result.Ok()) return result;
    std::string error;
    // A failed save turns an accepted sign-in into kFailed while username stays set.
    if (!store.Save(filtered.cookie, error)) {
        result.state = SignInResult::State::kFailed;
        result.message = error;
    }
    return result;
}

SignInResult WhoIsSignedIn(HttpClient& http, AccountConfig config, const AccountStore& store) {
    AccountStore::Loaded loaded = store.Load();
    SignInResult result;
    // A signed-out store is reported as kSignedOut. Any other load failure is a refusal carrying
    // the store's message.
    if (loaded.status == AccountStore::Status::kSignedOut) {
        result.state = SignInResult::State::kSignedOut;
        result.message = OutcomeText(DiskFailure(OutcomeKind::kSignedOut));
        return result;
    }
    if (loaded.status != AccountStore::Status::kOk) {
        result.state = SignInResult::State::kRefused;
        result.message = loaded.message;
        return result;
    }
    config.cookie = loaded.cookie;
    return Ask(http, std::move(config));
}

}  // namespace corvane
