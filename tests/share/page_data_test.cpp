// Share pages in each form the service has used, and the pages of dead shares.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "share/page_data.h"

namespace corvane {
namespace {

// Today's data: the sharer in share_uk, the visitor in uk, a bare file list,
// no sign, an fs_id too large for a double.
const std::string kToday =
    R"({"errno":0,"uk":0,"share_uk":"1100123456789","shareid":28001234567,"bdstoken":"",)"
    R"("loginstate":0,"title":"a \"quoted\" {title}});",)"
    R"("file_list":[{"fs_id":9007199254740993,"isdir":0,"path":"\/share\/a);b.txt",)"
    R"("server_filename":"a);b.txt","size":12},)"
    R"({"fs_id":"722041391580455","isdir":"1","path":"/share/d","server_filename":"d","size":0}]})";

// Wraps a body in a minimal UTF-8 page.
std::string Html(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body +
           "</body></html>";
}

// Each case puts the same kToday object into a different script form. The reader must report which
// form it found and read identical members from each. kToday's title holds "});" and a path holds
// ");", so finding the object's end must step over strings.
TEST(SharePageReader, EveryFormOfTodaysData) {
    const struct {
        const char* name;
        std::string page;
        PageForm form;
    } cases[] = {
        {"locals-data script",
         Html(R"(<script id="locals-data" type="application/json">)" + kToday + "</script>"),
         PageForm::kLocalsDataScript},
        {"locals-data script, type first",
         Html(R"(<script type="application/json" id="locals-data">)" + kToday + "</script>"),
         PageForm::kLocalsDataScript},
        {"locals.mset", Html("<script>locals.mset(" + kToday + ");</script>"),
         PageForm::kLocalsMset},
        {"locals.mset after a literal yunData",
         Html("<script>window.yunData={bdstoken:'',uk:'0',loginstate:'0'};</script>"
              "<script>locals.mset(" +
              kToday + ");</script>"),
         PageForm::kLocalsMset},
        {"window.locals after an empty one",
         Html("<script>window.locals = {};</script><script>window.locals = " + kToday +
              ";</script>"),
         PageForm::kWindowLocals},
        {"try block", Html("<script>try { " + kToday + "; } catch(ex){ console.log(ex) }</script>"),
         PageForm::kTryBlock},
        {"setData with today's members", Html("<script>yunData.setData(" + kToday + ");</script>"),
         PageForm::kYunDataSetData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharePage page = ReadSharePage(c.page);
        // ASSERT, since the field checks below mean nothing without data.
        ASSERT_EQ(page.state, PageState::kData);
        const PageData& data = page.data;
        EXPECT_EQ(data.form, c.form);
        EXPECT_EQ(data.shareUk, "1100123456789");
        // The numeric uk 0 comes back as the text "0"; share_uk was already a string.
        EXPECT_EQ(data.visitorUk, "0");
        EXPECT_EQ(data.shareid, "28001234567");
        EXPECT_EQ(data.loginstate, "0");
        // kToday has no sign member, so the sign is empty.
        EXPECT_EQ(data.sign, "");
        ASSERT_TRUE(data.hasFileList);
        ASSERT_EQ(data.items.size(), 2u);
        // 9007199254740993 is 2^53+1, which a double cannot hold (it would become 2^53), so the
        // reader must keep the digits as an integer.
        EXPECT_EQ(data.items[0].fs_id, 9007199254740993u);
        // The JSON escape "\/" is decoded to "/".
        EXPECT_EQ(data.items[0].path, "/share/a);b.txt");
        EXPECT_FALSE(data.items[0].isdir);
        EXPECT_FALSE(data.items[0].unknown_kind);
        EXPECT_EQ(data.items[0].size, 12);
        // kToday has no app_id, so this value comes from the reader itself.
        EXPECT_EQ(data.items[0].app_id, "250528");
        // This item's fs_id and isdir are strings in the page but are read as a number and a
        // folder.
        EXPECT_EQ(data.items[1].fs_id, 722041391580455u);
        EXPECT_TRUE(data.items[1].isdir);
    }
}

// Older and looser pages. In the first case uk names the sharer, so the visitor is empty, and the
// list sits under file_list.list. The others use share_id for shareid, use a script literal with
// unquoted names, single quotes and trailing commas, carry a virtual title that must not become an
// id, or have a broken first block that the reader skips.
TEST(SharePageReader, OldPagesAndOddMembers) {
    const struct {
        const char* name;
        std::string page;
        std::string shareUk, visitorUk, shareid, sign;
        size_t items;
    } cases[] = {
        {"old setData: uk is the sharer, file_list.list, sign in the page",
         Html(R"(<script>yunData.setData({"uk":42,"shareid":7,"sign":"abc","timestamp":1700000000,)"
              R"("file_list":{"errno":0,"list":[{"fs_id":1,"isdir":0,"app_id":"250528",)"
              R"("parent_path":"%2Fshare"}]}});</script>)"),
         "42", "", "7", "abc", 1},
        {"share_id instead of shareid",
         Html(
             R"(<script>locals.mset({"share_uk":5,"uk":9,"share_id":"77","file_list":[]});</script>)"),
         "5", "9", "77", "", 0},
        {"script literal: unquoted names, single quotes, trailing comma",
         Html("<script>locals.mset({share_uk:'5',shareid:6,file_list:[{fs_id:3,isdir:0,}],});"
              "</script>"),
         "5", "", "6", "", 1},
        {"a multi-file share's virtual title is not an id",
         Html(R"(<script>locals.mset({"share_uk":"5","shareid":"77",)"
              R"("title":"/sharelink5-9007199254740993","file_list":[{"fs_id":3,"isdir":0}]});)"
              "</script>"),
         "5", "", "77", "", 1},
        {"a first block that does not load falls to the next form",
         Html("<script>locals.mset({broken: ]});</script><script>yunData.setData({\"uk\":1,"
              "\"shareid\":2,\"file_list\":{\"list\":[]}});</script>"),
         "1", "", "2", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharePage page = ReadSharePage(c.page);
        ASSERT_EQ(page.state, PageState::kData);
        EXPECT_EQ(page.data.shareUk, c.shareUk);
        EXPECT_EQ(page.data.visitorUk, c.visitorUk);
        EXPECT_EQ(page.data.shareid, c.shareid);
        EXPECT_EQ(page.data.sign, c.sign);
        EXPECT_EQ(page.data.items.size(), c.items);
    }
    // The first page is read again for members the table lacks: "%2Fshare" is percent-decoded to
    // "/share", and the numeric timestamp is kept as text.
    const SharePage old = ReadSharePage(cases[0].page);
    EXPECT_EQ(old.data.items[0].parent_path_decoded, "/share");
    EXPECT_EQ(old.data.timestamp, "1700000000");
}

// No object, an unclosed one or an empty window.locals give kNoData. Page markers give the dead
// states, and the text under share_nofound_des separates cancelled, deleted, expired and
// forbidden.
TEST(SharePageReader, DeadPagesAndPagesWithoutData) {
    const struct {
        const char* name;
        std::string page;
        PageState state;
        // An errno is read even from data without a file list. A value past int range is clamped
        // to INT_MAX, and the string "-9" gives -9.
        int errnoValue;
    } cases[] = {
        {"empty", "", PageState::kNoData, 0},
        {"no data", Html("<p>hello</p>"), PageState::kNoData, 0},
        {"an unclosed object", Html("<script>locals.mset({\"a\":\"}\"</script>"),
         PageState::kNoData, 0},
        {"only an empty window.locals", Html("<script>window.locals = {};</script>"),
         PageState::kNoData, 0},
        {"platform-non-found", Html("<div class=\"platform-non-found\"></div>"),
         PageState::kNotFound, 0},
        {"error-404", Html("<div class=\"error-404\"></div>"), PageState::kNotFound, 0},
        {"cancelled",
         Html("<div "
              "id=\"share_nofound_des\">啊哦，你来晚了，分享的文件已经被取消了，下次要早点哟。</"
              "div>"),
         PageState::kCancelled, 0},
        {"deleted",
         Html("<div "
              "id=\"share_nofound_des\">啊哦，你来晚了，分享的文件已经被删除了，下次要早点哟。</"
              "div>"),
         PageState::kDeleted, 0},
        {"expired", Html("<div id=\"share_nofound_des\">啊哦，来晚了，该分享文件已过期</div>"),
         PageState::kExpired, 0},
        {"forbidden",
         Html("<div "
              "id=\"share_nofound_des\">此链接分享内容可能因为涉及侵权、色情、反动、低俗等信息，"
              "无法访问！</div>"),
         PageState::kForbidden, 0},
        {"maintenance", Html("<title>百度网盘正在升级中</title>"), PageState::kMaintenance, 0},
        {"page data errno without file list",
         Html("<script>locals.mset({\"errno\":117,\"shareid\":0});</script>"), PageState::kData,
         117},
        {"an errno too large for an int",
         Html("<script>locals.mset({\"errno\":99999999999999999999});</script>"), PageState::kData,
         INT_MAX},
        {"an errno as a string", Html("<script>locals.mset({\"errno\":\"-9\"});</script>"),
         PageState::kData, -9},
        {"dead marker next to data without a file list",
         Html("<script>locals.mset({\"errno\":0,\"shareid\":0});</script>"
              "<div class=\"platform-non-found\"></div>"),
         PageState::kNotFound, 0},
        {"a file named like a marker",
         Html("<script>locals.mset({\"share_uk\":1,\"shareid\":2,\"file_list\":[{\"fs_id\":1,"
              "\"server_filename\":\"error-404 百度网盘正在升级中\"}]});</script>"),
         PageState::kData, 0},
    };
    // A dead marker beats data without a file list. The same marker text inside a file name of
    // data that has a list leaves the page as kData.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SharePage page = ReadSharePage(c.page);
        EXPECT_EQ(page.state, c.state);
        // errnoValue is checked in every case, and is 0 where the page gave none.
        EXPECT_EQ(page.data.errnoValue, c.errnoValue);
    }
}

// Other scripts' objects in every form the reader looks at; none holds the
// share's members.
const std::string kDecoys =
    R"(<script id="locals-data" type="application/json">{"csrf":"x1"}</script>)"
    R"(<script>locals.mset({"theme":"dark","widgets":["header"]});</script>)"
    R"(<script>window.locals = {"page":"share","uk":0,"title":"/sharelink1-2"};</script>)"
    R"(<script>try { {"loginstate":0,"username":""}; } catch(ex){}</script>)"
    R"(<script>window.yunData={bdstoken:'',uk:'0',loginstate:'0'};</script>)"
    R"(<script>yunData.setData({"errno":0,"product":"share"});</script>)";

// Every form's real data is placed before, after and between the decoys. Each decoy is an object
// in a form the reader examines but holds none of the share's members, so the reader must skip all
// of them and keep the real object and its form.
TEST(SharePageReader, ObjectsWithoutTheSharesMembersAreNotItsData) {
    const struct {
        const char* name;
        std::string data;
        PageForm form;
    } forms[] = {
        {"locals-data",
         R"(<script id="locals-data" type="application/json">)" + kToday + "</script>",
         PageForm::kLocalsDataScript},
        {"locals.mset", "<script>locals.mset(" + kToday + ");</script>", PageForm::kLocalsMset},
        {"window.locals", "<script>window.locals = " + kToday + ";</script>",
         PageForm::kWindowLocals},
        {"try block", "<script>try { " + kToday + "; } catch(ex){}</script>", PageForm::kTryBlock},
        {"setData", "<script>yunData.setData(" + kToday + ");</script>", PageForm::kYunDataSetData},
    };
    for (const auto& f : forms) {
        for (const std::string& page :
             {Html(kDecoys + f.data), Html(f.data + kDecoys), Html(kDecoys + f.data + kDecoys)}) {
            SCOPED_TRACE(std::string(f.name) + ": " + page);
            const SharePage read = ReadSharePage(page);
            ASSERT_EQ(read.state, PageState::kData);
            EXPECT_EQ(read.data.form, f.form);
            EXPECT_EQ(read.data.shareid, "28001234567");
            EXPECT_EQ(read.data.shareUk, "1100123456789");
            EXPECT_TRUE(read.data.hasFileList);
            EXPECT_EQ(read.data.items.size(), 2u);
        }
    }

    // Without the share's data anywhere the page holds no data, not an empty share.
    EXPECT_EQ(ReadSharePage(Html(kDecoys)).state, PageState::kNoData);
    // Data without a file list is read (its errno decides), but a later object
    // with one wins; a file list that is no list does not count.
    const std::string membersOnly = R"(locals.mset({"shareid":5,"share_uk":"6","uk":0});)";
    // An object with shareid and share_uk but no file_list still counts as data, so its errno can
    // decide the outcome.
    const SharePage partial = ReadSharePage(Html("<script>" + membersOnly + "</script>"));
    ASSERT_EQ(partial.state, PageState::kData);
    EXPECT_EQ(partial.data.shareid, "5");
    EXPECT_FALSE(partial.data.hasFileList);
    // The second mset's file_list is a string and does not count; the later setData with a real
    // list replaces the partial object, so its form wins.
    const SharePage later = ReadSharePage(
        Html("<script>" + membersOnly + R"(locals.mset({"shareid":5,"file_list":"none"});)" +
             "</script><script>yunData.setData(" + kToday + ");</script>"));
    EXPECT_EQ(later.data.form, PageForm::kYunDataSetData);
    EXPECT_EQ(later.data.items.size(), 2u);
}

// CutObject(text, start) returns the object opening at start. It skips braces inside double- or
// single-quoted strings and escaped quotes, and it returns "" when start is not a brace or the
// object never closes.
TEST(SharePageReader, CutStepsOverStrings) {
    const std::string page = R"(x{"a":"}'{","b":'"}',"c":{"d":"\"}"}} tail)";
    // substr(1, size-6) drops the leading "x" (1 byte) and the trailing " tail" (5 bytes).
    EXPECT_EQ(CutObject(page, 1), page.substr(1, page.size() - 6));
    EXPECT_EQ(CutObject(page, 0), "");
    EXPECT_EQ(CutObject("{\"a\":1", 0), "");
}

