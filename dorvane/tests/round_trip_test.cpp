// Background to PCX and back keeps every pixel; /I on one leg only inverts a monochrome
// picture and leaves a colour one as it was.
#include <gtest/gtest.h>

#include <random>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "fixtures.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::Bytes;

namespace {

// `rows` holds the unpacked bytes to compare with after the round trip; `palette` stays empty for
// a monochrome picture.
struct Source {
    Bytes file;
    std::vector<Bytes> rows;
    Bytes palette;
};

// A background of random rows (odd colour widths keep 0 in their padding nibble), with
// runs of equal bytes so that both coders meet repeats as well as literals.
Source randomBackground(uint16_t width, uint16_t height, bool colour, unsigned seed) {
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    Source src;
    BlockSpec s;
    s.width = width;
    s.height = height;
    s.numLines = height;
    s.type = colour ? 0x09 : 0x08;
    if (colour) {
        // Sixteen colours of three bytes each make 48.
        for (int i = 0; i < 48; ++i) src.palette.push_back(uint8_t(rng()));
        s.palette = src.palette;
    }
    // Rounds up to whole bytes: 17 colour pixels at 4 bits take 9 bytes, and 13 monochrome pixels
    // take 2.
    size_t rowBytes = colour ? (width + 1) / 2 : (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = (rng() % 3 == 0 && i > 0) ? row[i - 1] : uint8_t(rng());
        // With 17 pixels the ninth byte holds one pixel in its high nibble. The unused low nibble
        // is cleared because the test compares whole bytes.
        if (colour && (width & 1)) row.back() &= 0xF0;
        src.rows.push_back(row);
        Bytes packed = fixtures::literalRuns(row);
        s.rows.insert(s.rows.end(), packed.begin(), packed.end());
    }
    src.file = fixtures::background(s);
    return src;
}

}  // namespace

TEST(RoundTrip, KeepsEveryPixelWithAndWithoutTheOption) {
    struct Case {
        uint16_t width, height;
        bool colour;
    };
    // The sizes cover a single pixel, widths that leave a byte part filled, and long rows: 8200
    // monochrome pixels make 1025 bytes, 3000 colour pixels 1500.
    const Case cases[] = {{1, 1, false}, {13, 40, false}, {640, 480, false}, {8200, 9, false},
                          {1, 1, true},  {17, 33, true},  {640, 200, true},  {3000, 7, true}};
    const uint8_t inv = dorvane::MonoXorInvert, keep = dorvane::MonoXorKeep;
    struct Legs {
        uint8_t there, back;
    };
    for (const Case& c : cases) {
        Source src = randomBackground(c.width, c.height, c.colour, c.width + c.height);
        // Two pairs use the same value on both legs and two use different ones. Each pair gets its
        // own folder, so no leg can read a file left by another.
        for (Legs legs : {Legs{inv, inv}, Legs{keep, keep}, Legs{keep, inv}, Legs{inv, keep}}) {
            testkit::TempDir dir;
            dir.write("BG.000", src.file);
            ASSERT_EQ(dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("PIC.PCX"),
                                                      legs.there),
                      0);
            ASSERT_EQ(dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("BACK.000"),
                                                      legs.back),
                      0);
            fixtures::ParsedBackground back = fixtures::parseBackground(dir.read("BACK.000"));
            std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               (c.colour ? " colour" : " mono") + " xor " +
                               std::to_string(legs.there) + "/" + std::to_string(legs.back);
            ASSERT_EQ(back.width, c.width) << what;
            // Checked before the loop below, which indexes both lists by the same row number.
            ASSERT_EQ(back.rows.size(), src.rows.size()) << what;
            EXPECT_EQ(back.type, c.colour ? 0x09 : 0x08) << what;
            // Equal values cancel under XOR and give 0, so the rows must come back unchanged.
            // Different ones leave the inversion, which `want` takes on before the comparison.
            // Colour rows expect no change in either case.
            uint8_t flip = c.colour ? 0 : uint8_t(legs.there ^ legs.back);
            for (size_t y = 0; y < src.rows.size(); ++y) {
                Bytes want = src.rows[y];
                for (auto& b : want) b ^= flip;
                ASSERT_EQ(testkit::hex(back.rows[y]), testkit::hex(want)) << what << " row " << y;
            }
            if (c.colour) {
                EXPECT_EQ(testkit::hex(back.palette), testkit::hex(src.palette)) << what;
            }
        }
    }
}
