#include "app/download_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/unfinished_downloads.h"

namespace corvane {
namespace {

std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

// A row the user has not paused: downloading or waiting its turn.
bool Active(const DownloadRow& row) {
    return !row.userPaused;
}

// A task the engine holds but does not run: never started, or stopped.
bool Idle(const DownloadRow& row) {
    return row.stat == TaskState::kUnknown || row.stat == TaskState::kPaused;
}

}  // namespace

std::string CompletionMessage(const DownloadTally& tally) {
    if (tally.failed > 0)
        return "下载结束:" + std::to_string(tally.finished) + "个完成," +
               std::to_string(tally.failed) + "个失败";
    if (tally.deleted > 0 && tally.finished == 0)
        return "已删除全部下载任务,已下载的部分留在数据目录的.未完成下载中";
    if (tally.deleted > 0)
        return "下载结束:" + std::to_string(tally.finished) + "个完成," +
               std::to_string(tally.deleted) + "个已删除";
    return "所有文件下载完成!";
}

DownloadList::DownloadList(DownloadEngine& engine, MonitorTimer& timer, StatusSink& status)
    : engine_(engine), timer_(timer), status_(status) {}

DownloadList::~DownloadList() = default;

void DownloadList::SetJobs(int jobs) {
    Touched();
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

RowState DownloadList::StateOf(const DownloadRow& row) {
    switch (row.stat) {
        case TaskState::kDownloading:
            return RowState::Downloading;
        case TaskState::kStartPending:
            return RowState::Requesting;
        case TaskState::kStopPending:
            return RowState::Stopping;
        default:
            return row.userPaused ? RowState::Paused : RowState::Waiting;
    }
}

std::string DownloadList::StateText(RowState state) {
    switch (state) {
        case RowState::Waiting:
            return "等待中";
        case RowState::Paused:
            return "暂停中";
        case RowState::Requesting:
            return "请求中";
        case RowState::Downloading:
            return "下载中";
        case RowState::Stopping:
            return "结束请求";
    }
    return {};
}

std::vector<std::string> DownloadList::CellTexts(const DownloadRow& row) {
    // Figures appear once the engine has answered for the task. Until it
    // knows the size and has data of its own (a task not started since a
    // restart), the share's size and what lies on disk stand in.
    const bool known = row.stat != TaskState::kUnknown;
    const std::int64_t size = row.totalSize > 0 ? row.totalSize : row.listedSize;
    const bool engineProgress = row.totalDownload > 0 || row.fraction > 0;
    std::string sizeText, percentText;
    if (size >= 0)
        sizeText = SizeText(size);
    else if (known)
        sizeText = SizeText(0);
    if (!engineProgress && row.onDisk > 0 && size > 0)
        percentText = PercentText(static_cast<float>(
            static_cast<double>(std::min(row.onDisk, size)) / static_cast<double>(size)));
    else if (known)
        percentText = PercentText(row.fraction);
    return {row.fileName,
            sizeText,
            known ? SpeedText(row.speedBytes) : std::string(),
            percentText,
            StateText(StateOf(row)),
            std::to_string(row.handle)};
}

std::vector<std::int32_t> DownloadList::TaskHandles() const {
    std::vector<std::int32_t> handles;
    handles.reserve(rows_.size());
    for (const DownloadRow& row : rows_) handles.push_back(row.handle);
    return handles;
}

int DownloadList::RowOf(std::int32_t handle) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].handle == handle) return static_cast<int>(i) + 1;
    return 0;
}

int DownloadList::ActiveCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), Active));
}

std::vector<DownloadRequest> DownloadList::Unfinished() const {
    std::vector<DownloadRequest> requests;
    requests.reserve(rows_.size());
    for (const DownloadRow& row : rows_) requests.push_back(row.Request());
    return requests;
}

void DownloadList::StartTimerIfStopped() {
    if (timer_.Period() == 0) timer_.SetPeriod(activePeriod_);
}

