#include "pxmoor/icon.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geosfmt/pack_bits.h"
#include "pxmoor/icon_pack_writer.h"
#include "testkit/bytes.h"

using namespace pxmoor;
using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;

namespace {

// A stored icon laid out by hand: kind, header words, element (tag, size word, bitmap
// header), the data as given, end marker and two trailing bytes.
Bytes storedIcon(uint8_t kind, uint16_t width, uint16_t height, uint8_t compaction, uint8_t format,
                 const Bytes& data) {
    return ByteBuilder()
        .u8(kind)
        .u16(width)
        .u16(height)
        .u8(0x1A)
        .u16(uint16_t(6 + data.size()))
        .u16(width)
        .u16(height)
        .u8(compaction)
        .u8(format)
        .bytes(data)
        .u8(0)
        .u16(0)
        .get();
}

// Runs of plain literals only (at most 128 bytes each): a packing that differs from the
// painter's own and lets a test choose the stored stream freely.
Bytes literalsOnly(const Bytes& raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size(); i += 128) {
        const size_t n = std::min<size_t>(128, raw.size() - i);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), raw.begin() + long(i), raw.begin() + long(i + n));
    }
    return out;
}

Bytes packWith(const Bytes& in, bool compacted, size_t room = 0) {
    Bytes out(room ? room : iconPackBound(in.size()));
    IconPackWriter w(out, compacted);
    for (uint8_t b : in) w.put(b);
    const size_t n = w.flush();
    EXPECT_FALSE(w.overflowed());
    out.resize(n);
    return out;
}

// Decodes with the shared run-length reader.
Bytes unpack(const Bytes& packed, size_t n) {
    geosfmt::PackBitsReader r(true);
    r.setSource(packed, 0);
    Bytes out(n);
    for (auto& b : out) b = r.next();
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.position(), packed.size()) << "bytes left over";
    EXPECT_EQ(r.pending(), 0) << "a run left open";
    return out;
}

Bytes withByte(Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
}

Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes distinct(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
    return b;
}

std::vector<int> pixelsOf(const Icon& icon) {
    std::vector<int> px;
    for (int y = 1; y <= icon.height(); ++y)
        for (int x = 1; x <= icon.width(); ++x) px.push_back(icon.pixel(x, y));
    return px;
}

}  // namespace

// ---- pixel access -------------------------------------------------------------------

TEST(IconPixels, ValuesReadBackByFormat) {
    struct Case {
        uint8_t format;
        int written;
        int read;
    };
    const Case cases[] = {
        // Monochrome stores every colour as ink, which reads back as black.
        {BitmapMono, 14, 0},
        {BitmapMono, 0, 0},
        {BitmapMono, 15, 0},
        {BitmapMono, -1, -1},
        // Plain colour has no mask: nothing is transparent.
        {BitmapColour, -1, 0},
        {BitmapColour, 7, 7},
        {BitmapColour, 15, 15},
        {BitmapColour, 0, 0},
    };
    for (const Case& c : cases) {
        IconBitmap b = IconBitmap::create(5, 3, 1, c.format);
        b.setPixel(3, 1, 9);  // overwritten by the value under test
        b.setPixel(3, 1, c.written);
        EXPECT_EQ(b.pixel(3, 1), c.read) << "format " << int(c.format) << " value " << c.written;
    }
    // Masked colour keeps every value, and a transparent pixel's nibble is 0.
    for (int v = -1; v <= 15; ++v) {
        IconBitmap b = IconBitmap::create(5, 3, 1, BitmapColourMasked);
        b.setPixel(4, 2, 15);
        b.setPixel(4, 2, v);
        EXPECT_EQ(b.pixel(4, 2), v);
        const int nibble = b.colourPlane()[2 * 3 + 2] >> 4;  // x = 4 is even: high nibble
        EXPECT_EQ(nibble, v < 0 ? 0 : v);
    }
}

TEST(IconPixels, PlaneLayoutOfTopLeftAndNeighbours) {
    Icon icon = Icon::create(IconKindVga, 48, 30);
    icon.setPixel(1, 1, 10);
    const IconBitmap& b = icon.bitmap();
    EXPECT_EQ(b.maskPlane()[0], 0x80);
    EXPECT_EQ(b.colourPlane()[0], 0xA0);

    icon.setPixel(2, 1, 3);  // the low nibble, the next mask bit
    EXPECT_EQ(b.maskPlane()[0], 0xC0);
    EXPECT_EQ(b.colourPlane()[0], 0xA3);

    icon.setPixel(9, 1, 5);  // second mask byte, fifth colour byte
    EXPECT_EQ(b.maskPlane()[1], 0x80);
    EXPECT_EQ(b.colourPlane()[4], 0x50);

    icon.setPixel(48, 2, 1);  // last pixel of the second row
    EXPECT_EQ(b.maskPlane()[6 + 5], 0x01);
    EXPECT_EQ(b.colourPlane()[24 + 23], 0x01);
}

