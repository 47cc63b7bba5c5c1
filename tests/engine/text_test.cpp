#include "text.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace xldl {
namespace {

std::vector<unsigned char> Field(const std::u16string& s, std::size_t units) {
    std::vector<unsigned char> f(units * 2 + 2, 0xEE);  // a guard byte after the field
    std::vector<char16_t> u(units, 0);
    std::copy(s.begin(), s.begin() + std::min(s.size(), units), u.begin());
    std::memcpy(f.data() + 1, u.data(), units * 2);  // at an odd address on purpose
    return f;
}

TEST(EngineText, ReadsUtf16FieldsAsUtf8) {
    struct Case {
        std::u16string in;
        std::size_t units;
        std::string out;
    } cases[] = {
        {u"plain.bin", 16, "plain.bin"},
        {u"中文文件.txt", 16, "中文文件.txt"},
        {u"\U0001F600x", 8, "\xF0\x9F\x98\x80x"},
        {u"abcdef", 4, "abcd"},  // no terminator inside the field
        {std::u16string(1, char16_t(0xD800)) + u"a", 8,
         "\xEF\xBF\xBD"
         "a"},
        {u"", 4, ""},
    };
    for (const auto& c : cases) {
        auto f = Field(c.in, c.units);
        EXPECT_EQ(ReadUtf16Field(f.data() + 1, c.units), c.out);
        EXPECT_EQ(f.back(), 0xEE);
    }
}

TEST(EngineText, WritesUtf16FieldsTerminatedAndCutWhole) {
    struct Case {
        std::string in;
        std::size_t units;
        std::u16string out;
    } cases[] = {
        {"中文文件.txt", 10, u"中文文件.txt"},
        {"abcdef", 4, u"abc"},
        // A surrogate pair that does not fit whole is left out.
        {"ab\xF0\x9F\x98\x80", 4, u"ab"},
        {"ab\xF0\x9F\x98\x80", 5, u"ab\U0001F600"},
        {"a\xFF"
         "b",
         8, u"a\uFFFDb"},
        {"\xE4\xB8", 8, u"\uFFFD"},  // cut in the middle of a character: one U+FFFD
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> f(c.units * 2 + 2, 0xEE);
        WriteUtf16Field(f.data() + 1, c.units, c.in);
        std::vector<char16_t> u(c.units);
        std::memcpy(u.data(), f.data() + 1, c.units * 2);
        EXPECT_EQ(std::u16string(u.data()), c.out) << c.in;
        EXPECT_EQ(f.back(), 0xEE);
    }
}

}  // namespace
}  // namespace xldl
