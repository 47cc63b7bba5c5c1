#include "download/aria2_rpc_engine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/include/xldl.h"
#include "support/encoding.h"
#include "support/http_request.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int32_t kStatFailed = 1;
constexpr int32_t kStatPaused = 2;
constexpr int32_t kStatDownloading = 3;
constexpr int32_t kStatFinished = 4;
constexpr int32_t kStatStartPending = 5;
constexpr int32_t kStatStopPending = 6;
// A result the daemon will not drop yet is tried again this many refreshes.
constexpr int kCleanupTries = 20;
// aria2's exit codes for files it could not create or write.
constexpr int kAria2CreateFailed = 16;
constexpr int kAria2IoFailed = 17;
constexpr int kAria2MkdirFailed = 18;
constexpr int kAria2OpenFailed = 15;

std::string ReadText(const unsigned char* record, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t unit = 0;
        std::memcpy(&unit, record + offset + i * sizeof(char16_t), sizeof unit);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return Utf16ToUtf8(text);
}

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The same checks as the built-in engine: a URL of a download scheme, no
// header text that could start a header of its own, a name that stays one
// component of its folder.
bool SafeTask(const Aria2TaskOrder& wanted) {
    const bool schemeOk = StartsWithNoCase(wanted.url, "http://") ||
                          StartsWithNoCase(wanted.url, "https://") ||
                          StartsWithNoCase(wanted.url, "ftp://");
    if (!schemeOk || HasControl(wanted.url)) return false;
    if (HasControl(wanted.referer) || HasControl(wanted.cookies) || HasControl(wanted.userAgent))
        return false;
    const std::string& name = wanted.fileName;
    return !(name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             HasControl(name));
}

bool Final(int32_t stat) {
    return stat == kStatFailed || stat == kStatFinished;
}

}  // namespace

struct Aria2RpcEngine::Endpoint {
    std::size_t index = 0;
    std::string url;
    int failures = 0;  // consecutive failed calls
    Clock::time_point restUntil{};
    bool gone = false;  // its tasks failed; tried again only when no other answers
    std::string lastFailure;
    std::vector<std::pair<std::string, int>> cleanups;  // GIDs whose results are to go, tries
};

struct Aria2RpcEngine::Task {
    int32_t handle = 0;
    Endpoint* endpoint = nullptr;
    std::string gid;
    std::string fileName;
    std::string daemonDir;
    int32_t stat = kStatPaused;
    int32_t failCode = 0;
    std::string reason;
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t speed = 0;
    bool stopRequested = false;
    bool readSinceRefresh = false;
};

struct Aria2RpcEngine::Call {
    bool answered = false;
    std::string body;
    std::string failure;  // why there is no answer
};

