#include "dorvane/png_to_background.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dorvane/pcx.h"
#include "fixtures.h"
#include "pictures/tests/peak_memory.h"
#include "testkit/png_builder.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

using Rgb = std::array<uint8_t, 3>;

// A picture in plain terms: one colour a pixel, row by row.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

// The pixels of a background the converter wrote: its palette's colours, or white and
// black for a monochrome one (a set bit is black unless /I kept the bits).
Picture backgroundPixels(const Bytes& file, bool kept = false) {
    fixtures::ParsedBackground bg = fixtures::parseBackground(file);
    Picture p;
    p.width = bg.width;
    p.height = bg.height;
    const bool colour = bg.type & 1;
    EXPECT_EQ(bg.rows.size(), size_t(bg.height));
    for (size_t y = 0; y < bg.rows.size(); ++y)
        for (size_t x = 0; x < bg.width; ++x) {
            if (colour) {
                const size_t index = (bg.rows[y][x / 2] >> (x % 2 ? 0 : 4)) & 15;
                const Bytes& pal = bg.palette;
                EXPECT_EQ(pal.size(), 48u);
                p.pixels.push_back({pal[3 * index], pal[3 * index + 1], pal[3 * index + 2]});
            } else {
                const bool set = bg.rows[y][x / 8] & (0x80 >> (x % 8));
                const uint8_t v = set == kept ? 0xFF : 0x00;
                p.pixels.push_back({v, v, v});
            }
        }
    return p;
}

bool isColour(const Bytes& file) {
    return fixtures::parseBackground(file).type & 1;
}

// A sample of `depth` bits scaled to 8 as a PNG reader does: 16-bit samples keep their
// high byte, smaller ones are spread over 0..255.
uint8_t eightBit(uint32_t v, int depth) {
    if (depth == 16) return uint8_t(v >> 8);
    return uint8_t(v * 255 / ((1u << depth) - 1));
}

// The colour a PNG picture shows at pixel i, laid over black where it is not opaque.
Rgb pngColour(const testkit::PngPicture& p, const testkit::PngOptions& o, size_t i) {
    const int ch = testkit::pngChannels(p.colourType);
    const uint16_t* s = p.samples.data() + i * size_t(ch);
    const int d = p.bitDepth;
    uint32_t r = 0, g = 0, b = 0, a = 255;
    switch (p.colourType) {
        case testkit::PngGrey:
            r = g = b = eightBit(s[0], d);
            break;
        case testkit::PngGreyAlpha:
            r = g = b = eightBit(s[0], d);
            a = eightBit(s[1], d);
            break;
        case testkit::PngRgb:
            r = eightBit(s[0], d), g = eightBit(s[1], d), b = eightBit(s[2], d);
            break;
        case testkit::PngRgba:
            r = eightBit(s[0], d), g = eightBit(s[1], d), b = eightBit(s[2], d);
            a = eightBit(s[3], d);
            break;
        case testkit::PngIndexed:
            r = o.palette[3 * s[0]], g = o.palette[3 * s[0] + 1], b = o.palette[3 * s[0] + 2];
            if (s[0] < o.transparency.size()) a = o.transparency[s[0]];
            break;
    }
    auto over = [a](uint32_t c) { return uint8_t((c * a + 127) / 255); };
    return {over(r), over(g), over(b)};
}

class PngToBackground : public ::testing::Test {
  protected:
    // Converts the PNG and gives the background's bytes (empty on failure).
    Bytes convert(const Bytes& png, dorvane::ReductionChoice choice = {},
                  uint8_t monoXor = dorvane::MonoXorInvert) {
        dir.write("IN.PNG", png);
        std::remove(dir.file("OUT.000").c_str());
        why = {};
        result = dorvane::convertPngToBackground(dir.file("IN.PNG"), dir.file("OUT.000"), monoXor,
                                                 choice, &why);
        return result == 0 ? dir.read("OUT.000") : Bytes{};
    }

    testkit::TempDir dir;
    int result = -1;
    dorvane::Failure why;
};

// A picture whose samples cycle through `values` distinct patterns.
testkit::PngPicture patterned(uint32_t width, uint32_t height, uint8_t type, uint8_t depth,
                              const std::vector<std::vector<uint16_t>>& values) {
    testkit::PngPicture p{width, height, type, depth, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto& v = values[(x / 3 + y * 5 + (x * y) / 7) % values.size()];
            p.samples.insert(p.samples.end(), v.begin(), v.end());
        }
    return p;
}

