#include "support/json_document.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A share-page-like block: script literal forms mixed with JSON.
constexpr const char* kPageData = R"({
  shareid: 4106512345, uk: 1098765432109876,
  'sign': 'abc"def', timestamp: 1700000000,
  file_list: {errno: 0, list: [
    {fs_id: 987654321098765432, server_filename: "a.txt", size: 12.5, isdir: 0,
     path: '/share/a.txt', parent_path: "%2Fshare"},
    {fs_id: 18446744073709551615, server_filename: "\u6587\u4ef6", size: 7, isdir: 1,
     path: "/share/\u6587\u4ef6", flag: true, note: null, tags: [],},
    {fs_id: -42, server_filename: 'it\'s', size: 0.25, isdir: 0, extra: {},},
  ]},
  // a comment the page may carry
  self: true, empty: "",
})";

class PageData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(doc.Load(kPageData)); }
    JsonDocument doc;
};

TEST_F(PageData, GetTextReadsValuesByPath) {
    const struct {
        const char* path;
        bool json;
        const char* text;
    } cases[] = {
        {"file_list.list.length", false, "3"},
        {"file_list.list.length", true, "3"},
        {"file_list.list[0].size", false, "12.5"},
        {"file_list.list[1].size", false, "7"},
        {"file_list.list[2].size", false, "0.25"},
        {"file_list.list[0].server_filename", false, "a.txt"},
        {"file_list.list[0].server_filename", true, "\"a.txt\""},
        {"file_list.list[1].server_filename", false, "\xE6\x96\x87\xE4\xBB\xB6"},
        {"file_list.list[2].server_filename", false, "it's"},
        {"sign", false, "abc\"def"},
        {"sign", true, R"("abc\"def")"},
        // File ids stay exact with and without the JSON flag.
        {"file_list.list[0].fs_id", false, "987654321098765432"},
        {"file_list.list[0].fs_id", true, "987654321098765432"},
        {"file_list.list[1].fs_id", false, "18446744073709551615"},
        {"file_list.list[2].fs_id", true, "-42"},
        {"uk", false, "1098765432109876"},
        {"file_list.list[0].path.length", false, "12"},
        {"file_list.list[1].server_filename.length", false, "2"},
        {"file_list.list[1].flag", false, ""},
        {"file_list.list[1].flag", true, "true"},
        {"file_list.list[1].note", false, ""},
        {"file_list.list[1].note", true, "null"},
        {"file_list.list[1].tags", false, ""},
        {"file_list.list[1].tags", true, "[]"},
        {"file_list.list[2].extra", true, "{}"},
        {"file_list.list", false, ""},
        {"file_list.list[3].server_filename", false, ""},
        {"file_list.missing", false, ""},
        {"file_list.missing.deeper", false, ""},
        {"file_list.missing.deeper", true, ""},
        {"empty", false, ""},
        {"empty", true, "\"\""},
        {"file_list['errno']", false, "0"},
        {"file_list.list[ 1 ].isdir", false, "1"},
        // Malformed paths are failed evaluations.
        {"", false, ""},
        {"file_list..list", false, ""},
        {"file_list.list[0", false, ""},
        {"file_list.list[x]", false, ""},
        {"file_list.list[99999999999999999999999]", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(doc.GetText(c.path, c.json), c.text) << c.path;
}

TEST_F(PageData, TypesCountsAndNames) {
    const struct {
        const char* path;
        int type;
    } types[] = {
        {"", kJsonObject},
        {"file_list", kJsonObject},
        {"file_list.list", kJsonArray},
        {"file_list.list.length", kJsonNumber},
        {"file_list.list[0].size", kJsonNumber},
        {"file_list.list[0].path", kJsonString},
        {"file_list.list[1].flag", kJsonOther},
        {"file_list.list[1].note", kJsonMissing},
        {"missing", kJsonMissing},
        {"missing.deeper", kJsonOther},
        {"file_list.list[1].note.x", kJsonOther},
        {"uk.x", kJsonMissing},
        {"bad..path", kJsonOther},
    };
    for (const auto& c : types) EXPECT_EQ(doc.GetType(c.path), c.type) << c.path;

    EXPECT_EQ(doc.GetCount("file_list.list"), 3);
    EXPECT_EQ(doc.GetCount("file_list.list[2].extra"), 0);
    EXPECT_EQ(doc.GetCount("file_list"), 2);
    EXPECT_EQ(doc.GetCount("missing"), 0);
    EXPECT_EQ(doc.GetCount("uk"), 0);

    std::vector<std::string> names{"stale"};
    EXPECT_EQ(doc.GetMemberNames(names, "file_list"), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"errno", "list"}));
    EXPECT_EQ(doc.GetMemberNames(names, "file_list.list"), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(doc.GetMemberNames(names, "missing.deeper"), 0);
    EXPECT_TRUE(names.empty());

    EXPECT_EQ(doc.GetNumber("file_list.list[0].size"), 12.5);
    EXPECT_EQ(doc.GetNumber("self"), -1);
    EXPECT_EQ(doc.GetNumber("sign"), 0);
    EXPECT_EQ(doc.GetNumber("file_list.list.length"), 3);
    EXPECT_TRUE(doc.Exists("file_list.list[2].size"));
    EXPECT_FALSE(doc.Exists("file_list.list[1].note"));
    EXPECT_FALSE(doc.Exists("missing.deeper"));
}

TEST_F(PageData, ObjectsAreIndependentCopies) {
    JsonDocument item = doc.GetObject("file_list.list[1]");
    EXPECT_EQ(item.GetType(), kJsonObject);
    EXPECT_EQ(item.GetText("fs_id", true), "18446744073709551615");
    item.SetText("server_filename", "changed");
    EXPECT_EQ(item.GetText("server_filename"), "changed");
    EXPECT_EQ(doc.GetText("file_list.list[1].server_filename"), "\xE6\x96\x87\xE4\xBB\xB6");

    JsonDocument second = doc.GetItemObject(2, "file_list.list");
    EXPECT_EQ(second.GetText("server_filename"), "it's");
    JsonDocument copy = doc;
    copy.Clear();
    EXPECT_EQ(doc.GetCount("file_list.list"), 3);

    EXPECT_EQ(doc.GetObject("missing").GetType(), kJsonMissing);
    EXPECT_EQ(doc.GetItemObject(9, "file_list.list").GetType(), kJsonMissing);
    EXPECT_EQ(doc.GetItemObject(-1, "file_list.list").GetType(), kJsonMissing);
    EXPECT_EQ(doc.GetItemText(0, "file_list.list[1].tags"), "");
    EXPECT_EQ(doc.GetItemText(1, "file_list.list", true).substr(0, 9), "{\"fs_id\":");
}

TEST(JsonDocument, RootArrayPaths) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(R"([{"name":"first","n":5},{"name":"second"}])"));
    EXPECT_EQ(doc.GetText("[0].name"), "first");
    EXPECT_EQ(doc.GetText("[1].name"), "second");
    EXPECT_EQ(doc.GetText("[0].n"), "5");
    EXPECT_EQ(doc.GetType(), kJsonArray);
    EXPECT_EQ(doc.GetType("[0]"), kJsonObject);
    EXPECT_EQ(doc.GetCount(), 2);
    EXPECT_EQ(doc.GetItemText(1, {}), "");
    EXPECT_EQ(doc.GetItemText(0, {}, true), R"({"name":"first","n":5})");
    std::vector<std::string> names;
    EXPECT_EQ(doc.GetMemberNames(names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1"}));
}

TEST(JsonDocument, NumberFormat) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"12", "12"},
        {"12.0", "12"},
        {"1.5", "1.5"},
        {"0.25", "0.25"},
        {"-3.75", "-3.75"},
        {"0.1234567", "0.123457"},
        {"1e-7", "0"},
        {"1e20", "100000000000000000000"},
        {"1000000000000000000", "1000000000000000000"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        doc.SetJson("v", c.json);
        EXPECT_EQ(doc.GetText("v"), c.text) << c.json;
    }
}

