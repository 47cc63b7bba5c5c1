#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The engine functions the program binds by name on their first call.
enum class BindingEntry : std::size_t {
    XL_Init,
    XL_CreateTask,
    XL_StartTask,
    XL_StopTask,
    XL_ForceStopTask,
    XL_DeleteTask,
    XL_QueryTaskInfoEx,
    XL_SetTaskClient,
};
inline constexpr std::size_t kBindingEntryCount = 8;

struct BindingEntryTarget {
    std::string_view library;  // as written in messages, looked for in the table's folders
    std::string_view function;
};
const BindingEntryTarget& BindingEntryInfo(BindingEntry entry);

inline constexpr std::string_view kBindingErrorCaption = "DLL ERROR";
// The exit status of a program that could not bind its engine: a failure, so
// that scripts and service managers see it as one.
inline constexpr int kBindingFailureExitCode = 1;

// The folder of the running executable; empty when it cannot be read.
std::filesystem::path ExecutableFolder();

// Where the engine library is looked for, in this order: the executable's own
// folder (a build tree, a portable copy), then the private library folder of an
// installed tree, at its fixed place relative to the executable
// (bin/../lib/corvane). Never the system's library search path: a libxldl.so
// found there could be anyone's.
std::vector<std::filesystem::path> EngineSearchFolders(
    const std::filesystem::path& executableFolder);

// Binds each entry on its first call, once, by library and function name, from
// the first of its folders that holds the library. A library already in the
// process is taken and kept; libraries the table loaded itself are released
// when it is destroyed. The first missing library or function is reported
// through the failure hook; the table never ends the program itself: the
// program checks Failed() where it decides its exit status and ends with
// kBindingFailureExitCode.
class DynamicBindingTable {
public:
    // Shows the "DLL ERROR" text: a message box in the desktop program, a line
    // on stderr on the command line. Called once, for the first failure.
    using FailureHook = std::function<void(std::string_view caption, std::string_view text)>;

    // An empty folder means EngineSearchFolders(ExecutableFolder()); a folder
    // given is the only place looked in. Without a hook the text goes to stderr.
    explicit DynamicBindingTable(std::filesystem::path folder = {}, FailureHook hook = {});
    ~DynamicBindingTable();
    DynamicBindingTable(const DynamicBindingTable&) = delete;
    DynamicBindingTable& operator=(const DynamicBindingTable&) = delete;

    void SetFailureHook(FailureHook hook);

    // The entry's address, binding it first if needed; nullptr when it cannot
    // be bound.
    void* Resolve(BindingEntry entry);
    // Whether an entry could not be bound: the program is to end.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    template <typename Fn>
    Fn* Function(BindingEntry entry) {
        return reinterpret_cast<Fn*>(Resolve(entry));
    }

    // The first folder looked in; empty when there is none.
    std::filesystem::path Folder() const {
        return folders_.empty() ? std::filesystem::path() : folders_.front();
    }
    const std::vector<std::filesystem::path>& Folders() const { return folders_; }
    // How many times the table asked the library loader for a library.
    int LoaderCalls() const;

private:
    struct Library {
        void* handle = nullptr;
        bool ownedByTable = false;
    };

    std::vector<std::filesystem::path> folders_;
    FailureHook hook_;
    std::atomic<bool> failed_{false};
    std::array<std::atomic<void*>, kBindingEntryCount> addresses_{};
    mutable std::mutex mutex_;
    std::map<std::string, Library, std::less<>> libraries_;
    int loaderCalls_ = 0;
};

}  // namespace corvane
