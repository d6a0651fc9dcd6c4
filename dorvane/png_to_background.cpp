#include "dorvane/png_to_background.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/background_file.h"
#include "dorvane/pcx_header.h"
#include "dos/file.h"
#include "dos/memory.h"
#include "geosfmt/bitmap.h"
#include "pictures/png_reader.h"

namespace dorvane {

namespace {

// A background is at most 65535 pixels each way.
constexpr uint32_t BackgroundSideMax = 65535;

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

// A PNG file read through the PNG reader, opened again from its start for each pass.
class PngRows final : public RgbaRows {
  public:
    explicit PngRows(dos::File& file) : file_(file) {}
    bool restart() override {
        if (file_.seek(0, dos::Whence::Start) != 0) {
            failure_ = sourceFailure(Cause::IoError);
            return false;
        }
        pictures::PngLimits limits;
        limits.maxWidth = BackgroundSideMax;
        limits.maxHeight = BackgroundSideMax;
        reader_ = pictures::PngReader::open(pictures::fileSource(file_), limits);
        return check(reader_.ok());
    }
    uint32_t width() const override { return reader_.info().width; }
    uint32_t height() const override { return reader_.info().height; }
    bool readRow(std::span<uint8_t> rgba) override { return check(reader_.readRow(rgba)); }
    Failure failure() const override { return failure_; }

  private:
    bool check(bool ok) {
        if (ok) return true;
        switch (reader_.error()) {
            case pictures::PngError::None:
            case pictures::PngError::ReadFailed:
            case pictures::PngError::Misuse:
                failure_ = sourceFailure(causeOfIoError(file_.lastError()));
                break;
            case pictures::PngError::NotPng:
                failure_ = sourceFailure(Cause::NotPng);
                break;
            case pictures::PngError::Truncated:
                failure_ = sourceFailure(Cause::Truncated);
                break;
            case pictures::PngError::TooLarge:
                failure_ = sourceFailure(Cause::TooLarge, reader_.reason());
                break;
            case pictures::PngError::NoMemory:
                failure_ = sourceFailure(Cause::NoMemory);
                break;
            default:
                failure_ = sourceFailure(Cause::DamagedPng, reader_.reason());
                break;
        }
        return false;
    }

    dos::File& file_;
    pictures::PngReader reader_;
    Failure failure_;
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
    return writeBackgroundFile(geosName, uint16_t(width), uint16_t(height), colour, palette, rows,
                               [&picture] { return picture.failure(); });
}

int convertPngToBackground(const std::string& pngName, const std::string& geosName, uint8_t monoXor,
                           const ReductionChoice& choice, Failure* why) {
    Failure failure;
    dos::DosError error = dos::DosError::None;
    dos::File png = dos::File::open(pngName, dos::AccessRead, dos::Create::No, &error);
    if (!png.isOpen()) {
        failure = sourceFailure(causeOfError(error, pngName, Side::Source));
    } else {
        PngRows picture(png);
        failure = reduceToBackground(picture, geosName, monoXor, choice);
        if (!failure) (void)png.close();  // only read from
    }
    if (why) *why = failure;
    return failure ? 1 : 0;
}

}  // namespace dorvane
