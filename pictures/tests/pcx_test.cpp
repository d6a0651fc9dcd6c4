#include "pictures/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "pictures/tests/pcx_fixtures.h"
#include "pictures/vector_level.h"
#include "testkit/bytes.h"

using pcx_fixtures::pcxHeader;
using pcx_fixtures::vectorLevels;
using pictures::ColourScan;
using pictures::PcxKind;
using pictures::PcxLayout;
using pictures::PcxRunReader;
using pictures::PcxRunWriter;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;

namespace {

Bytes runWrite(const Bytes& data, uint16_t bytesPerLine) {
    Bytes out;
    PcxRunWriter w(out, bytesPerLine);
    for (uint8_t b : data) w.put(b);
    w.put(PcxRunWriter::Flush);
    return out;
}

Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}

// PCX run data that holds the given bytes one by one: those of 0xC0 and above need a
// count byte 0xC1 in front.
Bytes plain(const Bytes& data) {
    Bytes out;
    for (uint8_t b : data) {
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
    }
    return out;
}

// Pixel p of a plane line: bit 7 - p % 8 of byte p / 8.
int planeBit(const Bytes& line, size_t p) {
    return (line[p / 8] >> (7 - p % 8)) & 1;
}

}  // namespace

TEST(PcxRunWriter, WritesTheRunRule) {
    struct Case {
        const char* what;
        Bytes data;
        uint16_t bytesPerLine;
        Bytes expected;
    };
    const Case cases[] = {
        {"three equal bytes", repeat(3, 0x41), 40, {0xC3, 0x41}},
        {"two equal bytes stay plain", repeat(2, 0x41), 40, {0x41, 0x41}},
        {"one byte", {0x41}, 40, {0x41}},
        {"single high byte", {0xC5}, 40, {0xC1, 0xC5}},
        {"two high bytes", {0xC0, 0xC0}, 40, {0xC2, 0xC0}},
        {"high byte after a plain one", {0x10, 0xFF}, 40, {0x10, 0xC1, 0xFF}},
        {"80 bytes 0xFF stop at 63", repeat(80, 0xFF), 80, {0xFF, 0xFF, 0xD1, 0xFF}},
        {"two zero plane lines", repeat(80, 0x00), 40, {0xE8, 0x00, 0xE8, 0x00}},
        {"63 and one more", repeat(64, 0x07), 100, {0xFF, 0x07, 0x07}},
        {"a run never crosses a line", repeat(4, 0x41), 2, {0x41, 0x41, 0x41, 0x41}},
        {"one byte a line", repeat(3, 0x41), 1, {0x41, 0x41, 0x41}},
        {"mixed", {1, 2, 2, 3, 3, 3}, 40, {1, 2, 2, 0xC3, 3}},
        {"nothing", {}, 40, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(runWrite(c.data, c.bytesPerLine)), hex(c.expected)) << c.what;
}

TEST(PcxRunWriter, FlushWithoutDataWritesNothingAndCanBeRepeated) {
    Bytes out;
    PcxRunWriter w(out, 4);
    w.put(PcxRunWriter::Flush);
    w.put(PcxRunWriter::Flush);
    EXPECT_TRUE(out.empty());
    w.put(0x41);
    w.put(PcxRunWriter::Flush);
    w.put(PcxRunWriter::Flush);
    EXPECT_EQ(hex(out), hex({0x41}));
}

TEST(PcxHeader, FillsTheTemplate) {
    pictures::Palette pal;
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint8_t(i + 1);

    ByteBuilder mono(128);
    mono.putU8(0, 0x0A).putU8(2, 1).putU8(3, 1);
    mono.putU16(8, 639).putU16(10, 349).putU16(12, 640).putU16(14, 350);
    mono.putU8(65, 1).putU16(66, 80);
    auto h = pictures::makePcxHeader(640, 350, false, pal);
    EXPECT_EQ(hex(Bytes(h.begin(), h.end())), hex(mono));

    ByteBuilder colour(128);
    colour.putU8(0, 0x0A).putU8(2, 1).putU8(3, 1);
    colour.putU16(8, 16).putU16(10, 4).putU16(12, 17).putU16(14, 5);
    colour.putBytes(16, Bytes(pal.begin(), pal.end()));
    colour.putU8(65, 4).putU16(66, 3);
    h = pictures::makePcxHeader(17, 5, true, pal);
    EXPECT_EQ(hex(Bytes(h.begin(), h.end())), hex(colour));

    // Widest picture: 8192 bytes per line.
    h = pictures::makePcxHeader(65535, 1, false, pal);
    EXPECT_EQ(testkit::u16At(Bytes(h.begin(), h.end()), 66), 8192);
    EXPECT_EQ(testkit::u16At(Bytes(h.begin(), h.end()), 8), 65534);
}

TEST(PcxLayout, AcceptsTheKnownLayouts) {
    struct Case {
        uint8_t bits, planes;
        PcxKind kind;
    };
    const Case cases[] = {{1, 1, PcxKind::Mono},
                          {1, 2, PcxKind::BitPlanes},
                          {1, 3, PcxKind::BitPlanes},
                          {1, 4, PcxKind::BitPlanes},
                          {8, 1, PcxKind::EightBit}};
    for (const Case& c : cases) {
        ByteBuilder h = pcxHeader(99, 9, c.bits, c.planes, 100);
        h.putU16(4, 0).putU16(6, 0);
        auto l = PcxLayout::parse(h.get());
        ASSERT_TRUE(l) << int(c.bits) << "/" << int(c.planes);
        EXPECT_EQ(l->kind, c.kind);
        EXPECT_EQ(l->width, 100);
        EXPECT_EQ(l->height, 10);
        EXPECT_EQ(l->planes, c.planes);
    }
    // The size counts from Xmin and Ymin; the widest picture fits.
    ByteBuilder h = pcxHeader(110, 25, 1, 1, 2);
    h.putU16(4, 100).putU16(6, 20);
    auto l = PcxLayout::parse(h.get());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->width, 11);
    EXPECT_EQ(l->height, 6);
    l = PcxLayout::parse(pcxHeader(65534, 0, 1, 4, 8192).get());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->width, 65535);
}

