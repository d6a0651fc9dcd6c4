// Colour reduction on small pictures: a picture's own colours are kept when they fit,
// diffusion keeps the mean colour of every small area, nearest picks the nearest colour,
// and the monochrome reduction does the same with black and white.
#include "pictures/colour_reduction.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using pictures::ColourCensus;
using pictures::ColourReducer;
using pictures::MonoReducer;
using pictures::Palette16;
using pictures::Reduction;
using Bytes = std::vector<uint8_t>;

namespace {

// The converter's default 16-colour palette (the text-mode colours).
const Palette16 DefaultPalette = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

using Pixel = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

std::vector<Bytes> picture(uint32_t width, uint32_t height, const Pixel& pixel) {
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < height; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < width; ++x) {
            auto p = pixel(x, y);
            row.insert(row.end(), p.begin(), p.end());
        }
        rows.push_back(row);
    }
    return rows;
}

ColourCensus census(const std::vector<Bytes>& rows) {
    ColourCensus c;
    for (const Bytes& r : rows) c.addRow(r);
    return c;
}

std::vector<Bytes> reduce(const std::vector<Bytes>& rows, const Palette16& palette, int count,
                          Reduction how) {
    const uint32_t width = uint32_t(rows[0].size() / 4);
    std::optional<ColourReducer> r = ColourReducer::make(width, palette, count, how);
    EXPECT_TRUE(r);
    std::vector<Bytes> out;
    for (const Bytes& row : rows) {
        Bytes indices(width, 0xEE);
        r->reduceRow(row, indices);
        out.push_back(indices);
    }
    return out;
}

std::vector<Bytes> reduceMono(const std::vector<Bytes>& rows, Reduction how) {
    const uint32_t width = uint32_t(rows[0].size() / 4);
    std::optional<MonoReducer> r = MonoReducer::make(width, how);
    EXPECT_TRUE(r);
    std::vector<Bytes> out;
    for (const Bytes& row : rows) {
        Bytes bits((width + 7) / 8, 0xEE);
        r->reduceRow(row, bits);
        out.push_back(bits);
    }
    return out;
}

bool bitAt(const Bytes& bits, uint32_t x) {
    return (bits[x / 8] >> (7 - x % 8)) & 1;
}

int channel(const Palette16& p, uint8_t index, int c) {
    return p[3 * index + size_t(c)];
}

int squaredDistance(const Palette16& p, uint8_t index, int r, int g, int b) {
    int dr = r - channel(p, index, 0), dg = g - channel(p, index, 1), db = b - channel(p, index, 2);
    return dr * dr + dg * dg + db * db;
}

// Checks that the mean colour of every 8 x 8 block, at every position, lies within `slack`
// levels of `want` on each channel.
void expectBlockMeans(const std::vector<Bytes>& indices, const Palette16& palette,
                      std::array<int, 3> want, int slack, const std::string& what) {
    const size_t h = indices.size(), w = indices[0].size();
    for (size_t y0 = 0; y0 + 8 <= h; ++y0)
        for (size_t x0 = 0; x0 + 8 <= w; ++x0)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (size_t y = y0; y < y0 + 8; ++y)
                    for (size_t x = x0; x < x0 + 8; ++x) sum += channel(palette, indices[y][x], c);
                ASSERT_NEAR(sum / 64.0, want[size_t(c)], slack)
                    << what << ": channel " << c << " of the block at " << x0 << "," << y0;
            }
}

}  // namespace

TEST(ColourCensus, KeepsUpToSixteenColoursInOrderOfFirstUse) {
    // Colours first met in the order 5, 3, 9, ... however often each comes back.
    const std::vector<int> order = {5, 3, 9, 0, 15, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14};
    auto rows = picture(16, 4, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        int i = y == 0 ? order[x] : order[(x * 7 + y) % 16];
        return {DefaultPalette[3 * i], DefaultPalette[3 * i + 1], DefaultPalette[3 * i + 2], 255};
    });
    ColourCensus c = census(rows);
    ASSERT_TRUE(c.fits());
    EXPECT_EQ(c.count(), 16);
    EXPECT_FALSE(c.monochrome());
    for (size_t k = 0; k < order.size(); ++k)
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_EQ(c.palette()[3 * k + ch], DefaultPalette[3 * size_t(order[k]) + ch]) << k;

    // Fewer colours leave the rest of the palette black.
    ColourCensus three = census(picture(5, 2, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        return x % 3 == 0   ? std::array<uint8_t, 4>{9, 8, 7, 255}
               : x % 3 == 1 ? std::array<uint8_t, 4>{1, 2, 3, 255}
                            : std::array<uint8_t, 4>{200, 100, 50, 255};
    }));
    EXPECT_EQ(three.count(), 3);
    const Palette16 want = {9, 8, 7, 1, 2, 3, 200, 100, 50};
    EXPECT_EQ(three.palette(), want);
}