// Checks that the background shows the PNG's colours, pixel for pixel.
void expectSamePixels(const testkit::PngPicture& p, const testkit::PngOptions& o,
                      const Bytes& background, const std::string& what) {
    const Picture bg = backgroundPixels(background);
    ASSERT_EQ(bg.width, p.width) << what;
    ASSERT_EQ(bg.height, p.height) << what;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
        ASSERT_EQ(bg.pixels[i], pngColour(p, o, i)) << what << " pixel " << i;
}

// The index of the colour of the text mode palette nearest to `c`, the first of equals.
size_t nearestDefault(Rgb c) {
    size_t best = 0;
    int bestDistance = 1 << 30;
    for (size_t i = 0; i < 16; ++i) {
        int d = 0;
        for (size_t k = 0; k < 3; ++k) {
            const int e = int(c[k]) - dorvane::TextModePalette[3 * i + k];
            d += e * e;
        }
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

}  // namespace

// Every colour type and depth, interlaced or not, of at most 16 colours keeps them exactly.
TEST_F(PngToBackground, EveryKindOfPngOfFewColoursKeepsThem) {
    struct Case {
        uint8_t type, depth;
        std::vector<std::vector<uint16_t>> values;
    };
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(7 * i), uint8_t(255 - i)});
    const std::vector<Case> cases = {
        {testkit::PngGrey, 1, {{0}, {1}}},
        {testkit::PngGrey, 2, {{0}, {1}, {2}, {3}}},
        {testkit::PngGrey, 4, {{0}, {5}, {9}, {15}, {12}}},
        {testkit::PngGrey, 8, {{0}, {17}, {128}, {200}, {255}}},
        {testkit::PngGrey, 16, {{0}, {0x1234}, {0x80FF}, {0xFFFF}}},
        {testkit::PngGreyAlpha, 8, {{200, 255}, {200, 128}, {90, 0}, {10, 255}}},
        {testkit::PngGreyAlpha, 16, {{0xFF00, 0xFFFF}, {0x8000, 0x8000}}},
        {testkit::PngRgb, 8, {{255, 0, 0}, {0, 255, 0}, {1, 2, 3}, {250, 200, 100}}},
        {testkit::PngRgb, 16, {{0xFFFF, 0, 0x1200}, {0x0100, 0x8000, 0xFFFF}}},
        {testkit::PngRgba, 8, {{255, 0, 0, 255}, {255, 0, 0, 100}, {0, 0, 255, 0}, {9, 9, 9, 255}}},
        {testkit::PngRgba, 16, {{0xFFFF, 0xFFFF, 0, 0xFFFF}, {0x4000, 0, 0, 0x8000}}},
        {testkit::PngIndexed, 1, {{0}, {1}}},
        {testkit::PngIndexed, 2, {{0}, {3}, {2}}},
        {testkit::PngIndexed, 4, {{15}, {3}, {7}, {0}, {9}}},
        {testkit::PngIndexed, 8, {{200}, {3}, {255}, {100}, {17}, {18}}},
    };
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            const testkit::PngPicture p = patterned(21, 13, c.type, c.depth, c.values);
            testkit::PngOptions o;
            o.interlaced = interlaced;
            if (c.type == testkit::PngIndexed) {
                o.palette.assign(palette.begin(), palette.begin() + 3 * (1 << c.depth));
                o.transparency = {255, 255, 40};  // entry 2 is see-through
            }
            const std::string what = "type " + std::to_string(c.type) + " depth " +
                                     std::to_string(c.depth) + (interlaced ? " interlaced" : "");
            const Bytes bg = convert(testkit::makePng(p, o));
            ASSERT_EQ(result, 0) << what << ": " << dorvane::describeFailure(why);
            expectSamePixels(p, o, bg, what);
        }
}

