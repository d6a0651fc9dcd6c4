// Rows read with their repeats where the PCX code of a row repeats the row before: the
// remembered row must give exactly what reading the row gives, and only when the code, the
// reader's state and the way the row is read are all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "dos/buffered_file.h"
#include "pictures/pcx.h"
#include "pictures/tests/pcx_fixtures.h"
#include "pictures/vector_level.h"
#include "testkit/bytes.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using pcx_fixtures::pcxHeader;
using pcx_fixtures::vectorLevels;
using pictures::LineRepeat;
using pictures::PcxLayout;
using pictures::PcxRunReader;
using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

// Runs of 63 bytes at most; a single byte of 0xC0 or above gets a count byte.
void codeRuns(const uint8_t* data, size_t n, Bytes& out) {
    for (size_t i = 0; i < n;) {
        size_t e = i + 1;
        while (e < n && data[e] == data[i] && e - i < 63) ++e;
        if (e - i == 1 && data[i] < 0xC0) {
            out.push_back(data[i]);
        } else {
            out.push_back(uint8_t(0xC0 + (e - i)));
            out.push_back(data[i]);
        }
        i = e;
    }
}

// A scan line of a flat picture: stretches that start and end at the same places in each
// plane line, mostly long and of bytes whose pixels alternate in pairs (so that four-plane
// rows get repeats), some short or of other bytes.
Bytes flatScan(std::mt19937& rng, size_t bpl, size_t lines) {
    static const uint8_t patterns[] = {0x00, 0xFF, 0xAA, 0x55, 0x0F, 0xC3};
    std::vector<size_t> lengths;
    for (size_t n = 0; n < bpl; n += lengths.back())
        lengths.push_back(rng() % 4 ? 64 + rng() % 300 : 1 + rng() % 5);
    Bytes scan;
    for (size_t k = 0; k < lines; ++k) {
        Bytes line;
        for (size_t length : lengths)
            line.insert(line.end(), length, rng() % 6 ? patterns[rng() % 4] : patterns[rng() % 6]);
        line.resize(bpl);
        scan.insert(scan.end(), line.begin(), line.end());
    }
    return scan;
}

// The row that `given` and `repeats` stand for, after checking that each repeat is a whole
// run of `whole` (the row read plainly) with its first three and last two bytes stored.
Bytes filledRow(const Bytes& whole, const Bytes& given, const std::vector<LineRepeat>& repeats) {
    Bytes filled = given;
    size_t end = 0;
    for (const LineRepeat& r : repeats) {
        EXPECT_GE(r.start, end);
        EXPECT_GE(r.length, 64u);
        EXPECT_LE(r.start + r.length, whole.size());
        if (r.start + r.length > whole.size()) return {};
        EXPECT_TRUE(r.start == 0 || whole[r.start - 1] != r.value);
        EXPECT_TRUE(r.start + r.length == whole.size() || whole[r.start + r.length] != r.value);
        for (size_t i :
             {r.start, r.start + 1, r.start + 2, r.start + r.length - 2, r.start + r.length - 1})
            EXPECT_EQ(given[i], r.value);
        std::fill_n(filled.begin() + long(r.start), r.length, r.value);
        end = r.start + r.length;
    }
    return filled;
}

// One picture's layout and rows for the sweep below.
struct Picture {
    std::optional<PcxLayout> layout;
    size_t rowBytes = 0;
    Bytes data;
    std::vector<uint8_t> xors;  // the XOR each row is read with
};

// Rows taken from a few kinds, mostly in streaks; a kind's code is sometimes changed in its
// last token only, and a row's code sometimes runs on into the next row's (a run crossing
// the rows) or the whole is coded as one.
Picture sweepPicture(std::mt19937& rng, bool colour) {
    Picture p;
    const uint16_t width = uint16_t(1 + rng() % (colour ? 3000 : 9000));
    p.rowBytes = colour ? (size_t(width) + 1) / 2 : (size_t(width) + 7) / 8;
    const uint16_t bpl = uint16_t((width + 7) / 8 + rng() % 2);
    p.layout = PcxLayout::parse(pcxHeader(uint16_t(width - 1), 0, 1, colour ? 4 : 1, bpl).get());
    const size_t lines = colour ? 4 : 1;
    std::vector<Bytes> kinds;
    for (int k = 0; k < 3; ++k) kinds.push_back(flatScan(rng, bpl, lines));
    Bytes pending;  // scan lines to be coded together
    const int rows = 30 + int(rng() % 20);
    size_t kind = 0;
    for (int row = 0; row < rows; ++row) {
        if (rng() % 4 == 0) kind = rng() % kinds.size();
        Bytes scan = kinds[kind];
        if (rng() % 8 == 0) scan.back() = uint8_t(scan.back() ^ 0x81);  // the last token
        pending.insert(pending.end(), scan.begin(), scan.end());
        if (rng() % 5 != 0 || row + 1 == rows) {
            codeRuns(pending.data(), pending.size(), p.data);
            pending.clear();
        }
        p.xors.push_back(!colour && rng() % 6 == 0 ? 0xFF : 0x00);
    }
    return p;
}

}  // namespace

