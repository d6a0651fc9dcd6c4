// PCX pictures decoded and packed on several threads give the background, or the failure,
// that reading them row by row gives.
#include "dorvane/parallel_pcx_rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "outcome_fixtures.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

enum class Kind { Mono, ThreePlanes, FourPlanes, EightBit };

// How the run data of a picture is made. The runs are made over the stream of scan lines
// as a whole, so that they cross lines wherever they happen to.
struct CodeSpec {
    Kind kind = Kind::FourPlanes;
    uint16_t width = 203, height = 120;
    int longestRun = 4;   // runs of 1 to this many bytes
    int emptyRuns = 0;    // one token in this many is a run of none (0xC0), 0 = never
    size_t flatFrom = 0;  // decoded bytes [flatFrom, flatTo) are runs of 63
    size_t flatTo = 0;
    size_t highFrom = 0;         // decoded bytes [highFrom, highTo) are single bytes of 0xC0
    size_t highTo = 0;           //   and up, each coded as 0xC1 and itself: code of 0xC0 and up
    size_t missingLines = 0;     // the data stops this many scan lines short
    size_t cutBytes = 0;         // the code loses this many bytes at its end
    bool danglingCount = false;  // the code ends with a count byte
    size_t trailing = 0;         // bytes of junk after the picture's data
    uint32_t seed = 1;
};

uint16_t bytesPerLineOf(const CodeSpec& c) {
    if (c.kind == Kind::EightBit) return uint16_t(c.width + (c.width & 1));
    return uint16_t((c.width + 7) / 8 + ((c.width + 7) / 8) % 2);
}

uint8_t planesOf(Kind kind) {
    switch (kind) {
        case Kind::Mono:
        case Kind::EightBit:
            return 1;
        case Kind::ThreePlanes:
            return 3;
        case Kind::FourPlanes:
            return 4;
    }
    return 1;
}

Bytes pcxOf(const CodeSpec& c) {
    const uint8_t planes = planesOf(c.kind);
    const uint16_t bpl = bytesPerLineOf(c);
    Bytes file =
        fixtures::pcxHeader(c.width, c.height, c.kind == Kind::EightBit ? 8 : 1, planes, bpl);
    const size_t lineBytes = size_t(planes) * bpl;
    const size_t total = lineBytes * (c.height - std::min<size_t>(c.missingLines, c.height));
    // An 8-bit picture of at most 16 values, some of them 0xC0 and up.
    const uint8_t eightBitValues[16] = {0,    5,    0x3F, 0x40, 0x77, 0x80, 0xBF, 0xC0,
                                        0xC1, 0xC7, 0xD0, 0xE3, 0xF0, 0xFE, 0xFF, 0x12};
    std::mt19937 random(c.seed);
    auto value = [&] {
        const uint8_t v = uint8_t(random());
        return c.kind == Kind::EightBit ? eightBitValues[v % 16] : v;
    };
    Bytes code;
    size_t made = 0;
    while (made < total) {
        if (c.emptyRuns && random() % c.emptyRuns == 0) {
            code.insert(code.end(), {0xC0, value()});
            continue;
        }
        if (made >= c.flatFrom && made < c.flatTo) {
            const size_t n = std::min<size_t>({63, total - made, c.flatTo - made});
            code.insert(code.end(), {uint8_t(0xC0 + n), value()});
            made += n;
            continue;
        }
        if (made >= c.highFrom && made < c.highTo) {
            uint8_t v = value();
            if (v < 0xC0) v = uint8_t(0xC0 + v % 0x40);
            if (c.kind == Kind::EightBit) v = eightBitValues[7 + v % 8];
            code.insert(code.end(), {0xC1, v});
            ++made;
            continue;
        }
        const size_t n = std::min<size_t>(1 + random() % c.longestRun, total - made);
        const uint8_t v = value();
        if (n == 1 && v < 0xC0)
            code.push_back(v);
        else
            code.insert(code.end(), {uint8_t(0xC0 + n), v});
        made += n;
    }
    code.resize(code.size() - std::min(c.cutBytes, code.size()));
    if (c.danglingCount) code.push_back(0xC5);
    for (size_t i = 0; i < c.trailing; ++i) code.push_back(uint8_t(random()));
    file.insert(file.end(), code.begin(), code.end());
    if (c.kind == Kind::EightBit) {
        file.push_back(0x0C);
        for (int v = 0; v < 256; ++v)
            file.insert(file.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 3)});
    }
    return file;
}

using fixtures::Outcome;

Outcome convertWith(testkit::TempDir& dir, dorvane::DecodingThreads threads) {
    std::remove(dir.file("OUT.000").c_str());
    Outcome o;
    o.result = dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("OUT.000"),
                                               dorvane::MonoXorInvert, dorvane::ReductionChoice{},
                                               &o.why, threads);
    if (dir.exists("OUT.000")) o.file = dir.read("OUT.000");
    return o;
}

const dorvane::DecodingThreads RowByRow{.workers = 0, .fromBytes = UINT64_MAX};

}  // namespace

