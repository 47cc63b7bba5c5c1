/*
 * Tests RegexMatcher, which runs a pattern once with Execute and then answers reads of the stored
 * matches. It also tests the charset helpers, which convert to and from UTF-8 and find the charset
 * a page declares. Match and group indexes start at 1, positions are byte offsets, and a read
 * naming no match gives an empty string and position -2. A failed Execute keeps the pattern but no
 * matches.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/charset.h"
#include "support/regex_matcher.h"

namespace corvane {
namespace {

// Lazily reaches the first charset= inside a meta tag, allows one optional non-word character such
// as a quote, and captures the name.
constexpr const char* kCharsetPattern = R"(<meta.+?charset=[^\w]?([-\w]+))";

// Test pages in other character sets come from UTF-8 text.
std::string ToCharset(const std::string& utf8, const char* charset) {
    return ConvertFromUtf8(utf8, charset).value();
}

// The arguments to Execute come in the order it takes them, followed by the expected count,
// MatchText(1), its byte position or -2, and group 1 of match 1.
struct RegexCase {
    const char* name;
    std::string pattern;
    std::string subject;
    bool caseSensitive;
    bool multiline;
    bool global;
    int count;
    std::string firstMatch;
    long firstPosition;
    std::string firstGroup;
};

class RegexCases : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegexCases, MatchesLikeTheScriptEngine) {
    const RegexCase& c = GetParam();
    RegexMatcher m;
    ASSERT_TRUE(m.Execute(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global));
    EXPECT_EQ(m.MatchCount(), c.count);
    // Preset to 99 so a read that never writes the position is caught.
    long position = 99;
    EXPECT_EQ(m.MatchText(1, &position), c.firstMatch);
    EXPECT_EQ(position, c.firstPosition);
    EXPECT_EQ(m.SubMatchText(1, 1), c.firstGroup);
}

// Positions trace directly: the meta match starts after the six bytes of <html>, and a1 in x a1 a2
// sits at 2. Empty matches of x* fall at 0, 1 and 2 of ab, three in all, so an empty match
// advances instead of repeating.
INSTANTIATE_TEST_SUITE_P(
    Table, RegexCases,
    ::testing::Values(
        RegexCase{"MetaUtf8", kCharsetPattern,
                  R"(<html><meta http-equiv="Content-Type" content="text/html; charset=utf-8">)",
                  false, true, true, 1,
                  R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8)", 6,
                  "utf-8"},
        RegexCase{"CapitalsMatchWithCaseIgnored", kCharsetPattern, R"(<META CHARSET="UTF-8">)",
                  false, true, true, 1, R"(<META CHARSET="UTF-8)", 0, "UTF-8"},
        RegexCase{"CaseSensitiveRejectsCapitals", kCharsetPattern, "<META CHARSET=x>", true, true,
                  true, 0, "", -2, ""},
        RegexCase{"NoMatch", kCharsetPattern, "{\"errno\":0}", false, true, true, 0, "", -2, ""},
        RegexCase{"GlobalFindsAll", "a(\\d)", "a1 a2 A3", false, true, true, 3, "a1", 0, "1"},
        RegexCase{"NotGlobalStopsAtFirst", "a(\\d)", "x a1 a2", false, true, false, 1, "a1", 2,
                  "1"},
        RegexCase{"MultilineAnchorsAtLines", "^b", "a\nb\nb", false, true, true, 2, "b", 2, ""},
        RegexCase{"SingleLineAnchorsAtStart", "^b", "a\nb", false, false, true, 0, "", -2, ""},
        // Positions count bytes: 中 takes three.
        RegexCase{"BytePositionAfterWideCharacter", "(x)", "中x", false, true, true, 1, "x", 3,
                  "x"},
        RegexCase{"DotTakesWholeCharacter", "^.$", "中", false, true, true, 1, "中", 0, ""},
        // Invalid UTF-8 falls back to matching bytes.
        RegexCase{"InvalidUtf8Subject", "b(.)",
                  "a\xff"
                  "b\xfe",
                  false, true, true, 1, "b\xfe", 2, "\xfe"},
        RegexCase{"EmptyMatchesAdvance", "x*", "ab", false, true, true, 3, "", 0, ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RegexMatcher, InvalidPatternFailsAndReadsAreEmpty) {
    RegexMatcher m;
    // Even after failure every read is empty, Replace returns an empty string rather than the
    // subject, and GetPattern gives back the text as passed.
    EXPECT_FALSE(m.Execute("(unclosed", "unclosed"));
    EXPECT_EQ(m.MatchCount(), 0);
    EXPECT_EQ(m.SubMatchCount(), 0);
    long position = 0;
    EXPECT_EQ(m.MatchText(1, &position), "");
    EXPECT_EQ(position, -2);
    EXPECT_EQ(m.SubMatchText(1, 1), "");
    EXPECT_EQ(m.Replace("x"), "");
    EXPECT_EQ(m.GetPattern(), "(unclosed");
}

TEST(RegexMatcher, EmptyBeforeFirstRun) {
    RegexMatcher m;
    EXPECT_EQ(m.GetPattern(), "");
    EXPECT_EQ(m.MatchCount(), 0);
    EXPECT_EQ(m.MatchText(1), "");
}

TEST(RegexMatcher, CatastrophicPatternEndsWithFailure) {
    RegexMatcher m;
    // Forty a's and a final ! make the nested quantifier backtrack exponentially, so Execute must
    // give up with false within twenty seconds.
    std::string subject(40, 'a');
    subject += '!';
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.Execute("^(a+)+$", subject));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(m.MatchCount(), 0);
}

TEST(RegexMatcher, QuoteSubstitutionAndPattern) {
    RegexMatcher m;
    // The sixth argument turns each marker into a double quote before compiling, as GetPattern
    // shows.
    ASSERT_TRUE(m.Execute("name=#引号(\\w+)#引号", "name=\"abc\"", false, true, true, true));
    EXPECT_EQ(m.GetPattern(), "name=\"(\\w+)\"");
    EXPECT_EQ(m.SubMatchText(1, 1), "abc");
    // Without the flag the marker is literal text.
    ASSERT_TRUE(m.Execute("#引号", "#引号\"", false, true, true, false));
    EXPECT_EQ(m.MatchText(1), "#引号");
}

TEST(RegexMatcher, IndexesAndGroups) {
    RegexMatcher m;
    // The matches are ac at 0 and abc at 4, so b sits at 5 and c at 6. Index 0, negative indexes
    // and indexes past the counts all read as no match.
    ASSERT_TRUE(m.Execute("(a)(b)?(c)", "ac xabc"));
    EXPECT_EQ(m.MatchCount(), 2);
    EXPECT_EQ(m.SubMatchCount(), 3);
    long position = 0;
    EXPECT_EQ(m.SubMatchText(1, 2, &position), "");  // group that did not take part
    EXPECT_EQ(position, -2);
    EXPECT_EQ(m.SubMatchText(2, 2, &position), "b");
    EXPECT_EQ(position, 5);
    EXPECT_EQ(m.SubMatchText(2, 3, &position), "c");
    EXPECT_EQ(position, 6);
    for (auto [i, j] : {std::pair{0, 1}, {3, 1}, {1, 0}, {1, 4}, {-1, -1}}) {
        EXPECT_EQ(m.SubMatchText(i, j, &position), "") << i << "," << j;
        EXPECT_EQ(position, -2);
    }
    EXPECT_EQ(m.MatchText(0), "");
    EXPECT_EQ(m.MatchText(3), "");
}

TEST(RegexMatcher, ReplaceLeavesSubjectAlone) {
    RegexMatcher m;
    ASSERT_TRUE(m.Execute("(\\w)=(\\d)", "a=1; B=2"));
    // $n inserts group n, $& the whole match and $$ one dollar sign; text between matches is kept,
    // and the stored matches stay unchanged.
    EXPECT_EQ(m.Replace("$2:$1"), "1:a; 2:B");
    EXPECT_EQ(m.Replace("[$&]"), "[a=1]; [B=2]");
    EXPECT_EQ(m.Replace("$$"), "$; $");
    EXPECT_EQ(m.MatchText(2), "B=2");
    ASSERT_TRUE(m.Execute("\\d", "1 2 3", false, true, false));
    EXPECT_EQ(m.Replace("x"), "x 2 3");
}

TEST(RegexMatcher, MovedMatcherKeepsResults) {
    RegexMatcher a;
    ASSERT_TRUE(a.Execute("b", "abc"));
    RegexMatcher b(std::move(a));
    EXPECT_EQ(b.MatchText(1), "b");
}

TEST(Charset, ConvertsNamedSetsToUtf8) {
    for (const char* name : {"gbk", "GBK", "gb2312", "GB2312", "GB18030", "big5"}) {
        const bool big5 = name[0] == 'b';
        const std::string text = big5 ? "中文網頁 ABC" : "中文网页 ABC";
        // Fixture bytes come from GBK or BIG5. Names are accepted in either case, and the gb2312
        // and GB18030 names read these GBK bytes too.
        std::string bytes = ToCharset(text, big5 ? "BIG5" : "GBK");
        std::optional<std::string> out = ConvertToUtf8(bytes, name);
        ASSERT_TRUE(out) << name;
        EXPECT_EQ(*out, text) << name;
    }
}

// The strict form fails on an unknown or empty name and on invalid bytes. The lossy form still
// fails on an unknown name, but puts one replacement character for the bad tail; empty input
// converts to an empty string.
TEST(Charset, FailureValues) {
    EXPECT_FALSE(ConvertToUtf8("abc", "no-such-charset"));
    EXPECT_FALSE(ConvertToUtf8("abc", ""));
    EXPECT_FALSE(ConvertToUtf8Lossy("abc", "no-such-charset"));
    // A lone lead byte at the end and an invalid pair.
    std::string bad = ToCharset("中", "GBK") + "\x81";
    EXPECT_FALSE(ConvertToUtf8(bad, "gbk"));
    EXPECT_EQ(ConvertToUtf8Lossy(bad, "gbk"), "中\xEF\xBF\xBD");
    EXPECT_EQ(ConvertToUtf8("", "gbk"), "");
}

TEST(Charset, DeclaredCharset) {
    struct Case {
        std::string page;
        std::string expected;
    };
    // Only a meta tag within the first 1024 bytes counts, and a JSON charset key does not. The
    // name comes back as written, and leading non-ASCII bytes do not stop the search.
    const Case cases[] = {
        {R"(<meta charset="gbk">)", "gbk"},
        {R"(<meta http-equiv="Content-Type" content="text/html; charset=GB2312" />)", "GB2312"},
        {"<META CHARSET=UTF-8>", "UTF-8"},
        {"<html><body>no declaration</body></html>", ""},
        {"{\"errno\":0,\"charset\":\"gbk\"}", ""},
        {std::string(1100, ' ') + R"(<meta charset="gbk">)", ""},  // past the first 1024 bytes
        {"\xff\xfe<meta charset=big5>", "big5"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeclaredCharset(c.page), c.expected) << c.page;
    EXPECT_TRUE(IsUtf8Name("UTF-8"));
    EXPECT_TRUE(IsUtf8Name("utf8"));
    EXPECT_FALSE(IsUtf8Name("utf-16"));
}

}  // namespace
}  // namespace corvane
