#include "dorvane/background_to_pcx.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "dorvane/pcx.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "outcome_fixtures.h"
#include "testkit/icon_builder.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;
using testkit::slice;
using testkit::u16At;

namespace {

class BackgroundToPcx : public ::testing::Test {
  protected:
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }

    // Converts `background` and returns the PCX file's bytes (empty on failure).
    Bytes convert(const Bytes& background, uint8_t monoXor = dorvane::MonoXorInvert) {
        dir.write("BG.000", background);
        result = dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("OUT.PCX"), monoXor);
        return dir.read("OUT.PCX");
    }

    testkit::TempDir dir;
    int result = -1;
};

Bytes palette48() {
    Bytes p;
    for (int i = 0; i < 48; ++i) p.push_back(uint8_t(0x10 + i));
    return p;
}

Bytes concatRows(const std::vector<Bytes>& rows, bool packed) {
    Bytes out;
    for (const Bytes& r : rows) {
        Bytes p = packed ? fixtures::literalRuns(r) : r;
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

}  // namespace

TEST_F(BackgroundToPcx, WritesAMonochromePicture) {
    std::vector<Bytes> rows;
    for (int y = 0; y < 350; ++y) {
        Bytes r(80, 0x00);
        r[size_t(y % 80)] = 0xA5;
        rows.push_back(r);
    }
    BlockSpec s;
    s.width = 640;
    s.height = 350;
    s.numLines = 350;
    s.rows = concatRows(rows, true);
    Bytes pcx = convert(fixtures::background(s));
    ASSERT_EQ(result, 0);

    ByteBuilder header(128);
    header.putU8(0, 0x0A).putU8(2, 1).putU8(3, 1);
    header.putU16(8, 639).putU16(10, 349).putU16(12, 640).putU16(14, 350);
    header.putU8(65, 1).putU16(66, 80);
    EXPECT_EQ(hex(slice(pcx, 0, 128)), hex(header));

    Bytes data = fixtures::pcxDecode(pcx);
    ASSERT_EQ(data.size(), 350u * 80);
    for (size_t y = 0; y < 350; ++y)
        for (size_t x = 0; x < 80; ++x)
            ASSERT_EQ(data[y * 80 + x], uint8_t(rows[y][x] ^ 0xFF)) << y << "," << x;

    // With /I the bytes pass unchanged.
    pcx = convert(fixtures::background(s), dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    data = fixtures::pcxDecode(pcx);
    ASSERT_EQ(data.size(), 350u * 80);
    EXPECT_EQ(hex(slice(data, 80 * 7, 80)), hex(rows[7]));
}

TEST_F(BackgroundToPcx, WritesARowOfZerosInRunsOf63) {
    BlockSpec s;
    s.width = 640;
    s.height = 1;
    s.numLines = 1;
    s.rows = {0xB1, 0x00};  // 80 zero bytes
    EXPECT_EQ(hex(slice(convert(fixtures::background(s)), 128, 100)),
              hex({0xFF, 0xFF, 0xD1, 0xFF}));
    EXPECT_EQ(hex(slice(convert(fixtures::background(s), dorvane::MonoXorKeep), 128, 100)),
              hex({0xFF, 0x00, 0xD1, 0x00}));
}

TEST_F(BackgroundToPcx, SpreadsA17PixelColourPictureIntoFourPlanes) {
    // Two rows of 9 bytes; the padding nibble of the last byte is spread too.
    std::vector<Bytes> rows = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0},
                               {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x30}};
    BlockSpec s;
    s.width = 17;
    s.height = 2;
    s.type = 0x09;
    s.numLines = 2;
    s.palette = palette48();
    s.rows = concatRows(rows, true);
    Bytes pcx = convert(fixtures::background(s));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(pcx[65], 4);
    EXPECT_EQ(u16At(pcx, 66), 3);
    EXPECT_EQ(u16At(pcx, 8), 16);
    EXPECT_EQ(hex(slice(pcx, 16, 48)), hex(palette48()));

    Bytes data = fixtures::pcxDecode(pcx);
    ASSERT_EQ(data.size(), 2u * 4 * 3);
    // Row 0: plane k holds bit k of the values 0..15, then 15 and the padding pixel 0.
    Bytes row0 = {0x55, 0x55, 0x80, 0x33, 0x33, 0x80, 0x0F, 0x0F, 0x80, 0x00, 0xFF, 0x80};
    // Row 1: sixteen pixels 15, then 3 and the padding pixel 0.
    Bytes row1 = {0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(hex(slice(data, 0, 12)), hex(row0));
    EXPECT_EQ(hex(slice(data, 12, 12)), hex(row1));

    // Colour pictures are the same with or without /I.
    EXPECT_EQ(hex(convert(fixtures::background(s), dorvane::MonoXorKeep)), hex(pcx));
}

TEST_F(BackgroundToPcx, GivesAColourPictureWithoutPaletteTheTextModeColours) {
    BlockSpec s;
    s.width = 2;
    s.height = 1;
    s.type = 0x09;
    s.numLines = 1;
    s.rows = {0x00, 0x1F};
    Bytes pcx = convert(fixtures::background(s));
    ASSERT_EQ(result, 0);
    Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
                      0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
                      0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
                      0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(hex(slice(pcx, 16, 48)), hex(expected));
}

TEST_F(BackgroundToPcx, FollowsTheChainThroughEmptyBlocksToAZeroHandle) {
    // Blocks in file order: first (2 lines) -> third (0 lines) -> second (1 line, next 0).
    BlockSpec a;
    a.next = fixtures::handleOf(2);
    a.width = 8;
    a.height = 3;
    a.numLines = 2;
    a.rows = {0x00, 0x11, 0x00, 0x22};
    a.endMarker = false;
    BlockSpec c;
    c.first = false;
    c.next = 0;
    c.width = 8;
    c.height = 3;
    c.firstLine = 2;
    c.numLines = 1;
    c.rows = {0x00, 0x33};
    BlockSpec b = c;
    b.next = fixtures::handleOf(1);
    b.numLines = 0;
    b.rows = {};
    b.endMarker = false;
    Bytes file = fixtures::vmFile({fixtures::bitmapBlock(a), fixtures::bitmapBlock(c),
                                   fixtures::bitmapBlock(b), fixtures::mapBlock(8, 3, 44)},
                                  fixtures::handleOf(3));
    Bytes pcx = convert(file, dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(hex(fixtures::pcxDecode(pcx)), hex({0x11, 0x22, 0x33}));
}

TEST_F(BackgroundToPcx, LocatesTheSizeWordOfEveryPrefixVariant) {
    auto firstBlock = [](const Bytes& prefix) {
        // next, block size, the prefix bytes from offset 4, size word, header, one row.
        ByteBuilder b;
        b.u16(0xFF).u16(0).bytes(prefix).u16(22);
        b.u16(8).u16(1).u8(1).u8(0x08).u16(0).u16(1).u16(0).u16(20).u16(0).u16(72).u16(72);
        b.bytes({0x00, 0x5A}).u8(0);
        b.putU16(2, uint16_t(b.size()));
        return b.get();
    };
    Bytes shortPrefix = {3, 25, 0, 0, 0, 25, 0, 0, 0, 0};  // size word at 14
    Bytes longPrefix(164, 0);                              // size word at 168
    longPrefix[0] = 3;
    longPrefix[159] = 25;
    for (const Bytes& prefix : {Bytes{26}, Bytes{0}, shortPrefix, longPrefix}) {
        Bytes file = fixtures::vmFile({firstBlock(prefix), fixtures::mapBlock(8, 1, 44)}, 56);
        Bytes pcx = convert(file, dorvane::MonoXorKeep);
        ASSERT_EQ(result, 0) << prefix.size();
        EXPECT_EQ(hex(fixtures::pcxDecode(pcx)), hex({0x5A})) << prefix.size();
    }
    // Byte 4 = 3 with neither variant's marks is not accepted.
    Bytes bad = {3, 7, 0, 0, 0, 25, 0, 0, 0, 0};
    std::remove(dir.file("OUT.PCX").c_str());
    convert(fixtures::vmFile({firstBlock(bad), fixtures::mapBlock(8, 1, 44)}, 56));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(dir.exists("OUT.PCX"));
}

TEST_F(BackgroundToPcx, CarriesOpenRunsAcrossRowsAndBlocks) {
    // Width 16: two bytes a row. A literal of four bytes begins in the first block and
    // ends in the second; a repeat of four copies covers the last two rows.
    BlockSpec a;
    a.next = fixtures::handleOf(1);
    a.width = 16;
    a.height = 4;
    a.numLines = 1;
    a.rows = {0x03, 0x01, 0x02};
    a.endMarker = false;
    BlockSpec b;
    b.first = false;
    b.width = 16;
    b.height = 4;
    b.firstLine = 1;
    b.numLines = 3;
    b.rows = {0x03, 0x04, 0xFD, 0x09};
    Bytes file = fixtures::vmFile(
        {fixtures::bitmapBlock(a), fixtures::bitmapBlock(b), fixtures::mapBlock(16, 4, 44)}, 68);
    Bytes pcx = convert(file, dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(hex(fixtures::pcxDecode(pcx)), hex({1, 2, 3, 4, 9, 9, 9, 9}));
}

TEST_F(BackgroundToPcx, ReadsPlainRows) {
    BlockSpec s;
    s.width = 12;
    s.height = 2;
    s.compaction = 0;
    s.numLines = 2;
    s.rows = {0x80, 0x90, 0x81, 0xF0};
    Bytes pcx = convert(fixtures::background(s), dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(hex(fixtures::pcxDecode(pcx)), hex({0x80, 0x90, 0x81, 0xF0}));
}

TEST_F(BackgroundToPcx, ConvertsTheWidestColourPicture) {
    // 65535 pixels: 32768 bytes a row, 8192 bytes a plane line.
    BlockSpec s;
    s.width = 65535;
    s.height = 1;
    s.type = 0x09;
    s.numLines = 1;
    s.palette = palette48();
    Bytes row(32768, 0x00);
    row[0] = 0xF0;
    s.rows = fixtures::literalRuns(row);
    Bytes pcx = convert(fixtures::background(s));
    ASSERT_EQ(result, 0);
    EXPECT_EQ(u16At(pcx, 66), 8192);
    Bytes data = fixtures::pcxDecode(pcx);
    ASSERT_EQ(data.size(), 4u * 8192);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(data[k * 8192], 0x80) << k;
}

// A failure at any step leaves neither a PCX file nor a temporary file behind, and an
// existing target keeps its bytes.
TEST_F(BackgroundToPcx, LeavesNothingBehindWhenWritingFails) {
    BlockSpec s;
    s.width = 640;
    s.height = 400;
    s.numLines = 400;
    std::vector<Bytes> rows(400, Bytes(80, 0x3C));
    s.rows = concatRows(rows, true);
    dir.write("BG.000", fixtures::background(s));
    dir.writeText("OUT.PCX", "previous");

    struct Case {
        const char* what;
        void (*arm)();
    };
    const Case cases[] = {
        {"first write",
         [] { dos::fault::failNth(dos::fault::Op::Write, 1, dos::DosError::DiskFull); }},
        {"second write",
         [] { dos::fault::failNth(dos::fault::Op::Write, 2, dos::DosError::DiskFull); }},
        {"short write", [] { dos::fault::shortWriteNth(2); }},
        {"disk fills", [] { dos::fault::limitWrittenBytes(1000); }},
        {"rename refused",
         [] { dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied); }},
        {"flush to the disk fails",
         [] { dos::fault::failNth(dos::fault::Op::Sync, 1, dos::DosError::IoError); }},
        {"no name for the new file",
         [] { dos::fault::failNth(dos::fault::Op::Link, 1, dos::DosError::AccessDenied); }},
    };
    for (const Case& c : cases) {
        dos::fault::reset();
        c.arm();
        EXPECT_EQ(dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("OUT.PCX"), 0xFF), 1)
            << c.what;
        dos::fault::reset();
        EXPECT_EQ(testkit::textOf(dir.read("OUT.PCX")), "previous") << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"BG.000", "OUT.PCX"})) << c.what;
    }
    // Without faults the old file is replaced.
    EXPECT_EQ(dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("OUT.PCX"), 0xFF), 0);
    EXPECT_EQ(dir.read("OUT.PCX")[0], 0x0A);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BG.000", "OUT.PCX"}));
}