namespace {

std::string RpcBody(long id, const char* method, const std::string& secret, json params) {
    json body;
    body["jsonrpc"] = "2.0";
    body["id"] = std::to_string(id);
    body["method"] = method;
    if (!secret.empty()) params.insert(params.begin(), "token:" + secret);
    body["params"] = std::move(params);
    return body.dump();
}

json InnerCall(const char* method, const std::string& secret, json params) {
    if (!secret.empty()) params.insert(params.begin(), "token:" + secret);
    return json{{"methodName", method}, {"params", std::move(params)}};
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
    if (config_.retries < 1) config_.retries = 1;
}

Aria2RpcEngine::~Aria2RpcEngine() {
    // The daemons keep running after this process, but its tasks end with it,
    // as the built-in engine's do: the unfinished ones are removed (aria2
    // keeps their partial and control files, so queuing them again resumes),
    // and the results of deleted ones go.
    for (auto& endpoint : endpoints_) {
        if (endpoint->gone) continue;
        json calls = json::array();
        for (const auto& [handle, task] : tasks_) {
            if (task->endpoint == endpoint.get() && !task->gid.empty() && !Final(task->stat))
                calls.push_back(InnerCall("aria2.forceRemove", config_.secret, {task->gid}));
        }
        for (const auto& [gid, tries] : endpoint->cleanups)
            calls.push_back(InnerCall("aria2.removeDownloadResult", config_.secret, {gid}));
        if (calls.empty()) continue;
        Send(*endpoint,
             RpcBody(nextId_++, "system.multicall", {}, json::array({std::move(calls)})));
    }
}

std::vector<std::pair<std::string, std::string>> Aria2RpcEngine::TaskOptions(
    const Aria2TaskOrder& wanted, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> o;
    o.emplace_back("dir", dir);
    o.emplace_back("out", wanted.fileName);
    // aria2's own options for the agent and the referrer replace its defaults
    // instead of adding a second header line.
    if (!wanted.userAgent.empty()) o.emplace_back("user-agent", wanted.userAgent);
    if (!wanted.referer.empty()) o.emplace_back("referer", wanted.referer);
    if (!wanted.cookies.empty()) o.emplace_back("header", "Cookie: " + wanted.cookies);
    // Created tasks wait for their start, as the built-in engine's do.
    o.emplace_back("pause", "true");
    // Resuming goes by the control file only, never by a stale file of the same name.
    o.emplace_back("continue", "false");
    o.emplace_back("allow-overwrite", "true");
    o.emplace_back("auto-file-renaming", "false");
    return o;
}

Aria2RpcEngine::Call Aria2RpcEngine::Send(Endpoint& endpoint, const std::string& body) {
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
    ++counters_.calls;
    counters_.bytesSent += static_cast<long>(body.size());
    counters_.bytesReceived += static_cast<long>(call.body.size());
    if (!transport.empty() || call.body.empty()) {
        call.failure = !transport.empty() ? transport : status.empty() ? "无回答" : status;
        return call;
    }
    call.answered = true;
    return call;
}

void Aria2RpcEngine::Fail(Task& task, int32_t code, std::string reason) {
    task.stat = kStatFailed;
    task.failCode = code;
    task.reason = std::move(reason);
    task.speed = 0;
}

bool Aria2RpcEngine::Usable(const Endpoint& endpoint) const {
    return !endpoint.gone && Clock::now() >= endpoint.restUntil;
}

void Aria2RpcEngine::NoteFailure(Endpoint& endpoint, const std::string& why) {
    endpoint.lastFailure = why;
    endpoint.restUntil = Clock::now() + config_.retryPause;
    if (++endpoint.failures < config_.retries) return;
    endpoint.gone = true;
    for (auto& [handle, task] : tasks_) {
        if (task->endpoint != &endpoint || Final(task->stat)) continue;
        Fail(*task, kAria2FailSilent,
             "aria2 守护进程 " + endpoint.url + " 无响应 (" + why + "), 已试 " +
                 std::to_string(endpoint.failures) + " 次");
    }
}

int Aria2RpcEngine::Init() {
    std::lock_guard lock(mutex_);
    int answering = 0;
    for (auto& endpoint : endpoints_) {
        const Call call =
            Send(*endpoint, RpcBody(nextId_++, "aria2.getVersion", config_.secret, json::array()));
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
            endpoint->gone = true;
        } else {
            endpoint->lastFailure.clear();
            ++answering;
        }
    }
    return answering > 0 ? 1 : 0;
}

std::string Aria2RpcEngine::Problems() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& endpoint : endpoints_) {
        if (endpoint->lastFailure.empty()) continue;
        text += "aria2 守护进程 " + endpoint->url + ": " + endpoint->lastFailure + "\n";
    }
    return text;
}

std::string Aria2RpcEngine::DaemonDir(const std::string& saveFolder, bool& ok) const {
    ok = true;
    if (config_.dir.empty()) return saveFolder;
    namespace fs = std::filesystem;
    const fs::path relative =
        fs::path(saveFolder)
            .lexically_normal()
            .lexically_relative(fs::path(config_.localRoot).lexically_normal());
    const std::string rel = relative.generic_string();
    if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) {
        ok = false;
        return {};
    }
    std::string dir = config_.dir;
    if (rel == ".") return dir;
    if (dir.back() != '/') dir += '/';
    return dir + rel;
}

