#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/download_list.h"

namespace corvane::cli {

// The columns a UTF-8 text takes on a terminal: East Asian wide characters
// take two, combining marks none; invalid bytes count one each.
int DisplayWidth(std::string_view text);
// The longest start of text that fits in `columns`, cut on a character
// boundary; "..." ends it when something was cut (and columns > 3).
std::string FitToWidth(std::string_view text, int columns);
// FitToWidth, then padded with spaces to exactly `columns`.
std::string PadToWidth(std::string_view text, int columns);

// Whether stderr takes the live block: a terminal that is not TERM=dumb.
bool LiveTerminal();
// The terminal's width in columns (80 when it cannot be read).
int TerminalWidth();

// Shows how a download run goes. Live: a block of lines, redrawn in place,
// with each running file and the total (bytes, speed, time left), each line
// cut to the terminal's width, which is read again after SIGWINCH.
// Otherwise: one plain line per file when it finishes or fails.
class ProgressDisplay {
public:
    // width: the terminal's columns; 0 reads it (and follows SIGWINCH).
    ProgressDisplay(bool live, int fileCount, int width = 0);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // More files to fetch than the count given at the start (planned later).
    void AddFiles(int count) { fileCount_ += count; }
    void FileFinished(const DownloadRow& row);
    // `reason`: the engine's own words; empty: told from the row's code.
    void FileFailed(const DownloadRow& row, const std::string& reason = {});
    // Redraws the block (live, at most a few times a second).
    void Update(const DownloadList& list, bool force = false);
    // Removes the block before the final lines.
    void Clear();

    int Finished() const { return finished_; }
    int Failed() const { return failed_; }

    // A short text for the engine's fail code of a failed file.
    static std::string FailureReason(std::int32_t failCode);
    static std::string Bytes(std::int64_t bytes);
    static std::string Duration(std::int64_t seconds);

    // The block's lines for the given width, each at most width - 1 columns
    // (the last column stays free so no terminal wraps the line).
    std::string Block(const DownloadList& list, int width) const;

private:
    void Report(const char* what, const DownloadRow& row);
    // Reads the width again after a SIGWINCH; true when it did.
    bool TakeResize();

    bool live_;
    int fileCount_;
    int width_;
    bool followResize_ = false;
    int finished_ = 0;
    int failed_ = 0;
    std::int64_t finishedBytes_ = 0;
    std::vector<int> drawnWidths_;  // of the block's lines on the screen
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace corvane::cli
