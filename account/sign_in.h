#pragma once

#include <string>
#include <string_view>

#include "account/account_api.h"
#include "account/account_store.h"

namespace corvane {

struct SignInResult {
    enum class State { kSignedIn, kSignedOut, kRefused, kExpired, kFailed };
    State state = State::kFailed;
    std::string username;
    std::string message;  // for the user; never holds the cookie
    // Signed in, but the service restricts the account's downloads and saves:
    // until when and why. Empty: not restricted (or the check said nothing).
    std::string restriction;
    bool Ok() const { return state == State::kSignedIn; }
};

// Filters what the user pasted, checks it with the who-am-I call and, when
// the service knows the account, stores it. config.cookie is ignored.
SignInResult SignIn(HttpClient& http, AccountConfig config, std::string_view pasted,
                    const AccountStore& store);

// Loads the stored cookie and asks the service who it belongs to.
SignInResult WhoIsSignedIn(HttpClient& http, AccountConfig config, const AccountStore& store);

}  // namespace corvane
