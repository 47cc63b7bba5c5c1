// A raw answer header block as a hostile server may send it: reading its
// status, location and cookies must not crash, and nothing of it may bring a
// line break into the next request's header lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/cookies.h"
#include "support/http_headers.h"

namespace {

bool HasBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The block as libcurl hands it over: one line per call, without its end.
    std::string block;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        corvane::AppendHeaderLine(block, line);
        start = end + 1;
    }
    const corvane::ParsedHeaders parsed = corvane::ParseResponseHeaders(block);
    if (HasBreak(parsed.newCookies)) __builtin_trap();

    std::string cookies = "BAIDUID=1";
    corvane::MergeCookies(cookies, parsed.newCookies);
    const std::string text = corvane::BuildHeaderText("Referer:x", 1, cookies);
    for (const std::string& line : corvane::RequestHeaderLines(text, true))
        if (HasBreak(line)) __builtin_trap();
    return 0;
}
