/*
 * Runs downloads on one or more aria2 daemons through JSON-RPC calls over HTTP. The public calls
 * take mutex_, change the in-memory task table and queue the network work. One worker thread runs
 * the queued jobs in order; when refreshWanted_ is set and no job waits, it calls RefreshAll at
 * most once per refreshInterval. Each daemon rests for retryPause after a failed call and is
 * marked gone after `retries` failures in a row, which fails the tasks it holds. Every state
 * change goes through SetStat, which counts it and wakes waiters on changed_.
 */
#include "download/aria2_rpc_engine.h"

#include <algorithm>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "download/aria2_rpc_state.h"
#include "download/aria2_rpc_task.h"
#include "support/encoding.h"
#include "support/http_request.h"
#include "support/signal_free_thread.h"

namespace corvane {

using namespace aria2rpc;

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string ForgottenReason(const std::string& url) {
    return "aria2 守护进程 " + url + " 已不认识这个任务 (它重启过或丢掉了任务)";
}

}  // namespace

Aria2RpcEngine::Aria2RpcEngine(Aria2RpcConfig config)
    : config_(std::move(config)), http_(std::make_unique<HttpClient>()) {
    if (!config_.caFile.empty()) http_->SetCaFile(config_.caFile);
    for (std::size_t i = 0; i < config_.endpoints.size(); ++i) {
        auto endpoint = std::make_unique<Endpoint>();
        endpoint->index = i;
        endpoint->url = config_.endpoints[i];
        endpoints_.push_back(std::move(endpoint));
    }
    // A value below 1 is raised to 1, so at least one failure is needed before NoteFailure marks a
    // daemon gone.
    if (config_.retries < 1) config_.retries = 1;
    // The worker starts last, once endpoints_ is filled, because the jobs it runs read that list.
    worker_ = StartSignalFreeThread([this] { Work(); });
}

Aria2RpcEngine::~Aria2RpcEngine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Work not yet done is dropped: what it would change goes below.
        jobs_.clear();
    }
    wake_.notify_all();
    // After the join no job can run any more, so the loops below read tasks_ and the endpoints
    // without taking the lock.
    worker_.join();
    // The daemons keep running after this process, but its tasks end with it,
    // as the built-in engine's do: the unfinished ones are removed (aria2
    // keeps their partial and control files, so queuing them again resumes),
    // and the results of deleted ones go. A deleted task whose removal was
    // still queued is removed here first.
    for (auto& endpoint : endpoints_) {
        // A daemon already counted as gone is skipped, since it is not expected to answer.
        if (endpoint->gone) continue;
        json calls = json::array();
        for (const auto& [handle, task] : tasks_) {
            if (task->endpoint == endpoint.get() && !task->gid.empty() && !Ended(task->stat))
                calls.push_back(Aria2InnerCall("aria2.forceRemove", config_.secret, {task->gid}));
        }
        for (const auto& [gid, tries] : endpoint->cleanups) {
            calls.push_back(Aria2InnerCall("aria2.forceRemove", config_.secret, {gid}));
            calls.push_back(Aria2InnerCall("aria2.removeDownloadResult", config_.secret, {gid}));
        }
        if (calls.empty()) continue;
        // Each daemon gets a single system.multicall holding all of its removals; the answer is
        // not read, because the process is ending anyway.
        Send(*endpoint,
             Aria2RpcBody(nextId_++, "system.multicall", {}, json::array({std::move(calls)})));
    }
}

void Aria2RpcEngine::Work() {
    for (;;) {
        std::function<void()> job;
        {
            Lock lock(mutex_);
            for (;;) {
                // stopping_ is checked before the queue, so jobs still waiting at shutdown never
                // run.
                if (stopping_) return;
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                    break;
                }
                if (refreshWanted_) {
                    // Example: with the last refresh at 0 s and a 1 s interval, a refresh wanted
                    // at 0.3 s waits until 1 s, while one wanted at 1.2 s runs at once. A new job
                    // wakes wait_until early, and the loop then runs that job first.
                    const auto due = lastRefresh_ + config_.refreshInterval;
                    if (Clock::now() >= due) {
                        refreshWanted_ = false;
                        break;
                    }
                    wake_.wait_until(lock, due);
                    continue;
                }
                wake_.wait(lock);
            }
        }
        // An empty job means the loop broke out through the refresh branch.
        if (job) {
            job();
        } else {
            // The job and RefreshAll run with the lock released, so callers can queue more work in
            // the meantime.
            RefreshAll();
        }
    }
}

