// UrlDecode on arbitrary bytes: with fromUtf8 the result is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string raw = corvane::UrlDecode(input, false);
    if (raw.size() > input.size()) __builtin_trap();
    std::string utf8 = corvane::UrlDecode(input, true);
    if (corvane::ToValidUtf8(utf8) != utf8) __builtin_trap();
    return 0;
}
