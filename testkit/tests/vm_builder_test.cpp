/*
 * Checks that VmLayout::build writes its blocks from offset 208 on and the block table behind
 * them, and that the layout's own offset methods agree with the bytes. One test spells out a whole
 * file, the next looks up fields through the named offsets, and the last covers a layout with no
 * blocks. The table has a 32-byte header and 12 bytes an entry, with entry 0 describing the table
 * itself.
 */
#include "testkit/vm_builder.h"

#include <gtest/gtest.h>

using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;
using testkit::VmLayout;

namespace {

// A file of two blocks, checked field by field against the layout written out by hand.
TEST(VmBuilderTest, LaysOutHeaderBlocksAndTable) {
    // Each byte differs from the others, so a shifted or misplaced copy would show.
    Bytes data(100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    const Bytes map(12, 0x3C);
    // A block's handle is the offset of its entry in the table: entry 0 is at 32, data at 44, map
    // at 56. The blocks take 208 to 319, so the table starts at 320 and is 32 + 3 * 12 = 68 bytes
    // long. The file ends at 388, which is 180 from 208.
    const VmLayout layout{.blocks = {data, map}, .map = 56, .token = "BKGD", .longName = "NEW"};
    Bytes want = ByteBuilder(192)
                     .putBytes(0, {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00})
                     .putText(20, "BKGD")
                     .putText(32, "NEW")
                     // VM header: 8 bytes, magic, table size, table position
                     .zeros(8)
                     .u16(0xADEB)
                     .u16(68)
                     .u32(320)
                     .bytes(data)
                     .bytes(map)
                     // table header: mark, size, 0 reserved, 0 free, 3 used (twice), map,
                     // then the file's end counted from 208
                     .u16(0xFB)
                     .zeros(6)
                     .u16(68)
                     .u16(0)
                     .u16(0)
                     .u16(3)
                     .u16(3)
                     .u16(0)
                     .u16(56)
                     .u8(0x46)
                     .u8(0)
                     .u32(180)
                     .u32(0)
                     // entry 0 (the table), then the two blocks
                     .u16(1)
                     .u16(0xFF)
                     .u16(0)
                     .u16(68)
                     .u32(320)
                     .u16(2)
                     .u16(0xFF)
                     .u16(0)
                     .u16(100)
                     .u32(208)
                     .u16(3)
                     .u16(0xFF)
                     .u16(0)
                     .u16(12)
                     .u32(308);
    // Compared as hex text, since GoogleTest shortens a long vector when it prints a mismatch.
    EXPECT_EQ(hex(layout.build()), hex(want));
}

// The offsets the tests patch to make damaged files point at the fields they name.
TEST(VmBuilderTest, OffsetsNameTheirFields) {
    // 68 is the handle of the third block, 32 + 12 * 3. Two of the blocks have odd lengths, so
    // padding between blocks would show.
    const VmLayout layout{.blocks = {Bytes{1, 2, 3}, Bytes(300, 7), Bytes{9}}, .map = 68};
    const Bytes f = layout.build();
    EXPECT_EQ(layout.entries(), 4);
    EXPECT_EQ(layout.tableSize(), 32 + 12 * 4);
    EXPECT_EQ(layout.tablePosition(), 208u + 3 + 300 + 1);
    EXPECT_EQ(f.size(), layout.tablePosition() + layout.tableSize());
    EXPECT_EQ(testkit::u16At(f, testkit::VmMagicAt), 0xADEB);
    EXPECT_EQ(testkit::u16At(f, testkit::VmTableSizeAt), layout.tableSize());
    EXPECT_EQ(testkit::u32At(f, testkit::VmTablePositionAt), layout.tablePosition());
    const size_t table = layout.tablePosition();
    EXPECT_EQ(testkit::u16At(f, table + testkit::VmTableSizeField), layout.tableSize());
    EXPECT_EQ(testkit::u16At(f, table + testkit::VmReservedCountField), 0);
    EXPECT_EQ(testkit::u16At(f, table + testkit::VmFreeCountField), 0);
    EXPECT_EQ(testkit::u16At(f, table + testkit::VmUsedCountField), 4);
    EXPECT_EQ(testkit::u16At(f, table + testkit::VmMapHandleField), 68);
    EXPECT_EQ(layout.entryAt(0), table + 32);
    for (size_t i = 0; i < layout.blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(testkit::vmBlockHandle(i), 32 + 12 * (i + 1));
        const size_t entry = layout.entryAt(i + 1);
        // Block i sits in entry i + 1, whose number is one higher: block 0 is in entry 1, numbered
        // 2.
        EXPECT_EQ(testkit::u16At(f, entry), i + 2);  // entries are numbered from 1
        EXPECT_EQ(testkit::u16At(f, entry + testkit::VmEntrySizeField), layout.blocks[i].size());
        const uint32_t at = testkit::u32At(f, entry + testkit::VmEntryPositionField);
        EXPECT_EQ(at, layout.blockPosition(i));
        EXPECT_EQ(testkit::slice(f, at, layout.blocks[i].size()), layout.blocks[i]);
    }
}

TEST(VmBuilderTest, AFileWithoutBlocksHoldsOnlyTheTable) {
    const Bytes f = VmLayout{}.build();
    // The table alone is left, its header and its own entry: 32 + 12 = 44.
    EXPECT_EQ(f.size(), 208u + 44);
    EXPECT_EQ(testkit::u32At(f, testkit::VmTablePositionAt), 208u);
    EXPECT_EQ(testkit::u16At(f, 4), 1);
    EXPECT_EQ(testkit::slice(f, 20, 32), Bytes(32, 0));  // no token, no long name
    EXPECT_EQ(testkit::u16At(f, 208 + testkit::VmUsedCountField), 1);
}

}  // namespace