Aria2RpcEngine::Endpoint* Aria2RpcEngine::PickEndpoint() {
    Endpoint* best = nullptr;
    std::int64_t bestLeft = 0;
    std::size_t bestCount = 0;
    for (auto& endpoint : endpoints_) {
        if (!Usable(*endpoint)) continue;
        std::int64_t left = 0;
        std::size_t count = 0;
        for (const auto& [handle, task] : tasks_) {
            if (task->endpoint != endpoint.get() || Final(task->stat)) continue;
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

int32_t Aria2RpcEngine::CreateTask(const void* taskParamRecord) {
    if (taskParamRecord == nullptr) return 0;
    const auto* r = static_cast<const unsigned char*>(taskParamRecord);
    auto text = [r](std::size_t offset, std::size_t bytes) {
        return ReadText(r, offset, bytes / sizeof(char16_t));
    };
    Aria2TaskOrder wanted;
    wanted.url = text(offsetof(XL_TaskParam, szTaskUrl), sizeof(XL_TaskParam::szTaskUrl));
    wanted.referer = text(offsetof(XL_TaskParam, szRefUrl), sizeof(XL_TaskParam::szRefUrl));
    wanted.cookies = text(offsetof(XL_TaskParam, szCookies), sizeof(XL_TaskParam::szCookies));
    wanted.fileName = text(offsetof(XL_TaskParam, szFilename), sizeof(XL_TaskParam::szFilename));
    wanted.saveFolder = text(offsetof(XL_TaskParam, szSavePath), sizeof(XL_TaskParam::szSavePath));
    return CreateTask(wanted);
}

int32_t Aria2RpcEngine::CreateTask(const Aria2TaskOrder& wanted) {
    std::lock_guard lock(mutex_);
    if (nextHandle_ <= 0) return 0;  // every positive handle has been used
    auto task = std::make_unique<Task>();
    task->handle = nextHandle_++;
    task->fileName = wanted.fileName;
    Task& t = *task;
    tasks_.emplace(t.handle, std::move(task));

    bool placed = false;
    t.daemonDir = DaemonDir(wanted.saveFolder, placed);
    if (!SafeTask(wanted)) {
        Fail(t, kAria2FailBadTask, "下载链接或文件名不安全");
        return t.handle;
    }
    if (!placed) {
        Fail(t, kAria2FailPlace, "保存目录不在下载目录之下: " + wanted.saveFolder);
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
    for (auto& [key, value] : TaskOptions(wanted, t.daemonDir)) {
        if (key == "header") {
            headers.push_back(value);
        } else {
            options[key] = value;
        }
    }
    if (!headers.empty()) options["header"] = headers;
    json params = json::array({json::array({wanted.url}), options});

    // The preferred daemon first; when it does not answer, the others in turn,
    // and a daemon counted as gone only when no other answered.
    std::vector<Endpoint*> order;
    Endpoint* best = PickEndpoint();
    if (best) order.push_back(best);
    for (auto& endpoint : endpoints_)
        if (Usable(*endpoint) && endpoint.get() != best) order.push_back(endpoint.get());
    for (auto& endpoint : endpoints_)
        if (!Usable(*endpoint)) order.push_back(endpoint.get());

    std::string lastFailure = "没有设置 aria2 守护进程 ([aria2] endpoints)";
    for (Endpoint* endpoint : order) {
        const Call call =
            Send(*endpoint, RpcBody(nextId_++, "aria2.addUri", config_.secret, params));
        if (!call.answered) {
            lastFailure = "aria2 守护进程 " + endpoint->url + " 无法连接: " + call.failure;
            NoteFailure(*endpoint, call.failure);
            continue;
        }
        const Aria2Answer answer = ReadAria2Answer(call.body);
        if (!answer.valid) {
            lastFailure = "aria2 守护进程 " + endpoint->url + " 的回答无法读取: " + answer.error;
            NoteFailure(*endpoint, answer.error);
            continue;
        }
        endpoint->failures = 0;
        endpoint->gone = false;
        endpoint->lastFailure.clear();
        if (answer.fault) {
            if (IsUnauthorized(*answer.fault)) {
                endpoint->gone = true;
                endpoint->lastFailure = "令牌 (secret) 不对";
                lastFailure = "aria2 守护进程 " + endpoint->url + " 不接受令牌 (secret)";
                continue;
            }
            Fail(t, kAria2FailRefused,
                 "aria2 守护进程 " + endpoint->url + " 拒绝了任务: " + answer.fault->message);
            t.endpoint = endpoint;
            return t.handle;
        }
        t.endpoint = endpoint;
        t.gid = answer.result;
        return t.handle;
    }
    Fail(t, lastFailure.find("令牌") != std::string::npos ? kAria2FailToken : kAria2FailSilent,
         lastFailure);
    return t.handle;
}

bool Aria2RpcEngine::TaskCall(int32_t handle, const char* method) {
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || it->second->gid.empty() || !it->second->endpoint) return false;
    Task& task = *it->second;
    Endpoint& endpoint = *task.endpoint;
    if (endpoint.gone) return false;
    const Call call =
        Send(endpoint, RpcBody(nextId_++, method, config_.secret, json::array({task.gid})));
    if (!call.answered) {
        NoteFailure(endpoint, call.failure);
        return false;
    }
    const Aria2Answer answer = ReadAria2Answer(call.body);
    if (!answer.valid) {
        NoteFailure(endpoint, answer.error);
        return false;
    }
    endpoint.failures = 0;
    if (answer.fault && IsUnknownGid(*answer.fault) && !Final(task.stat)) {
        Fail(task, kAria2FailForgotten,
             "aria2 守护进程 " + endpoint.url + " 已不认识这个任务 (它重启过或丢掉了任务)");
    }
    return answer.valid && !answer.fault;
}

void Aria2RpcEngine::StartTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || Final(it->second->stat)) return;
    Task& task = *it->second;
    // An unpause of a running task is refused by the daemon; nothing to do then.
    if (task.stat == kStatDownloading && !task.stopRequested) return;
    if (TaskCall(handle, "aria2.unpause") || task.stat == kStatPaused) {
        task.stat = kStatStartPending;
        task.stopRequested = false;
    }
}

void Aria2RpcEngine::StopTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || Final(it->second->stat)) return;
    Task& task = *it->second;
    if (TaskCall(handle, "aria2.pause")) {
        task.stopRequested = true;
        if (task.stat == kStatDownloading || task.stat == kStatStartPending)
            task.stat = kStatStopPending;
    }
}