// ---- coding on several threads ----

namespace {

// Where the reading of a PackBits stream stands after `bytes` decoded bytes: the stream
// bytes it has taken (a literal's bytes only as far as they were given).
size_t takenAfter(const Bytes& stream, size_t bytes) {
    size_t at = 0, given = 0;
    while (given < bytes) {
        const uint8_t h = stream[at];
        if (h >= 0x80) {
            given += 257 - h;
            at += 2;
        } else {
            const size_t n = std::min<size_t>(h + 1, bytes - given);
            given += n;
            at += 1 + n;
            if (n < size_t(h) + 1) return at;  // the literal goes on in the next block
        }
    }
    return at;
}

struct ChainSpec {
    uint16_t width = 2000, height = 2400;
    size_t perBlock = 7;       // rows in a block
    bool reversed = false;     // the chain runs from the first block to the last, then back
    size_t shortBlock = 0;     // a block (1 and up) that holds half its bytes
    size_t loopAt = 0;         // the last block goes back to this block (1 and up)
    size_t missingAfter = 0;   // this block (1 and up) names a block that is not there
    uint16_t extraHeight = 0;  // the headers claim rows that are not there
};

// A monochrome background of busy rows, with a long repeat in every other row, coded as
// one stream of runs cut into blocks: a run open at the end of a block goes on in the next.
Bytes chainOfBlocks(const ChainSpec& c) {
    const size_t rowBytes = (size_t(c.width) + 7) / 8;
    Bytes rows;
    for (size_t y = 0; y < c.height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            rows.push_back(y % 2 == 1 && x >= 20 && x < 180 ? uint8_t(y)
                                                            : fixtures::busyByte(x, y));
    // One stream for all rows: runs go on from row to row.
    const Bytes stream = testkit::packBits(rows);
    const size_t blockCount = (c.height + c.perBlock - 1) / c.perBlock;
    // Block i lies at file index i; the chain visits them in `order`.
    std::vector<size_t> order;
    if (c.reversed) {
        order.push_back(0);
        for (size_t i = blockCount - 1; i >= 1; --i) order.push_back(i);
    } else {
        for (size_t i = 0; i < blockCount; ++i) order.push_back(i);
    }
    std::vector<Bytes> blocks(blockCount);
    size_t from = 0;
    for (size_t k = 0; k < blockCount; ++k) {
        const size_t lines = std::min(c.perBlock, size_t(c.height) - k * c.perBlock);
        const size_t to = takenAfter(stream, (k * c.perBlock + lines) * rowBytes);
        BlockSpec s;
        s.width = c.width;
        s.height = uint16_t(c.height + c.extraHeight);
        s.first = k == 0;
        s.firstLine = uint16_t(k * c.perBlock);
        s.numLines = uint16_t(lines);
        s.rows = Bytes(stream.begin() + std::ptrdiff_t(from), stream.begin() + std::ptrdiff_t(to));
        if (k + 1 == c.shortBlock) s.rows.resize(s.rows.size() / 2);
        s.endMarker = k + 1 == blockCount;
        s.next = k + 1 < blockCount ? fixtures::handleOf(order[k + 1]) : 0xFF;
        if (k + 1 == blockCount && c.loopAt) s.next = fixtures::handleOf(order[c.loopAt - 1]);
        if (k + 1 == c.missingAfter) s.next = fixtures::handleOf(blockCount + 7);
        blocks[order[k]] = fixtures::bitmapBlock(s);
        from = to;
    }
    blocks.push_back(
        fixtures::mapBlock(c.width, uint16_t(c.height + c.extraHeight), fixtures::handleOf(0)));
    return fixtures::vmFile(blocks, fixtures::handleOf(blockCount));
}

using fixtures::Outcome;

Outcome convertWith(testkit::TempDir& dir, dorvane::CodingThreads threads) {
    std::remove(dir.file("OUT.PCX").c_str());
    Outcome o;
    o.result = dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PCX"),
                                                   dorvane::MonoXorInvert,
                                                   dorvane::PictureFormat::Pcx, &o.why, threads);
    if (dir.exists("OUT.PCX")) o.file = dir.read("OUT.PCX");
    return o;
}

}  // namespace

