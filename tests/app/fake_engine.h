/*
 * A test double for the download engine that keeps tasks in a map keyed by handle and logs start,
 * stop, force-stop and delete calls as strings. CreateTask copies a request into a new Task, Start
 * and Stop switch its state, and QueryTask reports it as a snapshot. Tests set progress and
 * failure fields on the tasks directly. A deleted task stays in the map, but Known treats it as
 * gone.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "support/encoding.h"

namespace corvane::testing {

// An engine that only records calls; tests set each task's state by hand.
class FakeEngine : public DownloadEngine {
public:
    struct Task {
        std::string url, fileName, saveFolder;
        bool resume = false, noRename = false;
        TaskState stat = TaskState::kPaused;
        std::int32_t failCode = 0;
        std::int64_t totalSize = 0, downloaded = 0;
        std::int32_t speed = 0;
        float percent = 0;
        bool deleted = false;
        std::u16string userAgent;
        int connections = 0;
    };

    int Init() override { return 1; }
    // No call is logged for creation. The request's replaceExisting is stored as noRename, and its
    // UTF-8 user agent is stored as UTF-16.
    std::int32_t CreateTask(const TaskRequest& request) override {
        Task task;
        task.url = request.url;
        task.fileName = request.fileName;
        task.saveFolder = request.saveFolder;
        task.resume = request.resume;
        task.noRename = request.replaceExisting;
        task.userAgent = Utf8ToUtf16(request.userAgent);
        task.connections = request.connections;
        tasks[nextHandle] = task;
        // Handles begin at 101 and each creation takes the next one, so the first two tasks get
        // 101 and 102.
        return nextHandle++;
    }
    void StartTask(std::int32_t handle) override {
        calls.push_back("start " + std::to_string(handle));
        if (Known(handle)) tasks[handle].stat = TaskState::kDownloading;
    }
    void StopTask(std::int32_t handle) override {
        calls.push_back("stop " + std::to_string(handle));
        if (Known(handle)) tasks[handle].stat = TaskState::kPaused;
    }
    // Only logged; the task's state is left as it was.
    void ForceStopTask(std::int32_t handle) override {
        calls.push_back("forcestop " + std::to_string(handle));
    }
    void DeleteTask(std::int32_t handle) override {
        calls.push_back("delete " + std::to_string(handle));
        if (Known(handle)) tasks[handle].deleted = true;
    }
    // An unknown or deleted handle gives an empty optional; percent is passed on unchanged as
    // fraction.
    std::optional<TaskSnapshot> QueryTask(std::int32_t handle) override {
        if (!Known(handle)) return {};
        const Task& task = tasks[handle];
        TaskSnapshot snapshot;
        snapshot.state = task.stat;
        snapshot.failCode = task.failCode;
        snapshot.totalSize = task.totalSize;
        snapshot.downloaded = task.downloaded;
        snapshot.speed = task.speed;
        snapshot.fraction = task.percent;
        return snapshot;
    }

    // A handle marked deleted counts as unknown, so later Start, Stop and Delete calls on it only
    // log.
    bool Known(std::int32_t handle) const {
        auto it = tasks.find(handle);
        return it != tasks.end() && !it->second.deleted;
    }
    // Handles started since the last call.
    std::vector<std::string> TakeCalls() {
        // The swap hands back every recorded call and leaves the log empty for the next batch.
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::map<std::int32_t, Task> tasks;
    std::vector<std::string> calls;
    std::int32_t nextHandle = 101;
};

}  // namespace corvane::testing
