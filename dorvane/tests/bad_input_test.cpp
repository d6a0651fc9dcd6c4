// A catalogue of hostile files for the built converter, in both directions and from PNG
// pictures: files cut at every byte, sizes and counts at 0, 1 and 65535, chains that loop,
// handles and offsets that point nowhere, fields that contradict each other, bad CRCs,
// decompression bombs and zlib streams that do not end. Every one of them must end in the
// single error line and exit code 1 with one line on standard error that names the source,
// and leave the folder as it was: no new file, and an existing target keeps its bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

using fixtures::ErrorLine;
const std::string KeptTarget = "an earlier file of the target's name";

struct Hostile {
    std::string what;
    Bytes bytes;
    std::string cause = {};  // when given, how standard error's cause begins
};

// Converts each file, named `source`, into `target` and checks the refusal. Every other
// case finds a file of the target's name already there, which must keep its bytes.
void expectRefusedAs(const std::vector<Hostile>& cases, const std::string& source,
                     const std::string& target) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const Hostile& c = cases[i];
        const bool existing = i % 2 == 1;
        testkit::TempDir dir;
        dir.write(source, c.bytes);
        if (existing) dir.writeText(target, KeptTarget);
        testkit::RunOptions options;
        options.cwd = dir.path();
        options.timeoutSeconds = 20;
        testkit::RunResult r =
            testkit::runProgram(testkit::binPath("dorvane"), {source, target}, options);
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.out, ErrorLine) << c.what;
        const std::string named = "dorvane: " + source + ": ";
        EXPECT_EQ(r.err.rfind(named + c.cause, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        std::vector<std::string> expected = {source};
        if (existing) expected.push_back(target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.list(), expected) << c.what;
        EXPECT_EQ(dir.read(source), c.bytes) << c.what;
        if (existing) {
            EXPECT_EQ(testkit::textOf(dir.read(target)), KeptTarget) << c.what;
        }
    }
}

// The same for each file as a background, or as a PCX picture.
void expectRefused(const std::vector<Hostile>& cases, bool pcx) {
    expectRefusedAs(cases, pcx ? "SRC.PCX" : "SRC.000", pcx ? "OUT.000" : "OUT.PCX");
}

// ---------------------------------------------------------------------------------------
// Backgrounds

ByteBuilder from(const Bytes& bytes) {
    ByteBuilder b;
    b.bytes(bytes);
    return b;
}

uint32_t tableOf(const Bytes& f) {
    return testkit::u32At(f, 204);
}
size_t entryOf(const Bytes& f, size_t i) {
    return tableOf(f) + 32 + 12 * i;
}

// A 16 x 2 monochrome picture in two blocks of one row each: first block (handle 44),
// later block (handle 56), map block (handle 68).
BlockSpec firstOfTwo() {
    BlockSpec s;
    s.next = fixtures::handleOf(1);
    s.width = 16;
    s.height = 2;
    s.numLines = 1;
    s.rows = {0x01, 0x12, 0x34};
    s.endMarker = false;
    return s;
}
BlockSpec laterOfTwo() {
    BlockSpec s = firstOfTwo();
    s.next = 0xFF;
    s.first = false;
    s.firstLine = 1;
    s.rows = {0xFE, 0x56};  // a repeat run: 56 56 56, of which the row takes two
    s.endMarker = true;
    return s;
}
Bytes twoBlockBackground(const Bytes& first, const Bytes& later, const Bytes& map) {
    return fixtures::vmFile({first, later, map}, fixtures::handleOf(2));
}
Bytes twoBlockBackground() {
    return twoBlockBackground(fixtures::bitmapBlock(firstOfTwo()),
                              fixtures::bitmapBlock(laterOfTwo()),
                              fixtures::mapBlock(16, 2, fixtures::handleOf(0)));
}