TEST_F(PngToBackground, KeepsTheColoursInOrderOfFirstUse) {
    // The 16 text mode colours backwards: each stays, and the palette follows the picture.
    testkit::PngPicture p{16, 2, testkit::PngRgb, 8, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 15; x >= 0; --x)
            for (int k = 0; k < 3; ++k)
                p.samples.push_back(dorvane::TextModePalette[3 * size_t(x) + size_t(k)]);
    const Bytes bg = convert(testkit::makePng(p));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(isColour(bg));
    const Bytes pal = fixtures::parseBackground(bg).palette;
    for (size_t i = 0; i < 16; ++i)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(pal[3 * i + k], dorvane::TextModePalette[3 * (15 - i) + k]) << i;
    expectSamePixels(p, {}, bg, "16 colours");
    // The same under --nearest: nothing is reduced.
    EXPECT_EQ(testkit::hex(convert(testkit::makePng(p), {pictures::Reduction::Nearest, false})),
              testkit::hex(bg));
}

TEST_F(PngToBackground, BlackAndWhiteMakeAMonochromeBackground) {
    // In RGB and as 1-bit grey alike; only black, or only white, too.
    const std::vector<std::vector<uint16_t>> bw = {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}};
    const testkit::PngPicture rgb = patterned(35, 9, testkit::PngRgb, 8, bw);
    const testkit::PngPicture grey = patterned(35, 9, testkit::PngGrey, 1, {{0}, {1}, {1}});
    const Bytes a = convert(testkit::makePng(rgb));
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(isColour(a));
    expectSamePixels(rgb, {}, a, "rgb");
    EXPECT_EQ(testkit::hex(convert(testkit::makePng(grey))), testkit::hex(a));
    // As from a one-plane PCX, /I keeps the bits: the background's bits are inverted.
    const Bytes kept = convert(testkit::makePng(grey), {}, dorvane::MonoXorKeep);
    const Picture k = backgroundPixels(kept, true);
    const Picture d = backgroundPixels(a);
    EXPECT_EQ(k.pixels, d.pixels);
    for (const Bytes& white : {Bytes(3, 255), Bytes(3, 0)}) {
        testkit::PngPicture one{8, 2, testkit::PngRgb, 8, {}};
        for (int i = 0; i < 16; ++i)
            one.samples.insert(one.samples.end(), white.begin(), white.end());
        EXPECT_FALSE(isColour(convert(testkit::makePng(one))));
    }
}

// A picture of more colours is reduced to the text mode palette.
TEST_F(PngToBackground, ReducesManyColoursToTheTextModePalette) {
    // A flat mid-grey (and one stray colour to make it 17) is dithered into a mix whose mean
    // over 8 x 8 blocks stays near the grey.
    testkit::PngPicture p{64, 64, testkit::PngRgb, 8, {}};
    for (int i = 0; i < 64 * 64; ++i) {
        const uint16_t v = i == 0 ? 3 : uint16_t(112 + i % 16);  // 16 greys and one more
        p.samples.insert(p.samples.end(), {v, v, v});
    }
    const Bytes bg = convert(testkit::makePng(p));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(isColour(bg));
    EXPECT_EQ(
        testkit::hex(fixtures::parseBackground(bg).palette),
        testkit::hex(Bytes(dorvane::TextModePalette.begin(), dorvane::TextModePalette.end())));
    const Picture out = backgroundPixels(bg);
    for (size_t by = 0; by < 64; by += 8)
        for (size_t bx = 0; bx < 64; bx += 8) {
            std::array<int, 3> sum{}, want{};
            for (size_t y = by; y < by + 8; ++y)
                for (size_t x = bx; x < bx + 8; ++x)
                    for (size_t k = 0; k < 3; ++k) {
                        sum[k] += out.at(x, y)[k];
                        want[k] += p.samples[3 * (y * 64 + x) + k];
                    }
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(sum[k] / 64.0, want[k] / 64.0, 8.0) << bx << "," << by;
        }

    // --nearest: each pixel the nearest colour, with no mix.
    const Bytes nearest = convert(testkit::makePng(p), {pictures::Reduction::Nearest, false});
    ASSERT_EQ(result, 0);
    const Picture n = backgroundPixels(nearest);
    for (size_t i = 0; i < n.pixels.size(); ++i) {
        const Rgb c = {uint8_t(p.samples[3 * i]), uint8_t(p.samples[3 * i + 1]),
                       uint8_t(p.samples[3 * i + 2])};
        const size_t k = nearestDefault(c);
        ASSERT_EQ(n.pixels[i],
                  (Rgb{dorvane::TextModePalette[3 * k], dorvane::TextModePalette[3 * k + 1],
                       dorvane::TextModePalette[3 * k + 2]}))
            << i;
    }
}

