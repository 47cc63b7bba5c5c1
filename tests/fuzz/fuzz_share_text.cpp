// TextBetween and ShareSession::ReadErrno over arbitrary answers: the cut is
// always the text right after the first start marker, and no errno run,
// however long, overflows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "share/share_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two marker lines, then the text.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    const size_t second = first == std::string_view::npos ? first : input.find('\n', first + 1);
    std::string_view start, end, text = input;
    if (second != std::string_view::npos) {
        start = input.substr(0, first);
        end = input.substr(first + 1, second - first - 1);
        text = input.substr(second + 1);
    }
    const std::string cut = corvane::TextBetween(text, start, end);
    if (!cut.empty()) {
        const size_t from = text.find(start) + start.size();
        if (text.compare(from, cut.size(), cut) != 0) __builtin_trap();
        if (text.compare(from + cut.size(), end.size(), end) != 0) __builtin_trap();
        // The end marker is the next one, not a later one.
        if (cut.find(end) != std::string::npos) __builtin_trap();
    }
    corvane::ShareSession::ReadErrno(input);
    corvane::ShareSession::ReadErrno(text);
    return 0;
}