void DownloadList::StartWaitingRows() {
    // The first rows the user has not paused hold the places; a row paused
    // by the user gives its place to the next one.
    int place = 0;
    for (const DownloadRow& row : rows_) {
        if (row.userPaused || row.held) continue;
        if (++place > jobs_) break;
        if (Idle(row)) engine_.StartTask(row.handle);
    }
}

void DownloadList::RemoveRow(std::size_t index) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    ++revision_;
}

void DownloadList::QueueDownloads(const std::vector<DownloadRequest>& requests, bool paused) {
    Touched();
    if (requests.empty()) return;
    for (const DownloadRequest& request : requests) {
        DownloadRow row;
        row.fileName = request.fileName;
        row.saveFolder = request.saveFolder;
        row.downloadUrl = request.downloadUrl;
        row.userAgent = request.userAgent;
        row.connections = request.connections;
        row.listedSize = request.size;
        row.treePath = request.treePath;
        row.onDisk = BytesOnDisk(request.saveFolder, request.fileName);
        row.handle = CreateTaskFor(request);
        row.userPaused = paused;
        rows_.push_back(std::move(row));
    }
    ++revision_;
    if (!paused) StartWaitingRows();
    StartTimerIfStopped();
}

std::int32_t DownloadList::CreateTaskFor(const DownloadRequest& request) {
    TaskRequest task;
    task.url = request.downloadUrl;
    task.fileName = request.fileName;
    task.saveFolder = request.saveFolder;
    task.userAgent = request.userAgent;
    task.connections = request.connections;
    return engine_.CreateTask(task);
}

std::int32_t DownloadList::ReplaceTask(std::int32_t handle, const std::string& url) {
    Touched();
    const int at = RowOf(handle);
    if (at == 0) return 0;
    DownloadRow& row = rows_[static_cast<std::size_t>(at - 1)];
    // Deleting keeps the partial file and its control file: the new task
    // reads them and goes on where the old one stopped.
    engine_.ForceStopTask(handle);
    engine_.DeleteTask(handle);
    row.downloadUrl = url;
    row.handle = CreateTaskFor(row.Request());
    row.held = false;
    row.stat = TaskState::kUnknown;
    row.failCode = 0;
    row.speedBytes = 0;
    ++revision_;
    if (row.handle == 0) return 0;
    StartTimerIfStopped();
    StartWaitingRows();
    return row.handle;
}

void DownloadList::ReleaseHeld(std::int32_t handle) {
    Touched();
    if (const int at = RowOf(handle); at != 0) rows_[static_cast<std::size_t>(at - 1)].held = false;
}

std::vector<DownloadRow> DownloadList::TakeRefused() {
    Touched();
    std::vector<DownloadRow> refused;
    for (std::size_t i = 0; i < rows_.size();) {
        if (rows_[i].handle != 0) {
            ++i;
            continue;
        }
        refused.push_back(rows_[i]);
        RemoveRow(i);
        ++tally_.failed;
    }
    // The next run completes an emptied list.
    if (!refused.empty()) StartTimerIfStopped();
    return refused;
}

DownloadRow* DownloadList::Find(std::int32_t handle) {
    const int at = RowOf(handle);
    return at == 0 ? nullptr : &rows_[static_cast<std::size_t>(at - 1)];
}

bool DownloadList::Start(std::int32_t handle) {
    Touched();
    DownloadRow* row = Find(handle);
    if (row == nullptr) return false;
    row->userPaused = false;
    StartTimerIfStopped();
    // A held row's failed task stays stopped until its new one comes.
    if (!row->held) {
        engine_.StartTask(row->handle);
        row->startSent = true;
    }
    return true;
}

bool DownloadList::Pause(std::int32_t handle) {
    Touched();
    DownloadRow* row = Find(handle);
    if (row == nullptr) return false;
    row->userPaused = true;
    engine_.StopTask(row->handle);
    StartWaitingRows();
    return true;
}

