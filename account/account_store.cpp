/*
 * Keeps the account cookie in a single file and refuses to use a file that is not private to its
 * owner. Load opens the file without following links, checks the type, owner and mode of the open
 * descriptor, then reads at most 16 KiB and trims line ends. Save writes a fresh 0600 file beside
 * the target, syncs it and renames it over the old one. Remove unlinks the file, and the Fd guard
 * closes the descriptor on every return.
 */
#include "account/account_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvane {
namespace {

// Save writes one cookie line, so a file larger than this is refused as not written by this
// program.
constexpr std::size_t kMaxFileBytes = 16 * 1024;

// Closes a descriptor on every path out of a scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string AccountStore::PathIn(const std::string& dataDir) {
    return (std::filesystem::path(dataDir) / ".corvane-account").string();
}

AccountStore::Loaded AccountStore::Load() const {
    Loaded loaded;
    // With O_NOFOLLOW, a symbolic link at the path fails to open, which is reported as unreadable
    // rather than signed out.
    Fd file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) {
        // No file can be there: signed out (the data folder says why it is unusable).
        if (errno == ENOENT || errno == ENOTDIR) return loaded;
        loaded.status = Status::kUnreadable;
        loaded.message = "无法读取账号文件 " + path_ + ": " + std::strerror(errno);
        return loaded;
    }
    struct stat st {};
    // fstat runs on the descriptor already open, so the checks describe the very file that is read
    // next.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        loaded.status = Status::kUnreadable;
        loaded.message = "账号文件 " + path_ + " 不是普通文件";
        return loaded;
    }
    if (st.st_uid != ::geteuid()) {
        loaded.status = Status::kInsecure;
        loaded.message = "账号文件 " + path_ + " 属于另一个用户，不予使用：请删除它后重新登录";
        return loaded;
    }
    // Any group or other permission bit refuses the file; for example, mode 0644 is shown in the
    // message as "0644".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        loaded.status = Status::kInsecure;
        loaded.message = "账号文件 " + path_ + " 的权限 " + mode +
                         " 过宽，其他用户可以读取，不予使用：请运行 chmod 600 " + path_ +
                         "，或退出登录后重新登录";
        return loaded;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so reading stops as soon as the text passes 16384 bytes.
        if (text.size() > kMaxFileBytes) {
            loaded.status = Status::kUnreadable;
            loaded.message = "账号文件 " + path_ + " 过大，不是本程序写的：请退出登录后重新登录";
            return loaded;
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Save writes the cookie plus a newline, which the trim above removes; a file holding only
    // line breaks counts as signed out.
    if (text.empty()) return loaded;
    loaded.status = Status::kOk;
    loaded.cookie = std::move(text);
    return loaded;
}

bool AccountStore::Save(const std::string& cookie, std::string& error) const {
    std::error_code ec;
    const std::filesystem::path target(path_);
    // A failure here is ignored, because the open below then fails and reports the error.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    // A leftover .new file from an interrupted save is removed first, since O_EXCL below would
    // otherwise fail on it.
    const std::string temp = path_ + ".new";
    ::unlink(temp.c_str());
    // O_EXCL with O_NOFOLLOW always creates a new file and never writes through an existing file
    // or link at that name.
    Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) {
        error = "无法写入账号文件 " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // The umask may only narrow the mode; make it exactly 0600 all the same.
    ::fchmod(file.fd, 0600);
    const std::string text = cookie + "\n";
    std::size_t done = 0;
    // A write call may take only part of the text, so the loop continues from done and retries on
    // EINTR.
    while (done < text.size()) {
        ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "无法写入账号文件 " + path_ + ": " + std::strerror(errno);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before rename so that the name never points at a file whose bytes are not yet on
    // disk. rename then replaces the old file in a single step.
    if (::fsync(file.fd) != 0 || ::rename(temp.c_str(), path_.c_str()) != 0) {
        error = "无法写入账号文件 " + path_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool AccountStore::Remove(std::string& error) const {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        error = "无法删除账号文件 " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace corvane
