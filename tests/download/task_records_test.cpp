/*
 * Checks that TaskParamRecord and TaskInfoRecord place every field of the engine's XL_TaskParam
 * and XL_TaskInfo at the offset and size the header gives, and that their accessors read and write
 * those same bytes. The layout test compares each record's field list against offsetof and sizeof
 * taken from the header structs. The other tests call Init, then copy the bytes out with View, or
 * overwrite them with memcpy, and compare both sides. A parameterized suite sends UTF-8 names
 * through Init and through the szFilename setter, and checks the UTF-16 units that end up in the
 * 260-unit field.
 */
#include "download/task_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/include/xldl.h"

namespace corvane {
namespace {

// One expected field placement, taken from the header struct. It has the same three parts that
// ExpectLayout reads from each entry of the record's field list.
struct FieldPlace {
    const char* name;
    std::size_t offset;
    std::size_t size;
};

// Turns the field name into a string and takes offsetof and sizeof from the header struct. Each
// expected entry therefore follows the header whenever the struct changes.
#define PLACE(Struct, field)                                   \
    FieldPlace {                                               \
#field, offsetof(Struct, field), sizeof(Struct::field) \
    }

// Compares the field lists in order: the counts first, then name, offset and size at each index. A
// missing, extra or reordered field fails, and the message names the field. total is the struct's
// sizeof, so padding after the last field is checked too.
void ExpectLayout(const NativeRecord& record, const std::vector<FieldPlace>& places,
                  std::size_t total) {
    ASSERT_EQ(record.Fields().size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& field = record.Fields()[i];
        EXPECT_EQ(field.name, places[i].name);
        EXPECT_EQ(static_cast<std::size_t>(field.offset), places[i].offset) << places[i].name;
        EXPECT_EQ(static_cast<std::size_t>(field.size), places[i].size) << places[i].name;
    }
    EXPECT_EQ(static_cast<std::size_t>(record.Size()), total);
}

// Copies the record bytes into a struct value instead of casting the pointer, so a packed or
// unaligned buffer can still be read. The buffer must hold at least sizeof(Struct) bytes.
template <typename Struct>
Struct View(const void* record) {
    Struct value;
    std::memcpy(&value, record, sizeof value);
    return value;
}

TEST(TaskRecords, LayoutsMatchTheEngineHeader) {
    TaskParamRecord param;
    // The field list and size are only checked after a successful Init.
    ASSERT_NE(param.Init("u", "f", "s"), nullptr);
    ExpectLayout(param.Native(),
                 {PLACE(XL_TaskParam, nReserved), PLACE(XL_TaskParam, szTaskUrl),
                  PLACE(XL_TaskParam, szRefUrl), PLACE(XL_TaskParam, szCookies),
                  PLACE(XL_TaskParam, szFilename), PLACE(XL_TaskParam, szReserved0),
                  PLACE(XL_TaskParam, szSavePath), PLACE(XL_TaskParam, hReserved),
                  PLACE(XL_TaskParam, bReserved), PLACE(XL_TaskParam, szReserved1),
                  PLACE(XL_TaskParam, szReserved2), PLACE(XL_TaskParam, IsOnlyOriginal),
                  PLACE(XL_TaskParam, nReserved1), PLACE(XL_TaskParam, DisableAutoRename),
                  PLACE(XL_TaskParam, IsResume), PLACE(XL_TaskParam, reserved)},
                 sizeof(XL_TaskParam));
    // Pins the size as a literal number. A header edit that changes the struct fails here even
    // when the record still matches it.
    EXPECT_EQ(sizeof(XL_TaskParam), 26564u);

    TaskInfoRecord info;
    ASSERT_NE(info.Init(), nullptr);
    ExpectLayout(info.Native(),
                 {PLACE(XL_TaskInfo, stat),
                  PLACE(XL_TaskInfo, fail_code),
                  PLACE(XL_TaskInfo, szFilename),
                  PLACE(XL_TaskInfo, szReserved0),
                  PLACE(XL_TaskInfo, nTotalSize),
                  PLACE(XL_TaskInfo, nTotalDownload),
                  PLACE(XL_TaskInfo, fPercent),
                  PLACE(XL_TaskInfo, nReserved0),
                  PLACE(XL_TaskInfo, nSrcTotal),
                  PLACE(XL_TaskInfo, nSrcUsing),
                  PLACE(XL_TaskInfo, nReserved1),
                  PLACE(XL_TaskInfo, nReserved2),
                  PLACE(XL_TaskInfo, nReserved3),
                  PLACE(XL_TaskInfo, nReserved4),
                  PLACE(XL_TaskInfo, nReserved5),
                  PLACE(XL_TaskInfo, nDonationP2P),
                  PLACE(XL_TaskInfo, nReserved6),
                  PLACE(XL_TaskInfo, nDonationOrgin),
                  PLACE(XL_TaskInfo, nDonationP2S),
                  PLACE(XL_TaskInfo, nReserved7),
                  PLACE(XL_TaskInfo, nReserved8),
                  PLACE(XL_TaskInfo, nSpeed),
                  PLACE(XL_TaskInfo, nSpeedP2S),
                  PLACE(XL_TaskInfo, nSpeedP2P),
                  PLACE(XL_TaskInfo, bIsOriginUsable),
                  PLACE(XL_TaskInfo, fHashPercent),
                  PLACE(XL_TaskInfo, IsCreatingFile),
                  PLACE(XL_TaskInfo, reserved)},
                 sizeof(XL_TaskInfo));
    EXPECT_EQ(sizeof(XL_TaskInfo), 1429u);
    // The record is built at its final size and never grows.
    EXPECT_EQ(info.Native().Capacity(), 1429);
    // The param record is also allocated at exactly sizeof(XL_TaskParam), so Capacity equals Size.
    EXPECT_EQ(param.Native().Capacity(), 26564);
}

// The three-argument Init gives the defaults: resume on, only-original and auto-rename off,
// nReserved1 set to 5, and an empty referer and cookies. The long form takes referer, cookies, and
// then the flags in the order only-original, disable-auto-rename, resume.
TEST(TaskRecords, ParamInitDefaultsAndArguments) {
    TaskParamRecord param;
    ASSERT_NE(param.Init("http://127.0.0.1/a.bin", "a.bin", "/tmp/dl"), nullptr);
    const auto p = View<XL_TaskParam>(param.Pointer());
    EXPECT_EQ(p.IsResume, 1);
    EXPECT_EQ(p.IsOnlyOriginal, 0);
    EXPECT_EQ(p.DisableAutoRename, 0);
    EXPECT_EQ(p.nReserved1, 5u);
    EXPECT_EQ(p.bReserved, 0);
    EXPECT_EQ(p.szRefUrl[0], u'\0');
    EXPECT_EQ(p.szCookies[0], u'\0');
    EXPECT_EQ(std::u16string(p.szTaskUrl), u"http://127.0.0.1/a.bin");
    EXPECT_EQ(std::u16string(p.szFilename), u"a.bin");
    EXPECT_EQ(std::u16string(p.szSavePath), u"/tmp/dl");
    // Every reserved byte must be zero, so Init cannot leave stale buffer contents in the fields
    // the engine ignores.
    for (unsigned char b : p.reserved) ASSERT_EQ(b, 0);
    for (unsigned char b : p.szReserved0) ASSERT_EQ(b, 0);
    EXPECT_TRUE(param.IsResume());
    // An empty UTF-16 field reads back as an empty UTF-8 string.
    EXPECT_EQ(param.szRefUrl(), "");

    // Trace: true, true, false set IsOnlyOriginal to 1, DisableAutoRename to 1 and IsResume to 0.
    // A second Init on the same record replaces everything the first one wrote.
    ASSERT_NE(param.Init("u", "f", "s", "http://ref/", "a=1; b=2", true, true, false), nullptr);
    const auto q = View<XL_TaskParam>(param.Pointer());
    EXPECT_EQ(q.IsOnlyOriginal, 1);
    EXPECT_EQ(q.DisableAutoRename, 1);
    EXPECT_EQ(q.IsResume, 0);
    EXPECT_EQ(std::u16string(q.szRefUrl), u"http://ref/");
    EXPECT_EQ(param.szCookies(), "a=1; b=2");

    // A flag set after Init writes its first byte; any 32-bit non-zero reads true.
    EXPECT_TRUE(param.IsResume(true));
    EXPECT_EQ(View<XL_TaskParam>(param.Pointer()).IsResume, 1);
    auto r = View<XL_TaskParam>(param.Pointer());
    // 0x100 leaves the first byte zero but the 32-bit value non-zero, so a getter that looked only
    // at the first byte would read false here.
    r.IsOnlyOriginal = 0x100;
    std::memcpy(param.Pointer(), &r, sizeof r);
    EXPECT_TRUE(param.IsOnlyOriginal());
}

TEST(TaskRecords, InfoInitReadsPausedAndZero) {
    TaskInfoRecord info;
    // Before Init there is no buffer: getters give 0 and setters return false.
    EXPECT_EQ(info.stat(), 0);  // no record yet
    EXPECT_FALSE(info.stat(3));
    ASSERT_NE(info.Init(), nullptr);
    // Init sets stat to 2, the value the suite name calls paused. Every other field is zero.
    EXPECT_EQ(info.stat(), 2);
    EXPECT_EQ(info.fail_code(), 0);
    EXPECT_EQ(info.szFilename(), "");
    EXPECT_EQ(info.nTotalSize(), 0);
    EXPECT_EQ(info.nTotalDownload(), 0);
    EXPECT_EQ(info.fPercent(), 0.0f);
    // OR-ing the values gives zero only if each one is zero.
    EXPECT_EQ(info.nSrcTotal() | info.nSrcUsing() | info.nSpeed() | info.nSpeedP2S() |
                  info.nSpeedP2P() | info.IsCreatingFile(),
              0);
    EXPECT_EQ(info.nDonationP2P() | info.nDonationOrgin() | info.nDonationP2S(), 0);
    EXPECT_FALSE(info.bIsOriginUsable());

    // Init again starts over after writes.
    info.stat(4);
    info.nSpeed(99);
    ASSERT_NE(info.Init(), nullptr);
    EXPECT_EQ(info.stat(), 2);
    EXPECT_EQ(info.nSpeed(), 0);
}

TEST(TaskRecords, InfoAccessorsReadWhatTheEngineFilled) {
    TaskInfoRecord info;
    ASSERT_NE(info.Init(), nullptr);
    // Fills a header struct the way the engine would and copies it over the record. This relies on
    // the record being exactly sizeof(XL_TaskInfo), which the layout test checks.
    XL_TaskInfo filled{};
    filled.stat = 3;
    filled.fail_code = -17;
    std::memcpy(filled.szFilename, u"视频.mp4", sizeof(u"视频.mp4"));
    filled.nTotalSize = 1610612736;  // 1.5 GiB, past 32 bits
    // 5000000000 also needs more than 32 bits, so the getter must read the whole 64-bit field.
    filled.nTotalDownload = 5000000000;
    filled.fPercent = 0.25f;
    filled.nSrcTotal = 3;
    filled.nSrcUsing = 2;
    filled.nDonationP2P = 11;
    filled.nDonationOrgin = 12;
    filled.nDonationP2S = 13;
    filled.nSpeed = 1048576;
    filled.nSpeedP2S = 21;
    filled.nSpeedP2P = 22;
    // Any non-zero byte, 0x80 included, must read as true.
    filled.bIsOriginUsable = 0x80;
    filled.IsCreatingFile = 1;
    std::memcpy(info.Pointer(), &filled, sizeof filled);

    EXPECT_EQ(info.stat(), 3);
    EXPECT_EQ(info.fail_code(), -17);
    // The getter converts the UTF-16 name back to UTF-8, non-ASCII characters included.
    EXPECT_EQ(info.szFilename(), "视频.mp4");
    EXPECT_EQ(info.nTotalSize(), 1610612736);
    EXPECT_EQ(info.nTotalDownload(), 5000000000);
    EXPECT_EQ(info.fPercent(), 0.25f);
    EXPECT_EQ(info.nSrcTotal(), 3);
    EXPECT_EQ(info.nSrcUsing(), 2);
    EXPECT_EQ(info.nDonationP2P(), 11);
    EXPECT_EQ(info.nDonationOrgin(), 12);
    EXPECT_EQ(info.nDonationP2S(), 13);
    EXPECT_EQ(info.nSpeed(), 1048576);
    EXPECT_EQ(info.nSpeedP2S(), 21);
    EXPECT_EQ(info.nSpeedP2P(), 22);
    EXPECT_TRUE(info.bIsOriginUsable());
    EXPECT_EQ(info.IsCreatingFile(), 1);

    // And the other way: writes land where the engine's structure has them.
    EXPECT_TRUE(info.nTotalDownload(-2));
    EXPECT_TRUE(info.fPercent(0.5f));
    EXPECT_TRUE(info.bIsOriginUsable(false));
    EXPECT_TRUE(info.IsCreatingFile(7));
    const auto back = View<XL_TaskInfo>(info.Pointer());
    EXPECT_EQ(back.nTotalDownload, -2);
    EXPECT_EQ(back.fPercent, 0.5f);
    EXPECT_EQ(back.bIsOriginUsable, 0);
    EXPECT_EQ(int32_t{back.IsCreatingFile}, 7);  // packed: copy before binding
    // nSpeedP2P was not written again and keeps 22, so each setter touches only its own bytes.
    EXPECT_EQ(back.nSpeedP2P, 22);
}

// One conversion case: the UTF-8 that is written, the UTF-8 the getter returns, and the UTF-16
// units the field stores.
struct TextCase {
    const char* label;
    std::string written;
    std::string read;      // what the accessor gives back
    std::u16string units;  // what the field holds up to its first NUL
    bool terminated;       // whether a NUL follows inside the field
};
// gtest prints this label for a failing case instead of dumping the strings.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}
std::u16string Repeat16(char16_t c, std::size_t n) {
    return std::u16string(n, c);
}

// szFilename holds 260 UTF-16 units.
class TaskRecordTexts : public testing::TestWithParam<TextCase> {};

TEST_P(TaskRecordTexts, ConvertAndCutToTheField) {
    const TextCase& c = GetParam();
    // Each case runs twice: once through Init, and once through the setter after Init has stored
    // "old name". Both paths must cut the same way, and the setter must end a shorter name with a
    // NUL so no old units show through.
    for (bool viaInit : {true, false}) {
        TaskParamRecord param;
        ASSERT_NE(param.Init("u", viaInit ? c.written : "old name", "s"), nullptr);
        if (!viaInit) {
            ASSERT_TRUE(param.szFilename(c.written));
        }
        EXPECT_EQ(param.szFilename(), c.read) << (viaInit ? "Init" : "accessor");
        const auto p = View<XL_TaskParam>(param.Pointer());
        const char16_t* units = p.szFilename;
        // Scans up to the first NUL but stops at 260, because a full field has no terminator.
        const std::u16string held(units, std::find(units, units + 260, u'\0'));
        EXPECT_EQ(held, c.units);
        EXPECT_EQ(held.size() < 260, c.terminated);
        // szReserved0 follows szFilename and Init zeroes it. A non-zero first byte means the
        // conversion wrote more than 260 units.
        EXPECT_EQ(View<XL_TaskParam>(param.Pointer()).szReserved0[0], 0) << "wrote past the field";
    }
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair

// Traces: 259 'x' plus a NUL fits. Exactly 260 fills the field with no NUL and still reads back
// whole. pair_fills_field is 258 + 2 = 260 units. pair_split_at_cut would need 261 units, so the
// whole pair is dropped and 259 units plus a NUL remain, with no lone surrogate. In cjk_cut each
// character is one unit, so 300 are cut to 260.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRecordTexts,
    testing::Values(
        TextCase{"chinese", "下载目录/文件名.zip", "下载目录/文件名.zip", u"下载目录/文件名.zip",
                 true},
        TextCase{"pair_inside", "a" + kEmoji, "a" + kEmoji, u"a\U0001F600", true},
        TextCase{"fits_with_nul", Repeat('x', 259), Repeat('x', 259), Repeat16(u'x', 259), true},
        TextCase{"cut_no_nul", Repeat('x', 260), Repeat('x', 260), Repeat16(u'x', 260), false},
        TextCase{"cut_long", Repeat('y', 400), Repeat('y', 260), Repeat16(u'y', 260), false},
        TextCase{"pair_fills_field", Repeat('x', 258) + kEmoji, Repeat('x', 258) + kEmoji,
                 Repeat16(u'x', 258) + u"\U0001F600", false},
        TextCase{"pair_split_at_cut", Repeat('x', 259) + kEmoji, Repeat('x', 259),
                 Repeat16(u'x', 259), true},
        TextCase{"cjk_cut",
                 [] {
                     std::string s;
                     for (int i = 0; i < 300; ++i) s += "中";
                     return s;
                 }(),
                 [] {
                     std::string s;
                     for (int i = 0; i < 260; ++i) s += "中";
                     return s;
                 }(),
                 Repeat16(u'中', 260), false}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace corvane
