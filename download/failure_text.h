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
};

// What a failed download means for the user, in the program's words: what
// happened and, where there is one, what to do.
std::string DownloadFailureText(const DownloadFailure& failure);

// Whether a probe of the link could say more than the fail code: the download
// library reports a refused connection, a bad certificate and an HTTP error
// status alike.
bool FailureNeedsProbe(std::int32_t failCode);

}  // namespace corvane