// Decoded in stretches of a few bytes up to a few thousand on one and on three workers, a
// picture gives what it gives row by row: every kind of picture, runs across lines, lines
// longer than a stretch, runs of none, code of nothing but bytes of 0xC0 and up (where a
// stretch may end only after an even number of them), stretches that decode to more than
// a job holds, and data that ends early, ends in a count byte, or goes on past the picture.
TEST(ParallelPcxRows, DecodeTheSameAsRowByRow) {
    struct Case {
        const char* what;
        CodeSpec spec;
    };
    const Case cases[] = {
        {"four planes, runs across lines", {}},
        {"monochrome", {.kind = Kind::Mono, .width = 1000, .height = 90}},
        {"three planes", {.kind = Kind::ThreePlanes, .width = 77}},
        {"8-bit of 16 values", {.kind = Kind::EightBit, .width = 61, .height = 50}},
        {"one row", {.height = 1}},
        {"one pixel", {.kind = Kind::Mono, .width = 1, .height = 1}},
        {"long runs", {.longestRun = 63}},
        {"runs of none", {.emptyRuns = 3}},
        {"a flat band", {.flatFrom = 3000, .flatTo = 9000}},
        {"code of 0xC0 and up", {.highFrom = 500, .highTo = 4000}},
        {"8-bit code of 0xC0 and up",
         {.kind = Kind::EightBit, .width = 61, .height = 50, .highFrom = 0, .highTo = 3000}},
        {"the data ends a few lines early", {.missingLines = 3}},
        {"the data ends within a line", {.cutBytes = 17}},
        {"the data ends in a count byte", {.danglingCount = true}},
        {"junk after the picture", {.trailing = 5000}},
    };
    testkit::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("PIC.PCX", pcxOf(c.spec));
        const Outcome alone = convertWith(dir, RowByRow);
        for (size_t workers : {1, 3}) {
            for (size_t stretch : {2, 7, 61, 4096}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, stretches of " << stretch);
                fixtures::expectSameOutcome(
                    convertWith(dir, {.workers = workers, .fromBytes = 0, .stretch = stretch}),
                    alone);
            }
        }
    }
    // The cases are what they say: whole pictures convert, those whose data ends early do not.
    dir.write("PIC.PCX", pcxOf({.flatFrom = 3000, .flatTo = 9000}));
    const Outcome flat = convertWith(dir, {.workers = 2, .fromBytes = 0, .stretch = 61});
    ASSERT_EQ(flat.result, 0);
    EXPECT_EQ(fixtures::parseBackground(flat.file).rows.size(), 120u);
    for (const CodeSpec& early : {CodeSpec{.missingLines = 3}, CodeSpec{.cutBytes = 17},
                                  CodeSpec{.cutBytes = 2, .danglingCount = true}}) {
        dir.write("PIC.PCX", pcxOf(early));
        const Outcome o = convertWith(dir, {.workers = 2, .fromBytes = 0, .stretch = 61});
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.why.cause, dorvane::Cause::Truncated);
        EXPECT_TRUE(o.file.empty());
    }
}

// The reader ended before its last row, with stretches still being decoded and packed (its
// workers end on a thread of their own while the caller goes on): no row comes after the
// end, and the reader goes without touching what its workers had (the sanitizer build sees
// to that).
TEST(ParallelPcxRows, EndedEarlyGivesNoMoreRows) {
    testkit::TempDir dir;
    dir.write("PIC.PCX", pcxOf({.width = 4000, .height = 1000}));
    for (uint32_t taken : {0u, 1u, 300u, 999u}) {
        SCOPED_TRACE(taken);
        dos::File file = dos::File::open(dir.file("PIC.PCX"), dos::AccessRead, dos::Create::No);
        ASSERT_TRUE(file.isOpen());
        dorvane::PcxPicture picture(dorvane::MonoXorInvert);
        ASSERT_TRUE(picture.openFile(file));
        dorvane::ParallelPcxRows rows(file, dorvane::PcxHeaderSize, picture.dataEnd(),
                                      picture.layout(), dorvane::MonoXorInvert, &picture.remap(), 3,
                                      65536);
        ASSERT_TRUE(rows.ready());
        std::span<const uint8_t> packed;
        for (uint32_t i = 0; i < taken; ++i) ASSERT_TRUE(rows.nextPackedRow(packed));
        rows.end();
        EXPECT_FALSE(rows.ready());
        EXPECT_FALSE(rows.nextPackedRow(packed));
        rows.end();  // a second end is harmless
    }
}

// Every read or write that fails while several threads decode fails the conversion, which
// leaves nothing behind and says whose fault it was; only a read of what lies past the
// picture's data, read ahead, may fail unneeded.
TEST(ParallelPcxRows, AFailedReadOrWriteLeavesNothing) {
    testkit::TempDir dir;
    dir.write("PIC.PCX", pcxOf({.width = 2000, .height = 300, .trailing = 3000}));
    const dorvane::DecodingThreads threads{.workers = 3, .fromBytes = 0, .stretch = 8192};
    fixtures::expectEachFailedReadOrWriteLeavesNothing(dir, "PIC.PCX",
                                                       [&] { return convertWith(dir, threads); });

    // Past the first 4 MB the blocks are written by a thread of their own: a write that
    // fails there fails the conversion all the same.
    dir.write("PIC.PCX", pcxOf({.width = 4000, .height = 2600}));
    dos::fault::reset();
    ASSERT_EQ(convertWith(dir, threads).result, 0);
    const long writes = dos::fault::count(dos::fault::Op::Write);
    ASSERT_GE(writes, 20);
    for (long nth : {writes / 2, writes - 3, writes - 1, writes}) {
        SCOPED_TRACE(testing::Message() << "write " << nth << " of " << writes);
        dos::fault::reset();
        dos::fault::failNth(dos::fault::Op::Write, nth, dos::DosError::DiskFull);
        const Outcome o = convertWith(dir, threads);
        dos::fault::reset();
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.why.cause, dorvane::Cause::DiskFull);
        EXPECT_EQ(o.why.side, dorvane::Side::Target);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"}));
    }
    dos::fault::reset();
}
