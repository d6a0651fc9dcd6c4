/*
 * Checks the bytes buildGeode writes against offsets worked out by hand, and the offsets it
 * reports against those bytes. smallSpec feeds the first two tests, one for the file header and
 * tables, the other for the resources behind them, so a change to it moves the numbers in both.
 * The other two cover deliberately contradictory fields and the ready-made application spec. Words
 * are stored low byte first; resource positions count from the start of the file, chunk offsets
 * from the start of their resource.
 */
#include "testkit/geode_builder.h"

#include <gtest/gtest.h>

using namespace testkit;

namespace {

// Two resources: one with H 32 holding data, free and empty entries, one with H 24 and
// slack behind its chunk. Every offset below is worked out by hand from the layouts.
GeodeSpec smallSpec() {
    // The handle table fills 32 to 39, one word for each of four chunks. ABC has its size word at
    // 40 and data at 42 to 44, {1, 2} its size word at 45 and data at 47 to 48, so the resource is
    // 49 bytes long. The free and the empty entry take a handle but no data.
    const GeodeResource r0{.chunks = {GeodeChunk::of(bytesOf("ABC")), GeodeChunk::freeEntry(),
                                      GeodeChunk::emptyChunk(), GeodeChunk::of({1, 2})}};
    // One handle at 24, the size word at 26, data at 28 to 32 and 3 bytes of slack give 36 bytes.
    const GeodeResource r1{.handleTable = 24, .chunks = {GeodeChunk::of({9, 8, 7, 6, 5}, 3)}};
    return GeodeSpec{.tokenChars = "ABCD",
                     .tokenNumber = 0x04D2,
                     .longName = "Hi",
                     .firstTableEntries = 1,
                     .secondTableEntries = 2,
                     .rootHandle = 0x20,
                     .rootResource = 1,
                     .resources = {r0, r1}};
}

}  // namespace

TEST(GeodeBuilder, WritesHeaderCountsAndTablesAtTheirOffsets) {
    BuiltGeode g = buildGeode(smallSpec());
    const Bytes& b = g.bytes;
    EXPECT_EQ(slice(b, 0, 6), (Bytes{0xC7, 0x45, 0xCF, 0x53, 2, 0}));
    EXPECT_EQ(slice(b, 20, 6), (Bytes{'A', 'B', 'C', 'D', 0xD2, 0x04}));
    EXPECT_EQ(slice(b, 32, 3), (Bytes{'H', 'i', 0}));
    EXPECT_EQ(u16At(b, 208), 2);
    EXPECT_EQ(u16At(b, 210), 1);
    EXPECT_EQ(u16At(b, 212), 2);
    EXPECT_EQ(u16At(b, 220), 0x20);
    EXPECT_EQ(u16At(b, 222), 1);
    EXPECT_EQ(slice(b, 256, 6), (Bytes{'A', 'B', 'C', 'D', 0xD2, 0x04}));
    // One 14-byte entry and two 4-byte entries follow offset 288. Two resources then take 2 bytes
    // each in the size table and 4 each in the position table: 310 + 4 = 314, 314 + 8 = 322.
    EXPECT_EQ(g.sizeTable, 310u);  // 288 + 14 + 8
    EXPECT_EQ(g.positionTable, 314u);
    EXPECT_EQ(g.thirdTable, 322u);
    EXPECT_EQ(b[288], 0x11);
    EXPECT_EQ(b[301], 0x11);
    EXPECT_EQ(b[302], 0x22);
    EXPECT_EQ(b[309], 0x22);
    EXPECT_EQ(u16At(b, 310), 49);
    EXPECT_EQ(u16At(b, 312), 36);
    EXPECT_EQ(u32At(b, 314), 336u);  // the tables end at 326, rounded up to 16
    // The second resource follows the first without rounding: 336 + 49 = 385.
    EXPECT_EQ(u32At(b, 318), 385u);
    EXPECT_EQ(u16At(b, 322), 0x3300);
    EXPECT_EQ(u16At(b, 324), 0x3301);
    EXPECT_EQ(b.size(), 385u + 36u);
}

