/*
 * Resolves a fixed set of entry points of the download engine's shared library on first use and
 * caches their addresses. Each BindingEntry indexes kEntries for its library and function. Resolve
 * opens the library by absolute path from the search folders, looks the function up with dlsym,
 * and stores the address in an atomic slot so later calls skip the lock. Only the first failure is
 * reported, through the hook or to stderr, and every failure returns null.
 */
#include "download/binding_table.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#ifndef CORVANE_ENGINE_FROM_BIN
// The folder searched after the executable's own, relative to it, unless the build sets another.
#define CORVANE_ENGINE_FROM_BIN "../lib/corvane"
#endif

namespace corvane {
namespace {

// Ordered as BindingEntry, whose value is the index into this table.
constexpr BindingEntryTarget kEntries[kBindingEntryCount] = {
    {"libxldl.so", "XL_Init"},
    {"libxldl.so", "XL_CreateTask"},
    {"libxldl.so", "XL_StartTask"},
    {"libxldl.so", "XL_StopTask"},
    {"libxldl.so", "XL_ForceStopTask"},
    {"libxldl.so", "XL_DeleteTask"},
    {"libxldl.so", "XL_QueryTaskInfoEx"},
    {"libxldl.so", "XL_SetTaskClient"},
};

// The first %s is replaced by first and every later one by second; any other '%' is copied as it
// is.
std::string Format(std::string_view pattern, std::string_view first, std::string_view second = {}) {
    std::string text;
    bool firstDone = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            text += firstDone ? second : first;
            firstDone = true;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

}  // namespace

const BindingEntryTarget& BindingEntryInfo(BindingEntry entry) {
    return kEntries[static_cast<std::size_t>(entry)];
}

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // Empty when /proc/self/exe cannot be read, which leaves no folders to search.
    return error ? std::filesystem::path() : exe.parent_path();
}

std::vector<std::filesystem::path> EngineSearchFolders(
    const std::filesystem::path& executableFolder) {
    if (executableFolder.empty()) return {};
    return {executableFolder, (executableFolder / CORVANE_ENGINE_FROM_BIN).lexically_normal()};
}

// An empty folder means searching the executable's folder and then the configured folder beside
// it; a given folder is the only one searched.
DynamicBindingTable::DynamicBindingTable(std::filesystem::path folder, FailureHook hook)
    : folders_(folder.empty() ? EngineSearchFolders(ExecutableFolder())
                              : std::vector<std::filesystem::path>{std::move(folder)}),
      hook_(std::move(hook)) {}

DynamicBindingTable::~DynamicBindingTable() {
    for (auto& [name, library] : libraries_) {
        // Only libraries this table loaded itself are closed; one that was found already loaded is
        // left alone.
        if (library.ownedByTable) dlclose(library.handle);
    }
}

void DynamicBindingTable::SetFailureHook(FailureHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

int DynamicBindingTable::LoaderCalls() const {
    std::lock_guard lock(mutex_);
    return loaderCalls_;
}

void* DynamicBindingTable::Resolve(BindingEntry entry) {
    const auto index = static_cast<std::size_t>(entry);
    // Fast path: once an address is stored, it is read without the lock, and the acquire load
    // pairs with the release store below.
    if (void* address = addresses_[index].load(std::memory_order_acquire)) return address;

    const BindingEntryTarget& target = kEntries[index];
    std::string message;
    FailureHook hook;
    {
        std::unique_lock lock(mutex_);
        // Checked again under the lock, because another thread may have resolved the entry in the
        // meantime.
        if (void* address = addresses_[index].load(std::memory_order_relaxed)) return address;
        auto found = libraries_.find(target.library);
        // Only absolute paths: a bare name would let dlopen search the system paths.
        for (std::size_t i = 0; found == libraries_.end() && i < folders_.size(); ++i) {
            const std::string path = (folders_[i] / std::string(target.library)).string();
            Library library;
            // loaderCalls_ counts every dlopen attempt, up to two per folder tried.
            ++loaderCalls_;
            // RTLD_NOLOAD first picks up a copy that is already loaded; only when there is none is
            // the library loaded here, and only that case is marked as owned.
            library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (!library.handle) {
                ++loaderCalls_;
                library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                library.ownedByTable = library.handle != nullptr;
            }
            // A library once found stays in libraries_ and is reused for the other entries of the
            // same library.
            if (library.handle)
                found = libraries_.emplace(std::string(target.library), library).first;
        }
        if (found == libraries_.end()) {
            message = Format("同目录下无法找到DLL文件:\"%s\".请与作者联系.", target.library);
            // Where it was looked for, so that a broken install can be told apart.
            message += "\n查找位置:";
            for (const auto& folder : folders_) {
                message += ' ';
                message += (folder / std::string(target.library)).string();
            }
        } else if (void* address =
                       dlsym(found->second.handle, std::string(target.function).c_str())) {
            // The release store publishes the address for the lock-free fast path.
            addresses_[index].store(address, std::memory_order_release);
            return address;
        } else {
            message =
                Format("无法定位DLL文件:\"%s\"当中的\"%s\"函数.", target.library, target.function);
        }
        // Told once: the program ends after the first, and the calls made
        // while it winds down would only repeat it.
        if (failed_.exchange(true, std::memory_order_acq_rel)) return nullptr;
        // The hook is copied under the lock so that it can be called after the lock is released.
        hook = hook_;
    }
    // Outside the lock: a message box runs a local event loop.
    if (hook) {
        hook(kBindingErrorCaption, message);
    } else {
        // Without a hook, the caption and message are written to stderr.
        std::fprintf(stderr, "%s: %s\n", std::string(kBindingErrorCaption).c_str(),
                     message.c_str());
    }
    return nullptr;
}

}  // namespace corvane