TEST(IconPixels, OutsideReadsTransparentAndWritesNothing) {
    Icon icon = Icon::create(IconKindVga, 4, 3);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 4; ++x) icon.setPixel(x, y, 2);
    const std::vector<int> before = pixelsOf(icon);
    const int outside[][2] = {{0, 1},
                              {1, 0},
                              {5, 1},
                              {1, 4},
                              {-1, -1},
                              {70000, 1},
                              {1, 70000},
                              {-2147483647 - 1, 1},
                              {1, -2147483647 - 1}};
    for (const auto& p : outside) {
        EXPECT_EQ(icon.pixel(p[0], p[1]), -1) << p[0] << "," << p[1];
        icon.setPixel(p[0], p[1], 7);
    }
    EXPECT_EQ(pixelsOf(icon), before);
    // Bitmap coordinates are 0-based: (3, 2) is the bottom-right pixel.
    EXPECT_EQ(icon.bitmap().pixel(3, 2), 2);
    EXPECT_EQ(icon.bitmap().pixel(4, 2), -1);
}

TEST(IconPixels, BitmapWithoutPlanesReadsZeroAndIgnoresWrites) {
    IconBitmap b = IconBitmap::create(8, 2, 1, 0x05);
    EXPECT_EQ(b.colourRowBytes(), 0);
    EXPECT_EQ(b.maskRowBytes(), 0);
    b.setPixel(1, 1, 9);
    EXPECT_EQ(b.pixel(1, 1), 0);
    EXPECT_EQ(b.pixel(8, 0), -1);
}

// ---- creation and sizes -------------------------------------------------------------

TEST(IconCreate, KindsFormatsAndSizes) {
    struct Case {
        uint8_t kind;
        uint16_t w, h;
        uint8_t format;
        uint16_t colourRow, maskRow;
    };
    const Case cases[] = {
        {IconKindVga, 48, 30, BitmapColourMasked, 24, 6}, {IconKindMono, 48, 30, BitmapMono, 0, 6},
        {IconKindCga, 48, 14, BitmapMono, 0, 6},          {0x33, 9, 2, BitmapMono, 0, 2},
        {IconKindVga, 7, 1, BitmapColourMasked, 4, 1},
    };
    for (const Case& c : cases) {
        Icon icon = Icon::create(c.kind, c.w, c.h);
        const IconBitmap& b = icon.bitmap();
        EXPECT_EQ(icon.kind(), c.kind);
        EXPECT_EQ(icon.width(), c.w);
        EXPECT_EQ(icon.height(), c.h);
        EXPECT_EQ(icon.headerWidth(), c.w);
        EXPECT_EQ(icon.headerHeight(), c.h);
        EXPECT_EQ(b.tag(), 0x1A);
        EXPECT_EQ(b.compaction(), 1);
        EXPECT_EQ(b.format(), c.format);
        EXPECT_EQ(b.colourRowBytes(), c.colourRow);
        EXPECT_EQ(b.maskRowBytes(), c.maskRow);
        EXPECT_EQ(b.colourPlane().size(), size_t(c.colourRow) * c.h);
        EXPECT_EQ(b.maskPlane().size(), size_t(c.maskRow) * c.h);
        for (int v : pixelsOf(icon)) EXPECT_EQ(v, -1);
    }
}

TEST(IconCreate, StandardMaskedIconBounds) {
    Icon icon = Icon::create(IconKindVga, 48, 30);
    EXPECT_EQ(icon.bitmap().packedSizeBound(), 939u);
    EXPECT_EQ(icon.serialisedSizeBound(), 947u);
}

// ---- the packer ---------------------------------------------------------------------

