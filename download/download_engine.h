#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// What a task is doing. The numbers are the engine library's XL_STAT_* codes,
// so the binding converts with a cast and nothing above it sees the codes.
enum class TaskState : std::int32_t {
    kUnknown = 0,  // the engine has not answered for the task yet
    kFailed = 1,
    kPaused = 2,  // created and not started, or stopped
    kDownloading = 3,
    kFinished = 4,
    kStartPending = 5,  // started, not running yet (also while a download is tried again)
    kStopPending = 6,
};

// Finished or failed: the task does not change any more.
constexpr bool Ended(TaskState state) {
    return state == TaskState::kFinished || state == TaskState::kFailed;
}

// One file for the engine to fetch.
struct TaskRequest {
    std::string url;
    std::string fileName;  // empty: the name the server gives
    std::string saveFolder;
    std::string referer;    // sent as the Referer header; empty: none
    std::string cookies;    // sent as the Cookie header; empty: none
    std::string userAgent;  // empty: the engine's own
    int connections = 0;    // per file; 0: the engine's own number
    // A partial file with its control file is continued, not started over.
    bool resume = true;
    // An existing file of that name is replaced instead of the new one
    // getting a free name beside it.
    bool replaceExisting = true;
};

// A task's latest state as the engine reports it.
struct TaskSnapshot {
    TaskState state = TaskState::kUnknown;
    std::int32_t failCode = 0;    // the engine's code when the task failed
    std::int64_t totalSize = 0;   // 0 until the server told it
    std::int64_t downloaded = 0;  // bytes
    std::int32_t speed = 0;       // bytes per second
    float fraction = 0;           // 0 to 1
    // The partial file belonged to a file of another size: the download
    // started over.
    bool restarted = false;
};

// The engine as the program uses it. The real one goes through the binding
// table to libxldl.so, the other talks to aria2 daemons; tests put a fake in
// their place.
class DownloadEngine {
public:
    virtual ~DownloadEngine() = default;
    virtual int Init() = 0;
    // The new task's handle; 0 when the engine refused it (FailReason(0) may
    // say why). The task waits paused until it is started.
    virtual int32_t CreateTask(const TaskRequest& request) = 0;
    virtual void StartTask(int32_t handle) = 0;
    virtual void StopTask(int32_t handle) = 0;
    virtual void ForceStopTask(int32_t handle) = 0;
    virtual void DeleteTask(int32_t handle) = 0;
    // Nothing for a handle the engine does not know.
    virtual std::optional<TaskSnapshot> QueryTask(int32_t handle) = 0;
    // Why a failed task failed, in words; empty when the engine has only its code.
    virtual std::string FailReason(int32_t /*handle*/) { return {}; }
    // How long a download whose server stops answering is tried again (the
    // engine's default when never set); engines without retries ignore it.
    virtual void SetRetryWindow(int seconds) { (void)seconds; }

    // Waits until a task's state may have changed after change number `seen`
    // (0 at first, then what the last call returned) or timeoutMs passed, so a
    // caller need not poll. Returns the number to pass next; equal to `seen`
    // when nothing changed. An engine that cannot tell sleeps for the time-out
    // and reports a change.
    virtual uint32_t WaitForChange(uint32_t seen, int timeoutMs);
};

}  // namespace corvane
