#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/download_list.h"

namespace corvane::cli {

// Shows how a download run goes. On a terminal: a block of lines, redrawn in
// place, with each running file and the total (bytes, speed, time left).
// Otherwise: one line per file when it finishes or fails.
class ProgressDisplay {
public:
    ProgressDisplay(bool terminal, int fileCount);

    void FileFinished(const DownloadRow& row);
    // `reason`: the engine's own words; empty: told from the row's code.
    void FileFailed(const DownloadRow& row, const std::string& reason = {});
    // Redraws the block (on a terminal, at most a few times a second).
    void Update(const DownloadList& list, bool force = false);
    // Removes the block before the final lines.
    void Clear();

    int Finished() const { return finished_; }
    int Failed() const { return failed_; }

    // A short text for the engine's fail code of a failed file.
    static std::string FailureReason(std::int32_t failCode);
    static std::string Bytes(std::int64_t bytes);
    static std::string Duration(std::int64_t seconds);

private:
    void Report(const char* what, const DownloadRow& row);

    bool terminal_;
    int fileCount_;
    int finished_ = 0;
    int failed_ = 0;
    std::int64_t finishedBytes_ = 0;
    int drawnLines_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace corvane::cli
