/*
 * Checks the fixed-size bitmap records and the parsing of blocks against bytes laid out by hand.
 * Two helpers build the input: one lays out a 20-byte block header, the other wraps it into a
 * first block with a chosen prefix, size word position and link. The tests parse these bytes,
 * compare fields and offsets, and then cut or alter them to find the exact length or offset at
 * which parsing must give up. Offsets inside a header count from the start of that header, so the
 * same header works behind prefixes of different lengths.
 */
#include "geosfmt/bitmap.h"

#include <gtest/gtest.h>

#include "testkit/bytes.h"

using namespace geosfmt;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;

namespace {

// A block header as laid out: width, height, compaction, type, first line, lines,
// reserved, data offset, palette offset, 72, 72.
Bytes blockHeaderBytes(uint16_t width, uint16_t height, uint8_t type, uint16_t lines,
                       uint16_t dataOffset = 20, uint16_t paletteOffset = 0) {
    // The fields add up to 20 bytes, so the default data offset of 20 puts the row data right
    // behind the header; with a 48-byte palette between them it is 68.
    return ByteBuilder()
        .u16(width)
        .u16(height)
        .u8(1)
        .u8(type)
        .u16(0)
        .u16(lines)
        .u16(0)
        .u16(dataOffset)
        .u16(paletteOffset)
        .u16(72)
        .u16(72);
}

TEST(BitmapHeader, ReadsAndWritesTheSixBytes) {
    Bytes raw = {0x80, 0x02, 0x5E, 0x01, 0x01, 0x09};
    auto h = BitmapHeader::parse(raw);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 640);
    EXPECT_EQ(h->height, 350);
    EXPECT_TRUE(h->compacted());
    EXPECT_TRUE(h->colour());
    EXPECT_EQ(h->rowBytes(), 320u);
    Bytes out(8, 0xEE);
    // Writing at offset 1 of eight bytes leaves one filler byte on either side, which shows that
    // exactly six bytes are stored.
    ASSERT_TRUE(h->write(out, 1));
    EXPECT_EQ(hex(out), hex({0xEE, 0x80, 0x02, 0x5E, 0x01, 0x01, 0x09, 0xEE}));
    EXPECT_FALSE(h->write(out, 3));  // would end beyond the buffer
    // A write that stopped only at the buffer's end would have left 0x01 here, so this shows that
    // a refused write does not store part of the header.
    EXPECT_EQ(out[7], 0xEE);
    EXPECT_FALSE(BitmapHeader::parse(raw, 1));
    EXPECT_FALSE(BitmapHeader::parse(Bytes{1, 2, 3, 4, 5}));
}

TEST(BitmapHeader, RowBytesByType) {
    struct Case {
        uint16_t width;
        uint8_t type;
        size_t bytes;
    };
    // Bit 0 of the type selects colour: two pixels to a byte instead of eight, rounded up, so 3
    // colour pixels take 2 bytes and 9 mono pixels take 2. At width 65535 the rounding must not
    // wrap at 16 bits: (65535 + 7) / 8 is 8192.
    const Case cases[] = {{1, 0, 1},    {8, 0, 1}, {9, 0, 2},        {640, 0x08, 80},   {1, 1, 1},
                          {2, 0x09, 1}, {3, 1, 2}, {65535, 0, 8192}, {65535, 1, 32768}, {0, 0, 0}};
    for (const Case& c : cases) {
        BitmapHeader h{c.width, 1, 1, c.type};
        EXPECT_EQ(h.rowBytes(), c.bytes) << c.width << " type " << int(c.type);
    }
}

TEST(BitmapBlockHeader, ReadsTheUsedFieldsAndWritesAllTwenty) {
    Bytes raw = blockHeaderBytes(17, 5, 0x09, 3, 68, 20);
    auto h = BitmapBlockHeader::parse(raw);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->bitmap.width, 17);
    EXPECT_EQ(h->bitmap.height, 5);
    EXPECT_EQ(h->bitmap.type, 0x09);
    EXPECT_EQ(h->numLines, 3);
    EXPECT_EQ(h->dataOffset, 68);
    EXPECT_EQ(h->paletteOffset, 20);
    Bytes out(20, 0xEE);
    ASSERT_TRUE(h->write(out));
    // Comparing the whole record also covers the words not checked one by one above, such as the
    // reserved word and the two 72s.
    EXPECT_EQ(hex(out), hex(raw));
    EXPECT_FALSE(BitmapBlockHeader::parse(testkit::slice(raw, 0, 19)));
}