void Aria2RpcEngine::ForceStopTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || Final(it->second->stat)) return;
    TaskCall(handle, "aria2.forceRemove");
    it->second->stopRequested = true;
}

void Aria2RpcEngine::DeleteTask(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return;
    Task& task = *it->second;
    // The daemon lets a result go only once the download has stopped, which a
    // force-removal does shortly after; the next refreshes take it away.
    if (task.endpoint && !task.gid.empty() && !task.endpoint->gone)
        task.endpoint->cleanups.emplace_back(task.gid, 0);
    tasks_.erase(it);
}

void Aria2RpcEngine::FillStatus(Task& task, const Aria2TaskStatus& status,
                                const Endpoint& endpoint) {
    task.total = status.totalLength;
    task.done = status.completedLength;
    task.speed = status.downloadSpeed;
    switch (status.state) {
        case Aria2State::Active:
            task.stat = task.stopRequested ? kStatStopPending : kStatDownloading;
            break;
        case Aria2State::Waiting:
            task.stat = kStatStartPending;
            break;
        case Aria2State::Paused:
            task.stat = task.stopRequested || task.stat != kStatStartPending ? kStatPaused
                                                                             : kStatStartPending;
            break;
        case Aria2State::Complete:
            task.stat = kStatFinished;
            task.speed = 0;
            break;
        case Aria2State::Error: {
            const int code = status.errorCode > 0 ? status.errorCode : 1;
            std::string reason = "aria2 守护进程 " + endpoint.url + ": ";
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
        case Aria2State::Unknown:
            break;
    }
}

void Aria2RpcEngine::RefreshEndpoint(Endpoint& endpoint) {
    if (!Usable(endpoint)) return;
    std::vector<Task*> watched;
    for (auto& [handle, task] : tasks_) {
        if (task->endpoint == &endpoint && !task->gid.empty() && !Final(task->stat))
            watched.push_back(task.get());
    }
    if (watched.empty() && endpoint.cleanups.empty()) return;
    static const json kKeys = {"status",        "totalLength", "completedLength",
                               "downloadSpeed", "errorCode",   "errorMessage"};
    json calls = json::array();
    for (const Task* task : watched)
        calls.push_back(InnerCall("aria2.tellStatus", config_.secret, {task->gid, kKeys}));
    for (const auto& [gid, tries] : endpoint.cleanups)
        calls.push_back(InnerCall("aria2.removeDownloadResult", config_.secret, {gid}));
    const Call call =
        Send(endpoint, RpcBody(nextId_++, "system.multicall", {}, json::array({std::move(calls)})));
    if (!call.answered) {
        NoteFailure(endpoint, call.failure);
        return;
    }
    const Aria2StatusBatch batch =
        ReadAria2StatusBatch(call.body, watched.size() + endpoint.cleanups.size());
    if (!batch.valid || batch.fault) {
        NoteFailure(endpoint, batch.fault ? batch.fault->message : batch.error);
        return;
    }
    endpoint.failures = 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        const Aria2TaskStatus& status = batch.entries[i];
        if (!status.fault) {
            FillStatus(*watched[i], status, endpoint);
            if (Final(watched[i]->stat)) endpoint.cleanups.emplace_back(watched[i]->gid, 0);
        } else if (IsUnknownGid(*status.fault)) {
            Fail(*watched[i], kAria2FailForgotten,
                 "aria2 守护进程 " + endpoint.url + " 已不认识这个任务 (它重启过或丢掉了任务)");
        } else if (IsUnauthorized(*status.fault)) {
            Fail(*watched[i], kAria2FailToken,
                 "aria2 守护进程 " + endpoint.url + " 不接受令牌 (secret)");
        }
    }
    // Results that went, or that the daemon no longer knows, are done with.
    std::vector<std::pair<std::string, int>> keep;
    const std::size_t cleanupCount = batch.entries.size() - watched.size();
    for (std::size_t i = 0; i < cleanupCount; ++i) {
        const Aria2TaskStatus& result = batch.entries[watched.size() + i];
        auto [gid, tries] = endpoint.cleanups[i];
        if (result.fault && !IsUnknownGid(*result.fault) && tries + 1 < kCleanupTries)
            keep.emplace_back(gid, tries + 1);
    }
    // Entries added while reading this answer (finished tasks) stay.
    for (std::size_t i = cleanupCount; i < endpoint.cleanups.size(); ++i)
        keep.push_back(endpoint.cleanups[i]);
    endpoint.cleanups = std::move(keep);
}

