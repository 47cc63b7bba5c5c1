// A stand-in engine that records its calls, for the binding tests.
#include <cstdio>
#include <cstring>

#include "engine/include/xldl.h"

// Plain C only: a unique symbol from a library template would make the
// library impossible to unload, and the tests check that it is unloaded.
namespace {
char logText[1024];

void Append(const char* what, long value = -1) {
    const std::size_t used = std::strlen(logText);
    if (value < 0) {
        std::snprintf(logText + used, sizeof logText - used, "%s;", what);
    } else {
        std::snprintf(logText + used, sizeof logText - used, "%s %ld;", what, value);
    }
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* FakeXl_Log() {
    return logText;
}

int XL_Init(void) {
    Append("init");
    return 1;
}

#ifdef FAKE_XLDL_FULL
XL_HANDLE XL_CreateTask(const void* taskParam) {
    XL_TaskParam param;
    std::memcpy(&param, taskParam, sizeof param);
    Append("create IsResume", param.IsResume);
    return 7;
}
int XL_StartTask(XL_HANDLE task) {
    Append("start", task);
    return 1;
}
int XL_StopTask(XL_HANDLE task) {
    Append("stop", task);
    return 1;
}
int XL_ForceStopTask(XL_HANDLE task) {
    Append("force", task);
    return 1;
}
int XL_DeleteTask(XL_HANDLE task) {
    Append("delete", task);
    return 1;
}
int XL_QueryTaskInfoEx(XL_HANDLE task, void* taskInfo) {
    Append("query", task);
    if (task != 7) return 0;
    XL_TaskInfo info{};
    info.stat = XL_STAT_DOWNLOADING;
    info.nTotalSize = 1234567;
    std::memcpy(taskInfo, &info, sizeof info);
    return 1;
}
int XL_SetTaskClient(XL_HANDLE task, const char16_t* userAgent, int32_t connections) {
    Append("client", task);
    return userAgent != nullptr && connections >= 0 ? 1 : 0;
}
#endif

}  // extern "C"
