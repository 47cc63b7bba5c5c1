#pragma once

#include <string>

#include "account/disk_answers.h"

namespace corvane {

// The save route's own result codes besides the service's errno values.
inline constexpr int kLoginExpired = -990;     // -6, -4, loginstate 0, a host's 31045 after retries
inline constexpr int kSaveTaskTimeout = -991;  // a transfer or delete task never ended
inline constexpr int kCopiesMissing = -992;    // a saved copy could not be found or linked
inline constexpr int kSignedOut = -993;        // no account stored
inline constexpr int kAccountRestricted = -994;  // the service restricts downloads and saves
inline constexpr int kAccountTransport = -996;   // same value as the share session's transport code

// The service's answers of a dead or incomplete login on a write.
inline bool IsLoginErrno(int e) {
    return e == -6 || e == -4;
}

// What the route does with an errno of a write to the user's disk.
enum class SaveAction {
    kDone,      // 0, and "already there" (4, 12 with -30/4)
    kSplit,     // too many files for one request: save folder by folder
    kBackOff,   // another save is running: wait 5 s × n and retry
    kRecreate,  // target folder missing (2): make it again once
    kStop,      // tell the user and stop
};
SaveAction TransferAction(int errnoValue);

// The user-facing text of a save-route code: the service's errno values of
// the transfer, task, link and delete steps, and the codes above.
std::string SaveErrorText(int code);

// What a restricted account's check says: since when it is restricted is
// not needed, until when and why are.
std::string RestrictionText(const AccountHealthAnswer& health);

// "登录已失效" and what to do: the text every step uses for an expired login.
std::string LoginExpiredText();

}  // namespace corvane