TEST(IconPackWriter, ByteCases) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one byte", {7}, {0x00, 7}},
        {"1 2 2 2 3", {1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
        {"2 2", {2, 2}, {0x01, 2, 2}},
        {"2 2 2", {2, 2, 2}, {0xFE, 2}},
        {"2 2 3", {2, 2, 3}, {0x02, 2, 2, 3}},
        {"1 2 3 3 3", {1, 2, 3, 3, 3}, {0x01, 1, 2, 0xFE, 3}},
        {"129 x 05", repeat(129, 5), {0x82, 5, 0xFF, 5}},
        {"127 x 05, 06", cat(repeat(127, 5), {6}), {0x82, 5, 0x00, 6}},
        {"128 x 05", repeat(128, 5), {0x82, 5, 0x00, 5}},
        {"130 x 05", repeat(130, 5), {0x82, 5, 0xFE, 5}},
        {"254 x 05", repeat(254, 5), {0x82, 5, 0x82, 5}},
        {"127 distinct", distinct(127), cat({0x7E}, distinct(127))},
        {"128 distinct", distinct(128), cat(cat({0x7E}, distinct(127)), {0x00, 127})},
        {"126 distinct then a pair", cat(distinct(126), {200, 200}),
         cat(cat({0x7E}, cat(distinct(126), {200})), {0x00, 200})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(packWith(c.in, true)), hex(c.out)) << c.what;
        EXPECT_EQ(unpack(packWith(c.in, true), c.in.size()), c.in) << c.what;
    }
}

TEST(IconPackWriter, PlainWhenNotCompacted) {
    const Bytes in = {1, 2, 2, 2, 2, 2, 3, 0x80};
    EXPECT_EQ(packWith(in, false), in);
}