// Callers hold mutex_. Once stopping_ is set, the job is dropped without a word.
void Aria2RpcEngine::Queue(std::function<void()> job) {
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

void Aria2RpcEngine::Await(std::function<void()> job) {
    // The promise sits in a shared_ptr because std::function needs a copyable callable, and a
    // promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    {
        std::lock_guard lock(mutex_);
        Queue([job = std::move(job), done] {
            job();
            done->set_value();
        });
    }
    // Blocks the caller until the worker has run the job, after every job queued before it.
    ran.wait();
}

// Runs without the lock, because the request blocks on the network; only the counters are updated
// under mutex_. A non-empty body counts as answered whatever its HTTP status, and ReadAria2Answer
// judges it later. When the call fails, the reason is the transport error if there is one,
// otherwise the status text, otherwise "无回答".
Aria2RpcEngine::Call Aria2RpcEngine::Send(const Endpoint& endpoint, const std::string& body) {
    Call call;
    HttpRequestOptions request;
    request.url = endpoint.url;
    request.method = 1;
    request.body = body;
    request.extraHeaders = "Content-Type: application/json";
    request.timeoutSeconds = config_.timeoutSeconds;
    request.noRedirect = true;
    std::string status, transport;
    request.statusText = &status;
    request.responseBytes = &call.body;
    request.transportError = &transport;
    http_->Request(request);
    {
        std::lock_guard lock(mutex_);
        ++counters_.calls;
        counters_.bytesSent += static_cast<long>(body.size());
        counters_.bytesReceived += static_cast<long>(call.body.size());
    }
    if (!transport.empty() || call.body.empty()) {
        call.failure = !transport.empty() ? transport : status.empty() ? "无回答" : status;
        return call;
    }
    call.answered = true;
    return call;
}

void Aria2RpcEngine::SetStat(Task& task, TaskState stat) {
    // An unchanged state returns early, so changes_ counts only real transitions.
    if (task.stat == stat) return;
    task.stat = stat;
    ++changes_;
    changed_.notify_all();
}

void Aria2RpcEngine::Fail(Task& task, int32_t code, std::string reason) {
    task.failCode = code;
    task.reason = std::move(reason);
    // The speed is zeroed so a failed task shows no speed.
    task.speed = 0;
    SetStat(task, TaskState::kFailed);
}

Aria2RpcEngine::Task* Aria2RpcEngine::Find(int32_t handle) {
    auto it = tasks_.find(handle);
    return it == tasks_.end() ? nullptr : it->second.get();
}

bool Aria2RpcEngine::Usable(const Endpoint& endpoint) const {
    return !endpoint.gone && Clock::now() >= endpoint.restUntil;
}

// Example with retries 3: each failure rests the daemon for retryPause, and the third one in a row
// marks it gone. Valid answers reset failures to zero in AddTask and TaskCall.
void Aria2RpcEngine::NoteFailure(Endpoint& endpoint, const std::string& why) {
    endpoint.lastFailure = why;
    endpoint.restUntil = Clock::now() + config_.retryPause;
    if (++endpoint.failures < config_.retries) return;
    endpoint.gone = true;
    for (auto& [handle, task] : tasks_) {
        // Tasks still waiting to be added try the other daemons first.
        if (task->endpoint != &endpoint || task->gid.empty() || Ended(task->stat)) continue;
        Fail(*task, kAria2FailSilent,
             "aria2 守护进程 " + endpoint.url + " 无响应 (" + why + "), 已试 " +
                 std::to_string(endpoint.failures) + " 次");
    }
}

// Returns 1 when at least one daemon answered getVersion, otherwise 0. The probe runs on the
// worker through Await, so it cannot interleave with queued jobs.
int Aria2RpcEngine::Init() {
    int answering = 0;
    Await([this, &answering] { InitEndpoints(answering); });
    return answering > 0 ? 1 : 0;
}