TEST(PcxLayout, RefusesHeadersThatContradictThemselves) {
    struct Case {
        const char* what;
        Bytes header;
    };
    const Case cases[] = {
        {"shorter than 128 bytes", testkit::slice(pcxHeader(7, 7, 1, 1, 1), 0, 127)},
        {"Xmax below Xmin", pcxHeader(7, 7, 1, 1, 2).putU16(4, 8)},
        {"Ymax below Ymin", pcxHeader(7, 7, 1, 1, 2).putU16(6, 8)},
        {"65536 pixels wide", pcxHeader(65535, 7, 1, 1, 8192)},
        {"65536 rows", pcxHeader(7, 65535, 1, 1, 1)},
        {"24-bit colour, bytes per line too few", pcxHeader(8, 7, 8, 3, 7)},
        {"8 bits in 4 planes", pcxHeader(7, 7, 8, 4, 8)},
        {"2 bits a pixel", pcxHeader(7, 7, 2, 1, 2)},
        {"4 bits a pixel", pcxHeader(7, 7, 4, 1, 4)},
        {"no planes", pcxHeader(7, 7, 1, 0, 1)},
        {"five planes", pcxHeader(7, 7, 1, 5, 1)},
        {"bytes per line 0", pcxHeader(7, 7, 1, 1, 0)},
        {"1-bit line too short", pcxHeader(16, 7, 1, 4, 2)},
        {"8-bit line too short", pcxHeader(16, 7, 8, 1, 16)},
    };
    for (const Case& c : cases) EXPECT_FALSE(PcxLayout::parse(c.header)) << c.what;
}

// Three 8-bit planes are a 24-bit picture, one line of each colour a scan line.
TEST(PcxLayout, ReadsA24BitPicture) {
    const Bytes header = pcxHeader(7, 7, 8, 3, 8);
    std::optional<PcxLayout> l = PcxLayout::parse(header);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->kind, pictures::PcxKind::TrueColour);
    EXPECT_TRUE(l->colour());
    EXPECT_EQ(l->scanLineBytes(), 24u);
}

TEST(PcxRunReader, DecodesRunsAcrossLinesAndEmptyRuns) {
    // C3 41: three 0x41; C0 99: no copies; 05: plain; C1 C5: one 0xC5.
    Bytes data = {0xC3, 0x41, 0xC0, 0x99, 0x05, 0xC1, 0xC5, 0xC0, 0x00, 0xC0, 0x11, 0x07};
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    Bytes got;
    for (int v; (v = r.next()) >= 0;) got.push_back(uint8_t(v));
    EXPECT_EQ(hex(got), hex({0x41, 0x41, 0x41, 0x05, 0xC5, 0x07}));
    EXPECT_EQ(r.next(), -1);
}

TEST(PcxRunReader, EndsWhenACountByteHasNoDataByte) {
    Bytes data = {0x01, 0xC5};
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    EXPECT_EQ(r.next(), 1);
    EXPECT_EQ(r.next(), -1);
    EXPECT_EQ(r.next(), -1);
}

TEST(BitmapRowToPcx, XorsMonochromeRows) {
    Bytes row = {0x00, 0x0F, 0xF0, 0x81};
    std::vector<uint8_t> planes;
    for (uint8_t x : {pictures::MonoXorInvert, pictures::MonoXorKeep}) {
        Bytes out;
        PcxRunWriter w(out, 4);
        pictures::bitmapRowToPcx(row, false, 4, x, planes, w);
        w.put(PcxRunWriter::Flush);
        Bytes expected;
        for (uint8_t b : row) expected.push_back(uint8_t(b ^ x));
        EXPECT_EQ(hex(out), hex(plain(expected))) << int(x);
    }
}

TEST(BitmapRowToPcx, SpreadsColourPixelsIntoFourPlanes) {
    // 17 pixels: values 0..15 then 9, and the padding pixel 0xA beside it.
    Bytes row = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x9A};
    std::vector<uint8_t> planes;
    Bytes out;
    PcxRunWriter w(out, 3);
    pictures::bitmapRowToPcx(row, true, 3, pictures::MonoXorInvert, planes, w);
    w.put(PcxRunWriter::Flush);
    ASSERT_EQ(planes.size(), 12u);
    // Pixels 0-7 = 0..7 and 8-15 = 8..15: bit k of each value goes to plane k.
    //   plane 0: 0101 0101 0101 0101 | pixel 16 = 9 (1), pixel 17 = 10 (0)
    //   plane 1: 0011 0011 0011 0011 | 0, 1
    //   plane 2: 0000 1111 0000 1111 | 0, 0
    //   plane 3: 0000 0000 1111 1111 | 1, 1
    Bytes expected = {0x55, 0x55, 0x80, 0x33, 0x33, 0x40, 0x0F, 0x0F, 0x00, 0x00, 0xFF, 0xC0};
    EXPECT_EQ(hex(Bytes(planes.begin(), planes.end())), hex(expected));
    // Colour data is never XORed; each plane line is coded on its own.
    Bytes coded = {0x55, 0x55, 0x80, 0x33, 0x33, 0x40, 0x0F,
                   0x0F, 0x00, 0x00, 0xC1, 0xFF, 0xC1, 0xC0};
    EXPECT_EQ(hex(out), hex(coded));
}

TEST(BitmapRowToPcx, ClearsThePlanesOfEveryRow) {
    std::vector<uint8_t> planes;
    Bytes out;
    PcxRunWriter w(out, 1);
    pictures::bitmapRowToPcx(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, true, 1, 0, planes, w);
    pictures::bitmapRowToPcx(Bytes{0x10, 0x00, 0x00, 0x00}, true, 1, 0, planes, w);
    EXPECT_EQ(hex(Bytes(planes.begin(), planes.end())), hex({0x80, 0x00, 0x00, 0x00}));
}

TEST(PcxRowToBitmap, DropsThePaddingOfMonochromeLines) {
    // 100 pixels, 14 bytes per line: 13 bitmap bytes, the 14th PCX byte dropped.
    auto l = PcxLayout::parse(pcxHeader(99, 1, 1, 1, 14).get());
    ASSERT_TRUE(l);
    Bytes data;
    for (int line = 0; line < 2; ++line)
        for (int i = 0; i < 14; ++i) data.push_back(uint8_t(line * 16 + i));
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    std::vector<uint8_t> scan;
    Bytes row(13);
    ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l, 0xFF, nullptr, scan, row));
    for (int i = 0; i < 13; ++i) EXPECT_EQ(row[size_t(i)], uint8_t(i ^ 0xFF));
    ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l, 0x00, nullptr, scan, row));
    EXPECT_EQ(row[0], 16);
    EXPECT_EQ(row[12], 16 + 12);
    EXPECT_FALSE(pictures::pcxRowToBitmap(r, *l, 0x00, nullptr, scan, row));
}

