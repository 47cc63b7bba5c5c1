#pragma once

// Outcomes in test failure messages: the kind's text and the errno beside it.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "share/share_session.h"
#include "support/outcome.h"

namespace corvane {

inline void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "Outcome{kind " << static_cast<int>(outcome.kind) << ", errno " << outcome.serviceErrno
         << ", \"" << OutcomeText(outcome) << "\"}";
}

inline void PrintTo(CaptchaKind kind, std::ostream* out) {
    *out << (kind == CaptchaKind::kDownload ? "download captcha"
             : kind == CaptchaKind::kAccess ? "access captcha"
                                            : "no captcha");
}

// What tests compare of an outcome: its kind and the errno beside it.
struct OutcomeKey {
    OutcomeKind kind = OutcomeKind::kDone;
    int serviceErrno = 0;
    bool operator==(const OutcomeKey&) const = default;
};
inline OutcomeKey KeyOf(const Outcome& outcome) {
    return {outcome.kind, outcome.serviceErrno};
}
inline constexpr OutcomeKey kResolved{};
// A share page's answer of this errno as the resolution reports it.
inline OutcomeKey ShareKey(int errnoValue) {
    return KeyOf(ShareOutcome(errnoValue));
}

inline void PrintTo(const OutcomeKey& key, std::ostream* out) {
    *out << "{kind " << static_cast<int>(key.kind) << ", errno " << key.serviceErrno << "}";
}

// Whether an outcome is of the kind, with the errno beside it when one is
// given; the failure message names what it was.
inline ::testing::AssertionResult HasOutcome(const Outcome& outcome, OutcomeKind kind,
                                             int serviceErrno = 0) {
    if (outcome.kind == kind && (serviceErrno == 0 || outcome.serviceErrno == serviceErrno))
        return ::testing::AssertionSuccess();
    std::ostringstream text;
    PrintTo(outcome, &text);
    return ::testing::AssertionFailure() << text.str();
}

}  // namespace corvane