void Aria2RpcEngine::InitEndpoints(int& answering) {
    for (auto& endpoint : endpoints_) {
        long id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
        }
        const Call call =
            Send(*endpoint, Aria2RpcBody(id, "aria2.getVersion", config_.secret, json::array()));
        std::lock_guard lock(mutex_);
        // A daemon that cannot be reached is only noted, not marked gone, so AddTask may still try
        // it later.
        if (!call.answered) {
            endpoint->lastFailure = "无法连接: " + call.failure;
            continue;
        }
        const Aria2Answer answer = ReadAria2Answer(call.body);
        if (!answer.valid) {
            endpoint->lastFailure = "回答无法读取: " + answer.error;
        } else if (answer.fault) {
            endpoint->lastFailure = IsUnauthorized(*answer.fault)
                                        ? "令牌 (secret) 不对"
                                        : "拒绝了请求: " + answer.fault->message;
            // A fault, such as a wrong secret, rules the daemon out for good.
            endpoint->gone = true;
        } else {
            endpoint->lastFailure.clear();
            ++answering;
        }
    }
}

// Gives one line per daemon that has a last failure, and an empty string when none has.
std::string Aria2RpcEngine::Problems() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& endpoint : endpoints_) {
        if (endpoint->lastFailure.empty()) continue;
        text += "aria2 守护进程 " + endpoint->url + ": " + endpoint->lastFailure + "\n";
    }
    return text;
}

// Picks the usable daemon with the fewest bytes left, then the fewest tasks, with the earlier
// daemon winning ties. Example: A has one task with 50 bytes left and B has two tasks whose sizes
// are still 0, so B is chosen with 0 left. Returns null when no daemon is usable.
Aria2RpcEngine::Endpoint* Aria2RpcEngine::PickEndpoint() {
    Endpoint* best = nullptr;
    std::int64_t bestLeft = 0;
    std::size_t bestCount = 0;
    for (auto& endpoint : endpoints_) {
        if (!Usable(*endpoint)) continue;
        std::int64_t left = 0;
        std::size_t count = 0;
        for (const auto& [handle, task] : tasks_) {
            if (task->endpoint != endpoint.get() || Ended(task->stat)) continue;
            // The clamp keeps a task whose done passes total from lowering the sum.
            left += std::max<std::int64_t>(task->total - task->done, 0);
            ++count;
        }
        // Sizes are known only once a task has connected; until then the
        // number of tasks decides.
        if (!best || left < bestLeft || (left == bestLeft && count < bestCount)) {
            best = endpoint.get();
            bestLeft = left;
            bestCount = count;
        }
    }
    return best;
}

int32_t Aria2RpcEngine::CreateTask(const TaskRequest& wanted) {
    std::lock_guard lock(mutex_);
    // nextHandle_ is checked for being positive, so 0 is never handed out as a task's handle.
    if (nextHandle_ <= 0) return 0;  // every positive handle has been used
    auto task = std::make_unique<Task>();
    task->handle = nextHandle_++;
    task->fileName = wanted.fileName;
    Task& t = *task;
    // The task is put in the table before the checks, so even a task that fails here has a handle
    // that FailReason can answer for.
    tasks_.emplace(t.handle, std::move(task));

    const bool placed = MirrorUnder(config_.dir, config_.localRoot, wanted.saveFolder, t.daemonDir);
    if (!SafeAria2Task(wanted)) {
        Fail(t, kAria2FailBadTask, "下载链接或文件名不安全");
        return t.handle;
    }
    if (!placed) {
        Fail(t, kAria2FailPlace, "保存目录不在下载目录之下: " + wanted.saveFolder);
        return t.handle;
    }
    if (endpoints_.empty()) {
        Fail(t, kAria2FailSilent, "没有设置 aria2 守护进程 ([aria2] endpoints)");
        return t.handle;
    }

    // A daemon on this machine writes our own folders; they are made here
    // first. aria2 gives up on a folder that another process creates at the
    // same moment (error 18), which daemons sharing this disk do when they
    // start files of one new folder together. A folder that cannot be made
    // is left to the daemon, which names what stops it.
    if (config_.dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(t.daemonDir, error);
    }

    json options = json::object();
    json headers = json::array();
    // TaskOptions may yield several "header" entries; they are gathered into one array, while any
    // other key keeps its last value.
    for (auto& [key, value] : TaskOptions(wanted, t.daemonDir)) {
        if (key == "header") {
            headers.push_back(value);
        } else {
            options[key] = value;
        }
    }
    if (!headers.empty()) options["header"] = headers;
    // The daemon is chosen now, so that tasks created together spread out.
    t.endpoint = PickEndpoint();
    const int32_t handle = t.handle;
    // The addUri parameters are [[url], options], kept as text for the queued job.
    std::string params = json::array({json::array({wanted.url}), options}).dump();
    Queue([this, handle, params = std::move(params)]() mutable {
        AddTask(handle, std::move(params));
    });
    return handle;
}

