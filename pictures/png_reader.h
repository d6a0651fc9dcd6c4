// PNG pictures read row by row into 8-bit RGBA, whatever their colour type and depth: a
// picture of any height costs a few rows of memory. Only an interlaced picture is held
// whole, since its rows arrive in seven passes; PngLimits bounds that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dos/file.h"

namespace pictures {

// Fills `out` with the next bytes of the file and gives how many it gave: fewer than asked
// only at the end of the file, -1 when the read failed.
using ByteSource = std::function<long long(std::span<uint8_t> out)>;

// The bytes of `file` from its current position on, read ahead 64 KB at a time. The file
// must outlive the source.
ByteSource fileSource(dos::File& file);
// The bytes of a buffer, which must outlive the source.
ByteSource memorySource(std::span<const uint8_t> bytes);

enum class PngError {
    None,
    ReadFailed,    // the source reported an error
    Truncated,     // the file ends before its last chunk
    NotPng,        // the signature is wrong
    BadHeader,     // IHDR is missing or holds impossible values
    BadCrc,        // a chunk's CRC does not match its bytes
    BadChunk,      // a chunk is malformed, misplaced or unknown and critical
    BadImageData,  // the compressed rows are corrupt or end before the last row
    TooLarge,      // beyond the limits: dimensions, a chunk's size, an interlaced picture
    NoMemory,
    Misuse,  // a read after the last row, or into a row buffer too small
};

// A short English description of an error class.
const char* describe(PngError error);

struct PngLimits {
    uint32_t maxWidth = 1u << 20;
    uint32_t maxHeight = 1u << 20;
    // An interlaced picture is held as 8-bit RGBA: at most this many bytes of it.
    size_t maxHeldBytes = size_t(256) << 20;
    // The largest ancillary chunk kept (text, colour profile); larger ones are refused.
    size_t maxChunkBytes = size_t(8) << 20;
};

// Whether a picture is decoded on the caller's thread, or ahead of it on two threads of its
// own: one decodes rows into a ring of a few, the other inflates the image data a second
// time to check where the stream ends. The rows, errors and reasons are the same either way.
enum class PngThreads { None, ReadAhead };

// What the header and the chunks before the image data say.
struct PngInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;  // as in the file: 0 grey, 2 RGB, 3 indexed, 4 grey+alpha, 6 RGBA
    bool interlaced = false;
    bool indexed = false;          // colour type 3
    std::vector<uint8_t> palette;  // an indexed picture's palette, 3 bytes per entry
    bool transparency = false;     // an alpha channel or a tRNS chunk
};

// One PNG picture open for reading. Move-only. A failed open or read leaves the reader
// failed for good: every later read fails with the same error.
class PngReader {
  public:
    PngReader();
    ~PngReader();
    PngReader(PngReader&&) noexcept;
    PngReader& operator=(PngReader&&) noexcept;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the signature and the chunks up to the image data; ok() tells whether it worked.
    // With ReadAhead the source is called from another thread until the reader is gone.
    [[nodiscard]] static PngReader open(ByteSource source, const PngLimits& limits = {},
                                        PngThreads threads = PngThreads::None);

    bool ok() const { return error_ == PngError::None; }
    PngError error() const { return error_; }
    // Why the last operation failed, in a few words; empty when nothing failed.
    const std::string& reason() const { return reason_; }

    const PngInfo& info() const { return info_; }
    // The bytes of one row as readRow() gives it: 4 per pixel.
    size_t rowBytes() const { return size_t(info_.width) * 4; }

    // Fills `rgba` (rowBytes() long) with the next row, top to bottom, as 8-bit red, green,
    // blue and alpha. 16-bit samples keep their high byte, smaller ones are scaled up, a
    // tRNS chunk becomes alpha; gamma is left alone. After the last row the rest of the file
    // is read and checked up to IEND, so the last read fails on a bad or cut-off end.
    [[nodiscard]] bool readRow(std::span<uint8_t> rgba);
    // The number of the row readRow() gives next.
    uint32_t nextRow() const { return row_; }

  private:
    struct Decoder;
    bool fail(PngError error, std::string reason);
    bool failFromLibrary(int code);
    bool holdInterlaced();

    std::unique_ptr<Decoder> decoder_;
    PngInfo info_;
    PngLimits limits_;
    PngError error_ = PngError::None;
    std::string reason_;
    uint32_t row_ = 0;
    // An interlaced picture's rows, made as its passes first reach them.
    std::vector<std::unique_ptr<uint8_t[]>> held_;
    bool holding_ = false;
};

}  // namespace pictures