TEST(IconPackWriter, NeverWritesBeyondItsBuffer) {
    Bytes buf(10, 0xEE);
    IconPackWriter w(std::span<uint8_t>(buf).first(4), true);
    for (uint8_t b : distinct(20)) w.put(b);
    w.flush();
    EXPECT_TRUE(w.overflowed());
    for (size_t i = 4; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
}

// Every sequence over a tiny alphabet up to 14 bytes, and long random ones, stay within the
// bound and decode to themselves.
TEST(IconPackWriter, BoundHoldsAndOutputDecodes) {
    for (size_t len = 0; len <= 14; ++len) {
        for (uint32_t bits = 0; bits < (1u << len); ++bits) {
            Bytes in(len);
            for (size_t i = 0; i < len; ++i) in[i] = (bits >> i) & 1;
            const Bytes out = packWith(in, true);
            ASSERT_LE(out.size(), iconPackBound(len)) << hex(in);
            ASSERT_EQ(unpack(out, len), in) << hex(in);
        }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const size_t len = rng() % 3000;
        const unsigned alphabet = 1 + rng() % 4;
        Bytes in(len);
        for (auto& b : in) b = uint8_t(rng() % alphabet);
        const Bytes out = packWith(in, true);
        ASSERT_LE(out.size(), iconPackBound(len));
        ASSERT_EQ(unpack(out, len), in);
    }
    // The worst case: pairs, which never form a repeat run, so every literal run is full.
    Bytes pairs;
    for (size_t i = 0; i < 5000; ++i) pairs.push_back(uint8_t(1 + (i / 2) % 200));
    const Bytes out = packWith(pairs, true);
    EXPECT_EQ(out.size(), pairs.size() + (pairs.size() + 126) / 127);
    EXPECT_LE(out.size(), iconPackBound(pairs.size()));
}

// Bytes handed over in stretches give what they give one by one: long repeats (which the
// stretch code closes 127 at a time and finds by comparing blocks), runs that end just
// past a block or continue from one stretch into the next, plain output, and a buffer
// that overflows in the middle of a stretch. Runs handed over as counts (putRepeated,
// split at random, some counts zero) give the same again.
TEST(IconPackWriter, StretchesPackAsSingleBytes) {
    std::mt19937 rng(11);
    std::vector<Bytes> inputs = {
        repeat(127, 3),
        repeat(128, 3),
        repeat(5000, 0),
        cat(repeat(17, 9), {1}),
        cat(repeat(64 * 3 + 16, 9), {1, 9, 9, 9}),
        cat(cat(repeat(1000, 4), {4, 5}), repeat(300, 4)),
        cat(distinct(200), repeat(700, 200)),
    };
    for (int round = 0; round < 200; ++round) {
        Bytes in;
        while (in.size() < 4000) {
            const size_t n = rng() % 2 ? 1 + rng() % 4 : rng() % 700;
            in.insert(in.end(), n, uint8_t(rng() % 3));
        }
        inputs.push_back(in);
    }
    for (const Bytes& in : inputs) {
        for (const bool compacted : {true, false}) {
            for (const size_t room : {iconPackBound(in.size()), in.size() / 3}) {
                Bytes one(room + 8, 0xEE), many(room + 8, 0xEE), counted(room + 8, 0xEE);
                IconPackWriter a(std::span<uint8_t>(one).first(room), compacted);
                IconPackWriter b(std::span<uint8_t>(many).first(room), compacted);
                IconPackWriter c(std::span<uint8_t>(counted).first(room), compacted);
                for (uint8_t v : in) a.put(v);
                for (size_t i = 0; i < in.size();) {
                    const size_t n = std::min(in.size() - i, size_t(rng() % 900));
                    b.put(std::span<const uint8_t>(in).subspan(i, n));
                    i += n;
                }
                for (size_t i = 0; i < in.size();) {
                    size_t j = i;
                    while (j < in.size() && in[j] == in[i]) ++j;
                    const size_t part = rng() % 2 ? (j - i) : rng() % (j - i + 1);
                    c.putRepeated(in[i], part);
                    c.putRepeated(in[i], j - i - part);
                    i = j;
                }
                ASSERT_EQ(a.flush(), b.flush()) << in.size();
                ASSERT_EQ(a.overflowed(), b.overflowed()) << in.size();
                ASSERT_EQ(hex(one), hex(many)) << in.size();
                ASSERT_EQ(c.flush(), a.total()) << in.size();
                ASSERT_EQ(c.overflowed(), a.overflowed()) << in.size();
                ASSERT_EQ(hex(counted), hex(one)) << in.size();
            }
        }
    }
}

// The colour under pixels that the mask makes transparent is cleared on reading, whatever
// the width (a lone pixel, odd widths with a half-used last byte, stretches of whole mask
// bytes opaque or transparent, whole rows and runs of rows of either); the unused nibble
// of an odd width is kept.
TEST(IconFromData, ColourClearedExactlyUnderTransparentPixels) {
    std::mt19937 rng(5);
    for (const uint16_t width : {1, 2, 7, 8, 9, 15, 33, 64, 65, 200, 257}) {
        const uint16_t height = 12;
        const size_t m = (width + 7) / 8, c = (width + 1) / 2;
        Bytes raw;
        for (int y = 0; y < height; ++y) {
            // Rows 0-1 and 5 wholly transparent, 2-3 wholly opaque, the others mixed.
            const bool clear = y < 2 || y == 5, opaque = y == 2 || y == 3;
            for (size_t i = 0; i < m; ++i) {
                const unsigned kind = rng() % 4;
                raw.push_back(clear    ? 0x00
                              : opaque ? 0xFF
                                       : (kind == 0   ? 0x00
                                          : kind == 1 ? 0xFF
                                                      : uint8_t(rng())));
            }
            for (size_t i = 0; i < c; ++i) raw.push_back(uint8_t(rng()));
        }
        const Icon icon =
            Icon::fromData(storedIcon(IconKindVga, width, height, 0, BitmapColourMasked, raw));
        ASSERT_EQ(icon.width(), width);
        const auto colour = icon.bitmap().colourPlane();
        for (int y = 0; y < height; ++y) {
            const uint8_t* mask = raw.data() + y * (m + c);
            const uint8_t* stored = mask + m;
            for (size_t x = 0; x < 2 * c; ++x) {
                const bool shown = x >= width || (mask[x / 8] & (0x80u >> (x % 8))) != 0;
                const unsigned shift = x % 2 == 0 ? 4 : 0;
                const unsigned want = shown ? (stored[x / 2] >> shift) & 15u : 0;
                ASSERT_EQ((colour[y * c + x / 2] >> shift) & 15u, want)
                    << "width " << width << " x " << x << " y " << y;
            }
        }
    }
}

// ---- packing a bitmap ---------------------------------------------------------------

TEST(IconPack, RunContinuesAcrossRowsAndPlanes) {
    // 16 x 2 monochrome, all ink: four mask bytes FF over two rows make one run.
    Icon mono = Icon::create(IconKindMono, 16, 2);
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 16; ++x) mono.setPixel(x, y, 0);
    EXPECT_EQ(hex(mono.serialise()),
              hex(storedIcon(IconKindMono, 16, 2, 1, BitmapMono, {0xFD, 0xFF})));

    // 2 x 2 masked: each row is one mask byte then one colour byte. Row 0 ends with the
    // colour byte 0xC0 and row 1 begins with its mask byte 0xC0: the run crosses both.
    Icon vga = Icon::create(IconKindVga, 2, 2);
    vga.setPixel(1, 1, 12);
    vga.setPixel(2, 1, 0);
    vga.setPixel(1, 2, 12);
    vga.setPixel(2, 2, 0);
    // Stream: C0 C0 | C0 C0 -> one repeat of four.
    EXPECT_EQ(hex(vga.serialise()),
              hex(storedIcon(IconKindVga, 2, 2, 1, BitmapColourMasked, {0xFD, 0xC0})));
}