TEST(ColourCensus, SeventeenColoursDoNotFit) {
    auto rows = picture(17, 3, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 10), 0, 0, 255};
    });
    ColourCensus c = census(rows);
    EXPECT_FALSE(c.fits());
    EXPECT_FALSE(c.monochrome());
    EXPECT_EQ(c.count(), 17);
    // The seventeenth colour may come rows later.
    auto late = picture(16, 40, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        return {uint8_t(y == 39 && x == 15 ? 255 : x), 0, 0, 255};
    });
    EXPECT_FALSE(census(late).fits());
}

TEST(ColourCensus, BlackAndWhiteOnlyIsMonochrome) {
    auto checker = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        uint8_t v = (x + y) % 2 ? 255 : 0;
        return {v, v, v, 255};
    };
    EXPECT_TRUE(census(picture(9, 9, checker)).monochrome());
    // Only black, only white: still nothing but black and white.
    EXPECT_TRUE(census(picture(4, 4, [](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
                    return {0, 0, 0, 255};
                })).monochrome());
    EXPECT_TRUE(census(picture(4, 4, [](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
                    return {255, 255, 255, 255};
                })).monochrome());
    // One grey pixel, or a near-white one, makes it colour.
    EXPECT_FALSE(census(picture(9, 9, [&](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
                     if (x == 8 && y == 8) return {255, 255, 254, 255};
                     return checker(x, y);
                 })).monochrome());
    // Transparent pixels are black, whatever their colour.
    EXPECT_TRUE(census(picture(6, 2, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
                    return x % 2 ? std::array<uint8_t, 4>{255, 255, 255, 255}
                                 : std::array<uint8_t, 4>{120, 40, 200, 0};
                })).monochrome());
}

TEST(ColourReduction, TheDefaultColoursStayExact) {
    auto rows = picture(32, 16, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        size_t i = (x * 5 + y * 3) % 16;
        return {DefaultPalette[3 * i], DefaultPalette[3 * i + 1], DefaultPalette[3 * i + 2], 255};
    });
    for (Reduction how : {Reduction::Diffuse, Reduction::Nearest}) {
        auto indices = reduce(rows, DefaultPalette, 16, how);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                ASSERT_EQ(indices[y][x], (x * 5 + y * 3) % 16)
                    << int(how) << " at " << x << "," << y;
    }
    // The census's own palette maps each colour to its place in it.
    ColourCensus c = census(rows);
    auto own = reduce(rows, c.palette(), c.count(), Reduction::Nearest);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(channel(c.palette(), own[y][x], ch), rows[y][4 * x + size_t(ch)]);
}

TEST(ColourReduction, DiffusedFlatAreasKeepTheirMeanColour) {
    // Mid grey and other colours that mixes of the palette's can make: the mean of every
    // 8 x 8 block stays within 8 levels of the original on each channel.
    const std::array<int, 3> colours[] = {{128, 128, 128}, {100, 100, 100}, {200, 200, 200},
                                          {119, 51, 51},   {43, 128, 128},  {128, 43, 150}};
    for (auto colour : colours) {
        auto rows = picture(64, 48, [&](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
            return {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255};
        });
        auto indices = reduce(rows, DefaultPalette, 16, Reduction::Diffuse);
        const std::string what = std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
                                 std::to_string(colour[2]);
        expectBlockMeans(indices, DefaultPalette, colour, 8, what);
        // Not one colour for the whole area: it is a mix.
        bool mixed = false;
        for (const Bytes& row : indices)
            for (uint8_t i : row) mixed |= i != indices[0][0];
        EXPECT_TRUE(mixed) << what;
    }
}

