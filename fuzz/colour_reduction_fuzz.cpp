// Drives the colour census and the colour and monochrome reducers with a width, a palette,
// a colour count and rows taken from the input, and checks each against a plain model of
// what it documents: the census's colours in order of first use, every index within the
// palette and the nearest one (the first of equally near ones), the dithered rows of a
// serpentine Floyd-Steinberg in whole sixteenths, a picture of at most 16 colours mapped
// onto its own colours exactly, and rows that depend on nothing but the rows before them.
//
// Input: byte 0 chooses the reducer and how the rows are made, byte 1 the width - 1,
// byte 2 the number of rows - 1 (at most 16), byte 3 the colour count - 1, then 48 palette
// bytes, then the pixels (4 bytes each, or 1 byte choosing a palette colour).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "pictures/colour_reduction.h"

using pictures::Palette16;
using pictures::Reduction;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb flat(const uint8_t* p) {
    const auto over = [&](int c) { return int((unsigned(c) * p[3] + 127) / 255); };
    return {over(p[0]), over(p[1]), over(p[2])};
}

Rgb entry(const Palette16& palette, int i) {
    return {palette[3 * size_t(i)], palette[3 * size_t(i) + 1], palette[3 * size_t(i) + 2]};
}

// The nearest of the first `count` entries by squared distance, the first of equal ones.
int nearest(const Palette16& palette, int count, Rgb c) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < count; ++i) {
        const Rgb e = entry(palette, i);
        const long d = long(c.r - e.r) * (c.r - e.r) + long(c.g - e.g) * (c.g - e.g) +
                       long(c.b - e.b) * (c.b - e.b);
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

int brightness(Rgb c) {
    return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000;
}

int clampLevel(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Sixteenths rounded to whole levels, negative ones floored after adding a half.
int wholeLevels(int sixteenths) {
    return (sixteenths + 8) >> 4;
}

// Serpentine Floyd-Steinberg over whole rows: even rows left to right, odd ones right to
// left; 7/16 of the error goes ahead in the row, 3/16, 5/16 and 1/16 to the next row behind,
// below and ahead; what falls outside the row is lost. `channels` is 3 for colour (mapped
// by `pick`, errors against the chosen entry) or 1 for brightness against 0 and 255.
std::vector<std::vector<int>> modelDiffusion(const std::vector<std::vector<Rgb>>& rows,
                                             size_t width, const Palette16& palette, int count,
                                             bool colour) {
    const int channels = colour ? 3 : 1;
    std::vector<int> here(width * 3, 0), next(width * 3, 0);
    std::vector<std::vector<int>> out;
    for (size_t y = 0; y < rows.size(); ++y) {
        std::fill(next.begin(), next.end(), 0);
        std::vector<int> chosen(width);
        const bool forward = y % 2 == 0;
        for (size_t i = 0; i < width; ++i) {
            const size_t x = forward ? i : width - 1 - i;
            const long step = forward ? 1 : -1;
            const Rgb p = rows[y][x];
            const int in[3] = {colour ? p.r : brightness(p), p.g, p.b};
            int v[3];
            for (int c = 0; c < channels; ++c)
                v[c] = clampLevel(in[c] + wholeLevels(here[3 * x + size_t(c)]));
            int e[3];
            if (colour) {
                const int k = nearest(palette, count, {v[0], v[1], v[2]});
                chosen[x] = k;
                const Rgb q = entry(palette, k);
                e[0] = v[0] - q.r, e[1] = v[1] - q.g, e[2] = v[2] - q.b;
            } else {
                chosen[x] = v[0] >= 128 ? 1 : 0;
                e[0] = v[0] - (chosen[x] ? 255 : 0);
            }
            const auto add = [&](std::vector<int>& row, long at, int c, int amount) {
                if (at >= 0 && size_t(at) < width) row[3 * size_t(at) + size_t(c)] += amount;
            };
            for (int c = 0; c < channels; ++c) {
                add(here, long(x) + step, c, 7 * e[c]);
                add(next, long(x) - step, c, 3 * e[c]);
                add(next, long(x), c, 5 * e[c]);
                add(next, long(x) + step, c, e[c]);
            }
        }
        std::swap(here, next);
        out.push_back(chosen);
    }
    return out;
}

// Bytes of the input, zero past its end.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t mode = in.next();
    const size_t width = size_t(in.next()) + 1;
    const size_t height = size_t(in.next() % 16) + 1;
    const int count = in.next() % 16 + 1;
    Palette16 palette{};
    for (auto& b : palette) b = in.next();
    const bool fromPalette = mode & 4;  // each pixel one of the palette's first colours
    const bool mono = mode & 1;
    const Reduction how = mode & 2 ? Reduction::Diffuse : Reduction::Nearest;

    std::vector<std::vector<uint8_t>> rgba(height, std::vector<uint8_t>(4 * width));
    std::vector<std::vector<Rgb>> pixels(height, std::vector<Rgb>(width));
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[y][4 * x];
            if (fromPalette) {
                const Rgb e = entry(palette, in.next() % count);
                p[0] = uint8_t(e.r), p[1] = uint8_t(e.g), p[2] = uint8_t(e.b), p[3] = 255;
            } else {
                for (int c = 0; c < 4; ++c) p[c] = in.next();
            }
            pixels[y][x] = flat(p);
        }
    }

    // The census: the distinct colours in order of first use, counted up to 17.
    pictures::ColourCensus census;
    for (const auto& row : rgba) census.addRow(row);
    std::vector<Rgb> seen;
    for (const auto& row : pixels)
        for (const Rgb& c : row) {
            bool known = false;
            for (const Rgb& s : seen) known = known || s == c;
            if (!known && seen.size() < 17) seen.push_back(c);
        }
    check(census.count() == int(seen.size()));
    check(census.fits() == (seen.size() <= 16));
    if (census.fits()) {
        bool onlyBlackWhite = true;
        for (size_t i = 0; i < 16; ++i) {
            const Rgb e = entry(census.palette(), int(i));
            check(i < seen.size() ? e == seen[i] : e == Rgb{0, 0, 0});
            if (i < seen.size())
                onlyBlackWhite = onlyBlackWhite && (e == Rgb{0, 0, 0} || e == Rgb{255, 255, 255});
        }
        check(census.monochrome() == onlyBlackWhite);
    } else {
        check(!census.monochrome());
    }
    if (fromPalette) check(census.fits());

    if (mono) {
        std::optional<pictures::MonoReducer> reducer =
            pictures::MonoReducer::make(uint32_t(width), how);
        check(reducer.has_value());
        const auto model = modelDiffusion(pixels, width, palette, count, false);
        std::vector<uint8_t> bits((width + 7) / 8 + 1, 0xA5);
        for (size_t y = 0; y < height; ++y) {
            reducer->reduceRow(rgba[y], std::span<uint8_t>(bits).first((width + 7) / 8));
            check(bits.back() == 0xA5);  // nothing written past the row
            for (size_t x = 0; x < (width + 7) / 8 * 8; ++x) {
                const bool white = bits[x / 8] & (0x80 >> (x % 8));
                if (x >= width)
                    check(!white);  // padding bits are 0
                else if (how == Reduction::Nearest)
                    check(white == (brightness(pixels[y][x]) >= 128));
                else
                    check(white == (model[y][x] == 1));
            }
        }
        return 0;
    }

    // Onto the given palette: every index within it, the nearest one or the dithered one.
    {
        std::optional<pictures::ColourReducer> reducer =
            pictures::ColourReducer::make(uint32_t(width), palette, count, how);
        check(reducer.has_value());
        const auto model = modelDiffusion(pixels, width, palette, count, true);
        std::vector<uint8_t> indices(width + 1, 0xA5);
        for (size_t y = 0; y < height; ++y) {
            reducer->reduceRow(rgba[y], std::span<uint8_t>(indices).first(width));
            check(indices.back() == 0xA5);
            for (size_t x = 0; x < width; ++x) {
                check(indices[x] < count);
                if (how == Reduction::Nearest)
                    check(indices[x] == nearest(palette, count, pixels[y][x]));
                else
                    check(indices[x] == model[y][x]);
            }
        }
        // Rows depend on nothing but the rows before them: a fresh nearest reducer maps the
        // last row alike, and a fresh diffusing one, after a row of the first palette colour
        // (which leaves no error), dithers it as the first row's successor.
        std::optional<pictures::ColourReducer> fresh =
            pictures::ColourReducer::make(uint32_t(width), palette, count, how);
        check(fresh.has_value());
        std::vector<uint8_t> again(width);
        if (how == Reduction::Nearest) {
            fresh->reduceRow(rgba[height - 1], again);
            check(std::equal(again.begin(), again.end(), indices.begin()));
        } else {
            std::vector<uint8_t> plain(4 * width, 255);
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < 3; ++c) plain[4 * x + c] = palette[c];
            fresh->reduceRow(plain, again);
            for (const uint8_t i : again) check(i == 0);
            fresh->reduceRow(rgba[height - 1], again);
            const auto both =
                modelDiffusion({std::vector<Rgb>(width, entry(palette, 0)), pixels[height - 1]},
                               width, palette, count, true);
            for (size_t x = 0; x < width; ++x) check(again[x] == both[1][x]);
        }
    }

    // A picture of at most 16 colours onto its own census colours: each pixel exactly.
    if (census.fits()) {
        std::optional<pictures::ColourReducer> own =
            pictures::ColourReducer::make(uint32_t(width), census.palette(), census.count(), how);
        check(own.has_value());
        std::vector<uint8_t> indices(width);
        for (size_t y = 0; y < height; ++y) {
            own->reduceRow(rgba[y], indices);
            for (size_t x = 0; x < width; ++x) {
                check(indices[x] < census.count());
                check(entry(census.palette(), indices[x]) == pixels[y][x]);
            }
        }
    }
    return 0;
}
