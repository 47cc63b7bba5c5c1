/*
 * Adapts the DownloadEngine interface to the engine library's C functions. Each call fetches its
 * function through the binding table, so an entry that could not be bound turns the call into a
 * no-op, a 0 handle or an empty result. CreateTask and QueryTask share one parameter record and
 * one info record, guarded by recordsMutex_, which are filled and handed to the library by
 * pointer. SetRetryWindow and WaitForChange reach functions outside the table by asking the
 * dynamic loader which file XL_Init came from and looking the name up there.
 */
#include "download/bound_engine.h"

#include <dlfcn.h>

#include "engine/include/xldl.h"
#include "support/encoding.h"

namespace corvane {

// The state enum carries the library's codes as they are.
static_assert(static_cast<int32_t>(TaskState::kFailed) == XL_STAT_FAILED);
static_assert(static_cast<int32_t>(TaskState::kPaused) == XL_STAT_PAUSED);
static_assert(static_cast<int32_t>(TaskState::kDownloading) == XL_STAT_DOWNLOADING);
static_assert(static_cast<int32_t>(TaskState::kFinished) == XL_STAT_FINISHED);
static_assert(static_cast<int32_t>(TaskState::kStartPending) == XL_STAT_START_PENDING);
static_assert(static_cast<int32_t>(TaskState::kStopPending) == XL_STAT_STOP_PENDING);

int BoundDownloadEngine::Init() {
    auto* fn = table_.Function<decltype(XL_Init)>(BindingEntry::XL_Init);
    // An unbound XL_Init yields 0 without calling anything.
    return fn ? fn() : 0;
}

int32_t BoundDownloadEngine::CreateTask(const TaskRequest& request) {
    auto* create = table_.Function<decltype(XL_CreateTask)>(BindingEntry::XL_CreateTask);
    if (create == nullptr) return 0;
    int32_t handle = 0;
    {
        // The lock spans both the refilling of param_ and the create call, because the library
        // reads the record through its pointer during the call and another thread could otherwise
        // refill it.
        std::lock_guard lock(recordsMutex_);
        if (param_.Init(request.url, request.fileName, request.saveFolder, request.referer,
                        request.cookies, false, request.replaceExisting, request.resume) == nullptr)
            return 0;
        handle = create(param_.Pointer());
    }
    // The client call is skipped only when both the user agent and the connection count are left
    // to the engine. With connections 3 and no user agent it still runs, passing an empty string.
    if (handle == 0 || (request.userAgent.empty() && request.connections <= 0)) return handle;
    if (auto* client =
            table_.Function<decltype(XL_SetTaskClient)>(BindingEntry::XL_SetTaskClient)) {
        // The UTF-16 temporary lives until the end of this statement, so its pointer stays valid
        // for the whole call.
        client(handle, Utf8ToUtf16(request.userAgent).c_str(), request.connections);
    }
    return handle;
}

void BoundDownloadEngine::StartTask(int32_t handle) {
    if (auto* fn = table_.Function<decltype(XL_StartTask)>(BindingEntry::XL_StartTask)) fn(handle);
}

void BoundDownloadEngine::StopTask(int32_t handle) {
    if (auto* fn = table_.Function<decltype(XL_StopTask)>(BindingEntry::XL_StopTask)) fn(handle);
}

void BoundDownloadEngine::ForceStopTask(int32_t handle) {
    if (auto* fn = table_.Function<decltype(XL_ForceStopTask)>(BindingEntry::XL_ForceStopTask)) {
        fn(handle);
    }
}

void BoundDownloadEngine::DeleteTask(int32_t handle) {
    if (auto* fn = table_.Function<decltype(XL_DeleteTask)>(BindingEntry::XL_DeleteTask)) {
        fn(handle);
    }
}

std::optional<TaskSnapshot> BoundDownloadEngine::QueryTask(int32_t handle) {
    auto* query = table_.Function<decltype(XL_QueryTaskInfoEx)>(BindingEntry::XL_QueryTaskInfoEx);
    if (query == nullptr) return {};
    std::lock_guard lock(recordsMutex_);
    // The info record is built on the first query and reused afterwards; a failed build leaves the
    // pointer null, so the next query tries again.
    if (info_.Pointer() == nullptr && info_.Init() == nullptr) return {};
    if (query(handle, info_.Pointer()) == 0) return {};
    TaskSnapshot snapshot;
    snapshot.state = static_cast<TaskState>(info_.stat());
    snapshot.failCode = info_.fail_code();
    snapshot.totalSize = info_.nTotalSize();
    snapshot.downloaded = info_.nTotalDownload();
    snapshot.speed = info_.nSpeed();
    snapshot.fraction = info_.fPercent();
    snapshot.restarted = (info_.notice() & XL_NOTICE_RESTARTED) != 0;
    return snapshot;
}

void BoundDownloadEngine::SetRetryWindow(int seconds) {
    void* init = table_.Resolve(BindingEntry::XL_Init);
    Dl_info where{};
    if (init == nullptr || ::dladdr(init, &where) == 0 || where.dli_fname == nullptr) return;
    // RTLD_NOLOAD only returns a library already mapped into the process, so this never loads a
    // second copy; it yields null if that file is not loaded.
    void* library = ::dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return;
    if (void* fn = ::dlsym(library, "XL_SetRetryWindow"))
        reinterpret_cast<decltype(XL_SetRetryWindow)*>(fn)(seconds);
    ::dlclose(library);  // only drops the reference NOLOAD took
}

BoundDownloadEngine::WaitFunction* BoundDownloadEngine::LookUpWait() {
    // The result, found or not, is cached after the first attempt, so a library without the
    // function costs one lookup.
    if (waitLookedUp_) return wait_;
    waitLookedUp_ = true;
    // The wait is an addition to the table's seven entries, so it is looked
    // up in the library that the table bound XL_Init from, and missing it is
    // no error.
    void* init = table_.Resolve(BindingEntry::XL_Init);
    Dl_info info{};
    if (init == nullptr || ::dladdr(init, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    void* library = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    wait_ = reinterpret_cast<WaitFunction*>(::dlsym(library, "XL_WaitTaskChange"));
    // The table keeps its own reference to the library.
    ::dlclose(library);
    return wait_;
}

uint32_t BoundDownloadEngine::WaitForChange(uint32_t seen, int timeoutMs) {
    if (WaitFunction* wait = LookUpWait()) return wait(seen, timeoutMs);
    return DownloadEngine::WaitForChange(seen, timeoutMs);
}

}  // namespace corvane