TEST(BackgroundMap, TwelveBytesWithTheFirstBlockAtTen) {
    BackgroundMap m{640, 350, 44};
    auto b = m.bytes();
    EXPECT_EQ(hex(Bytes(b.begin(), b.end())),
              hex(ByteBuilder().u16(640).u16(350).zeros(6).u16(44).get()));
    // The six bytes between height and first block are written as zeros, but reading must not
    // depend on them, hence the 0xFF filling.
    Bytes raw = ByteBuilder().u16(1).u16(2).fill(6, 0xFF).u16(0x1234);
    auto back = BackgroundMap::parse(raw);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->firstBlock, 0x1234);
    EXPECT_FALSE(BackgroundMap::parse(Bytes(11)));
}

// A first block whose size word is at `sizeWordAt`, built from the layout.
Bytes firstBlock(const Bytes& prefixBytes, size_t sizeWordAt, VmHandle next = 255) {
    // The prefix starts at byte 4, after the link and a block size left at 0, which parsing
    // accepts unchecked. Behind the header come a one-byte literal (0x00, 0x5A) and the 0x00 end
    // marker. With a one-byte prefix the block is 5 + 2 + 20 + 3 = 30 bytes long.
    ByteBuilder b;
    b.u16(next).u16(0).bytes(prefixBytes).padTo(sizeWordAt);
    b.u16(24).bytes(blockHeaderBytes(8, 1, 0x08, 1)).bytes({0x00, 0x5A, 0x00});
    return b;
}

TEST(BitmapBlock, LocatesTheSizeWordByThePrefixVariants) {
    // Index i of a prefix is byte 4 + i of the block, so the 25 appended at index 159 lands on
    // byte 163.
    Bytes longPrefix = ByteBuilder().u8(3).u8(0).padTo(159).u8(25);  // byte 163 = 25
    Bytes longNo25 = ByteBuilder().u8(3).u8(0).padTo(159).u8(24);
    struct Case {
        const char* name;
        Bytes block;
        bool accepted;
        BitmapPrefix prefix;
        size_t headerOffset;
    };
    // The refused variants differ from an accepted one in a single deciding byte, or, in the last
    // case, are only 39 bytes long, so that byte 163 does not exist and must not be read.
    const Case cases[] = {
        {"element code 26", firstBlock({26}, 5), true, BitmapPrefix::OneByte, 7},
        {"any byte but 3", firstBlock({0}, 5), true, BitmapPrefix::OneByte, 7},
        {"3, 0 and 25 at 163", firstBlock(longPrefix, 168), true, BitmapPrefix::Long, 170},
        {"3, 25 and 25 at 9", firstBlock({3, 25, 0, 0, 0, 25}, 14), true, BitmapPrefix::Short, 16},
        {"3 then 7", firstBlock({3, 7, 0, 0, 0, 25}, 14), false, BitmapPrefix::None, 0},
        {"3, 25 but not 25 at 9", firstBlock({3, 25, 0, 0, 0, 24}, 14), false, BitmapPrefix::None,
         0},
        {"3, 0 without 25 at 163", firstBlock(longNo25, 168), false, BitmapPrefix::None, 0},
        {"3, 0 and too short for byte 163", firstBlock({3, 0}, 14), false, BitmapPrefix::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = parseBitmapBlock(c.block, true);
        ASSERT_EQ(bool(b), c.accepted);
        if (!b) continue;
        EXPECT_EQ(b->prefix, c.prefix);
        EXPECT_EQ(b->headerOffset, c.headerOffset);
        EXPECT_EQ(b->sizeWord, 24);
        EXPECT_EQ(b->header.numLines, 1);
        // The data offset counts from the header, not from the block: behind a one-byte prefix the
        // rows start at 7 + 20 = 27, and the literal's byte is at 28.
        EXPECT_EQ(b->dataStart(), c.headerOffset + 20);
        EXPECT_EQ(c.block[b->dataStart() + 1], 0x5A);
    }
}

TEST(BitmapBlock, LaterBlocksHaveNoPrefix) {
    Bytes block = ByteBuilder().u16(68).u16(30).u16(24).bytes(blockHeaderBytes(8, 9, 8, 4));
    // Byte 4 is 24 here: in a first block that would be a one-byte prefix.
    auto later = parseBitmapBlock(block, false);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->prefix, BitmapPrefix::None);
    EXPECT_EQ(later->headerOffset, 6u);
    EXPECT_EQ(later->next, 68);
    // The stored size is handed back as it stands: it says 30 although this block has only 26
    // bytes.
    EXPECT_EQ(later->blockSize, 30);
    EXPECT_EQ(later->header.numLines, 4);
    EXPECT_FALSE(later->last());
}

TEST(BitmapBlock, ChainEndsAtZeroAnd255) {
    struct Case {
        VmHandle next;
        bool last;
    };
    // 256 has a zero low byte, so it would pass for an end if only one byte of the link were
    // compared.
    for (Case c : {Case{0, true}, Case{255, true}, Case{44, false}, Case{256, false}}) {
        auto b = parseBitmapBlock(firstBlock({26}, 5, c.next), true);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->last(), c.last) << c.next;
    }
}

