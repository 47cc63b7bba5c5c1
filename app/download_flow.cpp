#include "app/download_flow.h"

#include <algorithm>
#include <chrono>

#include "app/account_downloads.h"
#include "download/download_engine.h"
#include "download/failure_text.h"

namespace corvane {
namespace {

// The row of a file with the path the user knows it by.
DownloadRow AtTarget(DownloadRow row, const std::string& target) {
    const std::size_t slash = target.rfind('/');
    row.saveFolder = target.substr(0, slash);
    row.fileName = target.substr(slash + 1);
    return row;
}

// A task's state after a pause: stopped (or never started), or failed and
// held for a new address. Finished and failed rows leave the list in a
// monitor run.
bool Settled(const DownloadRow& row) {
    return row.held || row.stat == TaskState::kUnknown || row.stat == TaskState::kPaused;
}

// Set for the length of a scope.
class Busy {
public:
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& flag_;
};

// A file's partial file: the same for each task the file gets.
std::string PartialOf(const DownloadRow& row) {
    return row.saveFolder + "/" + row.fileName;
}

}  // namespace

DownloadFlow::DownloadFlow(DownloadList& list, DownloadEngine& engine, const FileCommands& commands,
                           Listener listener)
    : list_(list), engine_(engine), commands_(commands), listener_(std::move(listener)) {
    list_.SetFailureHold([this](const DownloadRow& row) { return Hold(row); });
}

DownloadFlow::~DownloadFlow() {
    list_.SetFailureHold({});
}

void DownloadFlow::SetAddressRenewer(AddressRenewer renewer, RenewalPolicy policy) {
    renewer_ = std::move(renewer);
    policy_ = policy;
}

DownloadRow DownloadFlow::Shown(const DownloadRow& row) const {
    const std::string target = commands_.TargetFor(row.saveFolder, row.fileName);
    return target.empty() ? row : AtTarget(row, target);
}

void DownloadFlow::Fail(const DownloadRow& row, std::string reason) {
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Failed;
    event.row = Shown(row);
    event.reason = std::move(reason);
    listener_(event);
}

void DownloadFlow::FailRefused() {
    for (const DownloadRow& refused : list_.TakeRefused()) {
        std::string reason = engine_.FailReason(0);
        if (reason.empty()) reason = "下载引擎无法创建这个任务";
        tries_.erase(PartialOf(refused));
        Fail(refused, std::move(reason));
    }
}

void DownloadFlow::Queue(const std::vector<DownloadRequest>& requests, bool paused) {
    list_.QueueDownloads(requests, paused);
    FailRefused();
}

DownloadFailure DownloadFlow::Judge(const DownloadRow& row) {
    if (const auto it = judged_.find(row.handle); it != judged_.end()) return it->second;
    // The engine's code, made precise by a probe of the link where the code
    // alone says too little.
    DownloadFailure failure;
    failure.failCode = row.failCode;
    failure.folder = row.saveFolder;
    if (FailureNeedsProbe(row.failCode) && !row.downloadUrl.empty())
        ProbeDownloadLink(row.downloadUrl, failure, requestWait_, row.userAgent);
    judged_[row.handle] = failure;
    return failure;
}

bool DownloadFlow::Hold(const DownloadRow& row) {
    if (!renewer_ || givenUp_.count(row.handle) != 0) return false;
    const DownloadFailure failure = Judge(row);
    const FailureKind kind = ClassifyDownloadFailure(failure);
    if (!Renewable(kind) && kind != FailureKind::kShortBlock) return false;
    Tries& tries = tries_[PartialOf(row)];
    if (row.totalDownload > tries.mark) {
        // It got further since the last failure: the count starts over.
        tries.renewals = 0;
        tries.sameAddress = 0;
        tries.mark = row.totalDownload;
    }
    Pending pending;
    pending.failure = failure;
    std::string what;
    if (kind == FailureKind::kShortBlock && tries.sameAddress < policy_.sameAddressTries) {
        // A block of the account that passes: the address itself is good.
        ++tries.sameAddress;
        pending.sameAddress = true;
        pending.due = Clock::now() + policy_.sameAddressPause;
        what = "文件服务器暂时拒绝了这个账号, 稍后重试同一下载地址 (第" +
               std::to_string(tries.sameAddress) + "次)";
    } else {
        if (tries.renewals >= policy_.renewals) {
            givenUp_[row.handle] = DownloadFailureText(failure) + " (已连续" +
                                   std::to_string(tries.renewals) + "次更换下载地址, 仍没有进展)";
            return false;
        }
        ++tries.renewals;
        pending.due = Clock::now() + policy_.firstPause * (1 << std::min(tries.renewals - 1, 16));
        what = kind == FailureKind::kConnectionLost
                   ? "与文件服务器的连接中断, 正在获取新的下载地址 (第"
                   : "下载地址已过期或被拒绝, 正在获取新的下载地址 (第";
        what += std::to_string(tries.renewals) + "次)";
    }
    pending_[row.handle] = std::move(pending);
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Renewing;
    event.row = Shown(row);
    event.reason = std::move(what);
    listener_(event);
    return true;
}

void DownloadFlow::GiveUp(std::int32_t handle, std::string reason) {
    // The next monitor run reports it failed, like any other.
    givenUp_[handle] = std::move(reason);
    list_.ReleaseHeld(handle);
}

void DownloadFlow::RenewDue() {
    const Clock::time_point now = Clock::now();
    std::vector<std::int32_t> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const int at = list_.RowOf(it->first);
        if (at == 0) {
            // Deleted by the user meanwhile.
            judged_.erase(it->first);
            it = pending_.erase(it);
            continue;
        }
        // A file the user paused waits for its start: an address taken now
        // might be stale by then.
        if (!list_.Rows()[static_cast<std::size_t>(at - 1)].userPaused && it->second.due <= now)
            due.push_back(it->first);
        ++it;
    }
    // The renewer may wait for the network and handle events meanwhile: each
    // file leaves the pending ones before it is asked about.
    for (const std::int32_t handle : due) {
        const auto it = pending_.find(handle);
        const int at = list_.RowOf(handle);
        if (it == pending_.end() || at == 0) continue;
        const Pending pending = it->second;
        pending_.erase(it);
        judged_.erase(handle);
        const DownloadRow row = list_.Rows()[static_cast<std::size_t>(at - 1)];
        std::string url = row.downloadUrl;
        if (!pending.sameAddress) {
            AddressRenewal answer = renewer_(row.Request(), pending.failure);
            if (answer.kind != AddressRenewal::Kind::kNewAddress || answer.url.empty()) {
                GiveUp(handle,
                       answer.kind == AddressRenewal::Kind::kGiveUp && !answer.reason.empty()
                           ? std::move(answer.reason)
                           : DownloadFailureText(pending.failure));
                continue;
            }
            url = std::move(answer.url);
            tries_[PartialOf(row)].sameAddress = 0;
        }
        if (list_.RowOf(handle) == 0) continue;
        if (list_.ReplaceTask(handle, url) == 0) FailRefused();
    }
}

