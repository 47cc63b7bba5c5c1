/*
 * Tests NativeRecord, a byte block laid out field by field. Create allocates the block with an
 * alignment, a fill byte, a starting capacity and a growth step. AddField then appends named
 * fields at aligned offsets and grows the block when needed, and fields are looked up by the
 * CRC-32 of their name. The tests check offsets, padding that holds the fill byte, zeroed field
 * bytes, truncation of initial and written values, growth in whole steps, and that a copy owns its
 * own block.
 */
#include "download/native_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvane {
namespace {

// Each int becomes one byte; every call here passes values in 0..255.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
    std::vector<std::byte> bytes;
    for (int v : values) bytes.push_back(std::byte(v));
    return bytes;
}

// Reads straight from Pointer() with no bounds check, so offset + count must stay within the
// block.
std::vector<std::byte> BlockBytes(const NativeRecord& record, int32_t offset, int32_t count) {
    const auto* at = static_cast<const std::byte*>(record.Pointer()) + offset;
    return std::vector<std::byte>(at, at + count);
}

// sizes and offsets are parallel lists; size is the record's expected total, padding to the
// alignment after the last field included.
struct LayoutCase {
    const char* label;
    int32_t alignment;
    std::byte fill;
    std::vector<int32_t> sizes;
    std::vector<int32_t> offsets;
    int32_t size;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.label;
}

class NativeRecordLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(NativeRecordLayout, OffsetsPaddingAndSize) {
    const LayoutCase& c = GetParam();
    NativeRecord record;
    ASSERT_NE(record.Create(c.alignment, c.fill), nullptr);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::string name = "f";  // not "f" + ...: GCC 12's false -Wrestrict at -O3
        name += std::to_string(i);
        ASSERT_TRUE(record.AddField(name, c.sizes[i]));
    }
    ASSERT_EQ(record.Fields().size(), c.offsets.size());
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
        EXPECT_EQ(record.Fields()[i].offset, c.offsets[i]) << "field " << i;
        // Between the field's end and the next field: fill bytes only.
        const int32_t end = c.offsets[i] + c.sizes[i];
        // For the last field, padding runs to Size(). In align4_fill, field 1 of size 3 sits at 4
        // and ends at 7, so one fill byte pads it to 8.
        const int32_t next = i + 1 < c.offsets.size() ? c.offsets[i + 1] : c.size;
        EXPECT_EQ(BlockBytes(record, end, next - end),
                  std::vector<std::byte>(static_cast<std::size_t>(next - end), c.fill));
        EXPECT_EQ(BlockBytes(record, c.offsets[i], c.sizes[i]),
                  std::vector<std::byte>(static_cast<std::size_t>(c.sizes[i]), std::byte{0}));
    }
    EXPECT_EQ(record.Size(), c.size);
}