// A masked bitmap packs as the stream of its rows, each its mask bytes then its colour
// bytes, however the rows are joined: short and long rows, painted only at the top (a
// blank lower part), in the middle, at the very end, or nowhere, and a lone black pixel
// at a row's start (mask bits over colour 0, the row's last mask bytes zero).
TEST(IconPack, MaskedBitmapPacksAsItsJoinedRows) {
    struct Case {
        uint16_t width, height;
        int paintedRow;  // 0 for none
        bool black;
    };
    for (const Case& c :
         {Case{48, 300, 2, false}, Case{48, 300, 150, false}, Case{48, 300, 300, false},
          Case{48, 300, 299, true}, Case{5, 4000, 1, false}, Case{5, 4000, 3999, true},
          Case{9000, 3, 1, false}, Case{9000, 3, 3, true}, Case{48, 30, 0, false},
          Case{3, 2, 2, false}}) {
        Icon icon = Icon::create(IconKindVga, c.width, c.height);
        if (c.paintedRow > 0)
            for (int x = 1; x <= (c.black ? 1 : int(c.width)); x += 3)
                icon.setPixel(x, c.paintedRow, c.black ? 0 : x % 16);
        const size_t m = icon.bitmap().maskRowBytes(), cb = icon.bitmap().colourRowBytes();
        Bytes stream;
        for (size_t y = 0; y < c.height; ++y) {
            const auto mask = icon.bitmap().maskPlane().subspan(y * m, m);
            const auto colour = icon.bitmap().colourPlane().subspan(y * cb, cb);
            stream.insert(stream.end(), mask.begin(), mask.end());
            stream.insert(stream.end(), colour.begin(), colour.end());
        }
        EXPECT_EQ(hex(icon.serialise()),
                  hex(storedIcon(IconKindVga, c.width, c.height, 1, BitmapColourMasked,
                                 packWith(stream, true))))
            << c.width << " x " << c.height << " row " << c.paintedRow;
    }
}

TEST(IconPack, StoredFormFields) {
    // Header words that differ from the bitmap's size are kept as they were.
    const Bytes stored = ByteBuilder()
                             .u8(IconKindVga)
                             .u16(0x1234)
                             .u16(0x0506)
                             .u8(0x1A)
                             .u16(999)  // stale element size: recomputed on writing
                             .u16(3)
                             .u16(1)
                             .u8(1)
                             .u8(BitmapColourMasked)
                             .bytes({0x02, 0xE0, 0x12, 0x30})
                             .u8(0)
                             .u16(0xBEEF)  // trailing bytes: written back as zero
                             .get();
    Icon icon = Icon::fromData(stored);
    EXPECT_EQ(icon.headerWidth(), 0x1234);
    EXPECT_EQ(icon.headerHeight(), 0x0506);
    EXPECT_EQ(icon.bitmap().elementSize(), 999);
    std::vector<uint8_t> out(icon.serialisedSizeBound(), 0xEE);
    const size_t n = icon.serialise(std::span<uint8_t>(out));
    ASSERT_EQ(n, 4u + 17);
    out.resize(n);
    Bytes expected = stored;
    expected[6] = 10;  // 6 + D
    expected[7] = 0;
    expected[expected.size() - 2] = 0;
    expected[expected.size() - 1] = 0;
    EXPECT_EQ(hex(out), hex(expected));
    EXPECT_EQ(icon.bitmap().elementSize(), 10);
}

TEST(IconPack, PlainElementWrittenBackPlain) {
    // Compaction 0: the data are the plane bytes themselves, 2 x 2 masked.
    const Bytes stored =
        storedIcon(IconKindVga, 2, 2, 0, BitmapColourMasked, {0xC0, 0x11, 0xC0, 0x11});
    Icon icon = Icon::fromData(stored);
    EXPECT_EQ(icon.pixel(1, 1), 1);
    EXPECT_EQ(icon.pixel(2, 2), 1);
    EXPECT_EQ(hex(icon.serialise()), hex(stored));
}

