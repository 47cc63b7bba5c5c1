// One bad name must read the same in the share tree (support) and in the
// engine's records: both go through the one codec.
#include "unicode/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/text.h"
#include "support/encoding.h"

namespace corvane {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
    std::string in;
    std::string out;  // one U+FFFD per maximal ill-formed subpart
};

const std::vector<Case>& BadSequences() {
    static const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xF4\x8F\xBF\xBF", "\xE4\xB8\xAD\xF4\x8F\xBF\xBF"},  // U+4E2D, U+10FFFF
        {R, R},                                                            // U+FFFD itself
        {"a\x80z", "a" + R + "z"},                                         // lone continuation
        {"\xBF\xBF", R + R},
        {"\xC0\xAF", R + R},                  // overlong "/"
        {"\xC1\xBF", R + R},                  // overlong
        {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xFF\xFE", R + R},
        {"\xC2", R},  // truncated at the end
        {"\xE4\xB8", R},
        {"\xF0\x9F\x98", R},
        {"\xE4\xB8x", R + "x"},  // truncated before another character
        {"\xF0\x9F\x98x", R + "x"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    return cases;
}

TEST(Utf8Codec, BadSequencesReadTheSameOnEveryPath) {
    for (const Case& c : BadSequences()) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(utf8::ToValid(c.in), c.out);
        EXPECT_EQ(ToValidUtf8(c.in), c.out);
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.in)), c.out);
        EXPECT_EQ(UrlDecode(UrlEncode(c.in), true), c.out);
        // Through an engine record and back.
        constexpr std::size_t kUnits = 64;
        std::vector<unsigned char> field(kUnits * 2);
        xldl::WriteUtf16Field(field.data(), kUnits, c.in);
        EXPECT_EQ(xldl::ReadUtf16Field(field.data(), kUnits), c.out);
    }
}

TEST(Utf8Codec, DecodeConsumesMaximalSubparts) {
    const struct {
        std::string in;
        std::size_t consumed;
        char32_t cp;
    } cases[] = {
        {"A", 1, U'A'},          {"\xE4\xB8\xAD", 3, 0x4E2D}, {"\xE4\xB8", 2, 0xFFFD},
        {"\xE4\x41", 1, 0xFFFD}, {"\xF0\x80", 1, 0xFFFD},     {"\xF0\x9F\x98\x80", 4, 0x1F600},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(utf8::Decode(c.in, 0, cp), c.consumed) << ::testing::PrintToString(c.in);
        EXPECT_EQ(cp, c.cp) << ::testing::PrintToString(c.in);
    }
}

}  // namespace
}  // namespace corvane