bool DownloadList::Delete(std::int32_t handle) {
    Touched();
    const int at = RowOf(handle);
    if (at == 0) return false;
    engine_.ForceStopTask(handle);
    engine_.DeleteTask(handle);
    RemoveRow(static_cast<std::size_t>(at - 1));
    ++tally_.deleted;
    // The next run starts the row that takes its place, or completes.
    StartTimerIfStopped();
    StartWaitingRows();
    return true;
}

void DownloadList::PauseAll() {
    Touched();
    for (DownloadRow& each : rows_) {
        each.userPaused = true;
        engine_.StopTask(each.handle);
    }
}

void DownloadList::StartAll() {
    Touched();
    if (rows_.empty()) return;
    for (DownloadRow& each : rows_) each.userPaused = false;
    StartTimerIfStopped();
    StartWaitingRows();
}

void DownloadList::DeleteAll() {
    Touched();
    // Every task goes from the engine too; the partial files stay.
    if (rows_.empty()) return;
    for (const DownloadRow& each : rows_) {
        engine_.ForceStopTask(each.handle);
        engine_.DeleteTask(each.handle);
    }
    tally_.deleted += static_cast<int>(rows_.size());
    rows_.clear();
    ++revision_;
    StartTimerIfStopped();
}

MonitorReport DownloadList::DownloadMonitor() {
    MonitorReport report;
    // A list the user paused whole (the tasks restored after a restart) is
    // not "downloading".
    if (!rows_.empty()) {
        if (std::any_of(rows_.begin(), rows_.end(), Active))
            status_.SetStatusText("当前状态:文件下载中......");
        else
            status_.SetStatusText("当前状态:" + std::to_string(rows_.size()) +
                                  "个下载任务已暂停,可用\"全部开始\"继续");
    }
    int place = 0;
    bool removed = false;
    std::size_t watchedUpTo = 0;  // one past the last row this run looked at
    for (std::size_t i = 0; i < rows_.size();) {
        // Once the places are taken, the idle rest of the queue is not
        // walked again: each run would otherwise go over every queued file.
        if (i >= idleFrom_ && place >= jobs_) break;
        DownloadRow& row = rows_[i++];
        if (row.held) {
            watchedUpTo = i;
            continue;
        }
        const bool holdsPlace = !row.userPaused && ++place <= jobs_;
        // A row that holds no place and that the engine called idle has
        // nothing new to say.
        if (!holdsPlace && !row.startSent && row.stat == TaskState::kPaused) continue;
        watchedUpTo = i;
        const std::optional<TaskSnapshot> task = engine_.QueryTask(row.handle);
        if (!task) continue;
        row.stat = task->state;
        if (!Idle(row)) row.startSent = false;
        row.failCode = task->failCode;
        row.totalSize = task->totalSize;
        row.totalDownload = task->downloaded;
        row.speedBytes = task->speed;
        row.fraction = task->fraction;
        if (row.stat == TaskState::kFailed && hold_ && hold_(row)) {
            row.held = true;
            continue;
        }
        if (Ended(row.stat)) {
            // One row leaves per run; the caller runs again soon.
            if (removed) continue;
            const bool finished = row.stat == TaskState::kFinished;
            report.outcome = finished ? MonitorReport::Finished : MonitorReport::Failed;
            report.row = row;
            ++(finished ? tally_.finished : tally_.failed);
            // Its place goes to the next row in this same run, so the engine
            // starts that file while the caller moves this one into place.
            if (!row.userPaused) --place;
            RemoveRow(--i);
            watchedUpTo = i;
            if (idleFrom_ != kNoIdleTail && idleFrom_ > i) --idleFrom_;
            removed = true;
            continue;
        }
        if (holdsPlace && row.stat == TaskState::kPaused) engine_.StartTask(row.handle);
    }
    idleFrom_ = watchedUpTo;
    if (rows_.empty()) {
        timer_.SetPeriod(0);
        status_.ShowStatus(CompletionMessage(tally_));
        report.tally = tally_;
        tally_ = {};
        report.completed = true;
    }
    return report;
}

}  // namespace corvane