TEST(PcxRowToBitmap, GathersPlanePixels) {
    // Width 3, four planes, one byte per plane line: pixels 0xF, 0x5, 0xA.
    //   plane 0: 1 1 0, plane 1: 1 0 1, plane 2: 1 1 0, plane 3: 1 0 1; padding bits set.
    auto l4 = PcxLayout::parse(pcxHeader(2, 0, 1, 4, 1).get());
    ASSERT_TRUE(l4);
    Bytes data = plain({0xDF, 0xBF, 0xDF, 0xBF});
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    std::vector<uint8_t> scan;
    Bytes row(2);
    ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l4, 0xFF, nullptr, scan, row));
    EXPECT_EQ(hex(row), hex({0xF5, 0xA0}));

    // Two and three planes give 2- and 3-bit pixel values.
    auto l2 = PcxLayout::parse(pcxHeader(3, 0, 1, 2, 1).get());
    ASSERT_TRUE(l2);
    Bytes d2 = {0x50, 0x30};  // pixels 0, 1, 2, 3
    dos::BufferedReader s2(d2);
    PcxRunReader r2(s2);
    ASSERT_TRUE(pictures::pcxRowToBitmap(r2, *l2, 0, nullptr, scan, row));
    EXPECT_EQ(hex(row), hex({0x01, 0x23}));

    auto l3 = PcxLayout::parse(pcxHeader(3, 0, 1, 3, 1).get());
    ASSERT_TRUE(l3);
    Bytes d3 = plain({0x50, 0x30, 0xF0});  // pixels 4, 5, 6, 7
    dos::BufferedReader s3(d3);
    PcxRunReader r3(s3);
    ASSERT_TRUE(pictures::pcxRowToBitmap(r3, *l3, 0, nullptr, scan, row));
    EXPECT_EQ(hex(row), hex({0x45, 0x67}));
}

TEST(PcxRowToBitmap, RemapsEightBitPixels) {
    auto l = PcxLayout::parse(pcxHeader(4, 1, 8, 1, 6).get());
    ASSERT_TRUE(l);
    Bytes data = plain({200, 7, 200, 255, 7, 99, /* second line */ 255, 255, 7, 7, 200, 0});
    std::vector<uint8_t> scan;
    pictures::ColourRemap remap;
    {
        dos::BufferedReader src(data);
        PcxRunReader r(src);
        ASSERT_EQ(pictures::collectPcxColours(r, *l, scan, remap), ColourScan::Ok);
        ASSERT_EQ(pictures::collectPcxColours(r, *l, scan, remap), ColourScan::Ok);
    }
    // First use: 200 -> 0, 7 -> 1, 255 -> 2; the padding value 99 is not used.
    EXPECT_EQ(remap.used, 3);
    EXPECT_EQ(remap.entry[99], -1);
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    Bytes row(3);
    ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l, 0xFF, &remap, scan, row));
    EXPECT_EQ(hex(row), hex({0x01, 0x02, 0x10}));
    ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l, 0xFF, &remap, scan, row));
    EXPECT_EQ(hex(row), hex({0x22, 0x11, 0x00}));
}

TEST(PcxRowToBitmap, RefusesASeventeenthColour) {
    auto l = PcxLayout::parse(pcxHeader(16, 0, 8, 1, 17).get());
    ASSERT_TRUE(l);
    Bytes data;
    for (int i = 0; i < 17; ++i) data.push_back(uint8_t(i * 3));
    data = plain(data);
    std::vector<uint8_t> scan;
    pictures::ColourRemap remap;
    dos::BufferedReader src(data);
    PcxRunReader r(src);
    EXPECT_EQ(pictures::collectPcxColours(r, *l, scan, remap), ColourScan::TooManyColours);

    // Sixteen distinct values are fine; a line that the data ends in is told apart.
    pictures::ColourRemap sixteen;
    Bytes d16(17, 100);
    for (int i = 0; i < 16; ++i) d16[size_t(i)] = uint8_t(100 + i);
    dos::BufferedReader s16(d16);
    PcxRunReader r16(s16);
    EXPECT_EQ(pictures::collectPcxColours(r16, *l, scan, sixteen), ColourScan::Ok);
    EXPECT_EQ(pictures::collectPcxColours(r16, *l, scan, sixteen), ColourScan::DataEnds);
}

// A guard never sets a level the processor lacks, and guards nest: each gives back the
// level it found.
TEST(VectorLevel, GuardsSetALevelTheProcessorRunsAndGiveTheOldOneBack) {
    using pictures::VectorLevel;
    using pictures::vectorLevel;
    const VectorLevel best = pictures::bestVectorLevel();
    ASSERT_EQ(vectorLevel(), best);
    {
        const pictures::ScopedVectorLevel portable(VectorLevel::Portable);
        EXPECT_EQ(portable.level(), VectorLevel::Portable);
        EXPECT_EQ(vectorLevel(), VectorLevel::Portable);
        {
            const pictures::ScopedVectorLevel widest(VectorLevel::Avx512);
            EXPECT_EQ(widest.level(), best);
            EXPECT_EQ(vectorLevel(), best);
        }
        EXPECT_EQ(vectorLevel(), VectorLevel::Portable);
    }
    EXPECT_EQ(vectorLevel(), best);
}