void DownloadFlow::Handle(const MonitorReport& report) {
    if (report.outcome == MonitorReport::Finished) {
        // The file takes its own name only now that it is whole.
        std::string error;
        // The finished row has left the list: a row still there keeps its
        // partial folder, and any keeps the partial folders' folder.
        FileCommands::ListedIn listedIn;
        if (!list_.Rows().empty())
            listedIn = [this](const std::string& folder) {
                return std::any_of(
                    list_.Rows().begin(), list_.Rows().end(),
                    [&folder](const DownloadRow& row) { return row.saveFolder == folder; });
            };
        const std::string target = commands_.CompleteDownload(
            report.row.saveFolder, report.row.fileName, error, report.row.listedSize, listedIn);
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
        const std::int32_t handle = report.row.handle;
        std::string reason;
        if (const auto given = givenUp_.find(handle); given != givenUp_.end()) {
            reason = std::move(given->second);
            givenUp_.erase(given);
        } else {
            reason = engine_.FailReason(handle);
            // What the file server said, where it was asked, says more than
            // the engine's words.
            if (reason.empty() || judged_.count(handle) != 0) {
                const DownloadFailure failure = Judge(report.row);
                if (reason.empty() || failure.httpStatus >= 400 || failure.serviceError != 0)
                    reason = DownloadFailureText(failure);
            }
        }
        judged_.erase(handle);
        Fail(report.row, std::move(reason));
    }
}

bool DownloadFlow::HasWork() const {
    return !list_.Rows().empty() || (source_ != nullptr && source_->HasMore());
}

void DownloadFlow::Feed() {
    if (source_ == nullptr || !source_->HasMore()) return;
    // The next batch is saved only when every listed task has its place:
    // the account's disk holds one batch and the files downloading.
    const DownloadRows& rows = list_.Rows();
    // Nor while the user holds tasks paused.
    const bool hold = std::any_of(rows.begin(), rows.end(), [](const DownloadRow& row) {
        return row.userPaused || row.stat == TaskState::kUnknown;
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

MonitorReport DownloadFlow::Monitor() {
    // A probe or a renewer may handle events, and with them a timer's run:
    // that run finds the flow busy and does nothing.
    if (busy_) return {};
    const Busy busy(busy_);
    MonitorReport report = list_.DownloadMonitor();
    if (report.outcome != MonitorReport::None) tries_.erase(PartialOf(report.row));
    Handle(report);
    return report;
}

MonitorReport DownloadFlow::Run() {
    if (!busy_) Feed();
    MonitorReport report = Monitor();
    if (!busy_ && !pending_.empty()) {
        const Busy busy(busy_);
        RenewDue();
    }
    return report;
}

void DownloadFlow::CheckRestarts() {
    const DownloadRows& rows = list_.Rows();
    const std::size_t watched = std::min(rows.size(), static_cast<std::size_t>(list_.Jobs()));
    for (std::size_t i = 0; i < watched; ++i) {
        const std::int32_t handle = rows[i].handle;
        const std::optional<TaskSnapshot> task = engine_.QueryTask(handle);
        if (!task || !task->restarted || !restarted_.insert(handle).second) continue;
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::Restarted;
        event.row = Shown(rows[i]);
        listener_(event);
    }
}

void DownloadFlow::PauseAllAndSettle(const WaitHook& wait, int limitMs) {
    list_.PauseAll();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!list_.Rows().empty()) {
        // A run removes at most one row: the next follows at once. Files
        // waiting for an address stay held, listed for the next start.
        if (Monitor().outcome != MonitorReport::None) continue;
        if (std::all_of(list_.Rows().begin(), list_.Rows().end(), Settled)) break;
        if (std::chrono::steady_clock::now() >= until) break;
        wait(20);
    }
}

}  // namespace corvane
