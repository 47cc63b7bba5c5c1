#include "app/download_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "download/download_engine.h"
#include "download/task_records.h"
#include "support/encoding.h"

namespace corvane {
namespace {

constexpr std::int32_t kStatFailed = 1;
constexpr std::int32_t kStatPaused = 2;
constexpr std::int32_t kStatDownloading = 3;
constexpr std::int32_t kStatFinished = 4;
constexpr std::int32_t kStatStartPending = 5;
constexpr std::int32_t kStatStopPending = 6;

constexpr const char* kPausedText = "暂停中";

std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

}  // namespace

struct DownloadList::Records {
    TaskParamRecord param;
    TaskInfoRecord info;
};

DownloadList::DownloadList(DownloadEngine& engine, MonitorTimer& timer, StatusSink& status)
    : engine_(engine), timer_(timer), status_(status), records_(std::make_unique<Records>()) {}

DownloadList::~DownloadList() = default;

void DownloadList::SetJobs(int jobs) {
    jobs_ = jobs > 0 ? jobs : 1;
}

void DownloadList::SetActivePeriod(int milliseconds) {
    activePeriod_ = milliseconds > 0 ? milliseconds : 1;
}

std::string DownloadList::SizeText(std::int64_t bytes) {
    const double size = static_cast<double>(bytes);
    if (size / 1048576.0 - 1024.0 >= -1e-7) return Format("%.2lf", size / 1073741824.0) + "GB";
    return Format("%.2lf", size / 1048576.0) + "MB";
}

std::string DownloadList::SpeedText(std::int32_t bytesPerSecond) {
    const double speed = static_cast<double>(bytesPerSecond);
    double value = 0;
    const char* unit = nullptr;
    if (speed / 1024.0 - 1024.0 >= -1e-7) {
        value = speed / 1048576.0;
        unit = "MB/S";
    } else {
        value = speed / 1024.0;
        unit = "KB/S";
    }
    value = std::floor(value * 100.0 + 0.5) / 100.0;
    std::string text = Format("%.6f", value);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text + unit;
}

std::string DownloadList::PercentText(float fraction) {
    return Format("%.2lf", static_cast<double>(fraction) * 100.0) + "%";
}

void DownloadList::StartTimerIfStopped() {
    if (timer_.Period() == 0) timer_.SetPeriod(activePeriod_);
}

std::int32_t DownloadList::RowHandle(int row) const {
    // The handle as the row shows it; an empty cell gives 0.
    return static_cast<std::int32_t>(std::strtol(rows_[row - 1].handle.c_str(), nullptr, 10));
}

void DownloadList::QueueDownloads(const std::vector<DownloadRequest>& requests) {
    if (requests.empty()) return;
    records_->info.Init();
    int position = 0;
    for (const DownloadRequest& request : requests) {
        ++position;
        records_->param.Init(request.downloadUrl, request.fileName, request.saveFolder, {}, {},
                             false, true, true);
        taskHandles_.push_back(engine_.CreateTask(records_->param.Pointer()));
        if (!request.userAgent.empty() || request.connections > 0)
            engine_.SetTaskClient(taskHandles_.back(), Utf8ToUtf16(request.userAgent),
                                  request.connections);
        // The first listed tasks, not necessarily the new ones.
        if (position <= jobs_) engine_.StartTask(taskHandles_[position - 1]);
        DownloadRow row;
        row.fileName = request.fileName;
        row.saveFolder = request.saveFolder;
        rows_.push_back(std::move(row));
    }
    StartTimerIfStopped();
}

void DownloadList::OnMenuCommand(int row, int id) {
    const bool rowCommand = id >= kDownloadMenuStart && id <= kDownloadMenuRestart;
    if (rowCommand && (row < 1 || row > static_cast<int>(rows_.size()))) return;
    switch (id) {
        case kDownloadMenuStart:
        case kDownloadMenuRestart:
            StartTimerIfStopped();
            engine_.StartTask(RowHandle(row));
            break;
        case kDownloadMenuPause:
            rows_[row - 1].userPause = 1;
            engine_.StopTask(RowHandle(row));
            break;
        case kDownloadMenuDelete: {
            StartTimerIfStopped();
            // The listed handle, so a row not yet refreshed does not leave its
            // task running unseen.
            const std::size_t index = static_cast<std::size_t>(row - 1);
            const std::int32_t handle =
                index < taskHandles_.size() ? taskHandles_[index] : RowHandle(row);
            engine_.ForceStopTask(handle);
            engine_.DeleteTask(handle);
            rows_.erase(rows_.begin() + row - 1);
            if (index < taskHandles_.size()) taskHandles_.erase(taskHandles_.begin() + row - 1);
            break;
        }
        case kDownloadMenuPauseAll:
            for (int i = 1; i <= static_cast<int>(rows_.size()); ++i) {
                rows_[i - 1].userPause = 1;
                engine_.StopTask(RowHandle(i));
            }
            break;
        case kDownloadMenuDeleteAll:
            // Every task goes from the engine too; the rows go at the next run.
            for (const std::int32_t handle : taskHandles_) {
                engine_.ForceStopTask(handle);
                engine_.DeleteTask(handle);
            }
            taskHandles_.clear();
            break;
        default:
            break;
    }
}

MonitorReport DownloadList::DownloadMonitor() {
    MonitorReport report;
    TaskInfoRecord& info = records_->info;
    if (info.Pointer() == nullptr) info.Init();
    for (std::size_t i = 0; i < taskHandles_.size() && i < rows_.size(); ++i) {
        status_.SetStatusText("当前状态:文件下载中......");
        const std::int32_t handle = taskHandles_[i];
        if (engine_.QueryTaskInfoEx(handle, info.Pointer()) == 0) continue;
        DownloadRow& row = rows_[i];
        row.handle = std::to_string(handle);
        const std::int32_t stat = info.stat();
        row.stat = stat;
        row.failCode = info.fail_code();
        // Cells are rebuilt only when their figure changed: most rows of a
        // long list wait with the same figures run after run.
        const std::int64_t totalSize = info.nTotalSize();
        const std::int32_t speedBytes = info.nSpeed();
        const float fraction = info.fPercent();
        const bool sizeChanged = row.size.empty() || totalSize != row.totalSize;
        const bool speedChanged = row.speed.empty() || speedBytes != row.speedBytes;
        const bool percentChanged = row.percent.empty() || fraction != row.fraction;
        row.totalSize = totalSize;
        row.totalDownload = info.nTotalDownload();
        row.speedBytes = speedBytes;
        row.fraction = fraction;
        if (stat == kStatFinished) {
            report.outcome = MonitorReport::Finished;
            report.row = row;
            taskHandles_.erase(taskHandles_.begin() + static_cast<std::ptrdiff_t>(i));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        if (static_cast<int>(i) < jobs_ && row.state == kPausedText && row.userPause != 1)
            engine_.StartTask(handle);
        switch (stat) {
            case kStatDownloading:
                row.state = "下载中";
                break;
            case kStatPaused:
                row.state = kPausedText;
                break;
            case kStatStartPending:
                row.state = "请求中";
                break;
            case kStatStopPending:
                row.state = "结束请求";
                break;
            default:
                break;
        }
        if (stat == kStatFailed) {
            report.outcome = MonitorReport::Failed;
            report.row = row;
            taskHandles_.erase(taskHandles_.begin() + static_cast<std::ptrdiff_t>(i));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        if (sizeChanged) row.size = SizeText(row.totalSize);
        if (speedChanged) row.speed = SpeedText(row.speedBytes);
        if (percentChanged) row.percent = PercentText(row.fraction);
    }
    if (taskHandles_.empty()) {
        timer_.SetPeriod(0);
        status_.ShowStatus("所有文件下载完成!");
        rows_.clear();
        report.completed = true;
    }
    return report;
}

}  // namespace corvane