// Rows spread into PCX planes and gathered back keep every pixel, for widths around the
// byte boundaries; the planes match the pixel layout read pixel by pixel.
TEST(PcxRows, ColourRowsSurviveTheWayThroughPcx) {
    std::mt19937 rng(7);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (uint16_t width : {1,   2,   3,   7,   8,   9,   15,  16,  17,   31,  33,
                               100, 127, 128, 129, 255, 256, 257, 641, 1000, 4000}) {
            size_t rowBytes = (size_t(width) + 1) / 2;
            uint16_t bpl = uint16_t((width + 7) / 8);
            Bytes row(rowBytes);
            for (auto& b : row) b = uint8_t(rng());
            if (width & 1) row.back() &= 0xF0;

            std::vector<uint8_t> planes;
            Bytes pcx;
            PcxRunWriter w(pcx, bpl);
            pictures::bitmapRowToPcx(row, true, bpl, 0xFF, planes, w);
            w.put(PcxRunWriter::Flush);
            for (size_t p = 0; p < width; ++p) {
                int value = (p % 2 == 0) ? row[p / 2] >> 4 : row[p / 2] & 15;
                for (size_t k = 0; k < 4; ++k) {
                    Bytes line(planes.begin() + long(k * bpl),
                               planes.begin() + long((k + 1) * bpl));
                    ASSERT_EQ(planeBit(line, p), (value >> k) & 1) << width << " " << p << " " << k;
                }
            }

            auto l = PcxLayout::parse(pcxHeader(uint16_t(width - 1), 0, 1, 4, bpl).get());
            ASSERT_TRUE(l);
            dos::BufferedReader src(pcx);
            PcxRunReader r(src);
            std::vector<uint8_t> scan;
            Bytes back(rowBytes);
            ASSERT_TRUE(pictures::pcxRowToBitmap(r, *l, 0, nullptr, scan, back));
            EXPECT_EQ(hex(back), hex(row)) << width;
        }
    }
}

// The whole-line writer and the bulk reader give exactly what the byte-at-a-time rule does.
TEST(PcxRunCoders, LineAndBulkFormsMatchTheByteRule) {
    std::mt19937 rng(11);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        // Line lengths around the 64-byte words the line writer scans.
        for (uint16_t bpl : {1, 2, 3, 40, 63, 64, 65, 66, 127, 128, 129, 130, 200, 500}) {
            Bytes data;
            for (int line = 0; line < 6; ++line)
                for (uint16_t i = 0; i < bpl; ++i) {
                    // Runs of random length over a few values, high ones included; every
                    // other line has runs longer than 63 bytes.
                    const unsigned change = line % 2 ? 4 : 150;
                    uint8_t v = (rng() % change == 0 || data.empty()) ? uint8_t(0xBE + rng() % 4)
                                                                      : data.back();
                    data.push_back(v);
                }
            for (uint8_t x : {uint8_t(0x00), uint8_t(0xFF)}) {
                Bytes byByte, byLine;
                PcxRunWriter a(byByte, bpl), b(byLine, bpl);
                for (uint8_t v : data) a.put(v ^ x);
                a.put(PcxRunWriter::Flush);
                b.put(data[0] ^ x);  // a line may follow bytes put one by one
                for (uint16_t i = 1; i < bpl; ++i) b.put(data[i] ^ x);
                for (size_t at = bpl; at < data.size(); at += bpl)
                    b.putLine(data.data() + at, bpl, x);
                b.put(PcxRunWriter::Flush);
                ASSERT_EQ(hex(byLine), hex(byByte)) << bpl;

                dos::BufferedReader s1(byByte), s2(byByte);
                PcxRunReader r1(s1), r2(s2);
                Bytes one, bulk(data.size());
                for (int v; (v = r1.next()) >= 0;) one.push_back(uint8_t(v));
                // Pieces of odd sizes, so that runs are split between reads.
                size_t at = 0;
                for (size_t piece = 1; at < bulk.size(); piece = piece % 7 + 1) {
                    size_t n = std::min(piece, bulk.size() - at);
                    ASSERT_TRUE(r2.read(bulk.data() + at, n));
                    at += n;
                }
                EXPECT_EQ(hex(bulk), hex(one));
                uint8_t extra;
                EXPECT_FALSE(r2.read(&extra, 1));

                // All of it in one read, as whole scan lines are read.
                dos::BufferedReader s3(byByte);
                PcxRunReader r3(s3);
                Bytes whole(data.size());
                ASSERT_TRUE(r3.read(whole.data(), whole.size()));
                EXPECT_EQ(hex(whole), hex(one));
                EXPECT_FALSE(r3.read(&extra, 1));
            }
        }
    }
}

// The line writer copies the bytes written plain in blocks and codes only the others: runs
// of three or more, and bytes of 0xC0 and above (after the XOR). Each such run is put at
// every place around the 64-byte words it scans, in lines of plain bytes and of high ones,
// and must come out as the byte-at-a-time rule makes it.
TEST(PcxRunWriter, LineFormCodesRunsAtEveryPlaceAroundItsWords) {
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (uint16_t bpl : {3, 63, 64, 65, 66, 70, 127, 128, 129, 130, 193}) {
            for (size_t length : {1, 2, 3, 4, 62, 63, 64, 65, 66, 126, 127, 128}) {
                if (length > bpl) continue;
                // The run starts at the line's start, around its word boundaries and
                // ends at the line's end.
                std::vector<size_t> places = {0, 1, 2, bpl - length};
                for (size_t edge : {64, 128, 192})
                    for (size_t k = edge - 3; k <= edge + 1; ++k) {
                        places.push_back(k);
                        if (k >= length) places.push_back(k - length);
                    }
                for (size_t at : places) {
                    if (at + length > bpl) continue;
                    for (uint8_t v : {uint8_t(0x3F), uint8_t(0xBF), uint8_t(0xC0), uint8_t(0xFF)}) {
                        // Around the run: bytes that never repeat, below 0xC0 or not.
                        Bytes line(bpl);
                        for (size_t i = 0; i < bpl; ++i)
                            line[i] = uint8_t((i * 7 + (v & 1) * 0xC1) % 256);
                        for (size_t i = 0; i < bpl; ++i)
                            if (i > 0 && line[i] == line[i - 1]) line[i] ^= 1;
                        std::fill_n(line.begin() + at, length, v);
                        for (uint8_t x : {uint8_t(0x00), uint8_t(0xFF)}) {
                            Bytes byByte, byLine;
                            PcxRunWriter a(byByte, bpl), b(byLine, bpl);
                            for (uint8_t c : line) a.put(c ^ x);
                            a.put(PcxRunWriter::Flush);
                            b.putLine(line.data(), bpl, x);
                            b.put(PcxRunWriter::Flush);
                            ASSERT_EQ(byLine, byByte)
                                << "bpl " << bpl << " run " << length << " at " << at << " of "
                                << int(v) << " xor " << int(x);
                        }
                    }
                }
            }
        }
    }
}