TEST(BitmapBlock, TooShortBlocksAreRefused) {
    Bytes good = firstBlock({26}, 5);
    for (size_t n : {0, 3, 4, 5, 6, 7, 26}) {
        EXPECT_FALSE(parseBitmapBlock(testkit::slice(good, 0, n), true)) << n;
        // A later block has no prefix byte, so its header ends at 26 instead of 27; cutting one
        // byte more keeps the longest cut, 25, just short of it. The test for 0 keeps n - 1 from
        // wrapping.
        EXPECT_FALSE(parseBitmapBlock(testkit::slice(good, 0, n > 0 ? n - 1 : 0), false)) << n;
    }
    // 27 bytes end with the header: a block is accepted without its row data, so whoever unpacks
    // the rows has to check the bounds.
    EXPECT_TRUE(parseBitmapBlock(testkit::slice(good, 0, 27), true));
}

// Cut anywhere before the end of its block header, a block of any layout is refused; the
// short and long variants are told apart by bytes far into the block.
TEST(BitmapBlock, EveryLayoutCutShortOfItsHeaderIsRefused) {
    Bytes longPrefix = ByteBuilder().u8(3).u8(0).padTo(159).u8(25);
    struct Case {
        const char* name;
        Bytes block;
        bool first;
        size_t headerEnd;  // the shortest length accepted
    };
    const Case cases[] = {
        {"one prefix byte", firstBlock({26}, 5), true, 5 + 2 + 20},
        {"short variant", firstBlock({3, 25, 0, 0, 0, 25}, 14), true, 14 + 2 + 20},
        {"long variant", firstBlock(longPrefix, 168), true, 168 + 2 + 20},
        {"later block", ByteBuilder().u16(255).u16(0).u16(24).bytes(blockHeaderBytes(8, 1, 8, 1)),
         false, 4 + 2 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These cuts include lengths that end before byte 5, 9 or 163, where the variant cannot be
        // decided yet; the parser has to check the length before it looks at those bytes.
        for (size_t n = 0; n < c.headerEnd; ++n)
            EXPECT_FALSE(parseBitmapBlock(testkit::slice(c.block, 0, n), c.first)) << n;
        EXPECT_TRUE(parseBitmapBlock(testkit::slice(c.block, 0, c.headerEnd), c.first));
    }
    // The fixed-size records alone.
    Bytes header = blockHeaderBytes(8, 1, 8, 1);
    EXPECT_FALSE(BitmapBlockHeader::parse(testkit::slice(header, 0, 19)));
    // Starting at 1 leaves 19 of the 20 bytes, and starting at 15 below leaves five of the six
    // that the short header needs.
    EXPECT_FALSE(BitmapBlockHeader::parse(header, 1));
    EXPECT_FALSE(BitmapHeader::parse(testkit::slice(header, 0, 5)));
    EXPECT_FALSE(BitmapHeader::parse(header, 15));
    EXPECT_FALSE(BackgroundMap::parse(Bytes(11)));
    EXPECT_TRUE(BackgroundMap::parse(Bytes(12)));
}

TEST(BitmapBlock, PaletteOnlyWhereItFits) {
    ByteBuilder b;
    // The header starts at byte 7, so palette offset 20 means bytes 27 to 74 and data offset 68
    // means byte 75. With two bytes of row data the block is 77 bytes long.
    b.u16(255).u16(0).u8(26).u16(0).bytes(blockHeaderBytes(3, 1, 0x09, 1, 68, 20));
    Bytes palette;
    // The values run from 0 to 235 without repeating, so a palette taken from a shifted position
    // would not compare equal.
    for (int i = 0; i < 48; ++i) palette.push_back(uint8_t(i * 5));
    b.bytes(palette).bytes({0x00, 0x12});
    Bytes block = b;
    auto located = parseBitmapBlock(block, true);
    ASSERT_TRUE(located);
    auto pal = bitmapPalette(block, *located);
    ASSERT_TRUE(pal);
    EXPECT_EQ(Bytes(pal->begin(), pal->end()), palette);
    EXPECT_EQ(block[located->dataStart() + 1], 0x12);

    BitmapBlock noPalette = *located;
    // Offset 0 means that there is no palette, even though the type still says colour.
    noPalette.header.paletteOffset = 0;
    EXPECT_FALSE(bitmapPalette(block, noPalette));
    BitmapBlock beyond = *located;
    // 7 + 23 + 48 is 78, one more than the block's 77 bytes; 22 would be the last offset that
    // fits.
    beyond.header.paletteOffset = 23;  // 48 bytes from there end past the block
    EXPECT_FALSE(bitmapPalette(block, beyond));
    // 7 + 0xFFFF wraps to 6 in 16 bits, which would seem to fit, so the sum has to be made in a
    // wider type.
    beyond.header.paletteOffset = 0xFFFF;
    EXPECT_FALSE(bitmapPalette(block, beyond));
}

}  // namespace
