// MergeCookies on arbitrary cookie texts: the merge must stay well-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string cookies(split == std::string_view::npos ? input : input.substr(0, split));
    std::string_view fresh =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
    std::string merged = corvane::MergeCookies(cookies, fresh);
    if (merged != cookies) __builtin_trap();
    // The merged text never ends with its separator.
    if (merged.size() >= 2 && merged.compare(merged.size() - 2, 2, "; ") == 0) __builtin_trap();
    return 0;
}
