#include "download/download_engine.h"

#include <chrono>
#include <thread>

#include "download/task_records.h"
#include "support/encoding.h"

namespace corvane {

int32_t DownloadEngine::CreateTask(const TaskRequest& request) {
    TaskParamRecord param;
    if (param.Init(request.url, request.fileName, request.saveFolder, request.referer,
                   request.cookies, false, request.replaceExisting, request.resume) == nullptr)
        return 0;
    const int32_t handle = CreateTask(param.Pointer());
    if (handle != 0 && (!request.userAgent.empty() || request.connections > 0))
        SetTaskClient(handle, Utf8ToUtf16(request.userAgent), request.connections);
    return handle;
}

std::optional<TaskSnapshot> DownloadEngine::QueryTask(int32_t handle) {
    TaskInfoRecord info;
    if (info.Init() == nullptr || QueryTaskInfoEx(handle, info.Pointer()) == 0) return {};
    TaskSnapshot snapshot;
    snapshot.state = static_cast<TaskState>(info.stat());
    snapshot.failCode = info.fail_code();
    snapshot.totalSize = info.nTotalSize();
    snapshot.downloaded = info.nTotalDownload();
    snapshot.speed = info.nSpeed();
    snapshot.fraction = info.fPercent();
    snapshot.restarted = (info.notice() & 1) != 0;
    return snapshot;
}

uint32_t DownloadEngine::WaitForChange(uint32_t seen, int timeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return seen + 1;
}

}  // namespace corvane
