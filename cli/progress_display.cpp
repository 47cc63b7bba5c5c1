/*
 * Measures and cuts UTF-8 text by terminal columns and draws a download run's progress on the
 * terminal. ForEachCharacter decodes one character at a time under a temporary UTF-8 locale and
 * feeds DisplayWidth, FitToWidth and PadToWidth, which ProgressDisplay uses for each line of its
 * block. In live mode, Update redraws at most every 200 ms unless forced or resized. Clear moves
 * the cursor up over the rows the previous block took and erases them, Block builds the new text,
 * and each drawn line's width is kept for the next Clear. A SIGWINCH handler only sets an atomic
 * flag, which TakeResize turns into a fresh width reading.
 */
#include "cli/progress_display.h"

#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iostream>

#include "download/failure_text.h"

namespace corvane::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr int kDefaultWidth = 80;
// A name column narrower than this leaves out the byte counts instead.
constexpr int kMinNameWidth = 12;

// Written by the signal handler and cleared by TakeResize and the constructor; it is atomic
// because a handler may interrupt any code.
std::atomic<bool> resized{false};
// The handler in place before the constructor installed OnResize; the destructor puts it back.
struct sigaction previousWinch {};

extern "C" void OnResize(int) {
    resized = true;
}

// wcwidth needs a UTF-8 character type; the program's own locale stays "C".
class Utf8Ctype {
public:
    // newlocale returns null when no C.UTF-8 locale exists; then nothing is switched and decoding
    // uses the thread's current locale.
    Utf8Ctype() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        // uselocale changes only the calling thread's locale, so other threads keep theirs.
        if (locale_ != nullptr) previous_ = ::uselocale(locale_);
    }
    ~Utf8Ctype() {
        if (locale_ == nullptr) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

// Calls f(bytes, width) for each character of text.
template <typename F>
void ForEachCharacter(std::string_view text, F f) {
    // Holds the UTF-8 locale for the whole walk and restores the previous one when it goes out of
    // scope.
    const Utf8Ctype utf8;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wide = 0;
        const std::size_t n = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
        // mbrtowc returns 0 for a NUL character and (size_t)-1 or (size_t)-2 for invalid or
        // incomplete input; the two error values exceed the bytes left. A NUL byte therefore also
        // takes this path.
        if (n == 0 || n > text.size() - i) {
            // An invalid or cut sequence: one byte, one column.
            state = {};
            if (!f(text.substr(i, 1), 1)) return;
            ++i;
            continue;
        }
        const int width = ::wcwidth(wide);
        // wcwidth gives -1 for non-printable characters, which count as one column. When f returns
        // false, the walk stops.
        if (!f(text.substr(i, n), width < 0 ? 1 : width)) return;
        i += n;
    }
}

}  // namespace