TEST(ColourReduction, NearestPicksTheNearestColour) {
    std::mt19937 rng(4);
    auto rows = picture(97, 13, [&](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
        return {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
    });
    auto indices = reduce(rows, DefaultPalette, 16, Reduction::Nearest);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < 97; ++x) {
            int r = rows[y][4 * x], g = rows[y][4 * x + 1], b = rows[y][4 * x + 2];
            int got = squaredDistance(DefaultPalette, indices[y][x], r, g, b);
            for (uint8_t i = 0; i < 16; ++i)
                ASSERT_LE(got, squaredDistance(DefaultPalette, i, r, g, b))
                    << "pixel " << x << "," << y << " took " << int(indices[y][x]) << ", " << int(i)
                    << " is nearer";
        }
    // A flat area is one colour, with no mix.
    auto grey = reduce(picture(16, 16,
                               [](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
                                   return {120, 120, 120, 255};
                               }),
                       DefaultPalette, 16, Reduction::Nearest);
    for (const Bytes& row : grey) EXPECT_EQ(row, Bytes(16, 8));  // 0x55 grey
}

// Every colour of the cube maps to the first of its nearest palette entries, whatever
// shortcut the reducer takes: with the default colours, and with a palette of ties (the
// same colour twice, and two entries as near as each other to many colours).
TEST(ColourReduction, NearestAgreesWithASearchForEveryColour) {
    Palette16 ties = DefaultPalette;
    ties[3 * 5] = ties[3 * 2], ties[3 * 5 + 1] = ties[3 * 2 + 1], ties[3 * 5 + 2] = ties[3 * 2 + 2];
    ties[3 * 6] = 100, ties[3 * 6 + 1] = 100, ties[3 * 6 + 2] = 100;
    ties[3 * 7] = 102, ties[3 * 7 + 1] = 100, ties[3 * 7 + 2] = 100;
    for (auto [palette, count] :
         {std::pair{DefaultPalette, 16}, std::pair{ties, 16}, std::pair{ties, 9}}) {
        std::optional<ColourReducer> reducer =
            ColourReducer::make(256, palette, count, Reduction::Nearest);
        ASSERT_TRUE(reducer);
        Bytes row(256 * 4, 255), indices(256);
        int wrong = 0;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                for (int b = 0; b < 256; ++b)
                    row[4 * b] = uint8_t(r), row[4 * b + 1] = uint8_t(g),
                            row[4 * b + 2] = uint8_t(b);
                reducer->reduceRow(row, indices);
                for (int b = 0; b < 256; ++b) {
                    int want = 0;
                    for (int i = 1; i < count; ++i)
                        if (squaredDistance(palette, uint8_t(i), r, g, b) <
                            squaredDistance(palette, uint8_t(want), r, g, b))
                            want = i;
                    if (indices[size_t(b)] != want && ++wrong <= 5)
                        ADD_FAILURE() << "colour " << r << "," << g << "," << b << " took "
                                      << int(indices[size_t(b)]) << ", not " << want;
                }
            }
        EXPECT_EQ(wrong, 0) << "count " << count;
    }
}

TEST(ColourReduction, TransparentPixelsAreLaidOverBlack) {
    auto rows = picture(4, 1, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        const std::array<uint8_t, 4> px[] = {
            {255, 255, 255, 0}, {0, 0, 0xAA, 255}, {0xFF, 0xFF, 0xFF, 0xAA}, {0xFF, 0, 0, 0x55}};
        return px[x];
    });
    // Fully transparent white is black; white at alpha 0xAA is 0xAA grey; red at 0x55
    // is dark red, nearest to black.
    EXPECT_EQ(reduce(rows, DefaultPalette, 16, Reduction::Nearest)[0], (Bytes{0, 1, 7, 0}));
    EXPECT_EQ(pictures::overBlack(255, 0xAA), 0xAA);
    EXPECT_EQ(pictures::overBlack(200, 128), 100);
    EXPECT_EQ(pictures::overBlack(77, 255), 77);
}

