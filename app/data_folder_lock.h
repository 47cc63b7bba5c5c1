#pragma once

#include <string>
#include <string_view>

namespace corvane {

// One run at a time per data folder: two runs writing the same share tree or
// the same downloads would overwrite each other's files. The lock is an
// flock on a file in the data folder, so it goes with the process, also when
// the process is killed.
class DataFolderLock {
public:
    enum class Wait { No, Yes };

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Creates the data folder when missing and takes its lock. With Wait::No
    // a lock held elsewhere fails at once; with Wait::Yes it waits for it
    // (onWait, when set, is called once before waiting). A refusal advises
    // waitOption, the front end's option that waits; none when it has none.
    static DataFolderLock Acquire(const std::string& dataDir, Wait wait,
                                  void (*onWait)(const std::string& holder) = nullptr,
                                  std::string_view waitOption = "--wait");

    bool Held() const { return fd_ >= 0; }
    // Why the lock was not taken, in the program's words; empty when held.
    const std::string& Error() const { return error_; }

    static constexpr const char* kFileName = ".corvane.lock";

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace corvane
