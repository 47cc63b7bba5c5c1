/*
 * Writes a whole buffer to a descriptor, and replaces a file by writing a sibling temporary file,
 * syncing it and renaming it over the target.
 */
#include "app/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane {

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // An interrupted write is retried; a zero return counts as failure so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    const auto systemError = [](const std::string& what, const std::string& where) {
        return what + " " + where + ": " + std::strerror(errno);
    };
    // The temporary file sits beside path, so the rename stays within one file system. O_TRUNC
    // clears any leftover from an earlier failed run.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemError("无法写入", temporary);
        return false;
    }
    // fsync runs before the rename so the new name never points at unflushed data.
    const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // The error is built before close, so errno still describes the failed write or sync.
    if (!ok) error = systemError("无法写入", temporary);
    ::close(fd);
    // The rename happens only after a good write; on any failure the temporary file is removed.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("无法替换", path);
        ::unlink(temporary.c_str());
        return false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace corvane
