// The exported C functions: each unpacks its record, hands the call to the
// engine and never lets an exception out.
#include "xldl.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "engine.h"
#include "text.h"

namespace {

// Started on first use and shut down when the process exits or the library is
// unloaded; the static's destructor stops the engine thread and aria2.
xldl::Engine* GetEngine() {
    // A function-local static is built once, on the first call from any thread. When that start
    // fails, every later call gets the same failed object and returns null; the start is not tried
    // again.
    static xldl::Engine engine;
    return engine.Ok() ? &engine : nullptr;
}

// Passes the field's byte position in the record and its length in code units, taken from the
// array size: szTaskUrl, for example, gives 2084 units.
#define XL_TEXT_FIELD(record, Type, field) \
    xldl::ReadUtf16Field((record) + offsetof(Type, field), sizeof(Type::field) / sizeof(char16_t))

// The 32-bit flag is copied byte by byte because the packed record may leave it unaligned; any
// nonzero value counts as true.
bool ReadBool(const unsigned char* record, std::size_t offset) {
    int32_t v = 0;
    std::memcpy(&v, record + offset, sizeof v);
    return v != 0;
}

// Only the texts and the two flags are taken from the record. userAgent and connections keep their
// defaults (empty and 0), and IsOnlyOriginal and the reserved fields are ignored.
xldl::TaskParams ReadTaskParam(const void* param) {
    const auto* r = static_cast<const unsigned char*>(param);
    xldl::TaskParams s;
    s.url = XL_TEXT_FIELD(r, XL_TaskParam, szTaskUrl);
    s.referer = XL_TEXT_FIELD(r, XL_TaskParam, szRefUrl);
    s.cookies = XL_TEXT_FIELD(r, XL_TaskParam, szCookies);
    s.fileName = XL_TEXT_FIELD(r, XL_TaskParam, szFilename);
    s.dir = XL_TEXT_FIELD(r, XL_TaskParam, szSavePath);
    s.disableAutoRename = ReadBool(r, offsetof(XL_TaskParam, DisableAutoRename));
    s.resume = ReadBool(r, offsetof(XL_TaskParam, IsResume));
    return s;
}

void WriteTaskInfo(const xldl::TaskView& v, void* out) {
    XL_TaskInfo info;
    std::memset(&info, 0, sizeof info);
    info.stat = v.stat;
    info.fail_code = v.failCode;
    info.nTotalSize = v.total;
    info.nTotalDownload = v.done;
    // A finished task shows 1 even when the total is still 0. Otherwise, with an unknown total the
    // percentage stays 0, which avoids a division by zero; for example, 512 of 2048 bytes gives
    // 0.25.
    if (v.stat == XL_STAT_FINISHED) {
        info.fPercent = 1.0f;
    } else if (v.total > 0) {
        info.fPercent =
            static_cast<float>(static_cast<double>(v.done) / static_cast<double>(v.total));
    }
    info.nSrcTotal = v.maxConnections;
    info.nSrcUsing = v.connections;
    info.nSpeed = v.speed;
    info.nSpeedP2S = v.speed;  // every byte comes from the original server
    // The original address counts as usable unless the task failed.
    info.bIsOriginUsable = v.stat != XL_STAT_FAILED ? 1 : 0;
    info.nReserved1[0] = static_cast<uint8_t>(v.notice);
    // The record is filled locally and copied out in one step, so the caller's buffer needs no
    // alignment; the name is written through byte offsets like the other text fields.
    auto* bytes = reinterpret_cast<unsigned char*>(&info);
    xldl::WriteUtf16Field(bytes + offsetof(XL_TaskInfo, szFilename),
                          sizeof(XL_TaskInfo::szFilename) / sizeof(char16_t), v.fileName);
    std::memcpy(out, &info, sizeof info);
}

template <typename F>
int Call(XL_HANDLE task, F&& f) {
    try {
        xldl::Engine* e = GetEngine();
        // Yields 1 only when the engine runs, the handle is positive and the engine's call
        // succeeds; handles of 0 or less never reach the engine.
        return e != nullptr && task > 0 && std::forward<F>(f)(*e, task) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" {

int XL_Init(void) {
    try {
        return GetEngine() != nullptr ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

XL_HANDLE XL_CreateTask(const void* taskParam) {
    try {
        if (taskParam == nullptr) return 0;
        xldl::Engine* e = GetEngine();
        return e != nullptr ? e->Create(ReadTaskParam(taskParam)) : 0;
    } catch (...) {
        return 0;
    }
}

int XL_StartTask(XL_HANDLE task) {
    return Call(task, [](xldl::Engine& e, XL_HANDLE h) { return e.Start(h); });
}

int XL_StopTask(XL_HANDLE task) {
    return Call(task, [](xldl::Engine& e, XL_HANDLE h) { return e.Stop(h); });
}

int XL_ForceStopTask(XL_HANDLE task) {
    return Call(task, [](xldl::Engine& e, XL_HANDLE h) { return e.ForceStop(h); });
}

int XL_DeleteTask(XL_HANDLE task) {
    return Call(task, [](xldl::Engine& e, XL_HANDLE h) { return e.Delete(h); });
}

int XL_QueryTaskInfoEx(XL_HANDLE task, void* taskInfo) {
    if (taskInfo == nullptr) return 0;
    return Call(task, [taskInfo](xldl::Engine& e, XL_HANDLE h) {
        auto view = e.Query(h);
        if (!view) return false;
        WriteTaskInfo(*view, taskInfo);
        return true;
    });
}

int XL_SetTaskClient(XL_HANDLE task, const char16_t* userAgent, int32_t connections) {
    try {
        std::string agent;
        if (userAgent != nullptr) {
            std::size_t n = 0;
            while (n < 512 && userAgent[n] != 0) ++n;
            if (n == 512) return 0;
            agent = xldl::ReadUtf16Field(reinterpret_cast<const unsigned char*>(userAgent), n + 1);
        }
        return Call(task, [&](xldl::Engine& e, XL_HANDLE h) {
            return e.SetClient(h, std::move(agent), connections);
        });
    } catch (...) {
        return 0;
    }
}

int XL_SetRetryWindow(int32_t seconds) {
    try {
        xldl::Engine* e = GetEngine();
        if (e == nullptr) return 0;
        e->SetRetryWindow(seconds);
        return 1;
    } catch (...) {
        return 0;
    }
}

uint32_t XL_WaitTaskChange(uint32_t seen, int32_t timeoutMs) {
    try {
        xldl::Engine* e = GetEngine();
        if (e == nullptr) return seen;
        // A negative or zero time-out becomes 0, so the call only checks for a change newer than
        // `seen` and returns at once.
        return e->WaitForChange(seen, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
    } catch (...) {
        return seen;
    }
}

}  // extern "C"