namespace {

// Codes `line` as one plane line both ways, byte by byte and whole, under every XOR, and
// shows both when they differ; what() names the case.
template <class What>
void expectLineCodesAsTheByteRule(const Bytes& line, What what) {
    const uint16_t bpl = uint16_t(line.size());
    for (uint8_t x : {uint8_t(0x00), uint8_t(0xFF)}) {
        Bytes byByte, byLine;
        PcxRunWriter a(byByte, bpl), b(byLine, bpl);
        for (uint8_t c : line) a.put(c ^ x);
        a.put(PcxRunWriter::Flush);
        b.putLine(line.data(), bpl, x);
        b.put(PcxRunWriter::Flush);
        if (byLine != byByte)
            FAIL() << what() << ", " << bpl << " bytes, xor " << int(x) << ":\n  " << hex(line)
                   << "\n  line " << hex(byLine) << "\n  byte " << hex(byByte);
    }
}

// Grain: runs of one and two bytes, never three, over `values` (n of them) taken in turn
// with a random step, so that two runs beside each other differ.
Bytes grain(std::mt19937& rng, size_t n, const std::vector<uint8_t>& values) {
    Bytes line;
    size_t at = rng() % values.size();
    while (line.size() < n) {
        at = (at + 1 + rng() % (values.size() - 1)) % values.size();
        line.push_back(values[at]);
        if (rng() % 3 == 0 && line.size() < n) line.push_back(values[at]);
    }
    return line;
}

}  // namespace

// The line writer codes the runs of a line window by window, each window starting where a
// run does; lines of grain with runs of every kind put at every place around the window
// sizes, of 1 to 200 bytes, must come out as the byte-at-a-time rule makes them.
TEST(PcxRunWriter, LineFormCodesGrainAsTheByteRule) {
    std::mt19937 rng(19);
    std::vector<uint8_t> mixed, low, high;
    for (int v = 0; v < 256; v += 17) mixed.push_back(uint8_t(v | (v >= 0xC0 ? 0 : 1)));
    for (uint8_t v : {0x00, 0x01, 0x3F, 0x7F, 0xBE, 0xBF}) low.push_back(v);
    for (uint8_t v : {0xC0, 0xC1, 0xDE, 0xFE, 0xFF}) high.push_back(v);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (size_t n = 1; n <= 200; ++n) {
            // Plain grain: mixed values, none of 0xC0 and above (after the XOR they all are),
            // and all of them high.
            expectLineCodesAsTheByteRule(grain(rng, n, mixed), [] { return "mixed grain"; });
            expectLineCodesAsTheByteRule(grain(rng, n, low), [] { return "low grain"; });
            expectLineCodesAsTheByteRule(grain(rng, n, high), [] { return "high grain"; });
        }
        const Bytes ground = grain(rng, 300, mixed);
        for (size_t n : {62, 63, 64, 65, 66, 127, 128, 129, 191, 192, 193, 200, 300}) {
            // A run of two high bytes, then runs of three and four, at every place around
            // the 16-, 32- and 64-byte edges.
            for (size_t length : {2, 3, 4}) {
                for (size_t at = 0; at + length <= n; ++at) {
                    if (at > 3 && at % 16 > 2 && at % 16 < 13 && at + length + 3 < n) continue;
                    for (uint8_t v : {uint8_t(0xC3), uint8_t(0x42)}) {
                        Bytes line(ground.begin(), ground.begin() + long(n));
                        std::fill_n(line.begin() + long(at), length, v);
                        if (at > 0 && line[at - 1] == v) line[at - 1] ^= 0x10;
                        if (at + length < n && line[at + length] == v) line[at + length] ^= 0x10;
                        expectLineCodesAsTheByteRule(line, [&] {
                            return "run of " + std::to_string(length) + " at " + std::to_string(at);
                        });
                    }
                }
            }
            // Long runs cut at 63 bytes, from the line's start, inside it and to its end.
            for (size_t length : {15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 126, 127, 128, 190}) {
                if (length > n) continue;
                for (size_t at :
                     {size_t(0), size_t(1), size_t(2), size_t(62), size_t(63), n - length}) {
                    if (at + length > n) continue;
                    for (uint8_t v : {uint8_t(0xC0), uint8_t(0x3F)}) {
                        Bytes line(ground.begin(), ground.begin() + long(n));
                        std::fill_n(line.begin() + long(at), length, v);
                        if (at > 0 && line[at - 1] == v) line[at - 1] ^= 0x10;
                        if (at + length < n && line[at + length] == v) line[at + length] ^= 0x10;
                        expectLineCodesAsTheByteRule(line, [&] {
                            return "long run of " + std::to_string(length) + " at " +
                                   std::to_string(at);
                        });
                        // Two of them beside each other, of different values.
                        if (at + 2 * length <= n) {
                            std::fill_n(line.begin() + long(at + length), length, uint8_t(v + 1));
                            expectLineCodesAsTheByteRule(
                                line, [&] { return "two long runs of " + std::to_string(length); });
                        }
                    }
                }
            }
        }
    }
}

// A seeded sweep over lines of every length up to a few windows, whose runs have random
// lengths over values around 0xC0.
TEST(PcxRunWriter, LineFormMatchesTheByteRuleOnRandomRuns) {
    std::mt19937 rng(1919);
    static const uint8_t values[] = {0x00, 0x3F, 0xBF, 0xC0, 0xC1, 0xFF, 0x40, 0x80};
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (int round = 0; round < 3000; ++round) {
            const size_t n = 1 + rng() % (round % 10 == 0 ? 2000 : 300);
            Bytes line;
            while (line.size() < n) {
                // Mostly short runs, now and then one of up to 200 bytes.
                const size_t length = rng() % 16 == 0 ? 1 + rng() % 200 : 1 + rng() % 4;
                const uint8_t v = rng() % 4 ? values[rng() % 8] : uint8_t(rng());
                line.insert(line.end(), std::min(length, n - line.size()), v);
            }
            expectLineCodesAsTheByteRule(line, [&] { return "round " + std::to_string(round); });
        }
    }
}