// Coded a window at a time on several threads (or on none, the jobs worked as they are
// given), a background gives the PCX, or the failure, that coding it row by row gives:
// with runs open across blocks and windows, blocks out of file order, and damage in a
// later block.
TEST_F(BackgroundToPcx, CodesTheSameOnSeveralThreadsAsRowByRow) {
    struct Case {
        const char* what;
        ChainSpec spec;
    };
    const Case cases[] = {
        {"small blocks, runs open across them", {}},
        {"large blocks", {.perBlock = 200}},
        {"chain against file order", {.reversed = true}},
        {"a block ends before its rows", {.shortBlock = 250}},
        {"the chain loops", {.loopAt = 90}},
        {"a block names one that is not there", {.missingAfter = 300}},
        {"fewer rows than the height", {.extraHeight = 5}},
        {"one row", {.height = 1}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("BG.000", chainOfBlocks(c.spec));
        const Outcome alone = convertWith(dir, {.workers = 0, .fromBytes = UINT64_MAX});
        for (size_t workers : {0, 1, 3}) {
            SCOPED_TRACE(workers);
            fixtures::expectSameOutcome(convertWith(dir, {.workers = workers, .fromBytes = 0}),
                                        alone);
        }
    }
    // The cases are what they say: the whole ones convert, the damaged ones do not.
    dir.write("BG.000", chainOfBlocks({}));
    const Outcome whole = convertWith(dir, {.workers = 2, .fromBytes = 0});
    ASSERT_EQ(whole.result, 0);
    EXPECT_EQ(fixtures::pcxDecode(whole.file).size(), size_t(250) * 2400);
    dir.write("BG.000", chainOfBlocks({.shortBlock = 250}));
    EXPECT_EQ(convertWith(dir, {.workers = 2, .fromBytes = 0}).why.detail,
              "a block ends before its rows");
}

// Every read or write that fails while several threads code fails the conversion, which
// leaves nothing behind and says whose fault it was; only a read of what lies past the
// chain's last block, read ahead, may fail unneeded.
TEST_F(BackgroundToPcx, AFailedReadOrWriteOnSeveralThreadsLeavesNothing) {
    dir.write("BG.000", chainOfBlocks({}));
    fixtures::expectEachFailedReadOrWriteLeavesNothing(
        dir, "BG.000", [&] { return convertWith(dir, {.workers = 3, .fromBytes = 0}); });
}