TEST_F(PngToBackground, MonoMakesAnyPictureMonochrome) {
    // A horizontal ramp of grey: diffused, the share of white follows the ramp; nearest,
    // white begins at the middle.
    testkit::PngPicture p{256, 16, testkit::PngRgb, 8, {}};
    for (int y = 0; y < 16; ++y)
        for (uint16_t x = 0; x < 256; ++x) p.samples.insert(p.samples.end(), {x, x, x});
    const Bytes diffused = convert(testkit::makePng(p), {pictures::Reduction::Diffuse, true});
    ASSERT_EQ(result, 0);
    ASSERT_FALSE(isColour(diffused));
    const Picture d = backgroundPixels(diffused);
    for (size_t bx = 0; bx < 256; bx += 32) {
        int white = 0;
        for (size_t y = 0; y < 16; ++y)
            for (size_t x = bx; x < bx + 32; ++x) white += d.at(x, y)[0] == 255;
        EXPECT_NEAR(white / 512.0, (bx + 15.5) / 255.0, 0.1) << bx;
    }
    const Bytes nearest = convert(testkit::makePng(p), {pictures::Reduction::Nearest, true});
    const Picture n = backgroundPixels(nearest);
    for (size_t x = 0; x < 256; ++x) EXPECT_EQ(n.at(x, 3)[0], x >= 128 ? 255 : 0) << x;
    // A picture of few colours is made monochrome too.
    const testkit::PngPicture few =
        patterned(20, 4, testkit::PngRgb, 8, {{255, 0, 0}, {250, 250, 250}, {0, 0, 90}});
    const Bytes mono = convert(testkit::makePng(few), {pictures::Reduction::Nearest, true});
    EXPECT_FALSE(isColour(mono));
    const Picture m = backgroundPixels(mono);
    for (size_t i = 0; i < m.pixels.size(); ++i)
        EXPECT_EQ(m.pixels[i][0], few.samples[3 * i + 1] == 250 ? 255 : 0) << i;
}

TEST_F(PngToBackground, RefusesWhatABackgroundCannotHold) {
    // More than 65535 pixels wide or high: refused from the header alone.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{70000, 1}, {1, 70000}, {65536, 65536}}) {
        Bytes png = testkit::pngSignature();
        const Bytes ihdr = testkit::pngChunk("IHDR", testkit::pngHeaderData(w, h, 8, 0, false));
        png.insert(png.end(), ihdr.begin(), ihdr.end());
        EXPECT_TRUE(convert(png).empty()) << w << " x " << h;
        EXPECT_EQ(why.cause, dorvane::Cause::TooLarge) << w << " x " << h;
        EXPECT_EQ(why.side, dorvane::Side::Source);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"IN.PNG"});
    }
}

// A picture 30 times taller needs no more memory: the rows pass through one at a time, in
// both passes and both ways of reducing.
TEST_F(PngToBackground, MemoryDoesNotGrowWithTheHeight) {
    auto photo = [](uint32_t height) {
        testkit::PngPicture p{64, height, testkit::PngRgb, 8, {}};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const uint16_t grain = uint16_t((x * 7919 + y * 104729) % 29);
                p.samples.insert(p.samples.end(),
                                 {uint16_t(x * 3 + grain), uint16_t(y % 200 + grain),
                                  uint16_t((x + y) % 226 + grain)});
            }
        return testkit::makePng(p);
    };
    dir.write("SHORT.PNG", photo(1000));
    dir.write("TALL.PNG", photo(30000));
    for (const dorvane::ReductionChoice& choice :
         {dorvane::ReductionChoice{},
          dorvane::ReductionChoice{pictures::Reduction::Nearest, true}}) {
        auto growth = [&](const char* name) {
            return peak_memory::growthKilobytes([&] {
                if (dorvane::convertPngToBackground(dir.file(name), dir.file("OUT.000"),
                                                    dorvane::MonoXorInvert, choice) != 0)
                    _exit(1);
            });
        };
        const long shortGrowth = growth("SHORT.PNG"), tallGrowth = growth("TALL.PNG");
        ASSERT_GE(shortGrowth, 0);
        ASSERT_GE(tallGrowth, 0);
        EXPECT_LT(tallGrowth - shortGrowth, 1024) << shortGrowth << " KB, then " << tallGrowth;
    }
    EXPECT_EQ(fixtures::parseBackground(dir.read("OUT.000")).height, 30000);
}
