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

    // Waits until a task's state may have changed after change number `seen`
    // (0 at first, then what the last call returned) or timeoutMs passed, so a
    // caller need not poll. Returns the number to pass next; equal to `seen`
    // when nothing changed. An engine that cannot tell sleeps for the time-out
    // and reports a change.
    virtual uint32_t WaitForChange(uint32_t seen, int timeoutMs);
};

}  // namespace corvane
