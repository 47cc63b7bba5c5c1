#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// What is known about one failed download.
struct DownloadFailure {
    std::int32_t failCode = 0;   // the engine's fail_code (the download library's error code)
    std::string folder;          // where the file was being written
    int httpStatus = 0;          // the file server's answer to the link when probed; 0: unknown
    std::string transportError;  // the probe's transport failure; empty: none or not probed
    int serviceError = 0;        // the "error_code" of the server's JSON refusal; 0: none
};

// What a failed download calls for.
enum class FailureKind {
    kFinal,           // nothing another try would change
    kAddressExpired,  // the address expired or was refused: a new one resumes the file
    kConnectionLost,  // the connection broke beyond the engine's own retries
    kShortBlock,      // the account is refused for a while: the same address again soon
    kSignedOut,       // the account's sign-in is gone
    kFileGone,        // the copy the address came from is gone
    kAccountBlocked,  // the service blocked the account
};

// Error codes the file servers put in the JSON body of a refusal.
enum ServiceErrorCode : int {
    kServiceAccountBlocked = 9013,
    kServiceSignedOut = 31045,
    kServiceExpiredOnServer = 31064,
    kServiceFileGone = 31066,
    kServiceNotAuthorized = 31326,
    kServiceExpired = 31360,
    kServiceNotAuthorizedAgain = 31626,
};

FailureKind ClassifyDownloadFailure(const DownloadFailure& failure);

// Whether a new address can carry the download on from its partial file.
inline bool Renewable(FailureKind kind) {
    return kind == FailureKind::kAddressExpired || kind == FailureKind::kConnectionLost;
}

// What a failed download means for the user, in the program's words: what
// happened and, where there is one, what to do.
std::string DownloadFailureText(const DownloadFailure& failure);

// Whether a probe of the link could say more than the fail code: the download
// library reports a refused connection, a bad certificate and an HTTP error
// status alike.
bool FailureNeedsProbe(std::int32_t failCode);

// The "error_code" (or "errno") of a server's JSON answer, as a number or a
// string of digits; 0 when the body has none.
int ServiceErrorOf(const std::string& body);

}  // namespace corvane
