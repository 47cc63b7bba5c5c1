/*
 * Checks the text helpers against tables of exact expected bytes: Base64, timestamp text, URL
 * decoding and encoding, UTF-8 repair, and UTF-8/UTF-16 conversion. Malformed input is expected to
 * come back with U+FFFD (EF BF BD) in place of the bad bytes, never as a failure.
 */
#include "support/encoding.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Output length is 4 times ceil(n/3). One or two '=' are added when n%3 is 2 or 1. The last two
// cases reach the '+' and '/' characters of the alphabet.
TEST(Base64, PaddingFollowsLength) {
    const struct {
        std::string_view in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\x00\xff\xfe", 3), "AP/+"},
        {std::string_view("\xfb\xff", 2), "+/8="},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

system_clock::time_point UnixMs(long long ms) {
    return system_clock::time_point(milliseconds(ms));
}

// The expected text counts from 08:00 local time on 1970-01-01, so it equals Unix time plus offset
// minus 8 hours. At offset -5h that subtracts 13h: 1700000000999 - 46800000 = 1699953200999. A
// count below zero comes out as all zeros.
TEST(Timestamp, CountsFromLocalEightOClock) {
    const struct {
        const char* name;
        long long unixMs;
        seconds offset;
        const char* millis;
        const char* secs;
    } cases[] = {
        // Local 1970-01-01 08:00:01.005: seconds 1 and milliseconds 005 joined, then padded.
        {"utc8 example", 1005, hours(8), "1005000000000", "1005000000"},
        {"utc example", 8 * 3600 * 1000LL + 1005, hours(0), "1005000000000", "1005000000"},
        {"utc8 is unix time", 1700000000007LL, hours(8), "1700000000007", "1700000000"},
        {"utc is off by eight hours", 1700000000007LL, hours(0), "1699971200007", "1699971200"},
        {"negative offset", 1700000000999LL, hours(-5), "1699953200999", "1699953200"},
        {"half-hour offset", 1700000000250LL, seconds(5 * 3600 + 1800), "1699991000250",
         "1699991000"},
        {"before the epoch hour", 0, hours(0), "0000000000000", "0000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimestampTextAt(UnixMs(c.unixMs), c.offset), c.millis) << c.name;
        EXPECT_EQ(TimestampTextAt(UnixMs(c.unixMs), c.offset, true), c.secs) << c.name;
    }
}

// Reads the real clock, so only the length (10 or 13) and the digits-only rule are checked.
TEST(Timestamp, NowHasDigitsOnly) {
    for (bool secondsOnly : {false, true}) {
        const std::string t = TimestampText(secondsOnly);
        EXPECT_EQ(t.size(), secondsOnly ? 10u : 13u);
        EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos) << t;
    }
}

// Hex digits are accepted in either case, and '+' stays a plus. A bad or truncated %-sequence is
// copied literally, and %00 yields a NUL byte. The fromUtf8 flag additionally repairs invalid
// UTF-8 in the decoded bytes.
TEST(UrlDecode, Cases) {
    const struct {
        std::string_view in;
        bool fromUtf8;
        std::string_view out;
    } cases[] = {
        {"%E4%B8%AD", false, "\xE4\xB8\xAD"},
        {"%E4%B8%AD", true, "\xE4\xB8\xAD"},
        {"a%2fb", false, "a/b"},
        {"a%2Fb", false, "a/b"},
        {"a+b", false, "a+b"},
        {"plain/text", true, "plain/text"},
        {"%", false, "%"},
        {"a%4", false, "a%4"},
        {"%zz%41", false, "%zzA"},
        {"100%", false, "100%"},
        {"%00x", false, std::string_view("\0x", 2)},
        // A lone or truncated UTF-8 byte becomes U+FFFD only in the UTF-8 form.
        {"%E4%B8", false, "\xE4\xB8"},
        {"%E4%B8", true, "\xEF\xBF\xBD"},
        {"%FFok", true, "\xEF\xBF\xBDok"},
        {"%2Fapps%2F%E6%96%87%E4%BB%B6", true, "/apps/\xE6\x96\x87\xE4\xBB\xB6"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in, c.fromUtf8), c.out) << c.in;
}

// Only letters, digits and -._~ pass through. Every other byte becomes %XX with uppercase hex. The
// last line checks that UrlDecode reverses UrlEncode.
TEST(UrlEncode, KeepsOnlyUnreserved) {
    EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(UrlEncode("/a b+c&d=e?%"), "%2Fa%20b%2Bc%26d%3De%3F%25");
    EXPECT_EQ(UrlEncode("\xE4\xB8\xAD"), "%E4%B8%AD");
    EXPECT_EQ(UrlEncode(std::string_view("\0", 1)), "%00");
    EXPECT_EQ(UrlDecode(UrlEncode("x /\xE6\x96\x87?")), "x /\xE6\x96\x87?");
}

// Bytes that cannot start or continue a sequence each become one U+FFFD. That covers overlong
// forms, surrogates and code points above U+10FFFF, so those give two, three and four
// replacements. A valid but truncated prefix such as E4 B8 collapses to a single U+FFFD.
TEST(Utf8, InvalidSequencesBecomeReplacement) {
    const std::string_view r = "\xEF\xBF\xBD";
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"ascii", "ascii"},
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", std::string(r)},
        {"a\x80z", std::string("a").append(r).append("z")},
        {"\xC0\xAF", std::string(r) + std::string(r)},                          // overlong "/"
        {"\xED\xA0\x80", std::string(r) + r.data() + r.data()},                 // surrogate
        {"\xF4\x90\x80\x80", std::string(r) + r.data() + r.data() + r.data()},  // > U+10FFFF
        {"\xE4\xB8", std::string(r)},                                           // truncated
        {"\xE4\xB8x", std::string(r) + "x"},
        {"\xF0\x9F\x98", std::string(r)},
        {"\xFF\xFE", std::string(r) + std::string(r)},
    };
    for (const auto& c : cases) EXPECT_EQ(ToValidUtf8(c.in), c.out);
}

// In both directions, invalid input becomes U+FFFD. A lone low or high surrogate, including a high
// surrogate at the very end, each becomes one replacement.
TEST(Utf16, RoundTripAndReplacement) {
    EXPECT_EQ(Utf8ToUtf16("A\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"A\u4E2D\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(u"A\u4E2D\U0001F600"), "A\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    const char16_t highAtEnd[] = {0xD83D, 0};
    EXPECT_EQ(Utf16ToUtf8(highAtEnd), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvane
