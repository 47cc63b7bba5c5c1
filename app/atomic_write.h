#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Writes bytes to path through a temporary file in the same folder, flushed
// to disk before it replaces path, so a reader sees the old or the new
// content, never a part. Mode 0600. error holds the reason on failure.
bool WriteAtomically(const std::string& path, const std::string& bytes, std::string& error);

// Writes all of bytes to fd, going on after interrupted or partial writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace corvane
