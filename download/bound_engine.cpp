#include "download/bound_engine.h"

#include <dlfcn.h>

#include "engine/include/xldl.h"

namespace corvane {

int BoundDownloadEngine::Init() {
    auto* fn = table_.Function<decltype(XL_Init)>(BindingEntry::XL_Init);
    return fn ? fn() : 0;
}

int32_t BoundDownloadEngine::CreateTask(const void* taskParamRecord) {
    auto* fn = table_.Function<decltype(XL_CreateTask)>(BindingEntry::XL_CreateTask);
    return fn ? fn(taskParamRecord) : 0;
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

int BoundDownloadEngine::QueryTaskInfoEx(int32_t handle, void* taskInfoRecord) {
    auto* fn = table_.Function<decltype(XL_QueryTaskInfoEx)>(BindingEntry::XL_QueryTaskInfoEx);
    return fn ? fn(handle, taskInfoRecord) : 0;
}

int BoundDownloadEngine::SetTaskClient(int32_t handle, const std::u16string& userAgent,
                                       int connections) {
    auto* fn = table_.Function<decltype(XL_SetTaskClient)>(BindingEntry::XL_SetTaskClient);
    return fn ? fn(handle, userAgent.c_str(), connections) : 0;
}

void BoundDownloadEngine::SetRetryWindow(int seconds) {
    void* init = table_.Resolve(BindingEntry::XL_Init);
    Dl_info where{};
    if (init == nullptr || ::dladdr(init, &where) == 0 || where.dli_fname == nullptr) return;
    void* library = ::dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return;
    if (void* fn = ::dlsym(library, "XL_SetRetryWindow"))
        reinterpret_cast<decltype(XL_SetRetryWindow)*>(fn)(seconds);
    ::dlclose(library);  // only drops the reference NOLOAD took
}

BoundDownloadEngine::WaitFunction* BoundDownloadEngine::LookUpWait() {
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
