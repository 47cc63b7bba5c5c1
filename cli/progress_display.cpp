#include "cli/progress_display.h"

#include <cstdio>
#include <iostream>

namespace corvane::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr std::size_t kNameWidth = 40;

std::string Shorten(const std::string& name) {
    if (name.size() <= kNameWidth) return name;
    // Cut on a character boundary: UTF-8 continuation bytes are 10xxxxxx.
    std::size_t cut = kNameWidth - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
}

}  // namespace

std::string ProgressDisplay::FailureReason(std::int32_t failCode) {
    // The engine reports aria2's exit codes, and 28 for a task it refused.
    switch (failCode) {
        case 2:
            return "连接超时";
        case 3:
            return "服务器上没有这个文件";
        case 6:
        case 19:
            return "网络错误";
        case 9:
            return "磁盘空间不足";
        case 15:
        case 16:
        case 17:
            return "无法写入文件";
        case 22:
            return "服务器的回答有误";
        case 24:
            return "服务器拒绝访问";
        case 28:
            return "下载链接或文件名不安全";
        case 1:
            return "下载失败 (证书无效或连接出错)";
        default:
            return "错误码 " + std::to_string(failCode);
    }
}

ProgressDisplay::ProgressDisplay(bool terminal, int fileCount)
    : terminal_(terminal), fileCount_(fileCount) {}

std::string ProgressDisplay::Bytes(std::int64_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof(text), "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof(text), "%.1f %s", value, units[unit]);
    return text;
}

std::string ProgressDisplay::Duration(std::int64_t seconds) {
    char text[32];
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
    Clear();
    std::string folder = row.saveFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::cout << what << " " << folder << row.fileName << std::endl;
}

void ProgressDisplay::FileFinished(const DownloadRow& row) {
    ++finished_;
    finishedBytes_ += row.totalSize;
    Report("完成", row);
}

void ProgressDisplay::FileFailed(const DownloadRow& row, const std::string& reason) {
    ++failed_;
    Report("失败", row);
    std::cerr << "  原因: " << (reason.empty() ? FailureReason(row.failCode) : reason) << std::endl;
}

void ProgressDisplay::Clear() {
    if (!terminal_ || drawnLines_ == 0) return;
    std::cerr << "\x1b[" << drawnLines_ << "A\x1b[J";
    drawnLines_ = 0;
}

void ProgressDisplay::Update(const DownloadList& list, bool force) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    std::string block;
    std::int64_t done = finishedBytes_;
    std::int64_t total = finishedBytes_;
    std::int64_t speed = 0;
    int shown = 0;
    for (const DownloadRow& row : list.Rows()) {
        done += row.totalDownload;
        total += row.totalSize;
        speed += row.speedBytes;
        if (row.stat != 3 && row.stat != 5) continue;
        char line[256];
        std::snprintf(line, sizeof(line), "  %-*s %7s %10s / %-10s %10s/s\n",
                      static_cast<int>(kNameWidth), Shorten(row.fileName).c_str(),
                      DownloadList::PercentText(row.fraction).c_str(),
                      Bytes(row.totalDownload).c_str(), Bytes(row.totalSize).c_str(),
                      Bytes(row.speedBytes).c_str());
        block += line;
        ++shown;
    }
    const std::string left =
        speed > 0 && total > done ? Duration((total - done) / speed) : std::string("--:--");
    char line[256];
    std::snprintf(line, sizeof(line), "总计 %d/%d 个文件  %s / %s  %s/s  剩余 %s\n",
                  finished_ + failed_, fileCount_, Bytes(done).c_str(), Bytes(total).c_str(),
                  Bytes(speed).c_str(), left.c_str());
    block += line;
    Clear();
    std::cerr << block << std::flush;
    drawnLines_ = shown + 1;
}

}  // namespace corvane::cli
