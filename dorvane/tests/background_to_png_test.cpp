#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "pictures/png_reader.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::Bytes;

namespace {

// A picture as the colours of its pixels, row by row, 3 bytes a pixel.
struct Pixels {
    uint32_t width = 0, height = 0;
    Bytes rgb;
    bool operator==(const Pixels&) const = default;
};

// The pixels of a PCX file the converter writes, decoded from its layout: one plane where
// a set bit is white, or four planes whose bits make an index into the header's palette.
Pixels pcxPixels(const Bytes& pcx) {
    Pixels p;
    p.width = uint32_t(testkit::u16At(pcx, 8)) + 1;
    p.height = uint32_t(testkit::u16At(pcx, 10)) + 1;
    const size_t planes = pcx[65], perLine = testkit::u16At(pcx, 66);
    const Bytes data = fixtures::pcxDecode(pcx);
    for (size_t y = 0; y < p.height; ++y)
        for (size_t x = 0; x < p.width; ++x) {
            const uint8_t mask = uint8_t(0x80 >> (x % 8));
            size_t index = 0;
            for (size_t k = 0; k < planes; ++k)
                if (data.at((y * planes + k) * perLine + x / 8) & mask) index |= size_t(1) << k;
            if (planes == 1) {
                const uint8_t v = index ? 0xFF : 0x00;
                p.rgb.insert(p.rgb.end(), {v, v, v});
            } else {
                for (size_t c = 0; c < 3; ++c) p.rgb.push_back(pcx[16 + 3 * index + c]);
            }
        }
    return p;
}

// The pixels of a PNG file as the PNG reader gives them; the alpha must be opaque.
Pixels pngPixels(const Bytes& png) {
    Pixels p;
    pictures::PngReader reader = pictures::PngReader::open(pictures::memorySource(png));
    EXPECT_TRUE(reader.ok()) << reader.reason();
    if (!reader.ok()) return p;
    p.width = reader.info().width;
    p.height = reader.info().height;
    std::vector<uint8_t> row(reader.rowBytes());
    for (uint32_t y = 0; y < p.height; ++y) {
        EXPECT_TRUE(reader.readRow(row)) << reader.reason();
        for (size_t x = 0; x < p.width; ++x) {
            p.rgb.insert(p.rgb.end(), row.begin() + long(4 * x), row.begin() + long(4 * x + 3));
            EXPECT_EQ(row[4 * x + 3], 255);
        }
    }
    return p;
}

class BackgroundToPng : public ::testing::Test {
  protected:
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }

    // Converts `background` to both formats, checks that both worked and that they hold
    // the same pixels, and gives the PNG file.
    Bytes convertBoth(const Bytes& background, uint8_t monoXor = dorvane::MonoXorInvert) {
        dir.write("BG.000", background);
        EXPECT_EQ(dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PCX"),
                                                      monoXor, dorvane::PictureFormat::Pcx),
                  0);
        EXPECT_EQ(dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PNG"),
                                                      monoXor, dorvane::PictureFormat::Png),
                  0);
        const Bytes png = dir.read("OUT.PNG");
        const Pixels fromPcx = pcxPixels(dir.read("OUT.PCX"));
        EXPECT_GT(fromPcx.width, 0u);
        EXPECT_TRUE(pngPixels(png) == fromPcx);
        return png;
    }

    testkit::TempDir dir;
};

// The header's bit depth and colour type, bytes 24 and 25 of the file.
std::pair<int, int> pngKind(const Bytes& png) {
    return {png.at(24), png.at(25)};
}

Bytes monochromeBackground(uint16_t width, uint16_t height) {
    const size_t rowBytes = (size_t(width) + 7) / 8;
    BlockSpec s;
    s.width = width;
    s.height = height;
    s.numLines = height;
    for (size_t y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (size_t x = 0; x < rowBytes; ++x) row[x] = fixtures::busyByte(x, y);
        Bytes packed = fixtures::literalRuns(row);
        s.rows.insert(s.rows.end(), packed.begin(), packed.end());
    }
    return fixtures::background(s);
}

}  // namespace

