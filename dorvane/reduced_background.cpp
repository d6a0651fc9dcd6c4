#include "dorvane/reduced_background.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/background_file.h"
#include "dorvane/pcx.h"
#include "dos/memory.h"
#include "geosfmt/bitmap.h"

namespace dorvane {

namespace {

// The rows of a picture as background rows, reduced on the way.
class ReducedRows final : public geosfmt::BitmapRowSource {
  public:
    ReducedRows(RgbaRows& picture, std::vector<uint8_t>& rgba, uint8_t monoXor)
        : picture_(picture), rgba_(rgba), monoXor_(monoXor) {}
    std::optional<pictures::ColourReducer> colour;
    std::optional<pictures::MonoReducer> mono;
    std::vector<uint8_t> indices;

    bool nextRow(std::span<uint8_t> row) override {
        if (!picture_.readRow(rgba_)) return false;
        if (mono) {
            mono->reduceRow(rgba_, row);
            for (uint8_t& b : row) b ^= monoXor_;
            return true;
        }
        colour->reduceRow(rgba_, indices);
        // Two pixels a byte, the left one high; an odd width leaves the last low half 0.
        std::fill(row.begin(), row.end(), uint8_t(0));
        for (size_t x = 0; x < indices.size() && x / 2 < row.size(); ++x)
            row[x / 2] |= uint8_t(x % 2 ? indices[x] : indices[x] << 4);
        return true;
    }

  private:
    RgbaRows& picture_;
    std::vector<uint8_t>& rgba_;
    uint8_t monoXor_;
};

}  // namespace

Failure reduceToBackground(RgbaRows& picture, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice) {
    if (!picture.restart()) return picture.failure();
    const uint32_t width = picture.width(), height = picture.height();
    if (width > BackgroundSideMax || height > BackgroundSideMax)
        return sourceFailure(Cause::TooLarge,
                             std::to_string(width) + " x " + std::to_string(height) + " pixels");
    std::vector<uint8_t> rgba;
    if (!dos::tryAssign(rgba, size_t(width) * 4, uint8_t(0))) return sourceFailure(Cause::NoMemory);

    // The first pass counts the colours; --mono needs none.
    bool colour = false;
    Palette palette = TextModePalette;
    int count = 16;
    pictures::Reduction how = choice.how;
    if (!choice.mono) {
        pictures::ColourCensus census;
        for (uint32_t y = 0; y < height && census.fits(); ++y) {
            if (!picture.readRow(rgba)) return picture.failure();
            census.addRow(rgba);
        }
        colour = !census.monochrome();
        if (census.fits()) {
            // Its own colours, each found exactly.
            how = pictures::Reduction::Nearest;
            if (colour) {
                palette = census.palette();
                count = census.count();
            }
        }
        if (!picture.restart()) return picture.failure();
    }

    ReducedRows rows(picture, rgba, monoXor);
    if (colour) {
        rows.colour = pictures::ColourReducer::make(width, palette, count, how);
        if (!rows.colour || !dos::tryAssign(rows.indices, size_t(width), uint8_t(0)))
            return sourceFailure(Cause::NoMemory);
    } else {
        rows.mono = pictures::MonoReducer::make(width, how);
        if (!rows.mono) return sourceFailure(Cause::NoMemory);
    }
    // Reducing a row costs far more than copying it: the rows are reduced ahead on a thread
    // of their own, unless the picture is so small (under 4 MB of rows) that starting the
    // thread costs more.
    const bool large =
        uint64_t(geosfmt::bitmapRowBytes(width, colour)) * height >= (uint64_t(4) << 20);
    return writeBackgroundFile(
        geosName, uint16_t(width), uint16_t(height), colour, palette, rows,
        [&picture] { return picture.failure(); }, large ? RowsAhead::Yes : RowsAhead::No);
}

}  // namespace dorvane
