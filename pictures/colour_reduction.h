// Any picture made to fit a 16-colour or a monochrome bitmap, one row at a time. Rows come
// in as 8-bit RGBA; a pixel that is not opaque is first laid over black.
//
// A caller reads the picture twice: a first pass through a ColourCensus tells whether the
// picture keeps its own colours (at most 16, or only black and white); the second pass
// maps every row, through a ColourReducer built on the census's palette or on a given one,
// or through a MonoReducer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pictures {

// Red, green and blue of 16 colours.
using Palette16 = std::array<uint8_t, 48>;

// How a colour that is not in the palette is chosen for.
enum class Reduction {
    Diffuse,  // serpentine Floyd-Steinberg: each pixel's error is spread to its neighbours
    Nearest,  // the nearest colour, each pixel on its own
};

// A pixel laid over black: each channel times alpha / 255, rounded.
inline uint8_t overBlack(uint8_t channel, uint8_t alpha) {
    return uint8_t((unsigned(channel) * alpha + 127) / 255);
}

// The colours of a picture, counted up to 17.
class ColourCensus {
  public:
    // Adds the pixels of one row (4 bytes per pixel).
    void addRow(std::span<const uint8_t> rgba);

    // True while the picture uses at most 16 distinct colours.
    bool fits() const { return count_ <= 16; }
    // True when the only colours used are black and white (either or both).
    bool monochrome() const { return fits() && !other_; }
    // The number of distinct colours, up to 17 (17 meaning "more than 16").
    int count() const { return count_; }
    // The colours in order of first use, row by row from the top; unused entries are black.
    const Palette16& palette() const { return palette_; }

  private:
    Palette16 palette_{};
    int count_ = 0;
    bool other_ = false;          // a colour other than black and white is used
    uint32_t last_ = 0xFFFFFFFF;  // the colour met last, packed, to skip its search
};

// Maps rows of RGBA to palette indices, one byte (0 to count - 1) per pixel. Holds two rows
// of error terms for diffusion, and nothing that grows with the height. Everything is in
// integers, so every compiler and optimisation gives the same indices.
class ColourReducer {
  public:
    // A reducer for rows `width` pixels wide onto the first `count` (1 to 16) colours of
    // `palette`; nothing when memory for the error rows runs out.
    [[nodiscard]] static std::optional<ColourReducer> make(uint32_t width, const Palette16& palette,
                                                           int count, Reduction how);

    // Maps one row (4 bytes per pixel) to `indices` (width bytes).
    void reduceRow(std::span<const uint8_t> rgba, std::span<uint8_t> indices);

  private:
    ColourReducer() = default;
    // `boxes` is boxes_.data(), or null without the table.
    uint8_t nearest(const uint8_t* boxes, int r, int g, int b) {
        if (boxes) {
            const uint8_t index =
                boxes[(size_t(r >> 3) << 10) | (size_t(g >> 3) << 5) | size_t(b >> 3)];
            if (index < 16) return index;
        }
        return nearestInMixedBox(r, g, b);
    }
    uint8_t nearestInMixedBox(int r, int g, int b);
    uint8_t search(int r, int g, int b) const;
    uint8_t classifyBox(int r, int g, int b, int size) const;
    template <bool Forward>
    void diffuseRow(const uint8_t* rgba, uint8_t* indices, size_t width);

    uint32_t width_ = 0;
    Palette16 palette_{};
    // The palette by channel, entries past `count` far away so that they never win: a
    // loop over all 16 that the compiler can turn into vector instructions.
    std::array<int32_t, 16> red_{}, green_{}, blue_{};
    // The same for a search four entries at a time: red and green of each entry side by
    // side in 16 bits, and blue beside a zero.
    alignas(16) std::array<int16_t, 32> redGreen_{}, blueZero_{};
    Reduction how_ = Reduction::Nearest;
    uint32_t row_ = 0;  // rows done: even rows go left to right, odd ones right to left
    // Error terms in sixteenths, three per pixel with one spare pixel at each end: those
    // for this row and those being gathered for the next.
    std::vector<int32_t> here_, next_;
    uint32_t cachedColour_ = 0xFFFFFFFF;
    uint8_t cachedIndex_ = 0;
    // What each box of 8 x 8 x 8 levels maps to, learnt on first use: an index when the
    // whole box has one nearest colour, or mixed (then each colour in it is searched, the
    // last one searched kept, for flat areas).
    std::vector<uint8_t> boxes_;
};

// Maps rows of RGBA to 1 bit per pixel, the first pixel in the high bit, 1 for white and 0
// for black; the brightness is 0.299 red + 0.587 green + 0.114 blue, and a pixel is white
// from 128 on when not diffused. The padding bits of the last byte are 0.
class MonoReducer {
  public:
    [[nodiscard]] static std::optional<MonoReducer> make(uint32_t width, Reduction how);

    // Maps one row (4 bytes per pixel) to `bits` ((width + 7) / 8 bytes).
    void reduceRow(std::span<const uint8_t> rgba, std::span<uint8_t> bits);

  private:
    MonoReducer() = default;

    uint32_t width_ = 0;
    Reduction how_ = Reduction::Nearest;
    uint32_t row_ = 0;
    std::vector<int32_t> here_, next_;  // as in ColourReducer, one term per pixel
};

}  // namespace pictures