namespace {

// A random line or row with up to four long repeats, over few values so that the bytes
// beside a repeat often hold its value and two repeats of one value lie close together.
struct HoledLine {
    Bytes filled;  // the repeats' bytes in place
    Bytes holed;   // other bytes where the repeats lie, which must not be read
    std::vector<pictures::LineRepeat> repeats;
};

HoledLine holedLine(std::mt19937& rng, size_t n) {
    static const uint8_t values[] = {0x00, 0x41, 0xC0, 0xFF};
    HoledLine h;
    for (size_t i = 0; i < n; ++i)
        h.filled.push_back(rng() % 3 ? values[rng() % 4] : uint8_t(rng()));
    for (size_t at = rng() % 3 == 0 ? 0 : rng() % 80; at + 64 <= n && h.repeats.size() < 4;) {
        static const size_t lengths[] = {64, 65, 126, 127, 128, 189, 300};
        size_t length = std::min(n - at, rng() % 2 ? lengths[rng() % 7] : 64 + rng() % 200);
        if (rng() % 4 == 0) length = n - at;  // up to the end
        const uint8_t v = values[rng() % 4];
        h.repeats.push_back(pictures::LineRepeat{at, length, v});
        std::fill_n(h.filled.begin() + long(at), length, v);
        at += length + (rng() % 3 == 0 ? 0 : rng() % 40);
    }
    h.holed = h.filled;
    for (const pictures::LineRepeat& r : h.repeats)
        for (size_t i = 0; i < r.length; ++i) h.holed[r.start + i] = uint8_t(rng());
    return h;
}

}  // namespace

// A line given with its long repeats codes exactly as the same line given whole.
TEST(PcxRunWriter, LineWithRepeatsCodesAsTheWholeLine) {
    std::mt19937 rng(18);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (int round = 0; round < 400; ++round) {
            static const uint16_t widths[] = {64, 65, 127, 130, 200, 517, 1030};
            const uint16_t bpl = widths[round % 7];
            const HoledLine h = holedLine(rng, bpl);
            const uint8_t x = round % 2 ? 0xFF : 0x00;
            Bytes whole, left;
            PcxRunWriter a(whole, bpl), b(left, bpl);
            // A pending byte is written out first.
            a.put(0xC0);
            b.put(0xC0);
            a.putLine(h.filled.data(), bpl, x);
            b.putLine(h.holed.data(), bpl, x, h.repeats);
            a.put(PcxRunWriter::Flush);
            b.put(PcxRunWriter::Flush);
            ASSERT_EQ(left, whole) << "round " << round;
        }
    }
}

// So does a bitmap row given with its long repeats: of odd widths, with repeats that start
// and end at every place inside a group of four bitmap bytes, up to the row's end.
TEST(BitmapRowToPcx, RowWithRepeatsCodesAsTheWholeRow) {
    std::mt19937 rng(1818);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (int round = 0; round < 400; ++round) {
            const bool colour = round % 3 != 0;
            const uint16_t width = uint16_t(128 + rng() % 3000);
            const uint16_t bpl = uint16_t((width + 7) / 8);
            const size_t rowBytes = colour ? (size_t(width) + 1) / 2 : bpl;
            const HoledLine h = holedLine(rng, rowBytes);
            const uint8_t x = colour || round % 2 ? 0x00 : 0xFF;
            Bytes whole, left;
            PcxRunWriter a(whole, bpl), b(left, bpl);
            std::vector<uint8_t> planesA, planesB;
            std::vector<pictures::LineRepeat> scratch;
            pictures::bitmapRowToPcx(h.filled, colour, bpl, x, planesA, a);
            pictures::bitmapRowToPcx(h.holed, colour, bpl, x, h.repeats, planesB, scratch, b);
            a.put(PcxRunWriter::Flush);
            b.put(PcxRunWriter::Flush);
            ASSERT_EQ(left, whole) << "round " << round << " width " << width;
        }
    }
}

namespace {

// A row nearly all of long repeats, as a flat picture's rows are: repeats of any byte
// (its two nibbles mostly different) that start and end at every place of a group of four
// bitmap bytes, with a few other bytes between them.
HoledLine flatRow(std::mt19937& rng, size_t n) {
    HoledLine h;
    h.filled.resize(n);
    size_t at = 0;
    while (at < n) {
        const size_t gap = std::min(n - at, size_t(rng() % 4));
        for (size_t i = 0; i < gap; ++i) h.filled[at + i] = uint8_t(rng());
        at += gap;
        if (n - at < 64) {
            for (; at < n; ++at) h.filled[at] = uint8_t(rng());
            break;
        }
        const size_t length = std::min(n - at, 64 + size_t(rng() % 600));
        const uint8_t v = rng() % 4 ? uint8_t(rng()) : uint8_t(0x11 * (rng() % 16));
        h.repeats.push_back(pictures::LineRepeat{at, length, v});
        std::fill_n(h.filled.begin() + long(at), length, v);
        at += length;
    }
    h.holed = h.filled;
    for (const pictures::LineRepeat& r : h.repeats)
        for (size_t i = 0; i < r.length; ++i) h.holed[r.start + i] = uint8_t(rng());
    return h;
}

}  // namespace