TEST(IconPack, TooSmallBufferFailsWithoutWritingPastIt) {
    Icon icon = Icon::create(IconKindVga, 48, 30);
    icon.setPixel(5, 5, 3);
    std::vector<uint8_t> buf(40, 0xEE);
    EXPECT_EQ(icon.serialise(std::span<uint8_t>(buf).first(20)), 0u);
    for (size_t i = 20; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
    EXPECT_EQ(icon.serialise(std::span<uint8_t>(buf).first(3)), 0u);
}

// Rows of more than 126 plane bytes that the packer cannot shorten need more than one run
// header per row; the bound covers them.
TEST(IconPack, WideBitmapsFitTheirBound) {
    const uint16_t width = 1000, height = 30;  // 500 colour bytes a row
    Bytes raw;
    for (size_t i = 0; i < size_t(width / 2) * height; ++i)
        raw.push_back(uint8_t(1 + (i / 2) % 200));
    Icon icon =
        Icon::fromData(storedIcon(IconKindVga, width, height, 1, BitmapColour, literalsOnly(raw)));
    ASSERT_EQ(icon.width(), width);
    const Bytes out = icon.serialise();
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size(), icon.serialisedSizeBound());
    EXPECT_GT(out.size(), size_t(width / 2 + 1) * height + 17) << "one header a row is too few";
    EXPECT_EQ(pixelsOf(Icon::fromData(out)), pixelsOf(icon));

    for (uint16_t w : {1, 7, 251, 252, 253, 254, 255, 300, 2001}) {
        for (uint8_t format : {BitmapMono, BitmapColour, BitmapColourMasked}) {
            Icon wide = Icon::create(format == BitmapMono ? IconKindMono : IconKindVga, w, 3);
            if (format == BitmapColour)
                wide = Icon::fromData(storedIcon(IconKindVga, w, 3, 1, BitmapColour, {}));
            for (int y = 1; y <= 3; ++y)
                for (int x = 1; x <= w; ++x) wide.setPixel(x, y, ((x + 1) / 2 + y) % 17 - 1);
            const Bytes s = wide.serialise();
            ASSERT_FALSE(s.empty()) << w;
            EXPECT_LE(s.size(), wide.serialisedSizeBound());
            EXPECT_EQ(pixelsOf(Icon::fromData(s)), pixelsOf(wide)) << w;
        }
    }
}

// ---- reading ------------------------------------------------------------------------

TEST(IconFromData, RunsCrossRowsAndPlanes) {
    // 4 x 2 masked: a row is 1 mask byte and 2 colour bytes.
    // Stream: 00 F0 | FE 11 (colour 11 11 of row 0, mask 11 of row 1) | 01 22 33.
    const Bytes stored = storedIcon(IconKindVga, 4, 2, 1, BitmapColourMasked,
                                    {0x00, 0xF0, 0xFE, 0x11, 0x01, 0x22, 0x33});
    Icon icon = Icon::fromData(stored);
    ASSERT_EQ(icon.width(), 4);
    ASSERT_EQ(icon.height(), 2);
    EXPECT_EQ(pixelsOf(icon), (std::vector<int>{1, 1, 1, 1, -1, -1, -1, 3}));
    // Colours under transparent pixels are cleared; the mask's padding bit stays.
    const IconBitmap& b = icon.bitmap();
    EXPECT_EQ(hex(Bytes(b.colourPlane().begin(), b.colourPlane().end())),
              hex({0x11, 0x11, 0x00, 0x03}));
    EXPECT_EQ(hex(Bytes(b.maskPlane().begin(), b.maskPlane().end())), hex({0xF0, 0x11}));
}

TEST(IconFromData, HeaderByte80Gives129Copies) {
    // 8 x 130 monochrome: 129 rows of ink from one run, then one plain row.
    const Bytes stored = storedIcon(IconKindMono, 8, 130, 1, BitmapMono, {0x80, 0xFF, 0x00, 0x81});
    Icon icon = Icon::fromData(stored);
    EXPECT_EQ(icon.pixel(8, 129), 0);
    EXPECT_EQ(icon.pixel(1, 130), 0);
    EXPECT_EQ(icon.pixel(2, 130), -1);
    EXPECT_EQ(icon.pixel(8, 130), 0);
}

