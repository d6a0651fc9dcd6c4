// PCX pictures beyond 16 colours (24-bit, and 8-bit of more colours) and --mono: they go
// through the same colour reduction as a PNG of the same pixels, so each background is
// compared with the one made from that PNG.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dorvane/pcx_to_background.h"
#include "dorvane/png_to_background.h"
#include "fixtures.h"
#include "testkit/png_builder.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

// A picture as red, green and blue samples, row by row.
struct Rgb {
    uint16_t width = 0, height = 0;
    std::vector<uint16_t> samples;
};

// A smooth ramp with grain: far more than 16 colours.
Rgb photoLike(uint16_t width, uint16_t height) {
    Rgb p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t grain = (x * 7919 + y * 104729) % 23;
            p.samples.push_back(uint16_t((x * 255 / width + grain) % 256));
            p.samples.push_back(uint16_t((y * 255 / height + 2 * grain) % 256));
            p.samples.push_back(uint16_t(((x + y) * 127 / (width + height) + grain) % 256));
        }
    return p;
}

// A picture of a few colours.
Rgb fewColours(uint16_t width, uint16_t height, size_t count) {
    Rgb p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t c = (x / 3 + y) % count;
            // 37 is odd: the reds alone tell up to 256 colours apart.
            p.samples.insert(p.samples.end(), {uint16_t(c * 37 % 256), uint16_t((c * 13 + 5) % 256),
                                               uint16_t((c * 97) % 256)});
        }
    return p;
}

// Runs of plain bytes: each byte of 0xC0 or more gets a count of one.
void putRuns(Bytes& out, const Bytes& line) {
    for (uint8_t b : line) {
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
    }
}

// The picture as a 24-bit PCX: each scan line its red, green and blue lines, of an even
// number of bytes.
Bytes pcx24(const Rgb& p) {
    const uint16_t perLine = uint16_t(p.width + p.width % 2);
    Bytes f = fixtures::pcxHeader(p.width, p.height, 8, 3, perLine);
    for (size_t y = 0; y < p.height; ++y)
        for (size_t k = 0; k < 3; ++k) {
            Bytes line(perLine, 0);
            for (size_t x = 0; x < p.width; ++x)
                line[x] = uint8_t(p.samples[3 * (y * p.width + x) + k]);
            putRuns(f, line);
        }
    return f;
}

// The picture as an 8-bit PCX, its colours given palette entries in order of first use
// from entry 3 on; at most 253 colours.
Bytes pcx8(const Rgb& p) {
    Bytes f = fixtures::pcxHeader(p.width, p.height, 8, 1, p.width);
    std::vector<uint32_t> colours;
    for (size_t y = 0; y < p.height; ++y) {
        Bytes line;
        for (size_t x = 0; x < p.width; ++x) {
            const uint16_t* s = &p.samples[3 * (y * p.width + x)];
            const uint32_t c = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            size_t i = 0;
            while (i < colours.size() && colours[i] != c) ++i;
            if (i == colours.size()) colours.push_back(c);
            line.push_back(uint8_t(i + 3));
        }
        putRuns(f, line);
    }
    EXPECT_LE(colours.size(), 253u);
    f.push_back(0x0C);
    Bytes vga(768, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
        vga[3 * (i + 3)] = uint8_t(colours[i] >> 16);
        vga[3 * (i + 3) + 1] = uint8_t(colours[i] >> 8);
        vga[3 * (i + 3) + 2] = uint8_t(colours[i]);
    }
    f.insert(f.end(), vga.begin(), vga.end());
    return f;
}

Bytes png(const Rgb& p) {
    return testkit::makePng(testkit::PngPicture{p.width, p.height, testkit::PngRgb, 8, p.samples});
}