// align4: fields of 2, 4, 1 and 8 bytes land at 0, 4, 8 and 12, and end at 20. align8_empty_field
// shows that a zero-size field takes no space, so the next field shares offset 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeRecordLayout,
    testing::Values(LayoutCase{"packed", 1, std::byte{0xCC}, {4, 4, 520}, {0, 4, 8}, 528},
                    LayoutCase{"align4", 4, std::byte{0xCC}, {2, 4, 1, 8}, {0, 4, 8, 12}, 20},
                    LayoutCase{"align4_fill", 4, std::byte{0xAB}, {2, 3}, {0, 4}, 8},
                    LayoutCase{"align8_empty_field", 8, std::byte{0xCC}, {0, 5}, {0, 0}, 8}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(NativeRecord, InitialAndWrittenBytesStayInsideTheField) {
    NativeRecord record;
    ASSERT_NE(record.Create(), nullptr);
    // Initial bytes longer than the field are cut, so "long" keeps {1, 2}. Shorter ones fill only
    // the leading bytes, leaving the rest zero.
    ASSERT_TRUE(record.AddField("long", 2, Bytes({1, 2, 3, 4})));
    ASSERT_TRUE(record.AddField("short", 4, Bytes({9})));
    ASSERT_TRUE(record.AddField("next", 2, Bytes({7, 7})));
    EXPECT_EQ(record.GetField("long"), Bytes({1, 2}));
    EXPECT_EQ(record.GetField("short"), Bytes({9, 0, 0, 0}));

    // A short write changes only the leading bytes; a long one is cut.
    ASSERT_TRUE(record.SetField("short", Bytes({5, 6, 7, 8})));
    ASSERT_TRUE(record.SetField("short", Bytes({1})));
    EXPECT_EQ(record.GetField("short"), Bytes({1, 6, 7, 8}));
    ASSERT_TRUE(record.SetField("long", Bytes({3, 3, 3, 3, 3})));
    // The five-byte write into the two-byte "long" is cut at the field's end, so "next" keeps its
    // bytes.
    EXPECT_EQ(record.GetField("next"), Bytes({7, 7}));

    // Copies out take what both the field and the buffer hold.
    std::vector<std::byte> two(2, std::byte{0xEE}), six(6, std::byte{0xEE});
    // CopyField returns the field's size, 4, whatever the buffer's length. It copies only as many
    // bytes as the buffer holds, leaves the rest of the buffer untouched, and returns -1 for an
    // unknown name.
    EXPECT_EQ(record.CopyField("short", two), 4);
    EXPECT_EQ(two, Bytes({1, 6}));
    EXPECT_EQ(record.CopyField("short", six), 4);
    EXPECT_EQ(six, Bytes({1, 6, 7, 8, 0xEE, 0xEE}));
    EXPECT_EQ(record.CopyField("missing", six), -1);
}

TEST(NativeRecord, UnknownNamesAndUnusableState) {
    NativeRecord record;
    EXPECT_FALSE(record.AddField("before_create", 4));
    EXPECT_EQ(record.Pointer(), nullptr);
    // Going by the argument order Create(alignment, fill, capacity, step), a zero alignment, a
    // zero step and a zero starting capacity are each refused.
    EXPECT_EQ(record.Create(0), nullptr);
    EXPECT_EQ(record.Create(1, std::byte{0xCC}, 1024, 0), nullptr);
    EXPECT_EQ(record.Create(1, std::byte{0xCC}, 0), nullptr);

    ASSERT_NE(record.Create(), nullptr);
    ASSERT_TRUE(record.AddField("a", 4));
    ASSERT_TRUE(record.AddField("b", 4));
    // FindField returns a 1-based position, leaving 0 to mean not found.
    EXPECT_EQ(record.FindField("a"), 1);
    EXPECT_EQ(record.FindField("b"), 2);
    EXPECT_EQ(record.FindField("c"), 0);
    EXPECT_TRUE(record.GetField("c").empty());
    EXPECT_FALSE(record.SetField("c", Bytes({1})));
    EXPECT_FALSE(record.AddField("negative", -1));

    // Create again starts over; Free empties.
    ASSERT_NE(record.Create(), nullptr);
    EXPECT_EQ(record.FindField("a"), 0);
    EXPECT_EQ(record.Size(), 0);
    record.Free();
    EXPECT_EQ(record.Pointer(), nullptr);
    EXPECT_FALSE(record.AddField("a", 4));
}

TEST(NativeRecord, NamesWithEqualCrcAreOneField) {
    // A known CRC-32 collision.
    ASSERT_EQ(NativeRecord::NameCrc("plumless"), NativeRecord::NameCrc("buckeroo"));
    EXPECT_EQ(NativeRecord::NameCrc("123456789"), 0xCBF43926u);  // the CRC-32 check value

    NativeRecord record;
    ASSERT_NE(record.Create(), nullptr);
    ASSERT_TRUE(record.AddField("plumless", 4, Bytes({1, 2, 3, 4})));
    // Fields are keyed by the CRC alone. A second name with an equal CRC counts as a duplicate and
    // is refused, and a lookup by either name reaches the first field.
    EXPECT_FALSE(record.AddField("plumless", 8));
    EXPECT_FALSE(record.AddField("buckeroo", 8));
    EXPECT_EQ(record.Size(), 4);
    EXPECT_EQ(record.Fields().size(), 1u);
    EXPECT_EQ(record.FindField("buckeroo"), 1);
    EXPECT_EQ(record.GetField("buckeroo"), Bytes({1, 2, 3, 4}));
}

TEST(NativeRecord, GrowsByWholeStepsKeepingContents) {
    NativeRecord record;
    ASSERT_NE(record.Create(4, std::byte{0xEE}, 16, 8), nullptr);
    ASSERT_TRUE(record.AddField("head", 6, Bytes({1, 2, 3, 4, 5, 6})));  // 6 + 2 padding
    // Needs 8 + 30 + 2 = 40 bytes: three steps of 8 over 16.
    ASSERT_TRUE(record.AddField("body", 30, Bytes({9})));
    // Growth happens in whole steps only. Here the 24 bytes needed past the starting 16 are
    // exactly three steps of 8, so capacity equals size.
    EXPECT_EQ(record.Capacity(), 40);
    EXPECT_EQ(record.Size(), 40);
    EXPECT_EQ(record.GetField("head"), Bytes({1, 2, 3, 4, 5, 6}));
    // After growth, the old contents and their padding are still in place.
    EXPECT_EQ(BlockBytes(record, 6, 2), Bytes({0xEE, 0xEE}));
    std::vector<std::byte> body(30, std::byte{0});
    body[0] = std::byte{9};
    EXPECT_EQ(record.GetField("body"), body);
    EXPECT_EQ(BlockBytes(record, 38, 2), Bytes({0xEE, 0xEE}));

    // The padding after a field must fit as well.
    NativeRecord padded;
    // "a" takes 0..8, and "b" takes 8..10 plus 2 bytes of padding, so 12 bytes are needed. That is
    // 2 over the starting 10, so one step of 8 is added, giving 18.
    ASSERT_NE(padded.Create(4, std::byte{0xEE}, 10, 8), nullptr);
    ASSERT_TRUE(padded.AddField("a", 8));
    ASSERT_TRUE(padded.AddField("b", 2, Bytes({1, 2})));
    EXPECT_EQ(padded.Capacity(), 18);
    EXPECT_EQ(BlockBytes(padded, 8, 4), Bytes({1, 2, 0xEE, 0xEE}));

    // A field that fits exactly does not grow the block.
    NativeRecord exact;
    ASSERT_NE(exact.Create(1, std::byte{0xCC}, 16, 8), nullptr);
    // With alignment 1 no padding follows, so 16 bytes fill the starting capacity exactly.
    ASSERT_TRUE(exact.AddField("all", 16));
    EXPECT_EQ(exact.Capacity(), 16);
}

TEST(NativeRecord, CopiesOwnTheirBlock) {
    auto original = std::make_unique<NativeRecord>();
    ASSERT_NE(original->Create(), nullptr);
    ASSERT_TRUE(original->AddField("a", 2, Bytes({1, 1})));
    // The copy gets its own block, so writes to it leave the original alone, and it stays readable
    // after the original is destroyed. A move then carries those contents on.
    NativeRecord copy = *original;
    ASSERT_NE(copy.Pointer(), original->Pointer());
    ASSERT_TRUE(copy.SetField("a", Bytes({2, 2})));
    EXPECT_EQ(original->GetField("a"), Bytes({1, 1}));
    original.reset();
    EXPECT_EQ(copy.GetField("a"), Bytes({2, 2}));

    NativeRecord moved = std::move(copy);
    EXPECT_EQ(moved.GetField("a"), Bytes({2, 2}));
}

}  // namespace
}  // namespace corvane