int DisplayWidth(std::string_view text) {
    int columns = 0;
    ForEachCharacter(text, [&](std::string_view, int width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string FitToWidth(std::string_view text, int columns) {
    if (columns <= 0) return {};
    if (DisplayWidth(text) <= columns) return std::string(text);
    // Example: 10 columns for a wider text leaves room 7, filled with whole characters, then "..."
    // for at most 10. With 3 columns or fewer, the text is cut to the columns with no ellipsis.
    const int room = columns > 3 ? columns - 3 : columns;
    std::string out;
    int used = 0;
    ForEachCharacter(text, [&](std::string_view bytes, int width) {
        // A two-column character that would cross room is dropped, so the cut text can be one
        // column short.
        if (used + width > room) return false;
        out.append(bytes);
        used += width;
        return true;
    });
    if (columns > 3) out += "...";
    return out;
}

std::string PadToWidth(std::string_view text, int columns) {
    std::string out = FitToWidth(text, columns);
    const int width = DisplayWidth(out);
    // Fills the column a dropped wide character left empty, as well as any text shorter than
    // columns.
    if (width < columns) out.append(static_cast<std::size_t>(columns - width), ' ');
    return out;
}

bool LiveTerminal() {
    if (::isatty(STDERR_FILENO) == 0) return false;
    const char* term = std::getenv("TERM");
    // An unset TERM counts as live.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int TerminalWidth() {
    winsize size{};
    // Asks stderr's terminal, since that is where the block goes; ws_col 0 means the size is
    // unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0) return value;
    }
    return kDefaultWidth;
}

// Only failCode is set, so the text depends on the code alone.
std::string ProgressDisplay::FailureReason(std::int32_t failCode) {
    DownloadFailure failure;
    failure.failCode = failCode;
    return DownloadFailureText(failure);
}

ProgressDisplay::ProgressDisplay(bool live, int fileCount, int width)
    : live_(live), fileCount_(fileCount), width_(width) {
    // A width given by the caller stays fixed: no SIGWINCH handler is installed.
    if (live_ && width_ == 0) {
        width_ = TerminalWidth();
        struct sigaction action {};
        action.sa_handler = OnResize;
        ::sigemptyset(&action.sa_mask);
        // SA_RESTART lets blocking system calls that SIGWINCH interrupts resume instead of failing
        // with EINTR.
        action.sa_flags = SA_RESTART;
        followResize_ = ::sigaction(SIGWINCH, &action, &previousWinch) == 0;
        // Drops a resize left over from an earlier display.
        resized = false;
    }
}

ProgressDisplay::~ProgressDisplay() {
    if (followResize_) ::sigaction(SIGWINCH, &previousWinch, nullptr);
}

std::string ProgressDisplay::Bytes(std::int64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Example: 1536 bytes becomes 1.5 KB. The loop stops at TB, so larger sizes are printed as
    // many TB.
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Below 1024 bytes, the exact count is printed with no decimals.
    if (unit == 0)
        std::snprintf(text, sizeof(text), "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
    return text;
}

std::string ProgressDisplay::Duration(std::int64_t seconds) {
    char text[32];
    // Example: 3725 seconds gives 1:02:05; 125 gives 02:05.
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof(text), "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

void ProgressDisplay::Report(const char* what, const DownloadRow& row) {
    // Removes the live block first so the line is not printed over it; the next Update draws the
    // block below.
    Clear();
    std::string folder = row.saveFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::cout << what << " " << folder << row.fileName << std::endl;
}

void ProgressDisplay::FileFinished(const DownloadRow& row) {
    ++finished_;
    // Block adds finishedBytes_ to both done and total, next to the list's rows.
    finishedBytes_ += row.totalSize;
    Report("完成", row);
}

void ProgressDisplay::FileFailed(const DownloadRow& row, const std::string& reason) {
    ++failed_;
    Report("失败", row);
    // The result line goes to stdout, its cause to stderr.
    std::cerr << "  原因: " << (reason.empty() ? FailureReason(row.failCode) : reason) << std::endl;
}

bool ProgressDisplay::TakeResize() {
    // exchange takes each resize once, even if several signals came.
    if (!followResize_ || !resized.exchange(false)) return false;
    width_ = TerminalWidth();
    return true;
}

void ProgressDisplay::Clear() {
    if (!live_) return;
    TakeResize();
    if (drawnWidths_.empty()) return;
    // A terminal made narrower re-wraps the lines already drawn: count the
    // rows each takes now.
    int rows = 0;
    for (int w : drawnWidths_) rows += w <= 0 ? 1 : (w + width_ - 1) / width_;
    // Return to the line's start, move up that many rows with CSI n A, then erase to the end of
    // the screen with CSI J.
    std::cerr << "\r\x1b[" << rows << "A\x1b[J" << std::flush;
    drawnWidths_.clear();
}

std::string ProgressDisplay::Block(const DownloadList& list, int width) const {
    const int usable = width > 1 ? width - 1 : 1;
    std::string block;
    std::int64_t done = finishedBytes_;
    std::int64_t total = finishedBytes_;
    std::int64_t speed = 0;
    // Every row counts toward the totals and speed; only rows that are downloading or about to
    // start get a line of their own.
    for (const DownloadRow& row : list.Rows()) {
        done += row.totalDownload;
        total += row.totalSize;
        speed += row.speedBytes;
        if (row.stat != TaskState::kDownloading && row.stat != TaskState::kStartPending) continue;
        char counts[96];
        std::snprintf(counts, sizeof(counts), " %6s %9s/%-9s %9s/s",
                      DownloadList::PercentText(row.fraction).c_str(),
                      Bytes(row.totalDownload).c_str(), Bytes(row.totalSize).c_str(),
                      Bytes(row.speedBytes).c_str());
        std::string tail = counts;
        // The 2 is for the two spaces that indent each file line.
        int nameWidth = usable - 2 - DisplayWidth(tail);
        // When the full counts leave too narrow a name, the line keeps only the percentage.
        if (nameWidth < kMinNameWidth) {
            tail = " " + DownloadList::PercentText(row.fraction);
            nameWidth = usable - 2 - DisplayWidth(tail);
        }
        block += FitToWidth("  " + PadToWidth(row.fileName, nameWidth) + tail, usable) + "\n";
    }
    const std::string left =
        speed > 0 && total > done ? Duration((total - done) / speed) : std::string("--:--");
    char line[256];
    std::snprintf(line, sizeof(line), "总计 %d/%d 个文件  %s / %s  %s/s  剩余 %s",
                  finished_ + failed_, fileCount_, Bytes(done).c_str(), Bytes(total).c_str(),
                  Bytes(speed).c_str(), left.c_str());
    block += FitToWidth(line, usable) + "\n";
    return block;
}

void ProgressDisplay::Update(const DownloadList& list, bool force) {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool resize = followResize_ && resized.load();
    // Draws at most once per kRedrawInterval unless forced or a resize is waiting.
    if (!force && !resize && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Clear();
    const std::string block = Block(list, width_);
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find('\n', start);
        // Every line of the block ends in a newline, so find always succeeds here; the widths let
        // Clear count the rows later.
        drawnWidths_.push_back(DisplayWidth(std::string_view(block).substr(start, end - start)));
        start = end + 1;
    }
    std::cerr << block << std::flush;
}

}  // namespace corvane::cli
