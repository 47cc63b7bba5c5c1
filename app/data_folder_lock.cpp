/*
 * Takes an exclusive flock on a lock file in the data folder and writes the holder's process id
 * into it, so a refused or waiting run can name who holds it. Acquire opens or creates the file,
 * tries the lock without blocking, and on contention either fails with a message or blocks until
 * the lock is free. The returned object owns the descriptor; closing it releases the lock.
 */
#include "app/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The process id the holder wrote into the lock file; empty when unknown.
std::string ReadHolder(int fd) {
    char buffer[32] = {};
    // pread reads from offset 0 without moving the file offset, at most 31 bytes so the buffer
    // keeps its terminator.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Text with anything besides digits, once the trailing newlines and spaces are trimmed, yields
    // an empty holder.
    return text.find_first_not_of("0123456789") == std::string::npos ? text : std::string();
}

void WriteHolder(int fd) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first keeps a shorter id from leaving an earlier holder's digits behind. A failed
    // write is ignored: the holder then reads as unknown.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
}

std::string HolderText(const std::string& holder) {
    return holder.empty() ? std::string("另一个 corvane") : "另一个 corvane (进程 " + holder + ")";
}

}  // namespace

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

// Closing its own descriptor first releases the lock this object held before it takes the other's.
DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

DataFolderLock DataFolderLock::Acquire(const std::string& dataDir, Wait wait,
                                       void (*onWait)(const std::string& holder),
                                       std::string_view waitOption) {
    DataFolderLock lock;
    std::error_code ec;
    // A failure here is ignored; the open below reports it.
    fs::create_directories(fs::path(dataDir), ec);
    const std::string path = (fs::path(dataDir) / kFileName).string();
    // The file is not truncated on open, so a waiting run can still read the current holder's id.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lock.error_ = "无法使用数据目录 " + dataDir + ": " + std::strerror(errno);
        return lock;
    }
    // A non-blocking try first: only EWOULDBLOCK means another holder, and any other error fails
    // at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            lock.error_ = "无法锁定数据目录 " + dataDir + ": " + std::strerror(error);
            ::close(fd);
            return lock;
        }
        // The holder is read before waiting so the refusal or the onWait message can name it.
        const std::string holder = ReadHolder(fd);
        if (wait == Wait::No) {
            lock.error_ =
                HolderText(holder) + " 正在使用数据目录 " + dataDir + ": 请等它结束再运行";
            if (!waitOption.empty()) lock.error_ += " (或加 " + std::string(waitOption) + " 等待)";
            ::close(fd);
            return lock;
        }
        if (onWait) onWait(HolderText(holder));
        int rv = 0;
        // The blocking lock is retried after signal interruptions.
        while ((rv = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rv != 0) {
            lock.error_ = "无法锁定数据目录 " + dataDir + ": " + std::strerror(errno);
            ::close(fd);
            return lock;
        }
    }
    // The id is written only once the lock is held, so it always names the current holder.
    WriteHolder(fd);
    lock.fd_ = fd;
    return lock;
}

}  // namespace corvane