// The item's texts as the service may write them: anything but plain digits
// is "none", never a wrapped or truncated number.
TEST(ShareEntryReader, IdSizeAndKindFromTheirTexts) {
    // ReadShareFsId gives an unsigned 64-bit id with 0 for none, and ReadShareSize a signed size
    // with -1 for none. UINT64_MAX fits the id but not the size; one more fits neither. A sign, a
    // decimal point, trailing letters, a leading space or empty text are all none.
    const struct {
        const char* text;
        std::uint64_t id;
        std::int64_t size;
    } numbers[] = {
        {"9007199254740993", 9007199254740993u, 9007199254740993},
        {"18446744073709551615", UINT64_MAX, -1},
        {"18446744073709551616", 0, -1},
        {"0", 0, 0},
        {"-42", 0, -1},
        {"12.5", 0, -1},
        {"12abc", 0, -1},
        {" 7", 0, -1},
        {"", 0, -1},
    };
    for (const auto& c : numbers) {
        EXPECT_EQ(ReadShareFsId(c.text), c.id) << c.text;
        EXPECT_EQ(ReadShareSize(c.text), c.size) << c.text;
    }
    // Only "0" and "1" are known kinds. Anything else, including "true", sets unknown_kind and
    // leaves isdir false.
    const struct {
        const char* isdir;
        bool folder, unknown;
    } kinds[] = {{"0", false, false},
                 {"1", true, false},
                 {"2", false, true},
                 {"", false, true},
                 {"true", false, true}};
    for (const auto& c : kinds) {
        ShareEntry entry;
        ReadShareKind(c.isdir, entry);
        EXPECT_EQ(entry.isdir, c.folder) << c.isdir;
        EXPECT_EQ(entry.unknown_kind, c.unknown) << c.isdir;
    }
    // A default entry's id prints as empty text, not as a number.
    ShareEntry entry;
    EXPECT_EQ(FsIdText(entry), "");
    entry.fs_id = 722041391580455u;
    EXPECT_EQ(FsIdText(entry), "722041391580455");
}

}  // namespace
}  // namespace corvane
