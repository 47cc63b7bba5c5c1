/*
 * Fixes the cookie-string rules through MergeCookies cases and direct checks of the helpers.
 * MergeCookies puts the new entries first and the old ones after them in their own order. An old
 * entry is dropped when the new side has its name, and a value of exactly "deleted" removes the
 * name. Spaces are stripped, empty entries are dropped, and entries are joined with "; ". Each
 * case checks both the returned string and the caller's string, which is rewritten in place.
 */
#include "support/cookies.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// name becomes the generated test name, so it must be unique and consist only of identifier
// characters.
struct MergeCase {
    const char* name;
    const char* oldCookies;
    const char* newCookies;
    const char* merged;
};

class MergeCookiesCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesCases, MergesIntoCallerText) {
    const MergeCase& c = GetParam();
    std::string cookies = c.oldCookies;
    std::string result = MergeCookies(cookies, c.newCookies);
    EXPECT_EQ(result, c.merged);
    EXPECT_EQ(cookies, c.merged);
}

// Traced example, OldKeptInOrderAfterNew: new d=4 and b=5 come first. Old b=2 is dropped because b
// is present on the new side. Old a=1 and c=3 follow in their original order.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookiesCases,
    ::testing::Values(
        MergeCase{"NewValueReplacesOldAndComesFirst", "a=1; b=2", "b=3", "b=3; a=1"},
        MergeCase{"DeletedCookieGoes", "a=1; b=2", "b=deleted", "a=1"},
        MergeCase{"ExactDuplicateDropped", "a=1", "a=1; a=1", "a=1"},
        MergeCase{"SameNameDifferentValuesKept", "", "a=1; a=2", "a=1; a=2"},
        MergeCase{"FirstOfOldSameNameTaken", "x=1; x=2", "", "x=1"},
        MergeCase{"SpacesInsideValuesLost", "a=hello world", "", "a=helloworld"},
        MergeCase{"IdeographicSpaceRemoved", "a=\xE3\x80\x80v\xE3\x80\x80", "b =2", "b=2; a=v"},
        MergeCase{"DeletedIsCaseSensitive", "", "b=Deleted", "b=Deleted"},
        MergeCase{"DeletedWithoutEqualsStays", "a=1", "deleted", "deleted; a=1"},
        MergeCase{"BothEmpty", "", "", ""},
        MergeCase{"OnlyDeletedEntries", "a=deleted", "b=deleted", ""},
        MergeCase{"NewOnlyIntoEmpty", "", "BAIDUID=X:FG=1; BDCLND=y", "BAIDUID=X:FG=1; BDCLND=y"},
        MergeCase{"OldKeptInOrderAfterNew", "a=1; b=2; c=3", "d=4; b=5", "d=4; b=5; a=1; c=3"},
        MergeCase{"TrailingSeparatorAddsNoEntry", "a=1;", "b=2;", "b=2; a=1"},
        MergeCase{"EmptyEntriesDropped", ";a=1", "a=1;;b=2", "a=1; b=2"},
        MergeCase{"EmptyEntriesAtEndLeaveNoSeparator", "", "a=1;;;", "a=1"},
        MergeCase{"OnlySeparators", ";;", "; ;", ""},
        MergeCase{"ValueWithEqualsKeepsName", "t=a=b", "t=c", "t=c"},
        MergeCase{"NameCaseSensitive", "A=1", "a=2", "a=2; A=1"},
        MergeCase{"DeletedNewHidesOld", "sid=old", "sid=deleted; x=1", "x=1"}),
    [](const ::testing::TestParamInfo<MergeCase>& p) { return std::string(p.param.name); });

TEST(CookieHelpers, CookieNameAndLookups) {
    EXPECT_EQ(CookieName(" a =1"), "a");
    EXPECT_EQ(CookieName("flag"), "flag");
    EXPECT_EQ(CookieName("=v"), "");
    EXPECT_EQ(CookieName("k=v=w"), "k");

    std::vector<std::string> entries{"a=1", "b=2", "a=1"};
    EXPECT_TRUE(HasCookieNamed(entries, "b"));
    EXPECT_FALSE(HasCookieNamed(entries, "B"));
    // Positions count from 1 and the first match wins, so "a=1" gives 1 even though it appears
    // twice. A missing entry gives -1.
    EXPECT_EQ(IndexOfEntry(entries, "a=1"), 1);
    EXPECT_EQ(IndexOfEntry(entries, "b=2"), 2);
    EXPECT_EQ(IndexOfEntry(entries, "c=3"), -1);
}

TEST(CookieHelpers, RemoveDuplicateEntriesKeepsFirstOrder) {
    EXPECT_EQ(RemoveDuplicateEntries("b|a|b|c|a", "|"), "b|a|c");
    EXPECT_EQ(RemoveDuplicateEntries("", "; "), "");
    EXPECT_EQ(RemoveDuplicateEntries("x; x", "; "), "x");
    // Splitting "a; ; ; b" on "; " gives a, "", "", b. The second empty piece is a duplicate and
    // goes, which leaves "a; ; b". An empty separator returns the text unchanged.
    EXPECT_EQ(RemoveDuplicateEntries("a; ; ; b", "; "), "a; ; b");
    EXPECT_EQ(RemoveDuplicateEntries("abc", ""), "abc");
}

}  // namespace
}  // namespace corvane
