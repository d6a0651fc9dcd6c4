// Any picture read as rows of RGBA made into a new GEOS background: its own colours kept
// where it has few, reduced to the text mode palette or to black and white otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dorvane/failure.h"
#include "pictures/colour_reduction.h"

namespace dorvane {

// How a picture that does not keep its own colours is made to fit.
struct ReductionChoice {
    pictures::Reduction how = pictures::Reduction::Diffuse;  // --nearest: Nearest
    bool mono = false;  // --mono: a monochrome background from any picture
};

// A picture that gives its rows as 8-bit RGBA, top to bottom, and can start again at its
// first row (the colours are counted in a first pass).
class RgbaRows {
  public:
    virtual ~RgbaRows() = default;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    // Back to the first row; false when the file cannot be read again.
    [[nodiscard]] virtual bool restart() = 0;
    // The next row, 4 bytes a pixel; false when it cannot be had.
    [[nodiscard]] virtual bool readRow(std::span<uint8_t> rgba) = 0;
    // Why the last restart() or readRow() failed, as a source failure.
    virtual Failure failure() const = 0;
};

// A background is at most this many pixels each way.
constexpr uint32_t BackgroundSideMax = 65535;

// Makes `picture` into the background `geosName`. With `choice.mono` it becomes
// monochrome, reduced to black and white. Otherwise a picture of at most 16 colours keeps
// them, in order of first use, and one of only black and white becomes monochrome; one of
// more colours is reduced to the text mode palette. A monochrome background's bits are
// those of a one-plane PCX (1 white) XORed with monoXor. Transparent pixels lie on black.
Failure reduceToBackground(RgbaRows& picture, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice);

}  // namespace dorvane