TEST(ColourReduction, RowsComeOutTheSameEachRun) {
    // Integer arithmetic only: a gradient reduced twice gives the same indices, and a
    // second reducer started afresh too (no state leaks between pictures).
    auto rows = picture(50, 30, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 5), uint8_t(y * 8), uint8_t((x + y) * 3), 255};
    });
    auto a = reduce(rows, DefaultPalette, 16, Reduction::Diffuse);
    auto b = reduce(rows, DefaultPalette, 16, Reduction::Diffuse);
    EXPECT_EQ(a, b);
    for (const Bytes& row : a)
        for (uint8_t i : row) ASSERT_LT(i, 16);
}

TEST(ColourReduction, FewerColoursUseOnlyTheirIndices) {
    const Palette16 two = {0, 0, 0, 255, 255, 255};
    auto rows = picture(20, 20, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 12), uint8_t(y * 12), 90, 255};
    });
    for (Reduction how : {Reduction::Diffuse, Reduction::Nearest})
        for (const Bytes& row : reduce(rows, two, 2, how))
            for (uint8_t i : row) ASSERT_LT(i, 2);
}

TEST(MonoReduction, NearestSplitsAtMidBrightness) {
    auto rows = picture(10, 1, [](uint32_t x, uint32_t) -> std::array<uint8_t, 4> {
        const std::array<uint8_t, 4> px[] = {
            {0, 0, 0, 255},     {255, 255, 255, 255}, {127, 127, 127, 255}, {128, 128, 128, 255},
            {255, 0, 0, 255},   {0, 255, 0, 255},     {0, 0, 255, 255},     {255, 255, 0, 255},
            {255, 255, 255, 0}, {200, 200, 200, 255}};
        return px[x];
    });
    // Brightness: 0, 255, 127, 128, 76, 150, 29, 226, 0 (transparent), 200.
    auto bits = reduceMono(rows, Reduction::Nearest)[0];
    const bool want[] = {false, true, false, true, false, true, false, true, false, true};
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(bitAt(bits, x), want[x]) << x;
    EXPECT_EQ(bits[1] & 0x3F, 0) << "padding bits stay clear";
}

TEST(MonoReduction, DiffusedGreyKeepsItsBrightness) {
    for (int level : {64, 128, 200}) {
        auto rows = picture(64, 40, [&](uint32_t, uint32_t) -> std::array<uint8_t, 4> {
            return {uint8_t(level), uint8_t(level), uint8_t(level), 255};
        });
        auto bits = reduceMono(rows, Reduction::Diffuse);
        for (size_t y0 = 0; y0 + 8 <= bits.size(); ++y0)
            for (uint32_t x0 = 0; x0 + 8 <= 64; ++x0) {
                int white = 0;
                for (size_t y = y0; y < y0 + 8; ++y)
                    for (uint32_t x = x0; x < x0 + 8; ++x) white += bitAt(bits[y], x);
                ASSERT_NEAR(white * 255 / 64.0, level, 16) << level << " at " << x0 << "," << y0;
            }
    }
    // Black and white pictures come through unchanged, diffused or not.
    auto checker = picture(13, 5, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        uint8_t v = (x * y) % 3 ? 255 : 0;
        return {v, v, v, 255};
    });
    for (Reduction how : {Reduction::Diffuse, Reduction::Nearest}) {
        auto bits = reduceMono(checker, how);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(bitAt(bits[y], x), (x * y) % 3 != 0);
    }
}

TEST(ColourReduction, DiffusionGivesTheSameIndicesUnderEveryBuild) {
    // A fixed picture's diffused indices, summed up: the value is the same whatever the
    // compiler and optimisation, since nothing in the reduction is floating point.
    auto rows = picture(97, 61, [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 255 / 96), uint8_t(y * 255 / 60), uint8_t((x * y) % 256),
                uint8_t(255 - (x + y) % 7)};
    });
    uint32_t hash = 2166136261u;  // FNV-1a over the indices, then the bits
    for (const Bytes& row : reduce(rows, DefaultPalette, 16, Reduction::Diffuse))
        for (uint8_t i : row) hash = (hash ^ i) * 16777619u;
    for (const Bytes& row : reduceMono(rows, Reduction::Diffuse))
        for (uint8_t b : row) hash = (hash ^ b) * 16777619u;
    EXPECT_EQ(hash, 1855244536u);
}
