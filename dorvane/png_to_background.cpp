/*
 * Turns a PNG file into a background by presenting it as rows of RGBA that reduceToBackground()
 * pulls at its own pace. The reducer calls restart() before each pass, which puts the file back at
 * its start and opens a fresh reader on it, so width(), height() and readRow() mean something only
 * after a restart() that succeeded. A step that fails leaves its cause in the adapter, from where
 * the reducer passes it back to the caller.
 */
#include "dorvane/png_to_background.h"

#include "dos/file.h"
#include "pictures/png_reader.h"

namespace dorvane {

namespace {

// A PNG file read through the PNG reader, opened again from its start for each pass.
class PngRows final : public RgbaRows {
  public:
    explicit PngRows(dos::File& file) : file_(file) {}
    bool restart() override {
        // The empty reader is assigned first because open() would otherwise run while the old
        // reader still used the shared file position.
        reader_ = pictures::PngReader();  // its thread stops reading the file first
        if (file_.seek(0, dos::Whence::Start) != 0) {
            failure_ = sourceFailure(Cause::IoError);
            return false;
        }
        pictures::PngLimits limits;
        // Each side is later cast to uint16_t, where 65536 would become 0.
        limits.maxWidth = BackgroundSideMax;
        limits.maxHeight = BackgroundSideMax;
        // Rows are decoded on other threads while this one reduces and writes them.
        reader_ = pictures::PngReader::open(pictures::fileSource(file_), limits,
                                            pictures::PngThreads::ReadAhead);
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
            // These errors say nothing about the picture itself, so the cause comes from the
            // file's last error.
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
    // Written on success too, so that an old cause in the caller's object is cleared.
    if (why) *why = failure;
    return failure ? 1 : 0;
}

}  // namespace dorvane