// Seeded pictures, monochrome and four-plane, of any width: read with repeats (and the
// remembered rows), each row is the row read plainly; cut short, both fail at the same row.
TEST(PcxRowMemory, RepeatedRowsGiveWhatReadingThemGives) {
    std::mt19937 rng(1818);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        size_t remembered = 0;
        for (int round = 0; round < 40; ++round) {
            const Picture p = sweepPicture(rng, round % 2 == 1);
            ASSERT_TRUE(p.layout);
            // Whole, and cut at a random byte.
            for (size_t size : {p.data.size(), size_t(rng() % p.data.size())}) {
                const Bytes data(p.data.begin(), p.data.begin() + long(size));
                dos::BufferedReader s1(data), s2(data);
                PcxRunReader r1(s1), r2(s2);
                std::vector<uint8_t> scan1, scan2;
                std::vector<LineRepeat> repeats;
                for (size_t row = 0; row < p.xors.size(); ++row) {
                    const uint8_t x = p.xors[row];
                    Bytes whole(p.rowBytes), given(p.rowBytes, 0x5C);
                    const bool ok1 =
                        pictures::pcxRowToBitmap(r1, *p.layout, x, nullptr, scan1, whole);
                    const bool ok2 =
                        pictures::pcxRowToBitmap(r2, *p.layout, x, nullptr, scan2, given, repeats);
                    ASSERT_EQ(ok1, ok2) << "round " << round << " row " << row;
                    if (!ok1) break;
                    ASSERT_EQ(filledRow(whole, given, repeats), whole)
                        << "round " << round << " row " << row;
                    remembered += r2.rowMemory().kept;
                }
            }
        }
        EXPECT_GT(remembered, 0u);
    }
}

// Rows with the same code one after the other: taken from memory (the scan line scratch is
// left alone) from the third on, only while the way of reading is the same, no run is
// pending and the code is all there.
TEST(PcxRowMemory, TakesTheRememberedRowOnlyForTheSameCodeAndWay) {
    const uint16_t width = 4000;
    const size_t rowBytes = width / 8;
    auto l = PcxLayout::parse(pcxHeader(width - 1, 0, 1, 1, uint16_t(rowBytes)).get());
    ASSERT_TRUE(l);
    // 300 bytes of 0x00, 3 of 0x5A, 197 of 0xFF; then the same with its last byte changed.
    Bytes scan(rowBytes, 0xFF);
    std::fill_n(scan.begin(), 300, 0x00);
    std::fill_n(scan.begin() + 300, 3, 0x5A);
    Bytes code;
    codeRuns(scan.data(), scan.size(), code);
    Bytes changed = scan;
    changed.back() = 0x7E;
    Bytes changedCode;
    codeRuns(changed.data(), changed.size(), changedCode);

    // A row's code is remembered; the row after it with the same code is read and what it
    // gives is kept; the rows after that take it.
    Bytes data;
    auto add = [&](const Bytes& c, size_t end) {
        data.insert(data.end(), c.begin(), c.begin() + long(end));
    };
    for (int row = 0; row < 3; ++row) add(code, code.size());                // rows 0 to 2
    for (int row = 3; row < 6; ++row) add(changedCode, changedCode.size());  // rows 3 to 5
    add(changedCode, changedCode.size());  // row 6: read with XOR 0xFF, code remembered
    // Row 7: 493 bytes of 0x11 and 7 of 0x00, whose run of 63 goes on into row 8.
    Bytes crossing(rowBytes, 0x11);
    codeRuns(crossing.data(), rowBytes - 7, data);
    data.insert(data.end(), {0xFF, 0x00});
    // Row 8: row 6's bytes again, the first 56 from the run that began in row 7.
    codeRuns(changed.data() + 56, rowBytes - 56, data);
    add(changedCode, changedCode.size());      // row 9: row 6's code again: read and kept
    add(changedCode, changedCode.size() - 1);  // row 10: that code cut short

    const uint8_t xors[] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool fromMemory[] = {false, false, true,  false, false, true,
                               false, false, false, false, false};
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        dos::BufferedReader s1(data), s2(data);
        PcxRunReader r1(s1), r2(s2);
        std::vector<uint8_t> scan1, scan2;
        std::vector<LineRepeat> repeats;
        for (size_t row = 0; row < 11; ++row) {
            SCOPED_TRACE(row);
            Bytes whole(rowBytes), given(rowBytes, 0x5C);
            std::fill(scan2.begin(), scan2.end(), 0xEE);  // no value of the picture
            const bool ok = pictures::pcxRowToBitmap(r1, *l, xors[row], nullptr, scan1, whole);
            ASSERT_EQ(pictures::pcxRowToBitmap(r2, *l, xors[row], nullptr, scan2, given, repeats),
                      ok);
            EXPECT_EQ(ok, row < 10);
            if (!ok) break;
            EXPECT_EQ(filledRow(whole, given, repeats), whole);
            EXPECT_FALSE(repeats.empty());
            EXPECT_EQ(std::all_of(scan2.begin(), scan2.end(), [](uint8_t b) { return b == 0xEE; }),
                      fromMemory[row]);
            EXPECT_EQ(r2.taken(), r1.taken());
        }
    }
}

