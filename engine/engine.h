#pragma once

#include <aria2/aria2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace xldl {

// What a new task downloads and how; taken from the caller's record.
struct TaskParams {
    std::string url;
    std::string referer;
    std::string cookies;
    std::string dir;
    std::string fileName;
    bool disableAutoRename = false;
    bool resume = true;
    std::string userAgent;  // empty: aria2's own
    int connections = 0;    // 0: kConnections
};

// What a query reports about a task.
struct TaskView {
    int stat = 2;
    int failCode = 0;
    std::string fileName;
    int64_t total = 0;
    int64_t done = 0;
    int speed = 0;
    int connections = 0;
    int maxConnections = 0;
    int notice = 0;  // XL_NOTICE_* bits
};

// Notice bit: the partial file did not match the server's file and the
// download started over.
constexpr int kNoticeRestarted = 1;

// How long a download whose server stopped answering is tried again, counted
// from the first failure without progress since.
constexpr int kDefaultRetryWindowSeconds = 60;

// The total length recorded in an aria2 control file; 0 when unreadable.
int64_t ControlFileLength(const std::string& path);

// Error code for a task whose description cannot be handed to aria2 (its own
// code for a bad option).
constexpr int kBadTaskCode = 28;
// Error code for a download that finished shorter than the file (aria2's code
// for a failed checksum): its partial data was not what it claimed.
constexpr int kIncompleteCode = 32;

// Checks a task before it reaches aria2: 0 when it may run, else the failure
// code it reports when started.
int ValidateTask(const TaskParams& params);

// Per-download options given to aria2 for `params`.
aria2::KeyVals TaskOptions(const TaskParams& params);

// Owns the aria2 session and the one thread that makes every aria2 call.
// Callers on any thread queue commands and read the latest snapshot of each
// task; the engine thread applies the commands between polls.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool Ok() const { return ok_; }

    int32_t Create(TaskParams params);
    bool Start(int32_t handle);
    bool Stop(int32_t handle);
    bool ForceStop(int32_t handle);
    bool Delete(int32_t handle);
    std::optional<TaskView> Query(int32_t handle);
    // User-Agent and connections for the task's next start from its address.
    bool SetClient(int32_t handle, std::string userAgent, int connections);
    // 0 turns the retries off.
    void SetRetryWindow(int seconds);
    // Blocks until a task's state changed after change number `seen`, the
    // engine stops, or the time-out passes; returns the latest change number.
    uint32_t WaitForChange(uint32_t seen, std::chrono::milliseconds timeout);

private:
    enum class Op { Start, Stop, ForceStop, Delete };

    struct Task {
        int32_t handle = 0;
        TaskParams params;
        int invalidCode = 0;
        // Guarded by mutex_.
        TaskView view;
        int queued = 0;         // commands not yet applied; their preview stat holds
        std::string userAgent;  // from SetClient, taken into params when added
        int connections = 0;
        // Engine thread only.
        aria2::A2Gid gid = 0;
        bool added = false;            // addUri done at least once
        bool halting = false;          // pause or remove of an active download under way
        bool removing = false;         // the halt is a remove
        bool resumeAfterHalt = false;  // started again while halting
        aria2::DownloadStatus status = aria2::DOWNLOAD_PAUSED;
        // Finished, failed or stopped: aria2 may drop its record, so the last
        // status seen stands until the task is started again.
        bool settled = false;
        // The length of the file the partial data belongs to, from the
        // control file found when the download was added; 0: none.
        int64_t controlLength = 0;
        bool restartedForChange = false;
        bool restartedShort = false;  // a "complete" file shorter than the download
        // A failed download waiting to be tried again at retryAt.
        bool retryPending = false;
        std::chrono::steady_clock::time_point retryAt{};
        std::chrono::steady_clock::time_point failingSince{};
        int64_t doneAtFailure = -1;  // -1: not failing
        bool reached = false;        // the server answered with the file at least once
    };

    struct Command {
        Op op;
        std::shared_ptr<Task> task;
    };

    bool Enqueue(int32_t handle, Op op);
    void ThreadMain(std::promise<bool>* ready);
    void Apply(const Command& c);
    aria2::DownloadStatus CurrentStatus(Task& t);
    void StartTask(Task& t);
    void AddFresh(Task& t);
    void Refresh();
    void RefreshTask(Task& t, aria2::DownloadHandle* h);
    void Fail(Task& t, int code);
    bool TakeOverFailure(Task& t, aria2::DownloadHandle* h);
    static bool WholeOnDisk(const std::string& written, aria2::DownloadHandle* h);
    bool StartOverShortFile(Task& t, const std::string& written);
    std::string TargetPath(const Task& t) const;
    static int OnEvent(aria2::Session*, aria2::DownloadEvent, aria2::A2Gid, void* self);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int32_t, std::shared_ptr<Task>> tasks_;
    std::deque<Command> queue_;
    // Counts the state changes of tasks; waiters sleep on changed_.
    uint32_t changes_ = 0;
    uint32_t announced_ = 0;
    std::condition_variable changed_;
    int32_t nextHandle_ = 1;
    bool stopping_ = false;
    bool ok_ = false;
    std::atomic<int> retryWindowSeconds_{kDefaultRetryWindowSeconds};

    // Engine thread only.
    aria2::Session* session_ = nullptr;
    std::map<int32_t, std::shared_ptr<Task>> owned_;  // tasks whose snapshot may still change
    bool eventSeen_ = false;
    bool busy_ = false;
    // The earliest retry of a task waiting to try its server again: the idle
    // engine wakes for it.
    std::optional<std::chrono::steady_clock::time_point> nextRetry_;
    std::chrono::steady_clock::time_point lastRefresh_{};

    std::thread thread_;
};

}  // namespace xldl
