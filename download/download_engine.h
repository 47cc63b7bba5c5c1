#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// The engine's seven calls as the program uses them. The real one goes through
// the binding table to libxldl.so; tests put a fake in its place.
class DownloadEngine {
public:
    virtual ~DownloadEngine() = default;
    virtual int Init() = 0;
    virtual int32_t CreateTask(const void* taskParamRecord) = 0;
    virtual void StartTask(int32_t handle) = 0;
    virtual void StopTask(int32_t handle) = 0;
    virtual void ForceStopTask(int32_t handle) = 0;
    virtual void DeleteTask(int32_t handle) = 0;
    // Non-zero when the record was filled.
    virtual int QueryTaskInfoEx(int32_t handle, void* taskInfoRecord) = 0;
    // Why a failed task failed, in words; empty when the engine has only its code.
    virtual std::string FailReason(int32_t /*handle*/) { return {}; }
    // User-Agent (empty: the engine's) and connections (0: the engine's) for
    // the task's next start; 1 when taken. Engines without it take nothing.
    virtual int SetTaskClient(int32_t /*handle*/, const std::u16string& /*userAgent*/,
                              int /*connections*/) {
        return 0;
    }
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