TEST(JsonDocument, LoadAcceptsDataAndRejectsTheRest) {
    const struct {
        const char* text;
        bool ok;
        int rootType;
    } cases[] = {
        {"{}", true, kJsonObject},
        {"[]", true, kJsonArray},
        {"{a:1, b_2:'x', $c:[1,2,], 3:4,}", true, kJsonObject},
        {"\xEF\xBB\xBF{\"a\":1}", true, kJsonObject},
        {"'single'", true, kJsonString},
        {"42", true, kJsonNumber},
        {"true", true, kJsonOther},
        {"null", false, kJsonMissing},
        {"", false, kJsonMissing},
        {"   ", false, kJsonMissing},
        {"{a:1", false, kJsonMissing},
        {"{a:1}}", false, kJsonMissing},
        {"{a:1};", false, kJsonMissing},
        {"{a:'unterminated}", false, kJsonMissing},
        {"{a:'line\nbreak'}", false, kJsonMissing},
        {"{a:b}", false, kJsonMissing},
        {"{a:alert(1)}", false, kJsonMissing},
        {"(function(){return 1})()", false, kJsonMissing},
        {"{a:1}/*open", false, kJsonMissing},
        {"[1,,2]", false, kJsonMissing},
        {"{a:.5}", false, kJsonMissing},
        {"{a:\"\\q\"}", true, kJsonObject},
        {"]", false, kJsonMissing},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        EXPECT_EQ(doc.Load(c.text), c.ok) << c.text;
        EXPECT_EQ(doc.GetType(), c.rootType) << c.text;
        if (!c.ok) {
            EXPECT_EQ(doc.ToText(), "null") << c.text;
        }
    }
}

