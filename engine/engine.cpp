#include "engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

namespace xldl {
namespace {

using namespace std::chrono_literals;

// How often task snapshots are refreshed while downloads run; a finished or
// failed download refreshes at once through the event callback.
constexpr auto kRefreshPeriod = 100ms;
constexpr int kConnections = 8;

aria2::KeyVals GlobalOptions() {
    return {
        // The program decides how many tasks run; the engine sets no limit.
        {"max-concurrent-downloads", "1000"},
        // Frequent control-file saves keep a killed process's partial file resumable.
        {"auto-save-interval", "1"},
        {"split", std::to_string(kConnections)},
        {"max-connection-per-server", std::to_string(kConnections)},
        {"min-split-size", "1M"},
        {"max-tries", "5"},
        {"retry-wait", "1"},
        {"connect-timeout", "15"},
        {"timeout", "30"},
        {"check-certificate", "true"},
        // Nothing from the user's aria2 or netrc files leaks into the engine.
        {"no-conf", "true"},
        {"no-netrc", "true"},
        // A downloaded .torrent or .metalink is a file to keep, not a new download.
        {"follow-torrent", "false"},
        {"follow-metalink", "false"},
        {"enable-dht", "false"},
        {"enable-dht6", "false"},
        {"file-allocation", "trunc"},
        // Data counts as downloaded only once it is on disk: with a write
        // cache, a failed flush (a full disk) left the control file claiming
        // pieces the file never got, and a resume finished with holes.
        {"disk-cache", "0"},
        {"summary-interval", "0"},
        {"quiet", "true"},
    };
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

// Blocks the signals a library thread must not take: SIGPIPE from a closed
// socket, and the process-directed ones the program handles itself.
void BlockAsyncSignals() {
    sigset_t set;
    sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Deletes a DownloadHandle on every path out of a scope.
struct HandleGuard {
    aria2::DownloadHandle* h;
    ~HandleGuard() { aria2::deleteDownloadHandle(h); }
};

// A download that was added or unpaused waits for aria2's next queue check,
// which comes only after a poll of up to a second. Pausing a waiting download
// makes aria2 skip that wait; unpausing it again leaves it queued as before.
void WakeQueued(aria2::Session* session, aria2::A2Gid gid) {
    if (aria2::pauseDownload(session, gid, false) == 0) aria2::unpauseDownload(session, gid);
}

// Failures a server that stops answering for a while causes: a refused or
// broken connection (aria2 reports a refused connection as 1), a time-out, a
// name that did not resolve, a busy server.
bool Transient(int code) {
    return code == 1 || code == 2 || code == 6 || code == 19 || code == 29;
}

// A download that never reached its server gets only this long: a dead link
// should fail soon, while a queued file that starts during an outage still
// rides out a short one.
constexpr auto kUnreachedWindow = 5s;

// The pause before the next try: short first, longer while the outage lasts.
std::chrono::milliseconds RetryPause(std::chrono::steady_clock::duration failingFor) {
    if (failingFor < 5s) return 500ms;
    if (failingFor < 30s) return 2s;
    return 5s;
}

}  // namespace

int64_t ControlFileLength(const std::string& path) {
    // Version 1 layout: version (2), extension (4), info hash length (4), the
    // hash, piece length (4), total length (8); numbers big-endian.
    // Plain calls: each task added asks, and most have no control file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // The head with the longest hash allowed, the piece length and the total.
    unsigned char head[10 + 64 + 4 + 8];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof head)) {
        const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got < 10 || head[0] != 0 || head[1] != 1) return 0;
    const uint32_t hashLength = (uint32_t{head[6]} << 24) | (uint32_t{head[7]} << 16) |
                                (uint32_t{head[8]} << 8) | uint32_t{head[9]};
    if (hashLength > 64) return 0;
    const size_t at = 10 + hashLength + 4;
    if (static_cast<size_t>(got) < at + 8) return 0;
    const unsigned char* length = head + at;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | length[i];
    return value > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(value);
}

int ValidateTask(const TaskParams& params) {
    const bool schemeOk = StartsWithNoCase(params.url, "http://") ||
                          StartsWithNoCase(params.url, "https://") ||
                          StartsWithNoCase(params.url, "ftp://");
    if (!schemeOk) return kBadTaskCode;
    const bool controlInUrl = std::any_of(params.url.begin(), params.url.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // Line breaks would let a referrer or cookie text add headers of its own.
    if (controlInUrl || HasLineBreak(params.referer) || HasLineBreak(params.cookies)) {
        return kBadTaskCode;
    }
    // The file name is one component inside the save folder, never a path.
    const std::string& name = params.fileName;
    const bool nameEscapes = name == "." || name == ".." || name.find('/') != std::string::npos ||
                             std::any_of(name.begin(), name.end(), [](char c) {
                                 return static_cast<unsigned char>(c) < 0x20;
                             });
    if (nameEscapes) return kBadTaskCode;
    return 0;
}

aria2::KeyVals TaskOptions(const TaskParams& params) {
    aria2::KeyVals o;
    if (!params.dir.empty()) o.emplace_back("dir", params.dir);
    if (!params.fileName.empty()) o.emplace_back("out", params.fileName);
    if (!params.referer.empty()) o.emplace_back("referer", params.referer);
    if (!params.cookies.empty()) o.emplace_back("header", "Cookie: " + params.cookies);
    if (!params.userAgent.empty()) o.emplace_back("user-agent", params.userAgent);
    if (params.connections > 0) {
        o.emplace_back("split", std::to_string(params.connections));
        o.emplace_back("max-connection-per-server", std::to_string(params.connections));
    }
    // Resuming goes by aria2's control file only. aria2's "continue" would
    // also take any existing file as a valid prefix, and splice a stale or
    // foreign file of the same name into the download.
    o.emplace_back("continue", "false");
    if (params.disableAutoRename) {
        o.emplace_back("allow-overwrite", "true");
        o.emplace_back("auto-file-renaming", "false");
    } else {
        o.emplace_back("allow-overwrite", "false");
        o.emplace_back("auto-file-renaming", "true");
    }
    return o;
}

Engine::Engine() {
    std::promise<bool> ready;
    auto result = ready.get_future();
    try {
        thread_ = std::thread(&Engine::ThreadMain, this, &ready);
        ok_ = result.get();
    } catch (...) {
        ok_ = false;
    }
    if (!ok_ && thread_.joinable()) thread_.join();
}

Engine::~Engine() {
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int32_t Engine::Create(TaskParams params) {
    auto t = std::make_shared<Task>();
    t->invalidCode = ValidateTask(params);
    t->view.fileName = params.fileName;
    t->view.maxConnections = kConnections;
    t->params = std::move(params);
    std::lock_guard lk(mutex_);
    if (nextHandle_ <= 0) return 0;  // every positive handle has been used
    t->handle = nextHandle_++;
    tasks_.emplace(t->handle, t);
    return t->handle;
}

bool Engine::Enqueue(int32_t handle, Op op) {
    {
        std::lock_guard lk(mutex_);
        auto it = tasks_.find(handle);
        if (it == tasks_.end()) return false;
        auto task = it->second;
        TaskView& v = task->view;
        // Show the request at once; the engine thread reports the outcome.
        if (op == Op::Start && v.stat != 3 && v.stat != 4) v.stat = 5;
        if ((op == Op::Stop || op == Op::ForceStop) && (v.stat == 3 || v.stat == 5)) v.stat = 6;
        if (op == Op::Delete) {
            tasks_.erase(it);
        } else {
            ++task->queued;
        }
        queue_.push_back({op, std::move(task)});
    }
    wake_.notify_one();
    return true;
}

bool Engine::Start(int32_t handle) {
    return Enqueue(handle, Op::Start);
}
bool Engine::Stop(int32_t handle) {
    return Enqueue(handle, Op::Stop);
}
bool Engine::ForceStop(int32_t handle) {
    return Enqueue(handle, Op::ForceStop);
}
bool Engine::Delete(int32_t handle) {
    return Enqueue(handle, Op::Delete);
}

void Engine::SetRetryWindow(int seconds) {
    retryWindowSeconds_ = seconds > 0 ? seconds : 0;
}

std::optional<TaskView> Engine::Query(int32_t handle) {
    std::lock_guard lk(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return std::nullopt;
    return it->second->view;
}

uint32_t Engine::WaitForChange(uint32_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mutex_);
    changed_.wait_for(lk, timeout, [&] { return announced_ != seen || stopping_; });
    return announced_;
}

int Engine::OnEvent(aria2::Session*, aria2::DownloadEvent, aria2::A2Gid, void* self) {
    static_cast<Engine*>(self)->eventSeen_ = true;
    return 0;
}

void Engine::ThreadMain(std::promise<bool>* ready) {
    BlockAsyncSignals();
    bool started = false;
    try {
        started = aria2::libraryInit() == 0;
        if (started) {
            aria2::SessionConfig config;
            config.keepRunning = true;        // pausing needs a session that keeps polling
            config.useSignalHandler = false;  // the program owns SIGINT and SIGTERM
            config.downloadEventCallback = &Engine::OnEvent;
            config.userData = this;
            session_ = aria2::sessionNew(GlobalOptions(), config);
            if (session_ == nullptr) {
                aria2::libraryDeinit();
                started = false;
            }
        }
    } catch (...) {
        started = false;
    }
    ready->set_value(started);
    if (!started) return;

    for (;;) {
        std::deque<Command> commands;
        {
            std::unique_lock lk(mutex_);
            // aria2's poll blocks for up to a second, so it runs only while
            // there is download work; an idle engine sleeps until a command.
            if (!busy_) {
                const auto commandOrStop = [&] { return !queue_.empty() || stopping_; };
                if (nextRetry_)
                    wake_.wait_until(lk, *nextRetry_, commandOrStop);
                else
                    wake_.wait(lk, commandOrStop);
            }
            if (stopping_) break;
            commands.swap(queue_);
        }
        for (const Command& c : commands) {
            try {
                Apply(c);
            } catch (...) {
                Fail(*c.task, 1);
            }
            std::lock_guard lk(mutex_);
            --c.task->queued;
        }
        try {
            if (!commands.empty()) Refresh();
            if (busy_) aria2::run(session_, aria2::RUN_ONCE);
            const auto now = std::chrono::steady_clock::now();
            if (eventSeen_ || (nextRetry_ && now >= *nextRetry_) ||
                now - lastRefresh_ >= kRefreshPeriod) {
                Refresh();
            }
        } catch (...) {
            // aria2 reports failures as values; keep the thread alive regardless.
        }
        bool announce = false;
        {
            std::lock_guard lk(mutex_);
            announce = announced_ != changes_;
            announced_ = changes_;
        }
        if (announce) changed_.notify_all();
    }

    try {
        // A forced shutdown still writes the control files of unfinished
        // downloads, so they resume in a later run.
        aria2::shutdown(session_, true);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (aria2::run(session_, aria2::RUN_ONCE) == 1 &&
               std::chrono::steady_clock::now() < deadline) {
        }
        aria2::sessionFinal(session_);
        aria2::libraryDeinit();
    } catch (...) {
    }
    session_ = nullptr;
}

void Engine::Apply(const Command& c) {
    Task& t = *c.task;
    // A command may change what the task shows, so Refresh watches it again.
    if (c.op == Op::Delete) {
        owned_.erase(t.handle);
    } else {
        owned_[t.handle] = c.task;
    }
    if (c.op == Op::Start) {
        StartTask(t);
        return;
    }
    if (t.retryPending) {
        // Stopped while waiting to try again: it waits paused instead.
        t.retryPending = false;
        t.doneAtFailure = -1;
        t.settled = true;
        t.status = aria2::DOWNLOAD_REMOVED;
        std::lock_guard lk(mutex_);
        t.view.stat = 2;
        return;
    }
    if (t.gid == 0) return;
    t.resumeAfterHalt = false;
    const auto status = CurrentStatus(t);
    const bool live = status == aria2::DOWNLOAD_ACTIVE || status == aria2::DOWNLOAD_WAITING ||
                      status == aria2::DOWNLOAD_PAUSED;
    if (c.op == Op::Stop) {
        // Only a running download pauses; a forced pause keeps the partial
        // file and its control file for the resume.
        if ((status == aria2::DOWNLOAD_ACTIVE && !t.halting) || status == aria2::DOWNLOAD_WAITING) {
            if (aria2::pauseDownload(session_, t.gid, true) == 0) {
                t.halting = status == aria2::DOWNLOAD_ACTIVE;
                t.removing = false;
            }
        }
        return;
    }
    // ForceStop and Delete: aria2 drops the download and leaves its files.
    if (live && !(t.halting && t.removing)) {
        if (aria2::removeDownload(session_, t.gid, true) == 0) {
            t.halting = status == aria2::DOWNLOAD_ACTIVE;
            t.removing = true;
        }
    }
}

aria2::DownloadStatus Engine::CurrentStatus(Task& t) {
    if (t.settled) return t.status;
    HandleGuard dh{aria2::getDownloadHandle(session_, t.gid)};
    return dh.h ? dh.h->getStatus() : aria2::DOWNLOAD_REMOVED;
}

void Engine::StartTask(Task& t) {
    if (t.invalidCode != 0) {
        Fail(t, t.invalidCode);
        return;
    }
    if (t.gid == 0 || t.retryPending) {
        t.retryPending = false;
        AddFresh(t);
        return;
    }
    switch (CurrentStatus(t)) {
        case aria2::DOWNLOAD_ACTIVE:
            // Started again before a pause or stop finished: resume after it.
            if (t.halting) t.resumeAfterHalt = true;
            break;
        case aria2::DOWNLOAD_PAUSED:
            if (aria2::unpauseDownload(session_, t.gid) == 0) WakeQueued(session_, t.gid);
            break;
        case aria2::DOWNLOAD_ERROR:
        case aria2::DOWNLOAD_REMOVED:
            AddFresh(t);
            break;
        case aria2::DOWNLOAD_WAITING:
        case aria2::DOWNLOAD_COMPLETE:
            break;
    }
}

bool Engine::SetClient(int32_t handle, std::string userAgent, int connections) {
    const bool agentOk =
        userAgent.size() < 512 && std::none_of(userAgent.begin(), userAgent.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
    if (!agentOk || connections < 0 || connections > 16) return false;
    std::lock_guard lk(mutex_);
    auto it = tasks_.find(handle);
    if (it == tasks_.end()) return false;
    it->second->userAgent = std::move(userAgent);
    it->second->connections = connections;
    it->second->view.maxConnections = connections > 0 ? connections : kConnections;
    return true;
}

std::string Engine::TargetPath(const Task& t) const {
    return (std::filesystem::path(t.params.dir.empty() ? "." : t.params.dir) / t.params.fileName)
        .string();
}

void Engine::AddFresh(Task& t) {
    {
        std::lock_guard lk(mutex_);
        t.params.userAgent = t.userAgent;
        t.params.connections = t.connections;
    }
    if (!t.added && !t.params.resume && !t.params.fileName.empty()) {
        // Not resuming: forget a control file an earlier run left behind.
        std::error_code ec;
        std::filesystem::remove(TargetPath(t) + ".aria2", ec);
    }
    t.controlLength = t.params.fileName.empty() ? 0 : ControlFileLength(TargetPath(t) + ".aria2");
    aria2::A2Gid gid = 0;
    const int rv = aria2::addUri(session_, &gid, {t.params.url}, TaskOptions(t.params));
    if (rv != 0 || aria2::isNull(gid)) {
        t.gid = 0;
        Fail(t, kBadTaskCode);
        return;
    }
    WakeQueued(session_, gid);
    t.gid = gid;
    t.added = true;
    t.halting = t.removing = t.resumeAfterHalt = false;
    t.status = aria2::DOWNLOAD_WAITING;
    t.settled = false;
    {
        std::lock_guard lk(mutex_);
        t.view.failCode = 0;
    }
    busy_ = true;
}

bool Engine::WholeOnDisk(const std::string& written, aria2::DownloadHandle* h) {
    // A write that failed after aria2 took the data (a full disk, a file size
    // limit) can leave a control file that counts pieces the file never got;
    // a download resumed from it "completes" short.
    if (written.empty()) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(written, ec);
    return ec || static_cast<int64_t>(size) >= h->getTotalLength();
}

bool Engine::StartOverShortFile(Task& t, const std::string& written) {
    std::error_code ec;
    std::filesystem::remove(written, ec);
    std::filesystem::remove(written + ".aria2", ec);
    if (t.restartedShort) return false;
    t.restartedShort = true;
    AddFresh(t);
    return t.gid != 0;
}

bool Engine::TakeOverFailure(Task& t, aria2::DownloadHandle* h) {
    if (h == nullptr) return false;
    const int code = h->getErrorCode();
    const int64_t total = h->getTotalLength();
    if (code == 1 && t.controlLength > 0 && !t.restartedForChange && total > 0 &&
        total != t.controlLength) {
        // The partial data belongs to a file of another length: it can never
        // be continued, so it goes and the download starts over, once.
        std::error_code ec;
        std::filesystem::remove(TargetPath(t), ec);
        std::filesystem::remove(TargetPath(t) + ".aria2", ec);
        t.restartedForChange = true;
        {
            std::lock_guard lk(mutex_);
            t.view.notice |= kNoticeRestarted;
        }
        AddFresh(t);
        return t.gid != 0;
    }
    const int window = retryWindowSeconds_;
    if (!Transient(code) || window <= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    const int64_t done = h->getCompletedLength();
    if (t.doneAtFailure < 0 || done > t.doneAtFailure) t.failingSince = now;
    t.doneAtFailure = done;
    const auto failingFor = now - t.failingSince;
    auto limit = std::chrono::steady_clock::duration(std::chrono::seconds(window));
    if (!t.reached) limit = std::min(limit, std::chrono::steady_clock::duration(kUnreachedWindow));
    if (failingFor >= limit) return false;
    t.retryPending = true;
    t.retryAt = now + RetryPause(failingFor);
    return true;
}

void Engine::Fail(Task& t, int code) {
    t.gid = 0;
    t.halting = t.removing = t.resumeAfterHalt = false;
    std::lock_guard lk(mutex_);
    if (t.view.stat != 1) ++changes_;
    t.view.stat = 1;
    t.view.failCode = code;
    t.view.speed = 0;
    t.view.connections = 0;
}

void Engine::Refresh() {
    lastRefresh_ = std::chrono::steady_clock::now();
    eventSeen_ = false;
    bool pending = false;
    nextRetry_.reset();
    // A settled task leaves the watch: thousands of finished tasks would
    // otherwise be walked after every download event.
    for (auto it = owned_.begin(); it != owned_.end();) {
        Task& t = *it->second;
        bool done = t.settled;
        if (t.gid == 0) {
            std::lock_guard lk(mutex_);
            if (t.queued == 0 && t.view.stat != 1 && t.view.stat != 2) {
                t.view.stat = 2;
                ++changes_;
            }
            done = t.queued == 0;
        } else if (t.retryPending) {
            if (std::chrono::steady_clock::now() >= t.retryAt) {
                t.retryPending = false;
                AddFresh(t);
                pending = true;
            }
        } else if (!t.settled) {
            HandleGuard dh{aria2::getDownloadHandle(session_, t.gid)};
            RefreshTask(t, dh.h);
            pending = pending || t.status == aria2::DOWNLOAD_WAITING ||
                      t.status == aria2::DOWNLOAD_ACTIVE;
            done = t.settled;
        }
        // A task that waits to try again, also one that failed just now.
        if (!done && t.retryPending && (!nextRetry_ || t.retryAt < *nextRetry_))
            nextRetry_ = t.retryAt;
        it = done ? owned_.erase(it) : std::next(it);
    }
    busy_ = pending || aria2::getGlobalStat(session_).numActive > 0;
}

void Engine::RefreshTask(Task& t, aria2::DownloadHandle* h) {
    t.status = h ? h->getStatus() : aria2::DOWNLOAD_REMOVED;
    int stat = 2;
    switch (t.status) {
        case aria2::DOWNLOAD_ACTIVE:
            stat = t.halting ? 6 : 3;
            break;
        case aria2::DOWNLOAD_WAITING:
            stat = 5;
            break;
        case aria2::DOWNLOAD_PAUSED:
            t.halting = false;
            stat = 2;
            if (t.resumeAfterHalt) {
                t.resumeAfterHalt = false;
                if (aria2::unpauseDownload(session_, t.gid) == 0) WakeQueued(session_, t.gid);
                stat = 5;
            }
            break;
        case aria2::DOWNLOAD_COMPLETE:
            stat = 4;
            break;
        case aria2::DOWNLOAD_ERROR:
            stat = 1;
            break;
        case aria2::DOWNLOAD_REMOVED:
            t.halting = t.removing = false;
            stat = 2;
            if (t.resumeAfterHalt) {
                t.resumeAfterHalt = false;
                AddFresh(t);
                stat = t.gid != 0 ? 5 : 1;
            }
            break;
    }
    std::string name;
    if (h && h->getNumFiles() > 0) name = BaseName(h->getFile(1).path);

    std::unique_lock lk(mutex_);
    TaskView& v = t.view;
    // While a command for the task waits, the view shows the request; the
    // outcome is shown, and the task settled, at the refresh after it.
    bool publish = t.queued == 0 && !(stat == 1 && t.gid == 0);
    if (publish && t.status == aria2::DOWNLOAD_ERROR) {
        lk.unlock();
        const bool takenOver = TakeOverFailure(t, h);
        lk.lock();
        if (takenOver) {
            v.stat = 5;
            v.speed = 0;
            v.connections = 0;
            return;
        }
    }
    const std::string written = h && h->getNumFiles() > 0 ? h->getFile(1).path : std::string();
    if (publish && t.status == aria2::DOWNLOAD_COMPLETE && h && !WholeOnDisk(written, h)) {
        lk.unlock();
        const bool restarted = StartOverShortFile(t, written);
        lk.lock();
        v.speed = 0;
        v.connections = 0;
        if (restarted) {
            v.stat = 5;
            return;
        }
        v.stat = 1;
        v.failCode = kIncompleteCode;
        t.settled = true;
        t.status = aria2::DOWNLOAD_ERROR;
        return;
    }
    if (publish && t.status == aria2::DOWNLOAD_ACTIVE && h) {
        if (h->getTotalLength() > 0) t.reached = true;
        // Progress again: a later outage gets a new window.
        if (h->getCompletedLength() > t.doneAtFailure) t.doneAtFailure = -1;
    }
    if (publish) {
        if (v.stat != stat) ++changes_;
        v.stat = stat;
        if (t.status == aria2::DOWNLOAD_ERROR && h) v.failCode = h->getErrorCode();
    }
    t.settled =
        publish && (t.status == aria2::DOWNLOAD_COMPLETE || t.status == aria2::DOWNLOAD_ERROR ||
                    t.status == aria2::DOWNLOAD_REMOVED);
    if (!h) {
        v.speed = 0;
        v.connections = 0;
        return;
    }
    v.total = h->getTotalLength();
    v.done = h->getCompletedLength();
    const bool running = t.status == aria2::DOWNLOAD_ACTIVE;
    v.speed = running ? h->getDownloadSpeed() : 0;
    v.connections = running ? h->getConnections() : 0;
    if (!name.empty()) v.fileName = name;
}

}  // namespace xldl
