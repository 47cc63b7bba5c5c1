#pragma once

#include <cstdint>
#include <mutex>

#include "download/binding_table.h"
#include "download/download_engine.h"
#include "download/task_records.h"

namespace corvane {

// The engine reached through the binding table: every call binds its entry on
// first use. When binding failed and the table's exit function returned, the
// calls do nothing, create returns 0 and the query nothing. The engine
// library's records are built and read here only.
class BoundDownloadEngine final : public DownloadEngine {
public:
    explicit BoundDownloadEngine(DynamicBindingTable& table) : table_(table) {}

    int Init() override;
    // The client (User-Agent, connections) goes to the task right after it
    // was made, before anything starts it.
    int32_t CreateTask(const TaskRequest& request) override;
    void StartTask(int32_t handle) override;
    void StopTask(int32_t handle) override;
    void ForceStopTask(int32_t handle) override;
    void DeleteTask(int32_t handle) override;
    std::optional<TaskSnapshot> QueryTask(int32_t handle) override;
    // Not one of the bound entries: looked up in the library that holds
    // XL_Init, and skipped when that library has no such function.
    void SetRetryWindow(int seconds) override;
    // Through the library's XL_WaitTaskChange when it has one; an engine
    // library without it gets the interface's timed sleep.
    uint32_t WaitForChange(uint32_t seen, int timeoutMs) override;

private:
    using WaitFunction = uint32_t(uint32_t, int32_t);
    WaitFunction* LookUpWait();

    DynamicBindingTable& table_;
    // Made once and refilled: building a record lays out every field.
    std::mutex recordsMutex_;
    TaskParamRecord param_;
    TaskInfoRecord info_;
    bool waitLookedUp_ = false;
    WaitFunction* wait_ = nullptr;
};

}  // namespace corvane
