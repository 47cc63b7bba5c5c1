// The character-set pattern over arbitrary page starts, and arbitrary patterns
// over a fixed page: no crash, no hang (the match limit bounds the work).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/charset.h"
#include "support/regex_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    corvane::DeclaredCharset(input);

    corvane::RegexMatcher matcher;
    if (matcher.Execute("<meta.+?charset=[^\\w]?([-\\w]+)", input)) {
        long position = 0;
        matcher.SubMatchText(1, 1, &position);
        matcher.MatchText(1, &position);
    }
    corvane::RegexMatcher hostile;
    if (size < 256 &&
        hostile.Execute(input, "<html><meta charset=\"utf-8\"> aaaaaaaaaaaaaaaaaaaaaaaaaaaa!")) {
        for (int i = 1; i <= hostile.MatchCount() && i < 8; ++i) hostile.SubMatchText(i, 1);
        hostile.Replace("$1");
    }
    return 0;
}