// Tries the daemons in turn, each call without the lock: the chosen daemon first, then the other
// usable ones, then the resting or gone ones. The first valid answer settles the task, except an
// unauthorized fault, which marks that daemon gone and moves on to the next.
void Aria2RpcEngine::AddTask(int32_t handle, std::string paramsText) {
    const json params = json::parse(paramsText);
    std::vector<Endpoint*> order;
    {
        std::lock_guard lock(mutex_);
        const Task* task = Find(handle);
        if (!task || Ended(task->stat)) return;  // deleted before it was added
        // The chosen daemon first; when it does not answer, the others in
        // turn, and a daemon counted as gone only when no other answered.
        if (task->endpoint && Usable(*task->endpoint)) order.push_back(task->endpoint);
        for (auto& endpoint : endpoints_)
            if (Usable(*endpoint) && endpoint.get() != task->endpoint)
                order.push_back(endpoint.get());
        for (auto& endpoint : endpoints_)
            if (!Usable(*endpoint)) order.push_back(endpoint.get());
    }
    std::string lastFailure;
    for (Endpoint* endpoint : order) {
        long id = 0;
        {
            std::lock_guard lock(mutex_);
            id = nextId_++;
        }
        const Call call = Send(*endpoint, Aria2RpcBody(id, "aria2.addUri", config_.secret, params));
        const Aria2Answer answer = call.answered ? ReadAria2Answer(call.body) : Aria2Answer{};
        std::lock_guard lock(mutex_);
        if (!call.answered) {
            lastFailure = "aria2 守护进程 " + endpoint->url + " 无法连接: " + call.failure;
            NoteFailure(*endpoint, call.failure);
            continue;
        }
        if (!answer.valid) {
            lastFailure = "aria2 守护进程 " + endpoint->url + " 的回答无法读取: " + answer.error;
            NoteFailure(*endpoint, answer.error);
            continue;
        }
        // Any readable answer shows the daemon is alive, so its failure count and gone mark are
        // cleared even when the answer is a fault.
        endpoint->failures = 0;
        endpoint->gone = false;
        endpoint->lastFailure.clear();
        if (answer.fault && IsUnauthorized(*answer.fault)) {
            endpoint->gone = true;
            endpoint->lastFailure = "令牌 (secret) 不对";
            lastFailure = "aria2 守护进程 " + endpoint->url + " 不接受令牌 (secret)";
            continue;
        }
        Task* task = Find(handle);
        if (!task) {
            // Deleted while the daemon added it: it goes again at once.
            if (!answer.fault) RemoveOnDaemon(*endpoint, answer.result);
            return;
        }
        task->endpoint = endpoint;
        if (answer.fault) {
            Fail(*task, kAria2FailRefused,
                 "aria2 守护进程 " + endpoint->url + " 拒绝了任务: " + answer.fault->message);
            return;
        }
        task->gid = answer.result;
        return;
    }
    std::lock_guard lock(mutex_);
    // The task fails only when no daemon settled it. It gets the token code only when the last
    // failure came from the unauthorized branch, the one message that contains "令牌".
    if (Task* task = Find(handle); task && !Ended(task->stat))
        Fail(*task,
             lastFailure.find("令牌") != std::string::npos ? kAria2FailToken : kAria2FailSilent,
             lastFailure);
}

// Expects the lock held.
void Aria2RpcEngine::RemoveOnDaemon(Endpoint& endpoint, std::string gid) {
    // The GID goes into cleanups with a try count of 0, so the daemon's result is removed later,
    // even at shutdown. The queued forceRemove is skipped if the daemon is gone by the time it
    // runs.
    endpoint.cleanups.emplace_back(gid, 0);
    // A raw pointer is safe to capture here because every Endpoint is owned by a unique_ptr in
    // endpoints_, so its address does not move.
    Endpoint* where = &endpoint;
    Queue([this, where, gid = std::move(gid)] {
        long id = 0;
        {
            std::lock_guard lock(mutex_);
            if (where->gone) return;
            id = nextId_++;
        }
        const Call call =
            Send(*where, Aria2RpcBody(id, "aria2.forceRemove", config_.secret, json::array({gid})));
        std::lock_guard lock(mutex_);
        if (!call.answered) NoteFailure(*where, call.failure);
    });
}