TEST(JsonDocument, ScriptStringEscapesAndBrokenText) {
    JsonDocument doc;
    ASSERT_TRUE(doc.Load(
        R"({a:'tab\there', b:"\x41\u4e2d", c:'\'q\'', d:"\ud83d\ude00", e:"\ud800x", f:'say "hi"', g:'a\
b'})"));
    EXPECT_EQ(doc.GetText("a"), "tab\there");
    EXPECT_EQ(doc.GetText("b"), "A\xE4\xB8\xAD");
    EXPECT_EQ(doc.GetText("c"), "'q'");
    EXPECT_EQ(doc.GetText("d"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(doc.GetText("e"), "\xEF\xBF\xBDx");
    EXPECT_EQ(doc.GetText("f"), "say \"hi\"");
    EXPECT_EQ(doc.GetText("g"), "ab");

    // Invalid UTF-8 inside strings loads with U+FFFD in its place.
    ASSERT_TRUE(doc.Load("{\"n\":\"bad\xFF\xC0 name\",k:'\xE4\xB8'}"));
    EXPECT_EQ(doc.GetText("n"), "bad\xEF\xBF\xBD\xEF\xBF\xBD name");
    EXPECT_EQ(doc.GetText("k", true), "\"\xEF\xBF\xBD\"");
    doc.SetText("raw", "\xFF");
    EXPECT_EQ(doc.GetText("raw"), "\xEF\xBF\xBD");
}

TEST(JsonDocument, DeepNestingIsRejectedNotRecursed) {
    JsonDocument doc;
    const std::string ok = std::string(500, '[') + std::string(500, ']');
    EXPECT_TRUE(doc.Load(ok));
    for (size_t depth : {600u, 100000u}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_FALSE(doc.Load(deep)) << depth;
        EXPECT_EQ(doc.GetType(), kJsonMissing);
    }
    EXPECT_FALSE(doc.Load(std::string(100000, '{')));
    EXPECT_FALSE(doc.Load(std::string(100000, '[') + "1"));
}

TEST(JsonDocument, SettersFollowAssignment) {
    JsonDocument doc;
    doc.SetText("name", "it's\nfine");
    EXPECT_EQ(doc.GetText("name"), "it's\nfine");
    doc.SetText("obj", "", true);
    EXPECT_EQ(doc.GetType("obj"), kJsonObject);
    doc.SetText("obj.list", "[1,'two',{x:3}]", true);
    EXPECT_EQ(doc.GetText("obj.list[1]"), "two");
    doc.SetText("obj.list[1]", "2", true);
    EXPECT_EQ(doc.GetText("obj.list[1]"), "2");
    doc.SetText("obj.list[4]", "x");
    EXPECT_EQ(doc.GetText("obj.list", true), R"([1,2,{"x":3},null,"x"])");
    doc.SetNumber("obj.n", 2.5);
    doc.SetNumber("obj.id", 1e18);
    doc.SetNumber("obj.r", 0.1234567);
    EXPECT_EQ(doc.GetText("obj.n", true), "2.5");
    EXPECT_EQ(doc.GetText("obj.id", true), "1000000000000000000");
    EXPECT_EQ(doc.GetText("obj.r"), "0.123457");
    doc.SetJson("obj.j", "{k:[true]}");
    EXPECT_EQ(doc.GetJson("obj.j"), R"({"k":[true]})");

    const std::string before = doc.ToText();
    doc.SetText("obj.bad", "{unclosed", true);
    doc.SetJson("obj.bad", "nope()");
    doc.SetJson("obj.bad", "");
    doc.SetNumber("obj.bad", std::numeric_limits<double>::quiet_NaN());
    doc.SetNumber("obj.bad", std::numeric_limits<double>::infinity());
    doc.SetText("missing.child", "x");
    doc.SetText("", "x");
    doc.SetText("obj.list[99999999]", "x");
    doc.SetText("obj.list..x", "x");
    doc.AppendItem("{oops", "obj.arr", true);
    doc.SetItem(0, "[", true);
    doc.SetRoot("}", true);
    EXPECT_EQ(doc.ToText(), before);

    doc.DeleteMember("obj.j");
    EXPECT_EQ(doc.GetType("obj.j"), kJsonMissing);
    doc.DeleteMember("obj.list[0]");
    EXPECT_EQ(doc.GetText("obj.list", true), R"([null,2,{"x":3},null,"x"])");
    doc.DeleteMember("nothing.here");
}

TEST(JsonDocument, ItemsAndRoots) {
    JsonDocument doc;
    doc.AppendItem("a", "list");
    doc.AppendItem("{v:1}", "list", true);
    EXPECT_EQ(doc.GetText("list", true), R"(["a",{"v":1}])");
    doc.SetText("scalar", "s");
    doc.AppendItem("x", "scalar");
    EXPECT_EQ(doc.GetText("scalar", true), R"(["x"])");

    doc.AppendItem("first");
    EXPECT_EQ(doc.ToText(), R"(["first"])");
    doc.AppendItem("second");
    doc.AppendItem("7", {}, true);
    doc.SetItem(0, "zero");
    doc.SetItem(3, "null", true);
    EXPECT_EQ(doc.ToText(), R"(["zero","second",7,null])");
    doc.RemoveItem(1);
    doc.RemoveItem(-1);
    doc.RemoveItem(10);
    EXPECT_EQ(doc.ToText(), R"(["zero",7])");

    doc.Reset(kJsonArray);
    EXPECT_EQ(doc.ToText(), "[]");
    doc.Reset(kJsonString);
    EXPECT_EQ(doc.ToText(), "[]");
    doc.Reset(kJsonMissing);
    EXPECT_EQ(doc.ToText(), "{}");
    doc.SetItem(2, "two");
    EXPECT_EQ(doc.ToText(), R"({"2":"two"})");

    doc.SetRoot("plain");
    EXPECT_EQ(doc.GetType(), kJsonString);
    doc.SetRoot("{a:[1]}", true);
    EXPECT_EQ(doc.GetText("a[0]"), "1");
    doc.Init();
    EXPECT_EQ(doc.ToText(), "{}");
    doc.Load("[1]");
    doc.Clear();
    EXPECT_EQ(doc.ToText(), "{}");
}

}  // namespace
}  // namespace corvane
