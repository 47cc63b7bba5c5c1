#include "app/download_flow.h"

#include <algorithm>
#include <chrono>

#include "app/account_downloads.h"
#include "download/download_engine.h"
#include "download/failure_text.h"
#include "download/task_records.h"
#include "engine/include/xldl.h"

namespace corvane {
namespace {

// The row of a file with the path the user knows it by.
DownloadRow AtTarget(DownloadRow row, const std::string& target) {
    const std::size_t slash = target.rfind('/');
    row.saveFolder = target.substr(0, slash);
    row.fileName = target.substr(slash + 1);
    return row;
}

// A task's state after a pause: stopped (or never started). Finished and
// failed rows leave the list in a monitor run.
bool Settled(const DownloadRow& row) {
    return row.stat == 0 || row.stat == XL_STAT_PAUSED;
}

}  // namespace

DownloadFlow::DownloadFlow(DownloadList& list, DownloadEngine& engine, const FileCommands& commands,
                           Listener listener)
    : list_(list), engine_(engine), commands_(commands), listener_(std::move(listener)) {}

DownloadRow DownloadFlow::Shown(const DownloadRow& row) const {
    const std::string target = commands_.TargetFor(row.saveFolder);
    return target.empty() ? row : AtTarget(row, target);
}

void DownloadFlow::Fail(const DownloadRow& row, std::string reason) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Failed;
    event.row = Shown(row);
    event.reason = std::move(reason);
    listener_(event);
}

void DownloadFlow::Queue(const std::vector<DownloadRequest>& requests, bool paused) {
    list_.QueueDownloads(requests, paused);
    for (const DownloadRow& refused : list_.TakeRefused()) {
        std::string reason = engine_.FailReason(0);
        if (reason.empty()) reason = "下载引擎无法创建这个任务";
        Fail(refused, std::move(reason));
    }
}

void DownloadFlow::Handle(const MonitorReport& report) {
    if (report.outcome == MonitorReport::Finished) {
        // The file takes its own name only now that it is whole.
        std::string error;
        const std::string target = commands_.CompleteDownload(
            report.row.saveFolder, report.row.fileName, error, report.row.listedSize);
        if (target.empty()) {
            Fail(report.row, error);
            return;
        }
        if (source_ != nullptr) source_->Finished(report.row.treePath);
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::Finished;
        event.row = AtTarget(report.row, target);
        event.target = target;
        listener_(event);
    } else if (report.outcome == MonitorReport::Failed) {
        std::string reason = engine_.FailReason(report.row.handle);
        if (reason.empty()) {
            // The engine's code, made precise by a probe of the link where
            // the code alone says too little.
            DownloadFailure failure;
            failure.failCode = report.row.failCode;
            failure.folder = report.row.saveFolder;
            if (FailureNeedsProbe(report.row.failCode) && !report.row.downloadUrl.empty())
                ProbeDownloadLink(report.row.downloadUrl, failure, requestWait_);
            reason = DownloadFailureText(failure);
        }
        Fail(report.row, std::move(reason));
    }
}

bool DownloadFlow::Busy() const {
    return !list_.Rows().empty() || (source_ != nullptr && source_->HasMore());
}

void DownloadFlow::Feed() {
    if (source_ == nullptr || !source_->HasMore()) return;
    // The next batch is saved only when every listed task has its place:
    // the account's disk holds one batch and the files downloading.
    const std::vector<DownloadRow>& rows = list_.Rows();
    // Nor while the user holds tasks paused.
    const bool hold = std::any_of(rows.begin(), rows.end(), [](const DownloadRow& row) {
        return row.userPaused || row.stat == 0;
    });
    if (hold || static_cast<int>(rows.size()) > list_.Jobs()) return;
    std::vector<DownloadPlan::Refused> refused;
    std::vector<DownloadRequest> next = source_->Next(refused);
    for (const DownloadPlan::Refused& file : refused) {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::Failed;
        const std::size_t slash = file.target.rfind('/');
        event.row.saveFolder = file.target.substr(0, slash);
        event.row.fileName = file.target.substr(slash + 1);
        event.reason = file.reason;
        listener_(event);
    }
    Queue(next);
}

MonitorReport DownloadFlow::Run() {
    Feed();
    MonitorReport report = list_.DownloadMonitor();
    Handle(report);
    return report;
}

void DownloadFlow::CheckRestarts() {
    TaskInfoRecord info;
    info.Init();
    const std::vector<DownloadRow>& rows = list_.Rows();
    const std::size_t watched = std::min(rows.size(), static_cast<std::size_t>(list_.Jobs()));
    for (std::size_t i = 0; i < watched; ++i) {
        const std::int32_t handle = rows[i].handle;
        if (engine_.QueryTaskInfoEx(handle, info.Pointer()) == 0) continue;
        if ((info.notice() & XL_NOTICE_RESTARTED) == 0 || !restarted_.insert(handle).second)
            continue;
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::Restarted;
        event.row = Shown(rows[i]);
        listener_(event);
    }
}

void DownloadFlow::PauseAllAndSettle(const WaitHook& wait, int limitMs) {
    list_.OnMenuCommand(0, kDownloadMenuPauseAll);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!list_.Rows().empty()) {
        // A run removes at most one row: the next follows at once.
        if (Run().outcome != MonitorReport::None) continue;
        if (std::all_of(list_.Rows().begin(), list_.Rows().end(), Settled)) break;
        if (std::chrono::steady_clock::now() >= until) break;
        wait(20);
    }
}

}  // namespace corvane