TEST(GeodeBuilder, LaysOutResourceHeaderHandleTableAndChunks) {
    BuiltGeode g = buildGeode(smallSpec());
    const Bytes& b = g.bytes;
    const size_t p0 = 336, p1 = 385;
    EXPECT_EQ(u16At(b, p0 + 2), 32);  // H
    EXPECT_EQ(u16At(b, p0 + 8), 49);  // B
    EXPECT_EQ(u16At(b, p0 + 10), 4);  // C
    EXPECT_EQ(u16At(b, p0 + 20), 49);
    EXPECT_EQ(b[p0 + 0], 0xE0);   // an uninterpreted header byte
    EXPECT_EQ(b[p0 + 22], 0xCC);  // between header and handle table
    EXPECT_EQ(u16At(b, p0 + 32), 42);
    EXPECT_EQ(u16At(b, p0 + 34), 0);
    EXPECT_EQ(u16At(b, p0 + 36), 0xFFFF);
    EXPECT_EQ(u16At(b, p0 + 38), 47);
    EXPECT_EQ(u16At(b, p0 + 40), 3);
    EXPECT_EQ(slice(b, p0 + 42, 3), bytesOf("ABC"));
    EXPECT_EQ(u16At(b, p0 + 45), 2);
    EXPECT_EQ(slice(b, p0 + 47, 2), (Bytes{1, 2}));

    EXPECT_EQ(u16At(b, p1 + 2), 24);
    EXPECT_EQ(u16At(b, p1 + 8), 36);
    EXPECT_EQ(u16At(b, p1 + 10), 1);
    EXPECT_EQ(u16At(b, p1 + 20), 0x2020);  // H below 32: not a size
    EXPECT_EQ(u16At(b, p1 + 24), 28);
    EXPECT_EQ(u16At(b, p1 + 26), 5);
    EXPECT_EQ(slice(b, p1 + 28, 5), (Bytes{9, 8, 7, 6, 5}));
    EXPECT_EQ(slice(b, p1 + 33, 3), (Bytes{0xDD, 0xDD, 0xDD}));

    ASSERT_EQ(g.resources.size(), 2u);
    EXPECT_EQ(g.resources[0].position, p0);
    EXPECT_EQ(g.resources[0].length, 49);
    EXPECT_EQ(g.resources[0].chunks[3].handle, 38);
    EXPECT_EQ(g.resources[0].chunks[3].offset, 47);
    EXPECT_EQ(g.resources[0].chunks[3].size, 2);
    EXPECT_EQ(g.resources[0].chunks[1].offset, 0);
    EXPECT_EQ(g.resources[0].chunks[2].offset, 0xFFFF);
    EXPECT_EQ(g.resources[1].position, p1);
}

TEST(GeodeBuilder, HonoursDataOrderOverridesAndContradictions) {
    const GeodeResource r{
        .chunks = {GeodeChunk{.data = {1}, .sizeWord = 0x7777}, GeodeChunk::of({2, 2})},
        .dataOrder = {1, 0},
        .blockSize = 7,
        .word20 = 0x1234,
        .tableSize = 0x4000,
        .entryCount = 9};
    // The false count of 5 goes into the header word, while the tables still hold one entry each:
    // 288 + 2 + 4 + 2 = 296.
    const GeodeSpec s{.resources = {r}, .resourceCount = 5, .resourceGap = 4, .trailer = {0xEE}};
    BuiltGeode g = buildGeode(s);
    const Bytes& b = g.bytes;
    const size_t p = g.resources[0].position;
    EXPECT_EQ(p, 304u + 4u);  // tables end at 296, rounded to 304, plus the gap
    EXPECT_EQ(u16At(b, 208), 5);
    EXPECT_EQ(u16At(b, p + 8), 7);
    EXPECT_EQ(u16At(b, p + 10), 9);
    EXPECT_EQ(u16At(b, p + 20), 0x1234);
    EXPECT_EQ(u16At(b, g.sizeTable), 0x4000);
    // Chunk 1's data come first: size word at 36, data at 38; chunk 0 behind it.
    EXPECT_EQ(u16At(b, p + 34), 38);
    EXPECT_EQ(u16At(b, p + 32), 42);
    // The overridden size word is written as given, before the single byte of data that is really
    // there.
    EXPECT_EQ(u16At(b, p + 40), 0x7777);
    EXPECT_EQ(b[p + 42], 1);
    EXPECT_EQ(b.back(), 0xEE);
}

TEST(GeodeBuilder, ApplicationSpecLinksRootIconListAndIcons) {
    BuiltGeode g = buildGeode(applicationSpec({{0x10C6, {1, 2, 3}}, {0x10C1, {4}}}, "ICON", 7));
    const Bytes& b = g.bytes;
    ASSERT_EQ(g.resources.size(), 2u);
    const BuiltResource& r = g.resources[1];
    EXPECT_EQ(u16At(b, 220), 32);
    EXPECT_EQ(u16At(b, 222), 1);
    EXPECT_EQ(slice(b, 256, 6), tokenBytes("ICON", 7));
    const size_t root = r.position + r.chunks[0].offset;
    // The root chunk names the icon list by its handle: chunk 1, so 32 + 2 = 34.
    EXPECT_EQ(u16At(b, root + 20), 34);
    EXPECT_EQ(slice(b, root + 30, 6), tokenBytes("ICON", 7));
    const size_t list = r.position + r.chunks[1].offset;
    EXPECT_EQ(r.chunks[1].size, 12);
    // Each 6-byte entry is the word given with the icon, the handle of its chunk (36 and 38) and
    // the resource holding it, 1.
    EXPECT_EQ(slice(b, list, 12), (Bytes{0xC6, 0x10, 36, 0, 1, 0, 0xC1, 0x10, 38, 0, 1, 0}));
    EXPECT_EQ(slice(b, r.position + r.chunks[2].offset, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(slice(b, r.position + r.chunks[3].offset, 1), (Bytes{4}));
}
