#pragma once

#include <string>

#include "account/disk_answers.h"
#include "support/outcome.h"

namespace corvane {

// The service's answers of a dead or incomplete login on a write.
inline bool IsLoginErrno(int e) {
    return e == -6 || e == -4;
}

// An answer of the user's disk, and a failure of the save route's own.
inline Outcome DiskOutcome(int errnoValue) {
    return FromErrno(ServiceApi::kDisk, errnoValue);
}
inline Outcome DiskFailure(OutcomeKind kind) {
    return Failure(ServiceApi::kDisk, kind);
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

// What a restricted account's check says: since when it is restricted is
// not needed, until when and why are.
std::string RestrictionText(const AccountHealthAnswer& health);

}  // namespace corvane