void Aria2RpcEngine::RefreshLocked() {
    for (auto& endpoint : endpoints_) RefreshEndpoint(*endpoint);
    for (auto& [handle, task] : tasks_) task->readSinceRefresh = false;
    lastRefresh_ = Clock::now();
    ++counters_.refreshes;
}

void Aria2RpcEngine::Refresh() {
    std::lock_guard lock(mutex_);
    RefreshLocked();
}

int Aria2RpcEngine::QueryTaskInfoEx(int32_t handle, void* taskInfoRecord) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || taskInfoRecord == nullptr) return 0;
    // A task read a second time starts a new pass over the list: one round
    // trip per daemon serves the whole pass.
    if (it->second->readSinceRefresh && Clock::now() - lastRefresh_ >= config_.refreshInterval)
        RefreshLocked();
    Task& task = *it->second;
    task.readSinceRefresh = true;

    XL_TaskInfo info;
    std::memset(&info, 0, sizeof info);
    info.stat = task.stat;
    info.fail_code = task.failCode;
    std::u16string name = Utf8ToUtf16(task.fileName);
    const std::size_t units = sizeof(info.szFilename) / sizeof(char16_t);
    if (name.size() >= units) name.resize(units - 1);
    std::memcpy(info.szFilename, name.data(), name.size() * sizeof(char16_t));
    info.nTotalSize = task.total;
    info.nTotalDownload = task.done;
    if (task.stat == kStatFinished) {
        info.fPercent = 1.0f;
    } else if (task.total > 0) {
        info.fPercent =
            static_cast<float>(static_cast<double>(task.done) / static_cast<double>(task.total));
    }
    const std::int64_t speed = std::min<std::int64_t>(task.speed, INT32_MAX);
    info.nSpeed = static_cast<int32_t>(speed);
    info.nSpeedP2S = info.nSpeed;
    info.nSrcTotal = 1;
    info.bIsOriginUsable = task.stat != kStatFailed ? 1 : 0;
    std::memcpy(taskInfoRecord, &info, sizeof info);
    return 1;
}

std::string Aria2RpcEngine::FailReason(int32_t handle) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    return it == tasks_.end() ? std::string() : it->second->reason;
}

Aria2RpcEngine::Counters Aria2RpcEngine::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

int Aria2RpcEngine::EndpointOf(int32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end() || !it->second->endpoint) return -1;
    return static_cast<int>(it->second->endpoint->index);
}

}  // namespace corvane
