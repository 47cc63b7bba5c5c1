/*
 * Converts between UTF-8 strings and the fixed-size UTF-16LE text fields of packed records,
 * copying through a char16_t buffer because a field may start at any byte offset.
 */
#include "text.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "unicode/utf8.h"

namespace xldl {

std::string ReadUtf16Field(const unsigned char* field, std::size_t units) {
    std::vector<char16_t> u(units);
    std::memcpy(u.data(), field, units * sizeof(char16_t));
    std::size_t length = 0;
    while (length < units && u[length] != 0) ++length;
    return corvane::utf8::FromUtf16(std::u16string_view(u.data(), length));
}

void WriteUtf16Field(unsigned char* field, std::size_t units, const std::string& text) {
    if (units == 0) return;
    std::u16string u = corvane::utf8::ToUtf16(text);
    // Keep room for the terminator, and never keep half of a surrogate pair.
    if (u.size() > units - 1) {
        u.resize(units - 1);
        // A trailing lead surrogate (0xD800 to 0xDBFF) lost its partner in the cut, so it is
        // dropped as well.
        if (!u.empty() && u.back() >= 0xD800 && u.back() <= 0xDBFF) u.pop_back();
    }
    u.resize(units, 0);
    std::memcpy(field, u.data(), units * sizeof(char16_t));
}

}  // namespace xldl
