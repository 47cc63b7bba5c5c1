#pragma once

#include <cstddef>
#include <string>

namespace xldl {

// Reads a NUL-terminated UTF-16LE text of at most `units` code units from a
// record field that may sit at any byte offset, and returns it as UTF-8.
// Unpaired surrogates become U+FFFD.
std::string ReadUtf16Field(const unsigned char* field, std::size_t units);

// Writes `text` (UTF-8) into a UTF-16LE field of `units` code units, always
// NUL-terminated; a text that does not fit is cut at a character boundary.
// Invalid UTF-8 bytes become U+FFFD.
void WriteUtf16Field(unsigned char* field, std::size_t units, const std::string& text);

}  // namespace xldl
