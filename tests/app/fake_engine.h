#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "engine/include/xldl.h"
#include "support/encoding.h"

namespace corvane::testing {

// An engine that only records calls; tests set each task's state by hand.
class FakeEngine : public DownloadEngine {
public:
    struct Task {
        std::string url, fileName, saveFolder;
        bool resume = false, noRename = false;
        std::int32_t stat = XL_STAT_PAUSED;
        std::int32_t failCode = 0;
        std::int64_t totalSize = 0, downloaded = 0;
        std::int32_t speed = 0;
        float percent = 0;
        bool deleted = false;
        std::u16string userAgent;
        int connections = 0;
    };

    int Init() override { return 1; }
    std::int32_t CreateTask(const void* record) override {
        const auto* param = static_cast<const XL_TaskParam*>(record);
        Task task;
        task.url = Utf16ToUtf8(param->szTaskUrl);
        task.fileName = Utf16ToUtf8(param->szFilename);
        task.saveFolder = Utf16ToUtf8(param->szSavePath);
        task.resume = param->IsResume != 0;
        task.noRename = param->DisableAutoRename != 0;
        tasks[nextHandle] = task;
        return nextHandle++;
    }
    int SetTaskClient(std::int32_t handle, const std::u16string& userAgent,
                      int connections) override {
        if (!tasks.count(handle)) return 0;
        tasks[handle].userAgent = userAgent;
        tasks[handle].connections = connections;
        return 1;
    }
    void StartTask(std::int32_t handle) override {
        calls.push_back("start " + std::to_string(handle));
        if (Known(handle)) tasks[handle].stat = XL_STAT_DOWNLOADING;
    }
    void StopTask(std::int32_t handle) override {
        calls.push_back("stop " + std::to_string(handle));
        if (Known(handle)) tasks[handle].stat = XL_STAT_PAUSED;
    }
    void ForceStopTask(std::int32_t handle) override {
        calls.push_back("forcestop " + std::to_string(handle));
    }
    void DeleteTask(std::int32_t handle) override {
        calls.push_back("delete " + std::to_string(handle));
        if (Known(handle)) tasks[handle].deleted = true;
    }
    int QueryTaskInfoEx(std::int32_t handle, void* record) override {
        if (!Known(handle)) return 0;
        auto* info = static_cast<XL_TaskInfo*>(record);
        const Task& task = tasks[handle];
        info->stat = task.stat;
        info->fail_code = task.failCode;
        info->nTotalSize = task.totalSize;
        info->nTotalDownload = task.downloaded;
        info->nSpeed = task.speed;
        info->fPercent = task.percent;
        return 1;
    }

    bool Known(std::int32_t handle) const {
        auto it = tasks.find(handle);
        return it != tasks.end() && !it->second.deleted;
    }
    // Handles started since the last call.
    std::vector<std::string> TakeCalls() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::map<std::int32_t, Task> tasks;
    std::vector<std::string> calls;
    std::int32_t nextHandle = 101;
};

}  // namespace corvane::testing