TEST(IconFromData, MonoKeepsEverythingItStored) {
    // Width 4: the low four mask bits are padding and survive a load and a save.
    const Bytes stored = storedIcon(IconKindCga, 4, 1, 0, BitmapMono, {0xAF});
    Icon icon = Icon::fromData(stored);
    EXPECT_EQ(pixelsOf(icon), (std::vector<int>{0, -1, 0, -1}));
    EXPECT_EQ(hex(icon.serialise()), hex(stored));
}

TEST(IconFromData, SavingAgainKeepsPixelsWhenBytesDiffer) {
    // 48 x 30 masked, stored with literal runs only; a blank region packs into repeats.
    Bytes raw;
    for (int y = 0; y < 30; ++y) {
        for (int i = 0; i < 6; ++i) raw.push_back(y % 3 == 0 ? uint8_t(0x81 + i) : 0);
        for (int i = 0; i < 24; ++i) raw.push_back(uint8_t(y * 7 + i * 13));
    }
    const Bytes stored = storedIcon(IconKindVga, 48, 30, 1, BitmapColourMasked, literalsOnly(raw));
    Icon icon = Icon::fromData(stored);
    const Bytes again = icon.serialise();
    EXPECT_NE(hex(again), hex(stored));
    EXPECT_LT(again.size(), stored.size());
    Icon reloaded = Icon::fromData(again);
    EXPECT_EQ(pixelsOf(reloaded), pixelsOf(icon));
    EXPECT_EQ(reloaded.kind(), IconKindVga);
    // Serialising the reloaded icon gives the same bytes again.
    EXPECT_EQ(hex(reloaded.serialise()), hex(again));
}

TEST(IconFromData, MalformedInput) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint16_t width, height;
    };
    const Case cases[] = {
        {"no bytes", {}, 0, 0},
        {"kind only", {IconKindVga}, 0, 0},
        {"header without element", {IconKindVga, 48, 0, 30, 0}, 0, 0},
        {"wrong element code",
         withByte(storedIcon(IconKindVga, 4, 2, 1, BitmapColourMasked, {0xF9, 0xFF}), 5, 0x1B), 0,
         0},
        {"element cut inside its header", {IconKindVga, 4, 0, 2, 0, 0x1A, 9, 0, 4}, 4, 0},
        {"planes larger than any chunk can describe",
         storedIcon(IconKindVga, 65535, 65535, 1, BitmapColourMasked, {}), 0, 0},
        {"data missing", storedIcon(IconKindVga, 48, 30, 1, BitmapColourMasked, {}), 48, 30},
        {"repeat header without its byte", storedIcon(IconKindVga, 4, 2, 1, BitmapMono, {0x80}), 4,
         2},
        {"literal run longer than the data",
         storedIcon(IconKindVga, 8, 2, 1, BitmapMono, {0x7F, 0xFF}), 8, 2},
    };
    for (const Case& c : cases) {
        Icon icon = Icon::fromData(c.bytes);
        EXPECT_EQ(icon.width(), c.width) << c.what;
        EXPECT_EQ(icon.height(), c.height) << c.what;
        // Whatever was read can be written and read again.
        const Bytes s = icon.serialise();
        EXPECT_FALSE(s.empty()) << c.what;
        EXPECT_EQ(pixelsOf(Icon::fromData(s)), pixelsOf(icon)) << c.what;
    }
}

TEST(IconFromData, MissingBytesReadAsZero) {
    // 4 x 2 masked, cut after row 0's mask byte and first colour byte.
    Bytes stored = storedIcon(IconKindVga, 4, 2, 0, BitmapColourMasked, {0xF0, 0x12});
    stored.resize(stored.size() - 3);  // no end marker or trailing bytes either
    Icon icon = Icon::fromData(stored);
    EXPECT_EQ(pixelsOf(icon), (std::vector<int>{1, 2, 0, 0, -1, -1, -1, -1}));

    // The reader stops at the end of the bytes it was given, even when more follow in
    // memory.
    Bytes longer = storedIcon(IconKindMono, 8, 2, 0, BitmapMono, {0xFF, 0xFF});
    Icon cut = Icon::fromData(std::span<const uint8_t>(longer).first(15));
    EXPECT_EQ(cut.pixel(1, 1), 0);
    EXPECT_EQ(cut.pixel(1, 2), -1);
}
