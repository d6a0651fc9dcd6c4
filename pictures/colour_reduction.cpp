#include "pictures/colour_reduction.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "dos/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictures {

namespace {

// The states of a box of levels besides the index it maps to.
constexpr uint8_t BoxUnknown = 0xFE;
constexpr uint8_t BoxMixed = 0xFF;
// The box table: 32^3 boxes of 8 levels on each channel.
constexpr size_t Boxes = size_t(32) * 32 * 32;

constexpr uint32_t Black = 0x000000, White = 0xFFFFFF;

uint32_t packed(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// A pixel of an RGBA row laid over black, packed as 0xRRGGBB.
uint32_t flatPixel(std::span<const uint8_t> rgba, size_t x) {
    const uint8_t* p = rgba.data() + 4 * x;
    if (p[3] == 255) return packed(p[0], p[1], p[2]);
    return packed(overBlack(p[0], p[3]), overBlack(p[1], p[3]), overBlack(p[2], p[3]));
}

// An error term in sixteenths, rounded to whole levels (the shift floors negative ones too).
int32_t wholeLevels(int32_t sixteenths) {
    return (sixteenths + 8) >> 4;
}

int clampLevel(int v) {
    return std::clamp(v, 0, 255);
}

// 0.299 red + 0.587 green + 0.114 blue, rounded.
int brightness(uint32_t rgb) {
    return int((299 * (rgb >> 16) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF) + 500) / 1000);
}

}  // namespace

void ColourCensus::addRow(std::span<const uint8_t> rgba) {
    const size_t width = rgba.size() / 4;
    for (size_t x = 0; x < width && count_ <= 16; ++x) {
        uint32_t c = flatPixel(rgba, x);
        if (c == last_) continue;
        last_ = c;
        if (c != Black && c != White) other_ = true;
        bool known = false;
        for (int i = 0; i < count_ && !known; ++i)
            known = packed(palette_[3 * i], palette_[3 * i + 1], palette_[3 * i + 2]) == c;
        if (known) continue;
        if (count_ == 16) {
            count_ = 17;  // more than the palette holds: the rest need not be looked at
            break;
        }
        palette_[3 * count_] = uint8_t(c >> 16);
        palette_[3 * count_ + 1] = uint8_t(c >> 8);
        palette_[3 * count_ + 2] = uint8_t(c);
        ++count_;
    }
}

std::optional<ColourReducer> ColourReducer::make(uint32_t width, const Palette16& palette,
                                                 int count, Reduction how) {
    ColourReducer r;
    r.width_ = width;
    r.palette_ = palette;
    r.how_ = how;
    const int used = std::clamp(count, 1, 16);
    for (int i = 0; i < 16; ++i) {
        // 2000 levels away on each channel: nearer than any real entry is impossible.
        r.red_[size_t(i)] = i < used ? palette[3 * size_t(i)] : 2000;
        r.green_[size_t(i)] = i < used ? palette[3 * size_t(i) + 1] : 2000;
        r.blue_[size_t(i)] = i < used ? palette[3 * size_t(i) + 2] : 2000;
        r.redGreen_[2 * size_t(i)] = int16_t(r.red_[size_t(i)]);
        r.redGreen_[2 * size_t(i) + 1] = int16_t(r.green_[size_t(i)]);
        r.blueZero_[2 * size_t(i)] = int16_t(r.blue_[size_t(i)]);
    }
    if (how == Reduction::Diffuse) {
        const size_t terms = 3 * (size_t(width) + 2);
        if (!dos::tryAssign(r.here_, terms, 0) || !dos::tryAssign(r.next_, terms, 0))
            return std::nullopt;
    }
    // Without the box table every colour is searched: slower, never different.
    if (!dos::tryAssign(r.boxes_, Boxes, BoxUnknown)) r.boxes_.clear();
    return r;
}