class PcxReduction : public ::testing::Test {
  protected:
    // The background made from a PCX file (empty on failure).
    Bytes fromPcx(const Bytes& pcx, dorvane::ReductionChoice choice = {}) {
        dir.write("IN.PCX", pcx);
        std::remove(dir.file("OUT.000").c_str());
        if (dorvane::convertPcxToBackground(dir.file("IN.PCX"), dir.file("OUT.000"),
                                            dorvane::MonoXorInvert, choice, &why) != 0)
            return {};
        return dir.read("OUT.000");
    }
    // The background made from a PNG file.
    Bytes fromPng(const Bytes& file, dorvane::ReductionChoice choice = {}) {
        dir.write("IN.PNG", file);
        std::remove(dir.file("OUT.000").c_str());
        EXPECT_EQ(dorvane::convertPngToBackground(dir.file("IN.PNG"), dir.file("OUT.000"),
                                                  dorvane::MonoXorInvert, choice),
                  0);
        return dir.read("OUT.000");
    }

    testkit::TempDir dir;
    dorvane::Failure why;
};

const dorvane::ReductionChoice Diffused{pictures::Reduction::Diffuse, false};
const dorvane::ReductionChoice Nearest{pictures::Reduction::Nearest, false};
const dorvane::ReductionChoice MonoDiffused{pictures::Reduction::Diffuse, true};
const dorvane::ReductionChoice MonoNearest{pictures::Reduction::Nearest, true};

}  // namespace

TEST_F(PcxReduction, A24BitPictureIsReducedAsThePngOfItsPixels) {
    for (const Rgb& p : {photoLike(61, 40), photoLike(64, 3)})
        for (const auto& choice : {Diffused, Nearest, MonoDiffused, MonoNearest}) {
            const Bytes bg = fromPcx(pcx24(p), choice);
            ASSERT_FALSE(bg.empty()) << dorvane::describeFailure(why);
            EXPECT_EQ(testkit::hex(bg), testkit::hex(fromPng(png(p), choice)))
                << p.width << " " << int(choice.how) << choice.mono;
        }
    // Few colours keep them exactly, in order of first use.
    const Rgb few = fewColours(33, 7, 16);
    const Bytes bg = fromPcx(pcx24(few));
    ASSERT_FALSE(bg.empty());
    EXPECT_EQ(testkit::hex(bg), testkit::hex(fromPng(png(few))));
    const fixtures::ParsedBackground parsed = fixtures::parseBackground(bg);
    EXPECT_EQ(parsed.type, 0x09);
    EXPECT_EQ(parsed.palette[3], 37);  // the second colour met
}

TEST_F(PcxReduction, AnEightBitPictureOfMoreThan16ColoursIsReduced) {
    for (const Rgb& p : {fewColours(40, 12, 17), fewColours(40, 12, 200)})
        for (const auto& choice : {Diffused, Nearest, MonoNearest}) {
            const Bytes bg = fromPcx(pcx8(p), choice);
            ASSERT_FALSE(bg.empty()) << dorvane::describeFailure(why);
            EXPECT_EQ(testkit::hex(bg), testkit::hex(fromPng(png(p), choice)));
            EXPECT_EQ(fixtures::parseBackground(bg).type, choice.mono ? 0x08 : 0x09);
        }
}

TEST_F(PcxReduction, MonoMakesEveryPcxMonochrome) {
    // A 16-colour picture of planes becomes black and white.
    const Bytes planar = fixtures::colourPcx(24, 5);
    const Bytes bg = fromPcx(planar, MonoNearest);
    ASSERT_FALSE(bg.empty());
    EXPECT_EQ(fixtures::parseBackground(bg).type, 0x08);
    // Without --mono it stays a colour background, as designed.
    EXPECT_EQ(fixtures::parseBackground(fromPcx(planar)).type, 0x09);
    // A monochrome picture gives the same background with --mono or without.
    const Bytes mono = fixtures::loosePcx();
    EXPECT_EQ(testkit::hex(fromPcx(mono, MonoDiffused)), testkit::hex(fromPcx(mono)));
}
