/*
 * Reads each task's progress from its daemon and answers queries from the last values read.
 * RefreshAll walks the endpoints. RefreshEndpoint gathers, under the lock, the GIDs of the
 * endpoint's unfinished tasks and its pending result removals, sends them as one system.multicall
 * without the lock, and then applies the answer by position through FillStatus, which maps aria2's
 * states onto TaskState. QueryTask and WaitForChange only read the stored values and set
 * refreshWanted_ to ask the engine's thread for a refresh, while Refresh blocks until one pass has
 * run.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "download/aria2_rpc_engine.h"
#include "download/aria2_rpc_state.h"
#include "download/aria2_rpc_task.h"

// Reading the tasks' status from the daemons, and answering from it.
namespace corvane {

using namespace aria2rpc;

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

}  // namespace

void Aria2RpcEngine::FillStatus(Task& task, const Aria2TaskStatus& status,
                                const Endpoint& endpoint) {
    task.total = status.totalLength;
    task.done = status.completedLength;
    task.speed = status.downloadSpeed;
    switch (status.state) {
        case Aria2State::Active:
            // While a requested stop is not yet applied on the daemon, an active download shows as
            // kStopPending.
            SetStat(task, task.stopRequested ? TaskState::kStopPending : TaskState::kDownloading);
            break;
        case Aria2State::Waiting:
            SetStat(task, TaskState::kStartPending);
            break;
        case Aria2State::Paused:
            // Paused reads as kStartPending only while the task is already kStartPending and no
            // stop is requested, so a start that the daemon has not yet applied is not reported
            // back as paused.
            SetStat(task, task.stopRequested || task.stat != TaskState::kStartPending
                              ? TaskState::kPaused
                              : TaskState::kStartPending);
            break;
        case Aria2State::Complete:
            task.speed = 0;
            SetStat(task, TaskState::kFinished);
            break;
        case Aria2State::Error: {
            // A missing or zero error code becomes 1, so a failed task never carries failCode 0.
            const int code = status.errorCode > 0 ? status.errorCode : 1;
            std::string reason = "aria2 守护进程 " + endpoint.url + ": ";
            // For aria2's open, create, mkdir and write failures, the reason names the daemon-side
            // folder it could not write to.
            if (code == kAria2CreateFailed || code == kAria2MkdirFailed ||
                code == kAria2OpenFailed || code == kAria2IoFailed) {
                reason += "无法写入 " + task.daemonDir + " (" + status.errorMessage + ")";
            } else {
                reason += "错误码 " + std::to_string(code) + " (" + status.errorMessage + ")";
            }
            Fail(task, code, std::move(reason));
            break;
        }
        case Aria2State::Removed:
            Fail(task, kAria2FailForgotten,
                 "任务已在 aria2 守护进程 " + endpoint.url + " 上被删除");
            break;
        // The state is left as it was, though the sizes and speed above have still been
        // overwritten.
        case Aria2State::Unknown:
            break;
    }
}

void Aria2RpcEngine::RefreshEndpoint(Endpoint& endpoint) {
    // Only the fields that ReadStatus reads are asked for, which keeps each answer small.
    static const json kKeys = {"status",        "totalLength", "completedLength",
                               "downloadSpeed", "errorCode",   "errorMessage"};
    std::vector<std::pair<int32_t, std::string>> watched;  // handle, GID
    std::size_t cleanupCount = 0;
    json calls = json::array();
    long id = 0;
    {
        std::lock_guard lock(mutex_);
        // An endpoint that Usable rejects is not called in this pass.
        if (!Usable(endpoint)) return;
        for (auto& [handle, task] : tasks_) {
            // Only tasks the daemon has accepted (they have a GID) and that have not yet ended are
            // polled.
            if (task->endpoint == &endpoint && !task->gid.empty() && !Ended(task->stat))
                watched.emplace_back(handle, task->gid);
        }
        // The cleanup count is fixed here, because removals queued while the call is out must not
        // be paired with answers.
        cleanupCount = endpoint.cleanups.size();
        if (watched.empty() && cleanupCount == 0) return;
        // The calls go in a fixed order, one tellStatus per watched task and then one
        // removeDownloadResult per cleanup, and the answer is split by that same order.
        for (const auto& [handle, gid] : watched)
            calls.push_back(Aria2InnerCall("aria2.tellStatus", config_.secret, {gid, kKeys}));
        for (const auto& [gid, tries] : endpoint.cleanups)
            calls.push_back(Aria2InnerCall("aria2.removeDownloadResult", config_.secret, {gid}));
        id = nextId_++;
    }
    // Sent without the lock, so queries and other callers are not held up by a slow daemon.
    const Call call =
        Send(endpoint, Aria2RpcBody(id, "system.multicall", {}, json::array({std::move(calls)})));
    const Aria2StatusBatch batch =
        call.answered ? ReadAria2StatusBatch(call.body, watched.size() + cleanupCount)
                      : Aria2StatusBatch{};
    std::lock_guard lock(mutex_);
    // A transport failure, a malformed batch or a fault on the whole call counts against the
    // endpoint, while faults on single entries do not.
    if (!call.answered) {
        NoteFailure(endpoint, call.failure);
        return;
    }
    if (!batch.valid || batch.fault) {
        NoteFailure(endpoint, batch.fault ? batch.fault->message : batch.error);
        return;
    }
    // A usable answer resets the count of consecutive failures.
    endpoint.failures = 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        Task* task = Find(watched[i].first);
        // Deleted meanwhile: its result is already on the list to go.
        if (!task || task->gid != watched[i].second || Ended(task->stat)) continue;
        const Aria2TaskStatus& status = batch.entries[i];
        if (!status.fault) {
            FillStatus(*task, status, endpoint);
            // A task that has just finished or failed on the daemon has its result queued for
            // removal, starting at zero tries.
            if (Ended(task->stat)) endpoint.cleanups.emplace_back(task->gid, 0);
        } else if (IsUnknownGid(*status.fault)) {
            Fail(*task, kAria2FailForgotten,
                 "aria2 守护进程 " + endpoint.url + " 已不认识这个任务 (它重启过或丢掉了任务)");
        } else if (IsUnauthorized(*status.fault)) {
            Fail(*task, kAria2FailToken, "aria2 守护进程 " + endpoint.url + " 不接受令牌 (secret)");
        }
    }
    // Results that went, or that the daemon no longer knows, are done with.
    std::vector<std::pair<std::string, int>> keep;
    for (std::size_t i = 0; i < cleanupCount; ++i) {
        const Aria2TaskStatus& result = batch.entries[watched.size() + i];
        auto [gid, tries] = endpoint.cleanups[i];
        // A removal is kept only if it failed with something other than an unknown GID and fewer
        // than kCleanupTries attempts have been made: tries 18 failing again is kept as 19, while
        // tries 19 failing again is dropped.
        if (result.fault && !IsUnknownGid(*result.fault) && tries + 1 < kCleanupTries)
            keep.emplace_back(gid, tries + 1);
    }
    // Entries added since the call was sent stay.
    for (std::size_t i = cleanupCount; i < endpoint.cleanups.size(); ++i)
        keep.push_back(endpoint.cleanups[i]);
    endpoint.cleanups = std::move(keep);
}

void Aria2RpcEngine::RefreshAll() {
    for (auto& endpoint : endpoints_) RefreshEndpoint(*endpoint);
    std::lock_guard lock(mutex_);
    // The stamp is set after every endpoint is done, so the refresh interval counts from the end
    // of a pass.
    lastRefresh_ = Clock::now();
    ++counters_.refreshes;
}

void Aria2RpcEngine::Refresh() {
    // Runs RefreshAll on the engine's thread and returns only once it has finished.
    Await([this] { RefreshAll(); });
}

// Returns at once when changes_ already differs from seen. Otherwise it asks for a refresh and
// waits up to timeoutMs, waking early on a change or on shutdown; the caller passes the returned
// count back in as seen next time.
uint32_t Aria2RpcEngine::WaitForChange(uint32_t seen, int timeoutMs) {
    Lock lock(mutex_);
    if (changes_ == seen) {
        refreshWanted_ = true;
        wake_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this, seen] { return changes_ != seen || stopping_; });
    }
    return changes_;
}

std::optional<TaskSnapshot> Aria2RpcEngine::QueryTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    Task* found = Find(handle);
    if (!found) return {};
    Task& task = *found;
    // A task read a second time starts a new pass over the list: the thread
    // refreshes once for the whole pass, while this pass reads what it has.
    if (task.readThisPass) {
        for (auto& [each, other] : tasks_) other->readThisPass = false;
        refreshWanted_ = true;
        wake_.notify_all();
    }
    task.readThisPass = true;

    TaskSnapshot snapshot;
    snapshot.state = task.stat;
    snapshot.failCode = task.failCode;
    snapshot.totalSize = task.total;
    snapshot.downloaded = task.done;
    // A finished task reports a full fraction even when the daemon gave no total.
    if (task.stat == TaskState::kFinished) {
        snapshot.fraction = 1.0f;
    } else if (task.total > 0) {
        snapshot.fraction =
            static_cast<float>(static_cast<double>(task.done) / static_cast<double>(task.total));
    }
    // Clamped so that a speed beyond int32 range does not wrap.
    snapshot.speed = static_cast<int32_t>(std::min<std::int64_t>(task.speed, INT32_MAX));
    return snapshot;
}

}  // namespace corvane