// The nearest colour by a search of all 16. The distance times 16 plus the index: the least
// key is the nearest colour, the first of equally near ones. At most 3 * 2000^2 * 16 + 15,
// within 31 bits.
uint8_t ColourReducer::search(int r, int g, int b) const {
#if defined(__SSE2__)
    // Four entries at a time: the differences in 16 bits, squared and summed in pairs.
    const __m128i pixelRedGreen = _mm_set1_epi32(int32_t(uint32_t(r) | uint32_t(g) << 16));
    const __m128i pixelBlue = _mm_set1_epi32(b);
    const auto least = [](__m128i a, __m128i b) {
        const __m128i less = _mm_cmplt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
    };
    __m128i best = _mm_set1_epi32(INT32_MAX);
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    for (size_t k = 0; k < 32; k += 8) {
        const __m128i dRedGreen = _mm_sub_epi16(
            pixelRedGreen, _mm_load_si128(reinterpret_cast<const __m128i*>(&redGreen_[k])));
        const __m128i dBlue = _mm_sub_epi16(
            pixelBlue, _mm_load_si128(reinterpret_cast<const __m128i*>(&blueZero_[k])));
        const __m128i distance =
            _mm_add_epi32(_mm_madd_epi16(dRedGreen, dRedGreen), _mm_madd_epi16(dBlue, dBlue));
        best = least(_mm_or_si128(_mm_slli_epi32(distance, 4), index), best);
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint8_t(_mm_cvtsi128_si32(best) & 15);
#else
    int32_t best = INT32_MAX;
    for (int32_t i = 0; i < 16; ++i) {
        int32_t dr = r - red_[size_t(i)], dg = g - green_[size_t(i)], db = b - blue_[size_t(i)];
        best = std::min(best, (dr * dr + dg * dg + db * db) * 16 + i);
    }
    return uint8_t(best & 15);
#endif
}

// The set of colours that a search gives one index is convex (an intersection of half
// spaces, ties going to the lower index), so when the eight corners of a box agree, every
// level inside it agrees too. `size` is the box's edge in levels, a power of two.
uint8_t ColourReducer::classifyBox(int r, int g, int b, int size) const {
    const int r0 = r & -size, g0 = g & -size, b0 = b & -size, far = size - 1;
    const uint8_t first = search(r0, g0, b0);
    for (int corner = 1; corner < 8; ++corner)
        if (search(r0 + (corner & 1 ? far : 0), g0 + (corner & 2 ? far : 0),
                   b0 + (corner & 4 ? far : 0)) != first)
            return BoxMixed;
    return first;
}

uint8_t ColourReducer::nearestInMixedBox(int r, int g, int b) {
    if (!boxes_.empty()) {
        uint8_t& box = boxes_[(size_t(r >> 3) << 10) | (size_t(g >> 3) << 5) | size_t(b >> 3)];
        if (box == BoxUnknown) box = classifyBox(r, g, b, 8);
        if (box != BoxMixed) return box;
    }
    const uint32_t c = packed(uint8_t(r), uint8_t(g), uint8_t(b));
    if (c != cachedColour_) {
        cachedColour_ = c;
        cachedIndex_ = search(r, g, b);
    }
    return cachedIndex_;
}

// Left to right or right to left: 7/16 of a pixel's error goes on along the row, 3/16, 5/16
// and 1/16 to the pixels below behind, below and ahead. The error carried along the row
// stays in registers; only the terms for the next row go through memory.
template <bool Forward>
void ColourReducer::diffuseRow(const uint8_t* rgba, uint8_t* indices, size_t width) {
    constexpr std::ptrdiff_t Step = Forward ? 3 : -3;
    const int32_t* here = here_.data() + 3 * (Forward ? 1 : width);
    int32_t* next = next_.data() + 3 * (Forward ? 1 : width);
    const uint8_t* pixel = rgba + (Forward ? 0 : 4 * (width - 1));
    uint8_t* out = indices + (Forward ? 0 : width - 1);
    const uint8_t* const boxes = boxes_.empty() ? nullptr : boxes_.data();
    // 7/16 of the last pixel's error, on its way to this one.
    int32_t carryRed = 0, carryGreen = 0, carryBlue = 0;
    for (size_t i = 0; i < width; ++i) {
        int red = pixel[0], green = pixel[1], blue = pixel[2];
        if (pixel[3] != 255)
            red = overBlack(pixel[0], pixel[3]), green = overBlack(pixel[1], pixel[3]),
            blue = overBlack(pixel[2], pixel[3]);
        red = clampLevel(red + wholeLevels(here[0] + carryRed));
        green = clampLevel(green + wholeLevels(here[1] + carryGreen));
        blue = clampLevel(blue + wholeLevels(here[2] + carryBlue));
        const uint8_t index = nearest(boxes, red, green, blue);
        *out = index;
        const int32_t eRed = red - red_[index], eGreen = green - green_[index],
                      eBlue = blue - blue_[index];
        carryRed = 7 * eRed, carryGreen = 7 * eGreen, carryBlue = 7 * eBlue;
        next[0 - Step] += 3 * eRed, next[1 - Step] += 3 * eGreen, next[2 - Step] += 3 * eBlue;
        next[0] += 5 * eRed, next[1] += 5 * eGreen, next[2] += 5 * eBlue;
        next[0 + Step] = eRed, next[1 + Step] = eGreen, next[2 + Step] = eBlue;
        here += Step;
        next += Step;
        pixel += Forward ? 4 : -4;
        out += Forward ? 1 : -1;
    }
}

void ColourReducer::reduceRow(std::span<const uint8_t> rgba, std::span<uint8_t> indices) {
    const size_t width = std::min({size_t(width_), rgba.size() / 4, indices.size()});
    if (how_ == Reduction::Nearest) {
        const uint8_t* const boxes = boxes_.empty() ? nullptr : boxes_.data();
        for (size_t x = 0; x < width; ++x) {
            uint32_t c = flatPixel(rgba, x);
            indices[x] = nearest(boxes, int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF));
        }
        return;
    }
    // Left to right on even rows, right to left on odd ones.
    if (width > 0) {
        // The terms ahead of the first pixel start the row at zero.
        std::fill_n(next_.begin() + (row_ % 2 == 0 ? 0 : std::ptrdiff_t(3 * width)), 6, 0);
        if (row_ % 2 == 0)
            diffuseRow<true>(rgba.data(), indices.data(), width);
        else
            diffuseRow<false>(rgba.data(), indices.data(), width);
    }
    std::swap(here_, next_);
    ++row_;
}