// The reader's side: the code taken since a mark is given only when it all lay in the
// buffer with no run pending at either end, and code follows (and is skipped) only when it
// is all there.
TEST(PcxRowMemory, CodeIsGivenAndSkippedOnlyWhole) {
    const Bytes data = {0xC5, 0x01, 0x07, 0xC3, 0x02, 0x07, 0xC5, 0x01, 0x07, 0xC5};
    dos::BufferedReader source(data);
    PcxRunReader r(source);
    Bytes out(8);
    PcxRunReader::Mark m = r.mark();
    ASSERT_TRUE(r.read(out.data(), 6));  // 0x01 x 5, 0x07
    const std::span<const uint8_t> code = r.takenSince(m);
    EXPECT_EQ(Bytes(code.begin(), code.end()), Bytes({0xC5, 0x01, 0x07}));
    EXPECT_FALSE(r.skipCode(Bytes{0xC5, 0x01, 0x08}));  // differs: nothing taken
    // Two of the three copies of 0x02: a run is pending.
    m = r.mark();
    ASSERT_TRUE(r.read(out.data(), 2));
    EXPECT_TRUE(r.takenSince(m).empty());
    EXPECT_FALSE(r.skipCode(Bytes{0x02, 0x07}));
    m = r.mark();
    ASSERT_TRUE(r.read(out.data(), 2));  // the last 0x02 and 0x07: pending at the mark
    EXPECT_TRUE(r.takenSince(m).empty());
    const Bytes same = {0xC5, 0x01, 0x07};
    EXPECT_TRUE(r.codeFollows(same));
    EXPECT_EQ(r.taken(), 6u);  // looking takes nothing
    EXPECT_TRUE(r.skipCode(same));
    EXPECT_EQ(r.taken(), 9u);
    EXPECT_FALSE(r.codeFollows(Bytes{0xC5, 0x01}));  // one byte is left
    EXPECT_FALSE(r.skipCode(Bytes{0xC5, 0x01}));
    EXPECT_EQ(r.next(), -1);  // a count byte without its data byte
    EXPECT_FALSE(r.skipCode({}));
}

// Flat rows read from a file, whose code is read in pieces of 64 KB: a row whose code a
// piece ends in is read, not taken from memory, and every row is what reading it gives.
TEST(PcxRowMemory, RowsAcrossThePiecesOfAFile) {
    testkit::FaultsCleared faults;
    testkit::TempDir dir;
    std::mt19937 rng(64);
    const uint16_t width = 4001;
    const size_t rowBytes = (width + 1) / 2;
    const uint16_t bpl = (width + 7) / 8 + 1;
    auto l = PcxLayout::parse(pcxHeader(width - 1, 0, 1, 4, bpl).get());
    ASSERT_TRUE(l);
    const Bytes a = flatScan(rng, bpl, 4), b = flatScan(rng, bpl, 4);
    Bytes data;
    size_t rows = 0;
    for (; data.size() < 3 * dos::BufferedChunk; ++rows) {
        const Bytes& scan = rows % 50 < 40 ? a : b;
        codeRuns(scan.data(), scan.size(), data);
    }
    dir.write("FLAT.PCX", data);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        dos::File f = dos::File::open(dir.file("FLAT.PCX"), dos::AccessRead, dos::Create::No);
        ASSERT_TRUE(f.isOpen());
        dos::BufferedReader s1(data), s2(f, (long long)data.size());
        PcxRunReader r1(s1), r2(s2);
        std::vector<uint8_t> scan1, scan2;
        std::vector<LineRepeat> repeats;
        for (size_t row = 0; row < rows; ++row) {
            Bytes whole(rowBytes), given(rowBytes, 0x5C);
            ASSERT_TRUE(pictures::pcxRowToBitmap(r1, *l, 0, nullptr, scan1, whole));
            ASSERT_TRUE(pictures::pcxRowToBitmap(r2, *l, 0, nullptr, scan2, given, repeats));
            ASSERT_EQ(filledRow(whole, given, repeats), whole) << "row " << row;
        }
        Bytes extra(rowBytes);
        EXPECT_FALSE(pictures::pcxRowToBitmap(r2, *l, 0, nullptr, scan2, extra, repeats));
    }
}
