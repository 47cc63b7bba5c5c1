#pragma once

#include <cstdint>

#include "download/binding_table.h"
#include "download/download_engine.h"

namespace corvane {

// The engine reached through the binding table: every call binds its entry on
// first use. When binding failed and the table's exit function returned, the
// calls do nothing and the query and create return 0.
class BoundDownloadEngine final : public DownloadEngine {
public:
    explicit BoundDownloadEngine(DynamicBindingTable& table) : table_(table) {}

    int Init() override;
    int32_t CreateTask(const void* taskParamRecord) override;
    void StartTask(int32_t handle) override;
    void StopTask(int32_t handle) override;
    void ForceStopTask(int32_t handle) override;
    void DeleteTask(int32_t handle) override;
    int QueryTaskInfoEx(int32_t handle, void* taskInfoRecord) override;
    int SetTaskClient(int32_t handle, const std::u16string& userAgent, int connections) override;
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
    bool waitLookedUp_ = false;
    WaitFunction* wait_ = nullptr;
};

}  // namespace corvane