// Rows that repeat the row before are written with its code: a row that differs from it
// anywhere (a byte beside a repeat, a repeat's value, start or length, the kind of row or
// the XOR) is coded anew, and one that differs only in the bytes a repeat covers is not.
// Checked against the same rows given whole, one writer for each sequence, with a pending
// run from a row of another length between them.
TEST(BitmapRowToPcx, RepeatedRowsCodeAsTheWholeRows) {
    std::mt19937 rng(1919);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        for (int round = 0; round < 60; ++round) {
            // Odd and even widths, plane lines shorter and longer than the repeats.
            const uint16_t width =
                uint16_t(round % 5 == 0 ? 129 + rng() % 200 : 500 + rng() % 5000);
            const uint16_t bpl = uint16_t((width + 7) / 8);
            const size_t colourBytes = (size_t(width) + 1) / 2;
            struct Row {
                HoledLine h;
                bool colour;
                uint8_t x;
            };
            std::vector<Row> rows;
            const HoledLine base = flatRow(rng, colourBytes);
            auto add = [&](const HoledLine& h, bool colour = true, uint8_t x = 0) {
                rows.push_back(Row{h, colour, x});
            };
            add(base);
            add(base);
            HoledLine other = base;  // the bytes a repeat covers differ
            for (const pictures::LineRepeat& r : other.repeats) other.holed[r.start] ^= 0x5A;
            add(other);
            add(base);
            // One byte outside the repeats changed.
            for (size_t i = 0; i < base.filled.size(); ++i) {
                bool inside = false;
                for (const pictures::LineRepeat& r : base.repeats)
                    inside = inside || (i >= r.start && i - r.start < r.length);
                if (inside) continue;
                HoledLine changed = base;
                changed.filled[i] ^= 0x01;
                changed.holed[i] ^= 0x01;
                add(changed);
                add(changed);
                add(base);
                break;
            }
            // A repeat's value, then its start and its length (the byte it gives up or
            // takes holding the repeat's value or another).
            const size_t pick = rng() % base.repeats.size();
            {
                HoledLine changed = base;
                pictures::LineRepeat& r = changed.repeats[pick];
                r.value = uint8_t(r.value ^ 0x10);
                std::fill_n(changed.filled.begin() + long(r.start), r.length, r.value);
                add(changed);
                add(base);
            }
            for (int shift : {1, -1}) {
                for (bool atStart : {true, false}) {
                    HoledLine changed = base;
                    pictures::LineRepeat& r = changed.repeats[pick];
                    const bool shrinks = atStart == (shift > 0);
                    if (shrinks && r.length <= 64) continue;
                    if (atStart) {
                        if (shift < 0 && (r.start == 0 ||
                                          (pick > 0 && changed.repeats[pick - 1].start +
                                                               changed.repeats[pick - 1].length ==
                                                           r.start)))
                            continue;
                        r.start = size_t(long(r.start) + shift);
                        r.length = size_t(long(r.length) - shift);
                    } else {
                        const size_t end = r.start + r.length;
                        if (shift > 0 && (end == changed.filled.size() ||
                                          (pick + 1 < changed.repeats.size() &&
                                           changed.repeats[pick + 1].start == end)))
                            continue;
                        r.length = size_t(long(r.length) + shift);
                    }
                    // The bytes it gave up hold whatever they held: the row's bytes stay
                    // the filled ones outside the repeats.
                    std::fill_n(changed.filled.begin() + long(r.start), r.length, r.value);
                    changed.holed = changed.filled;
                    add(changed);
                    add(changed);
                    add(base);
                }
            }
            // A repeat moved by a byte, its length kept, where a byte beside it is free.
            for (int shift : {1, -1}) {
                HoledLine changed = base;
                pictures::LineRepeat& r = changed.repeats[pick];
                const size_t before =
                    pick > 0 ? changed.repeats[pick - 1].start + changed.repeats[pick - 1].length
                             : 0;
                const size_t after = pick + 1 < changed.repeats.size()
                                         ? changed.repeats[pick + 1].start
                                         : changed.filled.size();
                if (shift < 0 ? r.start == before : r.start + r.length == after) continue;
                std::fill_n(changed.filled.begin() + long(r.start), r.length,
                            uint8_t(r.value ^ 0x21));
                r.start = size_t(long(r.start) + shift);
                std::fill_n(changed.filled.begin() + long(r.start), r.length, r.value);
                changed.holed = changed.filled;
                add(changed);
                add(changed);
                add(base);
            }
            // A row of one plane line's length as monochrome (with and without the XOR) and
            // as a short colour row, then a monochrome row of another length, whose last
            // run stays pending into the next row.
            HoledLine line = flatRow(rng, bpl);
            add(line, false, 0x00);
            add(line, false, 0x00);
            add(line, false, 0xFF);
            add(line, false, 0xFF);
            add(line, true);
            add(line, true);
            HoledLine shortRow = flatRow(rng, size_t(bpl) - 1 - rng() % (bpl / 2));
            add(shortRow, false, 0xFF);
            add(shortRow, false, 0xFF);
            add(base);
            add(base);

            Bytes whole, left;
            PcxRunWriter a(whole, bpl), b(left, bpl);
            std::vector<uint8_t> planesA, planesB;
            std::vector<pictures::LineRepeat> scratch;
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row& r = rows[i];
                pictures::bitmapRowToPcx(r.h.filled, r.colour, bpl, r.x, planesA, a);
                pictures::bitmapRowToPcx(r.h.holed, r.colour, bpl, r.x, r.h.repeats, planesB,
                                         scratch, b);
                ASSERT_EQ(left, whole) << "round " << round << " width " << width << " row " << i;
            }
            a.put(PcxRunWriter::Flush);
            b.put(PcxRunWriter::Flush);
            ASSERT_EQ(left, whole) << "round " << round;
        }
    }
}

namespace {

// PCX run data of the given bytes, each run of equal bytes as count bytes of up to 63 (a
// run of one below 0xC0 plain), made from the run rule alone.
Bytes codedRuns(const Bytes& data) {
    Bytes out;
    for (size_t i = 0; i < data.size();) {
        size_t e = i + 1;
        while (e < data.size() && data[e] == data[i] && e - i < 63) ++e;
        if (e - i == 1 && data[i] < 0xC0) {
            out.push_back(data[i]);
        } else {
            out.push_back(uint8_t(0xC0 + (e - i)));
            out.push_back(data[i]);
        }
        i = e;
    }
    return out;
}

// Lines with runs of lengths around 64 at every place around the 64-byte words.
Bytes longRunsLine(std::mt19937& rng, size_t n) {
    static const size_t lengths[] = {1, 2, 62, 63, 64, 65, 127, 128, 129, 200};
    Bytes line;
    uint8_t v = uint8_t(rng());
    while (line.size() < n) {
        v = uint8_t(v + 1 + rng() % 2);
        line.insert(line.end(), rng() % 2 ? lengths[rng() % 10] : 1 + rng() % 90, v);
    }
    line.resize(n);
    return line;
}

}  // namespace

TEST(PcxRows, LongRunsAreFoundWholeByEveryForm) {
    std::mt19937 rng(64);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        std::vector<uint64_t> words;
        for (int round = 0; round < 300; ++round) {
            const size_t n = 1 + rng() % 700;
            const Bytes line = longRunsLine(rng, n);
            std::vector<pictures::LineRepeat> found, expected;
            for (size_t i = 0; i < n;) {
                size_t e = i + 1;
                while (e < n && line[e] == line[i]) ++e;
                if (e - i >= 64) expected.push_back(pictures::LineRepeat{i, e - i, line[i]});
                i = e;
            }
            pictures::findLongRuns(line.data(), n, 64, found, words);
            ASSERT_EQ(found.size(), expected.size()) << "round " << round;
            for (size_t k = 0; k < found.size(); ++k) {
                EXPECT_EQ(found[k].start, expected[k].start);
                EXPECT_EQ(found[k].length, expected[k].length);
                EXPECT_EQ(found[k].value, expected[k].value);
            }
        }
    }
}

