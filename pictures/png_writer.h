// PNG pictures written row by row: monochrome as 1-bit grey, 16 colours as 4-bit indexed
// with their palette, and 8-bit RGBA. The bytes go to a sink the caller provides, so the
// caller decides which file they land in and when it is put in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace pictures {

// Takes the next bytes of the file; false when they could not be stored.
using ByteSink = std::function<bool(std::span<const uint8_t> bytes)>;

enum class PngKind {
    Grey1,     // rows of 1 bit per pixel, the first pixel in the high bit; 1 is white
    Indexed4,  // rows of 4 bits per pixel, the first pixel in the high half; 16-entry palette
    Rgba8,     // rows of 4 bytes per pixel: red, green, blue, alpha
};

// The bytes of one row as writeRow() takes it.
size_t pngRowBytes(PngKind kind, uint32_t width);

enum class PngWriteError {
    None,
    BadSize,      // a width or height of 0, or beyond what PNG allows
    WriteFailed,  // the sink refused bytes
    NoMemory,
    Misuse,  // a row too short, or more rows than the picture has
};

const char* describe(PngWriteError error);

// One PNG file being written. Move-only. The file is complete when the last row has been
// written; a writer that failed stays failed.
class PngWriter {
  public:
    PngWriter();
    ~PngWriter();
    PngWriter(PngWriter&&) noexcept;
    PngWriter& operator=(PngWriter&&) noexcept;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Starts a file of `kind`; `palette` (red, green, blue of 16 entries) is used only by
    // Indexed4. `level` is zlib's compression level, 0 to 9. ok() tells whether it worked.
    [[nodiscard]] static PngWriter start(ByteSink sink, PngKind kind, uint32_t width,
                                         uint32_t height,
                                         const std::array<uint8_t, 48>& palette = {},
                                         int level = 6);

    bool ok() const { return error_ == PngWriteError::None; }
    PngWriteError error() const { return error_; }
    const std::string& reason() const { return reason_; }

    // Writes the next row, top to bottom (pngRowBytes() bytes). The last one also writes the
    // end of the file.
    [[nodiscard]] bool writeRow(std::span<const uint8_t> row);
    // True once every row has been written and the file ended.
    bool finished() const { return ok() && row_ == height_; }

  private:
    struct Encoder;
    bool fail(PngWriteError error, std::string reason);
    bool failFromLibrary(int code);

    std::unique_ptr<Encoder> encoder_;
    PngKind kind_ = PngKind::Rgba8;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t row_ = 0;
    PngWriteError error_ = PngWriteError::None;
    std::string reason_;
};

}  // namespace pictures