std::optional<MonoReducer> MonoReducer::make(uint32_t width, Reduction how) {
    MonoReducer r;
    r.width_ = width;
    r.how_ = how;
    if (how == Reduction::Diffuse) {
        const size_t terms = size_t(width) + 2;
        if (!dos::tryAssign(r.here_, terms, 0) || !dos::tryAssign(r.next_, terms, 0))
            return std::nullopt;
    }
    return r;
}

void MonoReducer::reduceRow(std::span<const uint8_t> rgba, std::span<uint8_t> bits) {
    const size_t width = std::min({size_t(width_), rgba.size() / 4, bits.size() * 8});
    std::fill(bits.begin(), bits.begin() + long((width + 7) / 8), uint8_t(0));
    auto put = [&bits](size_t x) { bits[x / 8] |= uint8_t(0x80 >> (x % 8)); };
    if (how_ == Reduction::Nearest) {
        for (size_t x = 0; x < width; ++x)
            if (brightness(flatPixel(rgba, x)) >= 128) put(x);
        return;
    }
    const bool forward = row_ % 2 == 0;
    std::fill(next_.begin(), next_.end(), 0);
    for (size_t i = 0; i < width; ++i) {
        const size_t x = forward ? i : width - 1 - i;
        const size_t at = x + 1, ahead = forward ? at + 1 : at - 1,
                     behind = forward ? at - 1 : at + 1;
        const int v = clampLevel(brightness(flatPixel(rgba, x)) + wholeLevels(here_[at]));
        const bool white = v >= 128;
        if (white) put(x);
        const int32_t e = v - (white ? 255 : 0);
        here_[ahead] += 7 * e;
        next_[behind] += 3 * e;
        next_[at] += 5 * e;
        next_[ahead] += e;
    }
    std::swap(here_, next_);
    ++row_;
}

}  // namespace pictures