TEST_F(BackgroundToPng, AMonochromeBackgroundIsOneBitGreyWithThePcxPixels) {
    // An odd width: the last byte's padding bits are no pixels in either file.
    const Bytes background = monochromeBackground(203, 37);
    Bytes png = convertBoth(background);
    EXPECT_EQ(pngKind(png), std::make_pair(1, 0));
    const Pixels inverted = pngPixels(png);
    // With /I the picture is the other way round, in both formats alike.
    png = convertBoth(background, dorvane::MonoXorKeep);
    const Pixels kept = pngPixels(png);
    ASSERT_EQ(kept.rgb.size(), inverted.rgb.size());
    for (size_t i = 0; i < kept.rgb.size(); ++i)
        ASSERT_EQ(kept.rgb[i], uint8_t(~inverted.rgb[i])) << i;
}

TEST_F(BackgroundToPng, AColourBackgroundIsFourBitIndexedWithItsPalette) {
    // Busy rows over a chain of blocks; an odd width with its padding nibble set.
    const Bytes png = convertBoth(fixtures::colourBackground(333, 300));
    EXPECT_EQ(pngKind(png), std::make_pair(4, 3));

    // A palette of its own, and a picture of every index.
    BlockSpec s;
    s.width = 17;
    s.height = 2;
    s.type = 0x09;
    s.numLines = 2;
    Bytes palette;
    for (int i = 0; i < 48; ++i) palette.push_back(uint8_t(0x10 + 5 * i));
    s.palette = palette;
    const std::vector<Bytes> rows = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF7},
                                     {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x0F}};
    for (const Bytes& r : rows) {
        Bytes packed = fixtures::literalRuns(r);
        s.rows.insert(s.rows.end(), packed.begin(), packed.end());
    }
    const Pixels p = pngPixels(convertBoth(fixtures::background(s)));
    ASSERT_EQ(p.rgb.size(), 17u * 2 * 3);
    EXPECT_EQ(p.rgb[3 * 5 + 1], palette[3 * 5 + 1]);  // row 0, pixel 5 is index 5
    EXPECT_EQ(p.rgb[3 * 17], palette[3 * 15]);        // row 1 starts with index 15
    // The same with or without /I.
    EXPECT_TRUE(pngPixels(convertBoth(fixtures::background(s), dorvane::MonoXorKeep)) == p);
}

TEST_F(BackgroundToPng, AColourBackgroundWithoutPaletteGetsTheTextModeColours) {
    BlockSpec s;
    s.width = 32;
    s.height = 1;
    s.type = 0x09;
    s.numLines = 1;
    s.rows = fixtures::literalRuns({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23,
                                    0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    const Pixels p = pngPixels(convertBoth(fixtures::background(s)));
    ASSERT_EQ(p.rgb.size(), 32u * 3);
    for (size_t i = 0; i < 16; ++i)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(p.rgb[3 * i + c], dorvane::TextModePalette[3 * i + c]) << i;
}

TEST_F(BackgroundToPng, ReadsAChainOfBlocks) {
    const Bytes png = convertBoth(fixtures::chainedBackground());
    EXPECT_EQ(pngPixels(png).height, 6u);
}

// A failure at any step leaves neither a PNG file nor a temporary file behind, and an
// existing target keeps its bytes. (This picture's PNG is written in one piece.)
TEST_F(BackgroundToPng, LeavesNothingBehindWhenWritingFails) {
    dir.write("BG.000", fixtures::colourBackground(640, 400));
    dir.writeText("OUT.PNG", "previous");
    struct Case {
        const char* what;
        void (*arm)();
    };
    const Case cases[] = {
        {"first write",
         [] { dos::fault::failNth(dos::fault::Op::Write, 1, dos::DosError::DiskFull); }},
        {"short write", [] { dos::fault::shortWriteNth(1); }},
        {"disk fills", [] { dos::fault::limitWrittenBytes(1000); }},
        {"rename refused",
         [] { dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied); }},
        {"flush to the disk fails",
         [] { dos::fault::failNth(dos::fault::Op::Sync, 1, dos::DosError::IoError); }},
    };
    for (const Case& c : cases) {
        dos::fault::reset();
        c.arm();
        dorvane::Failure why;
        EXPECT_EQ(dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PNG"), 0xFF,
                                                      dorvane::PictureFormat::Png, &why),
                  1)
            << c.what;
        EXPECT_EQ(why.side, dorvane::Side::Target) << c.what;
        dos::fault::reset();
        EXPECT_TRUE(testkit::textOf(dir.read("OUT.PNG")) == "previous") << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"BG.000", "OUT.PNG"})) << c.what;
    }
    EXPECT_EQ(dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PNG"), 0xFF,
                                                  dorvane::PictureFormat::Png),
              0);
    EXPECT_EQ(pngPixels(dir.read("OUT.PNG")).width, 640u);
}