// A monochrome row read with its long runs as repeats: the repeats' values XORed, their
// first three and last two bytes and all others stored, and the line's padding dropped.
TEST(PcxRowToBitmap, GivesTheLongRunsOfMonochromeRowsAsRepeats) {
    std::mt19937 rng(99);
    size_t found = 0;  // the lines hold runs of 64 and more: some must come as repeats
    for (int round = 0; round < 200; ++round) {
        const uint16_t width = uint16_t(1 + rng() % 5000);
        const size_t rowBytes = (size_t(width) + 7) / 8;
        const uint16_t bpl = uint16_t(rowBytes + rng() % 3);  // padding bytes, sometimes
        auto l = PcxLayout::parse(pcxHeader(uint16_t(width - 1), 1, 1, 1, bpl).get());
        ASSERT_TRUE(l);
        const uint8_t x = round % 2 ? 0xFF : 0x00;
        Bytes lines = longRunsLine(rng, 2 * size_t(bpl));
        const Bytes data = codedRuns(lines);
        dos::BufferedReader s1(data), s2(data);
        PcxRunReader r1(s1), r2(s2);
        std::vector<uint8_t> scan1, scan2;
        std::vector<pictures::LineRepeat> repeats;
        for (int line = 0; line < 2; ++line) {
            Bytes whole(rowBytes), given(rowBytes, 0x5C);
            ASSERT_TRUE(pictures::pcxRowToBitmap(r1, *l, x, nullptr, scan1, whole));
            ASSERT_TRUE(pictures::pcxRowToBitmap(r2, *l, x, nullptr, scan2, given, repeats));
            Bytes filled = given;
            for (const pictures::LineRepeat& r : repeats) {
                ASSERT_GE(r.length, 64u);
                ASSERT_LE(r.start + r.length, rowBytes);
                ASSERT_TRUE(r.start == 0 || whole[r.start - 1] != r.value);
                ASSERT_TRUE(r.start + r.length == rowBytes || whole[r.start + r.length] != r.value);
                for (size_t i : {r.start, r.start + 1, r.start + 2, r.start + r.length - 2,
                                 r.start + r.length - 1})
                    ASSERT_EQ(given[i], r.value);
                std::fill_n(filled.begin() + long(r.start), r.length, r.value);
            }
            ASSERT_EQ(filled, whole) << "round " << round << " line " << line;
            found += repeats.size();
        }
        // The data ends with the second line.
        Bytes row3(rowBytes);
        EXPECT_FALSE(pictures::pcxRowToBitmap(r2, *l, x, nullptr, scan2, row3, repeats));
    }
    EXPECT_GT(found, 0u);
}

// A four-plane row read with its long runs as repeats, where the runs of all four plane
// lines overlap with pixels alternating in pairs: exactly the bitmap bytes of the row,
// with repeats that are whole runs of it, for odd widths too.
TEST(PcxRowToBitmap, GivesTheLongRunsOfFourPlaneRowsAsRepeats) {
    std::mt19937 rng(4444);
    for (pictures::VectorLevel level : vectorLevels()) {
        SCOPED_TRACE(pictures::vectorLevelName(level));
        const pictures::ScopedVectorLevel use(level);
        size_t found = 0;  // the plane lines' runs overlap often: some must come as repeats
        for (int round = 0; round < 150; ++round) {
            const uint16_t width = uint16_t(1 + rng() % 6000);
            const size_t rowBytes = (size_t(width) + 1) / 2;
            const uint16_t bpl = uint16_t((width + 7) / 8 + rng() % 2);
            auto l = PcxLayout::parse(pcxHeader(uint16_t(width - 1), 0, 1, 4, bpl).get());
            ASSERT_TRUE(l);
            // Each plane line: stretches of one of the pair patterns (or of any byte), of
            // lengths that start and end apart from the other lines'.
            static const uint8_t patterns[] = {0x00, 0xFF, 0xAA, 0x55, 0x0F, 0x3C};
            Bytes scan;
            for (int k = 0; k < 4; ++k) {
                Bytes line;
                while (line.size() < bpl) {
                    const uint8_t v = rng() % 5 ? patterns[rng() % 4] : patterns[rng() % 6];
                    line.insert(line.end(), rng() % 3 ? 64 + rng() % 400 : 1 + rng() % 70, v);
                }
                line.resize(bpl);
                scan.insert(scan.end(), line.begin(), line.end());
            }
            const Bytes data = codedRuns(scan);
            dos::BufferedReader s1(data), s2(data);
            PcxRunReader r1(s1), r2(s2);
            std::vector<uint8_t> scan1, scan2;
            std::vector<pictures::LineRepeat> repeats;
            Bytes whole(rowBytes), given(rowBytes, 0x5C);
            ASSERT_TRUE(pictures::pcxRowToBitmap(r1, *l, 0, nullptr, scan1, whole));
            ASSERT_TRUE(pictures::pcxRowToBitmap(r2, *l, 0, nullptr, scan2, given, repeats));
            Bytes filled = given;
            size_t end = 0;
            for (const pictures::LineRepeat& r : repeats) {
                ASSERT_GE(r.start, end);
                ASSERT_GE(r.length, 64u);
                ASSERT_LE(r.start + r.length, rowBytes);
                ASSERT_TRUE(r.start == 0 || whole[r.start - 1] != r.value) << "round " << round;
                ASSERT_TRUE(r.start + r.length == rowBytes || whole[r.start + r.length] != r.value)
                    << "round " << round;
                for (size_t i : {r.start, r.start + 1, r.start + 2, r.start + r.length - 2,
                                 r.start + r.length - 1})
                    ASSERT_EQ(given[i], r.value);
                std::fill_n(filled.begin() + long(r.start), r.length, r.value);
                end = r.start + r.length;
            }
            ASSERT_EQ(filled, whole) << "round " << round << " width " << width;
            found += repeats.size();
        }
        EXPECT_GT(found, 0u);
    }
}