// A 5 x 2 colour picture with its palette, in one block.
BlockSpec colourSpec() {
    BlockSpec s;
    s.width = 5;
    s.height = 2;
    s.type = 0x09;
    s.numLines = 2;
    Bytes palette;
    for (int i = 0; i < 48; ++i) palette.push_back(uint8_t(i * 5));
    s.palette = palette;
    s.rows = {0x02, 0x12, 0x34, 0x50, 0x02, 0x67, 0x89, 0xA0};
    return s;
}
Bytes colourBackground() {
    return fixtures::background(colourSpec());
}

// The good files really convert, so that every refusal below is the bad bytes' doing.
TEST(BadBackground, TheUntouchedFilesConvert) {
    for (const Bytes& good : {twoBlockBackground(), colourBackground()}) {
        testkit::TempDir dir;
        dir.write("SRC.000", good);
        testkit::RunOptions options;
        options.cwd = dir.path();
        auto r = testkit::runProgram(testkit::binPath("dorvane"), {"SRC.000", "OUT.PCX"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(dir.exists("OUT.PCX"));
    }
}

// Where the records of a VM file made by fixtures::vmFile begin and end: the fields of its
// headers, each block's first, second and last byte, and each field of its table.
std::vector<size_t> recordBoundaries(const Bytes& f) {
    std::vector<size_t> at = {0, 1, 4, 6, 20, 26, 32, 191, 192, 193, 200, 202, 204, 207, 208};
    const size_t table = tableOf(f);
    for (size_t k : {0, 1, 10, 14, 20, 31, 32, 33}) at.push_back(table + k);
    const uint16_t n = uint16_t(testkit::u16At(f, table + 10) + testkit::u16At(f, table + 12) +
                                testkit::u16At(f, table + 14));
    for (size_t i = 0; i < n; ++i) {
        const size_t e = entryOf(f, i);
        for (size_t k : {0, 6, 8, 11}) at.push_back(e + k);
        const size_t pos = testkit::u32At(f, e + 8), size = testkit::u16At(f, e + 6);
        if (i > 0 && size > 0) at.insert(at.end(), {pos, pos + 1, pos + size - 1});
    }
    at.push_back(f.size() - 1);
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// The block table lies at the end of the file, so a file cut anywhere loses part of it:
// cut at every byte of the headers, and at every record boundary behind them.
TEST(BadBackground, CutAtEveryRecordBoundary) {
    std::vector<Hostile> cases;
    const Bytes mono = twoBlockBackground();
    // Once its signature is whole, a cut file is told as one.
    for (size_t n = 0; n < 208; ++n)
        cases.push_back({"cut to " + std::to_string(n), testkit::slice(mono, 0, n),
                         n < 4 ? "not a GEOS background\n" : "truncated file\n"});
    for (const Bytes& good : {mono, colourBackground()})
        for (size_t n : recordBoundaries(good))
            if (n >= 208 && n < good.size())
                cases.push_back(
                    {"cut to " + std::to_string(n) + " of " + std::to_string(good.size()),
                     testkit::slice(good, 0, n), "truncated file\n"});
    expectRefused(cases, false);
}

// Each block cut short while the table still describes the file correctly: every length
// that leaves a row, a header or the map's first-block handle incomplete.
TEST(BadBackground, BlocksCutAtEveryByte) {
    const Bytes first = fixtures::bitmapBlock(firstOfTwo());
    const Bytes later = fixtures::bitmapBlock(laterOfTwo());
    const Bytes map = fixtures::mapBlock(16, 2, fixtures::handleOf(0));
    const Bytes colour = fixtures::bitmapBlock(colourSpec());
    std::vector<Hostile> cases;
    for (size_t n = 0; n < first.size(); ++n)
        cases.push_back({"first block cut to " + std::to_string(n),
                         twoBlockBackground(testkit::slice(first, 0, n), later, map)});
    // The last byte of the later block is its end marker, which no row needs.
    for (size_t n = 0; n + 1 < later.size(); ++n)
        cases.push_back({"later block cut to " + std::to_string(n),
                         twoBlockBackground(first, testkit::slice(later, 0, n), map)});
    for (size_t n = 0; n < map.size(); ++n)
        cases.push_back({"map block cut to " + std::to_string(n),
                         twoBlockBackground(first, later, testkit::slice(map, 0, n))});
    // The colour block at each byte of its prefix, header and rows, and inside its palette.
    for (size_t n = 0; n + 1 < colour.size(); n += (n >= 28 && n < 74) ? 23 : 1)
        cases.push_back({"colour block cut to " + std::to_string(n),
                         fixtures::vmFile({testkit::slice(colour, 0, n),
                                           fixtures::mapBlock(5, 2, fixtures::handleOf(0))},
                                          fixtures::handleOf(1))});
    expectRefused(cases, false);
}

// The three entry counts whose 16-bit sum is the number of entries, the table's and the
// blocks' positions and sizes, and the handles, at their extremes.
TEST(BadBackground, CountsOffsetsAndHandlesAtTheirExtremes) {
    const Bytes bg = twoBlockBackground();
    const size_t table = tableOf(bg);
    const size_t fileSize = bg.size();
    auto counts = [&](uint16_t reserved, uint16_t free, uint16_t used) {
        return from(bg)
            .putU16(table + 10, reserved)
            .putU16(table + 12, free)
            .putU16(table + 14, used);
    };
    auto entry = [&](size_t i, uint16_t size, uint32_t position) {
        return from(bg).putU16(entryOf(bg, i) + 6, size).putU32(entryOf(bg, i) + 8, position);
    };
    const size_t mapEntry = 3, firstEntry = 1, laterEntry = 2;
    const uint32_t mapAt = testkit::u32At(bg, entryOf(bg, mapEntry) + 8);
    const uint32_t firstAt = testkit::u32At(bg, entryOf(bg, firstEntry) + 8);
    const uint16_t firstSize = testkit::u16At(bg, entryOf(bg, firstEntry) + 6);
    // Where the handles lie inside the blocks.
    const size_t mapFirstHandle = mapAt + 10;
    const size_t firstNext = firstAt;

    std::vector<Hostile> cases = {
        {"no entries at all", counts(0, 0, 0)},
        {"only the table's own entry", counts(0, 0, 1)},
        {"one entry short of the map", counts(0, 0, 3)},
        {"65535 used entries", counts(0, 0, 65535)},
        {"65535 free entries", counts(0, 65535, 4)},
        {"65535 reserved entries", counts(65535, 0, 4)},
        {"counts whose sum wraps to 1", counts(65535, 0, 2)},
        {"counts whose sum wraps to 3", counts(1, 65535, 3)},

        {"table at offset 0, inside the GEOS header", from(bg).putU32(204, 0)},
        {"table at the very end", from(bg).putU32(204, uint32_t(fileSize))},
        {"table one byte before the end", from(bg).putU32(204, uint32_t(fileSize - 1))},
        {"table 31 bytes before the end", from(bg).putU32(204, uint32_t(fileSize - 31))},
        {"table at 2^31", from(bg).putU32(204, 0x80000000u)},
        {"table at 4294967295", from(bg).putU32(204, 0xFFFFFFFFu)},

        {"map block of size 0", entry(mapEntry, 0, mapAt)},
        {"map block of size 1", entry(mapEntry, 1, mapAt)},
        {"map block of size 65535", entry(mapEntry, 65535, mapAt)},
        {"map block at the end of the file", entry(mapEntry, 12, uint32_t(fileSize))},
        {"map block one byte over the end", entry(mapEntry, 12, uint32_t(fileSize - 11))},
        {"map block at 4294967295", entry(mapEntry, 12, 0xFFFFFFFFu)},
        {"map block whose end wraps past 2^32", entry(mapEntry, 12, 0xFFFFFFF8u)},
        {"map block at offset 0: the header as a map", entry(mapEntry, 12, 0)},
        {"map entry free", entry(mapEntry, 0, 0)},
        {"map entry reserved", entry(mapEntry, 0, 0xFFFFFFFFu)},
        {"first block of size 0", entry(firstEntry, 0, firstAt)},
        {"first block of size 65535", entry(firstEntry, 65535, firstAt)},
        {"first block whose end wraps past 2^32", entry(firstEntry, firstSize, 0xFFFFFFF0u)},
        {"later block of size 0", entry(laterEntry, 0, testkit::u32At(bg, entryOf(bg, 2) + 8))},
        {"later block at 4294967295", entry(laterEntry, 8, 0xFFFFFFFFu)},

        {"map handle 0", from(bg).putU16(table + 20, 0)},
        {"map handle 31, below the first entry", from(bg).putU16(table + 20, 31)},
        {"map handle 32: the table as a map", from(bg).putU16(table + 20, 32)},
        {"map handle of the first free entry", from(bg).putU16(table + 20, 80)},
        {"map handle 65535", from(bg).putU16(table + 20, 65535)},
        {"first block handle 0", from(bg).putU16(mapFirstHandle, 0)},
        {"first block handle 255", from(bg).putU16(mapFirstHandle, 255)},
        {"first block handle 32: the table as a block", from(bg).putU16(mapFirstHandle, 32)},
        {"first block handle 65535", from(bg).putU16(mapFirstHandle, 65535)},
        {"first block handle names the map", from(bg).putU16(mapFirstHandle, 68)},
        {"next block handle 32: the table as a block", from(bg).putU16(firstNext, 32)},
        {"next block handle names the map", from(bg).putU16(firstNext, 68)},
        {"next block handle 65535", from(bg).putU16(firstNext, 65535)},
        {"next block handle 1", from(bg).putU16(firstNext, 1)},
    };
    expectRefused(cases, false);
}

// Chains that come back to a block, whether or not their blocks hold rows, and chains that
// end before the picture's height is reached.
TEST(BadBackground, ChainsThatLoopOrEndEarly) {
    auto block = [](uint16_t next, uint16_t lines, bool first, Bytes rows) {
        BlockSpec s;
        s.next = next;
        s.width = 16;
        s.height = 3;
        s.numLines = lines;
        s.first = first;
        s.rows = std::move(rows);
        s.endMarker = false;
        return fixtures::bitmapBlock(s);
    };
    const Bytes oneRow = {0x01, 0x12, 0x34};
    auto chain = [](std::vector<Bytes> blocks) {
        uint16_t mapHandle = fixtures::handleOf(blocks.size());
        blocks.push_back(fixtures::mapBlock(16, 3, fixtures::handleOf(0)));
        return fixtures::vmFile(blocks, mapHandle);
    };
    const uint16_t a = fixtures::handleOf(0), b = fixtures::handleOf(1), c = fixtures::handleOf(2);
    std::vector<Hostile> cases = {
        {"three blocks, the last back to the second",
         chain({block(b, 1, true, oneRow), block(c, 1, false, oneRow), block(b, 0, false, {})})},
        {"three blocks, the last back to the first",
         chain(
             {block(b, 1, true, oneRow), block(c, 1, false, oneRow), block(a, 1, false, oneRow)})},
        {"empty blocks that loop among themselves",
         chain({block(b, 1, true, oneRow), block(c, 0, false, {}), block(b, 0, false, {})})},
        {"a later block that names itself",
         chain({block(b, 1, true, oneRow), block(b, 0, false, {})})},
        {"every block without rows", chain({block(b, 0, true, {}), block(0xFF, 0, false, {})})},
        {"first block of 65535 lines", chain({block(0xFF, 65535, true, oneRow)})},
        {"later block of 65535 lines",
         chain({block(b, 1, true, oneRow), block(0xFF, 65535, false, oneRow)})},
        {"chain ends at handle 0 after one of three rows", chain({block(0, 1, true, oneRow)})},
    };
    expectRefused(cases, false);
}

// Headers whose fields contradict each other or the block they sit in.
TEST(BadBackground, ContradictoryHeaders) {
    auto with = [](auto change) {
        BlockSpec s = firstOfTwo();
        s.next = 0xFF;
        s.height = 1;
        s.endMarker = true;
        change(s);
        return fixtures::background(s);
    };
    auto patchedFirst = [](std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                           size_t padTo = 0) {
        BlockSpec s = firstOfTwo();
        s.next = 0xFF;
        s.height = 1;
        Bytes block = fixtures::bitmapBlock(s);
        if (block.size() < padTo) block.resize(padTo, 0);
        for (auto [at, v] : bytes) {
            if (block.size() <= at) block.resize(at + 1, 0);
            block[at] = v;
        }
        return fixtures::vmFile({block, fixtures::mapBlock(16, 1, fixtures::handleOf(0))},
                                fixtures::handleOf(1));
    };
    std::vector<Hostile> cases = {
        {"width 65535 with a row of 2 bytes", with([](BlockSpec& s) { s.width = 65535; })},
        {"height 65535 with one row", with([](BlockSpec& s) { s.height = 65535; })},
        {"colour type with monochrome rows", with([](BlockSpec& s) { s.type = 0x09; })},
        {"plain rows shorter than the width", with([](BlockSpec& s) {
             s.compaction = 0;
             s.rows = {0x12};
             s.endMarker = false;
         })},
        {"data offset 65535", with([](BlockSpec& s) { s.dataOffset = 65535; })},
        {"data offset at the block's end",
         with([](BlockSpec& s) { s.dataOffset = uint16_t(20 + 3 + 1); })},
        {"colour palette offset 65535", with([](BlockSpec& s) {
             s.type = 0x09;
             s.width = 2;
             s.rows = {0x00, 0x12};
             s.paletteOffset = 65535;
         })},
        {"colour palette that runs past the block", with([](BlockSpec& s) {
             s.type = 0x09;
             s.width = 2;
             s.rows = {0x00, 0x12};
             s.paletteOffset = 20;  // 48 bytes from the header's end: the block ends first
         })},
        {"repeat run without its byte at the block's end", with([](BlockSpec& s) {
             s.rows = {0x00, 0x12, 0xFF};
             s.endMarker = false;
         })},
        // The prefix tests: byte 4 = 3 asks for one of two longer prefixes.
        {"long prefix in a block too short for byte 163", patchedFirst({{4, 3}, {5, 0}})},
        {"long prefix marked but its header past the block",
         patchedFirst({{4, 3}, {5, 0}, {163, 25}})},
        {"short prefix in a block too short for its header",
         patchedFirst({{4, 3}, {5, 25}, {9, 25}, {20, 0}})},
        {"prefix marks 0x1A instead of 25", patchedFirst({{4, 3}, {5, 0x1A}, {9, 0x1A}}, 200)},
        {"long prefix mark 0x1A instead of 25", patchedFirst({{4, 3}, {5, 0}, {163, 0x1A}}, 200)},
        {"short prefix with only byte 5 marked", patchedFirst({{4, 3}, {5, 25}, {9, 24}}, 200)},
    };
    expectRefused(cases, false);
}

// ---------------------------------------------------------------------------------------
// PCX pictures

// 16 x 3 monochrome: plain bytes, a run inside a line, a run across the line end, and a
// run whose count byte is the last but one byte of the file.
Bytes monoPcx() {
    Bytes p = fixtures::pcxHeader(16, 3, 1, 1, 2);
    p.insert(p.end(), {0x12, 0xC1, 0xC7, 0xC3, 0x00, 0xC1, 0x56});
    return p;
}
// 9 x 2 in four planes, bytes per line 2.
Bytes planarPcx() {
    Bytes p = fixtures::pcxHeader(9, 2, 1, 4, 2);
    for (int i = 0; i < 16; ++i) p.push_back(uint8_t(0x10 + i));
    return p;
}
// 3 x 2 with 8 bits a pixel and its 256-entry palette; no data byte is 0x0C.
Bytes eightBitPcx() {
    Bytes p = fixtures::pcxHeader(3, 2, 8, 1, 4);
    p.insert(p.end(), {1, 2, 3, 0, 3, 2, 0xC2, 1});
    p.push_back(0x0C);
    for (int i = 0; i < 768; ++i) p.push_back(uint8_t(i % 251 == 0x0C ? 0 : i % 251));
    return p;
}

TEST(BadPcx, TheUntouchedFilesConvert) {
    for (const Bytes& good : {monoPcx(), planarPcx(), eightBitPcx()}) {
        testkit::TempDir dir;
        dir.write("SRC.PCX", good);
        testkit::RunOptions options;
        options.cwd = dir.path();
        auto r = testkit::runProgram(testkit::binPath("dorvane"), {"SRC.PCX", "OUT.000"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(dir.exists("OUT.000"));
    }
}

// Cut anywhere in the header or the data (the header once, the data of each kind): the
// data hold exactly what the rows need, so every cut leaves the picture incomplete; an
// 8-bit picture loses its palette mark.
TEST(BadPcx, CutAtEveryByte) {
    std::vector<Hostile> cases;
    const Bytes mono = monoPcx(), planar = planarPcx(), eight = eightBitPcx();
    // Every cut file but the empty one is told as cut.
    for (size_t n = 0; n < mono.size(); ++n)
        cases.push_back({"cut to " + std::to_string(n), testkit::slice(mono, 0, n),
                         n == 0 ? "not a PCX file\n" : "truncated file"});
    for (size_t n = 128; n < planar.size(); ++n)
        cases.push_back({"four planes cut to " + std::to_string(n), testkit::slice(planar, 0, n),
                         "truncated file"});
    for (size_t n = 128; n < 128 + 8 + 16; ++n)
        cases.push_back(
            {"8-bit cut to " + std::to_string(n), testkit::slice(eight, 0, n), "truncated file"});
    for (size_t n = eight.size() - 16; n < eight.size(); ++n)
        cases.push_back(
            {"8-bit cut to " + std::to_string(n), testkit::slice(eight, 0, n), "truncated file"});
    expectRefused(cases, true);
}

TEST(BadPcx, HeadersAndDataThatCannotMakeAPicture) {
    auto mono = [] { return from(monoPcx()); };
    Bytes zeroRuns = fixtures::pcxHeader(16, 3, 1, 1, 2);
    for (int i = 0; i < 32768; ++i) zeroRuns.insert(zeroRuns.end(), {0xC0, 0x00});
    Bytes eightShort = eightBitPcx();
    eightShort.erase(eightShort.begin() + 128 + 7);  // the last data byte: the mark is next
    Bytes eightNoMark = eightBitPcx();
    eightNoMark[128 + 8] = 0x0B;

    std::vector<Hostile> cases = {
        {"width 65536", mono().putU16(4, 0).putU16(8, 65535)},
        {"height 65536", mono().putU16(6, 0).putU16(10, 65535)},
        {"Xmin 1, Xmax 0", mono().putU16(4, 1).putU16(8, 0)},
        {"Ymin 65535, Ymax 0", mono().putU16(6, 65535).putU16(10, 0)},
        {"width 65535 with the data of 16 pixels", mono().putU16(8, 65534).putU16(66, 8192)},
        {"height 65535 with the data of 3 rows", mono().putU16(10, 65534)},
        {"0 bytes per line", mono().putU16(66, 0)},
        {"1 byte per line for 16 pixels", mono().putU16(66, 1)},
        {"65535 bytes per line", mono().putU16(66, 65535)},
        {"no planes", mono().putU8(65, 0)},
        {"0x1A planes", mono().putU8(65, 0x1A)},
        {"255 planes", mono().putU8(65, 255)},
        {"0 bits a pixel", mono().putU8(3, 0)},
        {"4 bits a pixel", mono().putU8(3, 4)},
        {"0x1A bits a pixel", mono().putU8(3, 0x1A)},
        {"8 bits in four planes", mono().putU8(3, 8).putU8(65, 4)},
        {"four planes wider than the data", from(planarPcx()).putU16(8, 65534).putU16(66, 8192)},
        {"8-bit picture 65535 wide", from(eightBitPcx()).putU16(8, 65534).putU16(66, 65535)},
        {"32768 runs of no bytes, then the end", zeroRuns},
        {"a run of 63 whose byte is missing",
         [] {
             Bytes p = fixtures::pcxHeader(16, 3, 1, 1, 2);
             p.insert(p.end(), {0x12, 0x34, 0xFF});
             return p;
         }()},
        {"8-bit data one byte short, the palette mark behind it", eightShort},
        {"8-bit palette mark 0x0B", eightNoMark},
        {"8-bit palette of 767 bytes", testkit::slice(eightBitPcx(), 0, eightBitPcx().size() - 1)},
        {"8-bit file shorter than header and palette",
         from(fixtures::pcxHeader(1, 1, 8, 1, 1)).u8(0x0C).zeros(600)},
    };
    expectRefused(cases, true);
}

// The converter reads both kinds of file as binary: a 0x1A byte is data like any other
// and does not end the file early.
TEST(BadPcx, TheByte0x1AIsDataInBothDirections) {
    testkit::TempDir dir;
    Bytes pcx = fixtures::pcxHeader(16, 2, 1, 1, 2);
    pcx.insert(pcx.end(), {0x1A, 0xDA, 0x1A});  // 0xDA: a run of 26 copies
    dir.write("SUB.PCX", pcx);
    testkit::RunOptions options;
    options.cwd = dir.path();
    auto r =
        testkit::runProgram(testkit::binPath("dorvane"), {"/I", "SUB.PCX", "SUB.000"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    fixtures::ParsedBackground bg = fixtures::parseBackground(dir.read("SUB.000"));
    ASSERT_EQ(bg.rows.size(), 2u);
    EXPECT_EQ(bg.rows[0], Bytes({0x1A, 0x1A}));
    EXPECT_EQ(bg.rows[1], Bytes({0x1A, 0x1A}));
    r = testkit::runProgram(testkit::binPath("dorvane"), {"/I", "SUB.000", "BACK.PCX"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(fixtures::pcxDecode(dir.read("BACK.PCX")), Bytes(4, 0x1A));
}

// ---------------------------------------------------------------------------------------
// PNG pictures

// A picture of 23 x 9 pixels of 24 colours in the given kind.
Bytes smallPng(uint8_t type, bool interlaced = false) {
    testkit::PngPicture p{23, 9, type, 8, {}};
    const int channels = testkit::pngChannels(type);
    for (uint32_t i = 0; i < p.width * p.height; ++i)
        for (int k = 0; k < channels; ++k) p.samples.push_back(uint16_t((i * 37 + 91 * k) % 256));
    testkit::PngOptions o;
    o.interlaced = interlaced;
    if (type == testkit::PngIndexed)
        for (int i = 0; i < 256; ++i)
            o.palette.insert(o.palette.end(), {uint8_t(i), 9, uint8_t(~i)});
    o.idatPieces = 3;
    return testkit::makePng(p, o);
}

// A PNG of a header, the given image data and an end, each chunk made whole.
Bytes pngOf(const Bytes& ihdr, const Bytes& idat) {
    Bytes f = testkit::pngSignature();
    for (const Bytes& c : {testkit::pngChunk("IHDR", ihdr), testkit::pngChunk("IDAT", idat),
                           testkit::pngChunk("IEND", {})})
        f.insert(f.end(), c.begin(), c.end());
    return f;
}

TEST(BadPng, TheUntouchedFilesConvert) {
    for (uint8_t type : {testkit::PngGrey, testkit::PngRgb, testkit::PngIndexed, testkit::PngRgba})
        for (bool interlaced : {false, true}) {
            testkit::TempDir dir;
            dir.write("SRC.PNG", smallPng(type, interlaced));
            testkit::RunOptions options;
            options.cwd = dir.path();
            auto r =
                testkit::runProgram(testkit::binPath("dorvane"), {"SRC.PNG", "OUT.000"}, options);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(dir.exists("OUT.000"));
        }
}

// Cut anywhere: a file that ends before its last chunk is told as cut (or as no PNG at
// all while even its signature is incomplete).
TEST(BadPng, CutAtEveryByte) {
    std::vector<Hostile> cases;
    for (bool interlaced : {false, true}) {
        const Bytes png = smallPng(testkit::PngRgb, interlaced);
        for (size_t n = 0; n < png.size(); ++n)
            cases.push_back({(interlaced ? "interlaced, cut to " : "cut to ") + std::to_string(n),
                             testkit::slice(png, 0, n), n < 8 ? "" : "truncated file"});
    }
    expectRefusedAs(cases, "SRC.PNG", "OUT.000");
}

TEST(BadPng, DamagedChunksAndImageData) {
    std::vector<Hostile> cases;
    const Bytes good = smallPng(testkit::PngRgb);
    // A wrong CRC in each chunk, the last byte of each chunk's CRC changed.
    for (size_t at = 8; at + 12 <= good.size();) {
        const size_t n = size_t(good[at]) << 24 | size_t(good[at + 1]) << 16 |
                         size_t(good[at + 2]) << 8 | good[at + 3];
        Bytes bad = good;
        bad[at + 8 + n + 3] ^= 0x01;
        const std::string type(good.begin() + long(at + 4), good.begin() + long(at + 8));
        cases.push_back({"bad CRC in " + type + " at " + std::to_string(at), bad,
                         type == "IEND" ? "" : "damaged PNG file"});
        at += 12 + n;
    }
    Bytes notPng = good;
    notPng[1] = 'Q';
    cases.push_back({"wrong signature", notPng, "not a PNG file"});
    cases.push_back({"a PCX named .PNG", fixtures::pcxHeader(16, 2, 1, 1, 2), "not a PNG file"});

    // A decompression bomb: a header of 65535 x 65535 over a few bytes of rows, plain and
    // interlaced (which would have to be held whole).
    const Bytes fewRows = testkit::zlibCompress(Bytes(3 * (1 + 65535 * 3), 0));
    cases.push_back(
        {"65535 x 65535 over a few rows",
         pngOf(testkit::pngHeaderData(65535, 65535, 8, testkit::PngRgb, false), fewRows),
         "damaged PNG file"});
    cases.push_back({"65535 x 65535 interlaced",
                     pngOf(testkit::pngHeaderData(65535, 65535, 8, testkit::PngRgb, true), fewRows),
                     "picture too large"});
    // A zlib stream that goes on long after the last row, and one that never ends at all
    // (flushed, never finished).
    const Bytes rows(9 * (1 + 23), 0);
    Bytes tooMuch = rows;
    tooMuch.resize(size_t(8) << 20, 0);
    cases.push_back({"a stream far beyond the last row",
                     pngOf(testkit::pngHeaderData(23, 9, 8, testkit::PngGrey, false),
                           testkit::zlibCompress(tooMuch)),
                     "damaged PNG file"});
    Bytes open(rows.size() + 1024);
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    z.next_in = const_cast<Bytef*>(rows.data());
    z.avail_in = uInt(rows.size());
    z.next_out = open.data();
    z.avail_out = uInt(open.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    open.resize(open.size() - z.avail_out);
    deflateEnd(&z);
    cases.push_back({"a stream that never ends",
                     pngOf(testkit::pngHeaderData(23, 9, 8, testkit::PngGrey, false), open),
                     "damaged PNG file"});
    // Rows cut short inside a stream that ends.
    cases.push_back({"fewer rows than the height",
                     pngOf(testkit::pngHeaderData(23, 9, 8, testkit::PngGrey, false),
                           testkit::zlibCompress(testkit::slice(rows, 0, 4 * 24))),
                     "damaged PNG file"});
    Bytes badFilter = rows;
    badFilter[24] = 9;  // no such filter type
    cases.push_back({"an unknown filter type",
                     pngOf(testkit::pngHeaderData(23, 9, 8, testkit::PngGrey, false),
                           testkit::zlibCompress(badFilter)),
                     "damaged PNG file"});
    cases.push_back({"a bit depth of 3",
                     pngOf(testkit::pngHeaderData(23, 9, 3, testkit::PngGrey, false),
                           testkit::zlibCompress(rows)),
                     "damaged PNG file"});
    cases.push_back({"a width of 0",
                     pngOf(testkit::pngHeaderData(0, 9, 8, testkit::PngGrey, false),
                           testkit::zlibCompress(rows)),
                     "damaged PNG file"});
    expectRefusedAs(cases, "SRC.PNG", "OUT.000");
}

}  // namespace