// Returns true only when the daemon answered the call without a fault. Any failure to connect or
// read the answer counts against the daemon.
bool Aria2RpcEngine::TaskCall(int32_t handle, const char* method) {
    Endpoint* endpoint = nullptr;
    std::string gid;
    long id = 0;
    {
        std::lock_guard lock(mutex_);
        const Task* task = Find(handle);
        if (!task || task->gid.empty() || !task->endpoint || task->endpoint->gone) return false;
        endpoint = task->endpoint;
        gid = task->gid;
        id = nextId_++;
    }
    const Call call = Send(*endpoint, Aria2RpcBody(id, method, config_.secret, json::array({gid})));
    std::lock_guard lock(mutex_);
    if (!call.answered) {
        NoteFailure(*endpoint, call.failure);
        return false;
    }
    const Aria2Answer answer = ReadAria2Answer(call.body);
    if (!answer.valid) {
        NoteFailure(*endpoint, answer.error);
        return false;
    }
    endpoint->failures = 0;
    Task* task = Find(handle);
    // An unknown-GID fault means the daemon lost the task, so a task that has not ended fails as
    // forgotten.
    if (task && answer.fault && IsUnknownGid(*answer.fault) && !Ended(task->stat))
        Fail(*task, kAria2FailForgotten, ForgottenReason(endpoint->url));
    return !answer.fault;
}

void Aria2RpcEngine::StartTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    Task* task = Find(handle);
    if (!task || Ended(task->stat)) return;
    // An unpause of a running task is refused by the daemon; nothing to do then.
    if (task->stat == TaskState::kDownloading && !task->stopRequested) return;
    task->stopRequested = false;
    SetStat(*task, TaskState::kStartPending);
    Queue([this, handle] {
        if (TaskCall(handle, "aria2.unpause")) return;
        // Not started: the list sees it paused and starts it again in turn.
        std::lock_guard relock(mutex_);
        Task* t = Find(handle);
        // The revert applies only if nothing else changed the state in the meantime.
        if (t && t->stat == TaskState::kStartPending) SetStat(*t, TaskState::kPaused);
    });
}

void Aria2RpcEngine::StopTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    Task* task = Find(handle);
    if (!task || Ended(task->stat)) return;
    task->stopRequested = true;
    // Only running or start-pending tasks move to kStopPending; any other task keeps its state and
    // gets only the flag.
    if (task->stat == TaskState::kDownloading || task->stat == TaskState::kStartPending)
        SetStat(*task, TaskState::kStopPending);
    Queue([this, handle] {
        if (TaskCall(handle, "aria2.pause")) return;
        // Not paused: the next status read says what it does.
        std::lock_guard relock(mutex_);
        if (Task* t = Find(handle); t && !Ended(t->stat)) t->stopRequested = false;
    });
}

void Aria2RpcEngine::ForceStopTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    Task* task = Find(handle);
    if (!task || Ended(task->stat)) return;
    task->stopRequested = true;
    // The result of the call is not checked here; a failed call still counts against the daemon
    // inside TaskCall.
    Queue([this, handle] { TaskCall(handle, "aria2.forceRemove"); });
}

void Aria2RpcEngine::DeleteTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return;
    Task& task = *it->second;
    // Removed on the daemon by GID, since the handle is gone once the queued
    // work runs. The daemon lets a result go only once the download has
    // stopped, which a force-removal does shortly after; the next refreshes
    // take it away.
    if (task.endpoint && !task.gid.empty() && !task.endpoint->gone) {
        // An ended task only needs its result removed, while a running one is force-removed first
        // and then listed in cleanups.
        if (Ended(task.stat)) {
            task.endpoint->cleanups.emplace_back(task.gid, 0);
        } else {
            RemoveOnDaemon(*task.endpoint, task.gid);
        }
    }
    // The task is erased at once, so queued jobs for this handle find nothing and stop.
    tasks_.erase(it);
}

std::string Aria2RpcEngine::FailReason(int32_t handle) {
    std::lock_guard lock(mutex_);
    const Task* task = Find(handle);
    return task ? task->reason : std::string();
}

Aria2RpcEngine::Counters Aria2RpcEngine::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

int Aria2RpcEngine::EndpointOf(int32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    // -1 means the handle is unknown or the task has no daemon yet.
    if (it == tasks_.end() || !it->second->endpoint) return -1;
    return static_cast<int>(it->second->endpoint->index);
}

}  // namespace corvane
