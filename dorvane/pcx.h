// The PCX side of the converter: the 128-byte header, the run-length coders, and the
// conversion of one picture row between the GEOS bitmap layout and PCX plane lines.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "dos/file.h"

namespace dorvane {

// XORed into every data byte of a monochrome picture in both directions. By default a set
// GEOS bit becomes a clear PCX bit; the /I option passes the bits unchanged.
constexpr uint8_t MonoXorInvert = 0xFF;
constexpr uint8_t MonoXorKeep = 0x00;

constexpr size_t PcxPaletteSize = 48;
using Palette = std::array<uint8_t, PcxPaletteSize>;

// The 16 colours of the PC text mode, for a colour bitmap that carries no palette.
extern const Palette TextModePalette;

// Offsets of the fields of the 128-byte PCX header.
namespace pcxfield {
constexpr size_t Manufacturer = 0;
constexpr size_t Version = 1;
constexpr size_t Encoding = 2;
constexpr size_t BitsPerPixel = 3;
constexpr size_t XMin = 4;
constexpr size_t YMin = 6;
constexpr size_t XMax = 8;
constexpr size_t YMax = 10;
constexpr size_t HorizontalResolution = 12;
constexpr size_t VerticalResolution = 14;
constexpr size_t ColourMap = 16;
constexpr size_t Planes = 65;
constexpr size_t BytesPerLine = 66;
constexpr size_t PaletteInfo = 68;
}  // namespace pcxfield

constexpr size_t PcxHeaderSize = 128;
using PcxHeaderBytes = std::array<uint8_t, PcxHeaderSize>;

// The header the converter writes: the template (manufacturer 0x0A, version 0, run-length
// encoding, 1 bit per pixel, origin 0/0) with size, planes, bytes per line and colour map
// filled in. The two resolution fields carry the width and height in pixels.
PcxHeaderBytes makePcxHeader(uint16_t width, uint16_t height, bool colour, const Palette& palette);

// How the pixels of a PCX picture that the converter accepts are laid out.
enum class PcxKind {
    Mono,       // one 1-bit plane
    BitPlanes,  // 2 to 4 one-bit planes; pixel bit k lies in plane k
    EightBit,   // one 8-bit plane, 256-entry palette behind the data
};

// The fields of a PCX header that the converter uses, checked against each other.
struct PcxLayout {
    PcxKind kind = PcxKind::Mono;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 0;
    Palette colourMap{};  // the 16-colour map of the header

    bool colour() const { return kind != PcxKind::Mono; }
    // Bytes of PCX data that make one scan line (all its plane lines).
    size_t scanLineBytes() const { return size_t(planes) * bytesPerLine; }

    // Reads and checks the header; none when it contradicts itself: Xmax below Xmin, Ymax
    // below Ymin, a size of 65536, a layout other than 1 to 4 one-bit planes or one 8-bit
    // plane, or bytes per line too few for the width. Fewer than 128 bytes give none.
    static std::optional<PcxLayout> parse(std::span<const uint8_t> header);
};

// Writes PCX run-length data into `out`. A run holds at most 63 bytes and never crosses a
// plane line; single bytes of 0xC0 and above get the count byte 0xC1; one or two bytes
// below 0xC0 are written plain.
class PcxRunWriter {
  public:
    static constexpr int Flush = -1;  // put(Flush) writes out the pending run

    PcxRunWriter(std::vector<uint8_t>& out, uint16_t bytesPerLine)
        : out_(out), bytesPerLine_(bytesPerLine) {}

    // c is a byte value 0 to 255, or Flush at the end of the data.
    void put(int c) {
        if (c < 0) {
            writeRun();
            previous_ = -1;
            runLength_ = 0;
            return;
        }
        if (c == previous_ && runLength_ < 63 && linePosition_ < bytesPerLine_) {
            ++runLength_;
        } else {
            writeRun();
            previous_ = int16_t(c);
            runLength_ = 1;
        }
        linePosition_ = linePosition_ == bytesPerLine_ ? 1 : uint16_t(linePosition_ + 1);
    }

    // Writes one whole plane line (bytes-per-line bytes, each XORed with `x`) with the same
    // result as put() byte by byte; a pending run is written out first.
    void putLine(const uint8_t* line, size_t n, uint8_t x = 0);

  private:
    void writeRun() {
        if (runLength_ == 0) return;
        uint8_t v = uint8_t(previous_);
        if (runLength_ > 2 || v >= 0xC0) {
            out_.push_back(uint8_t(0xC0 + runLength_));
            out_.push_back(v);
        } else {
            for (uint16_t i = 0; i < runLength_; ++i) out_.push_back(v);
        }
    }

    std::vector<uint8_t>& out_;
    std::vector<uint8_t> scratch_;  // one coded line
    std::vector<uint64_t> ends_;    // one bit for each byte of a line that ends a run
    int16_t previous_ = -1;         // value of the pending run; -1 before the first byte
    uint16_t runLength_ = 0;
    uint16_t linePosition_ = 0;
    uint16_t bytesPerLine_;
};

// The bytes of a file (or of a memory buffer, for tests) read in large pieces, up to a
// limit. next() gives -1 at the limit, at the end of the file and after a read error.
class ByteSource {
  public:
    explicit ByteSource(std::span<const uint8_t> bytes);
    // Reads `file` from its current position, at most `limit` bytes.
    ByteSource(dos::File& file, long long limit);

    int next() {
        if (pos_ < end_) return data_[pos_++];
        return refill();
    }
    bool readError() const { return readError_; }

    // The bytes read ahead and not taken yet, for a reader that takes several at a time.
    const uint8_t* buffered() const { return data_ + pos_; }
    size_t bufferedSize() const { return end_ - pos_; }
    void skip(size_t n) { pos_ += n; }

  private:
    int refill();

    dos::File* file_ = nullptr;
    long long remaining_ = 0;  // file bytes still to read
    std::vector<uint8_t> buffer_;
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool readError_ = false;
};

// Decodes PCX run-length data. A run may continue from one plane line or scan line into
// the next. A count byte 0xC0 is a run of no copies: its data byte is consumed.
class PcxRunReader {
  public:
    explicit PcxRunReader(ByteSource& source) : source_(source) {}

    // The next decoded byte, or -1 when the data ends first.
    int next() {
        while (pending_ == 0) {
            int v = source_.next();
            if (v < 0xC0) return v;  // a plain byte, or -1
            int data = source_.next();
            if (data < 0) return -1;
            pending_ = uint16_t(v - 0xC0);
            current_ = uint8_t(data);
        }
        --pending_;
        return current_;
    }

    // Decodes the next n bytes into dst, as n calls of next() would; false when the data
    // ends first.
    [[nodiscard]] bool read(uint8_t* dst, size_t n) {
        while (n > 0) {
            if (pending_ > 0) {
                size_t k = pending_ < n ? pending_ : n;
                std::memset(dst, current_, k);
                dst += k;
                n -= k;
                pending_ = uint16_t(pending_ - k);
                continue;
            }
            const uint8_t* const s = source_.buffered();
            const size_t avail = source_.bufferedSize();
            if (n >= 64 && avail >= 2) {
                const size_t used = readWide(s, avail, dst, n);
                source_.skip(used);
                if (used > 0) continue;
            }
            if (avail >= 2) {
                // Straight from the source's buffer while a count byte and its data byte
                // both lie in it.
                size_t used = 0;
                while (n > 0 && used + 1 < avail) {
                    const uint8_t v = s[used];
                    if (v < 0xC0) {
                        *dst++ = v;
                        --n;
                        ++used;
                        continue;
                    }
                    const uint8_t data = s[used + 1];
                    used += 2;
                    const size_t count = size_t(v - 0xC0);
                    const size_t k = count < n ? count : n;
                    std::memset(dst, data, k);
                    dst += k;
                    n -= k;
                    if (k < count) {  // the rest of the run goes to the next read
                        pending_ = uint16_t(count - k);
                        current_ = data;
                    }
                }
                source_.skip(used);
                continue;
            }
            int v = source_.next();
            if (v < 0) return false;
            if (v < 0xC0) {
                *dst++ = uint8_t(v);
                --n;
                continue;
            }
            int data = source_.next();
            if (data < 0) return false;
            pending_ = uint16_t(v - 0xC0);
            current_ = uint8_t(data);
        }
        return true;
    }

  private:
    // Decodes runs from s (avail bytes) while dst has room for 64 bytes, in 64-byte source
    // windows where the processor allows: every run is stored as 64 copies of its byte,
    // of which the next runs overwrite all but its count (at most 63). Returns the source
    // bytes used; dst and n move on past the output.
    static size_t readWide(const uint8_t* s, size_t avail, uint8_t*& dst, size_t& n);

    ByteSource& source_;
    uint16_t pending_ = 0;
    uint8_t current_ = 0;
};

// The processor instructions the plane and run loops may use; every form gives the same
// bytes. The best the processor has is used unless tests lower it to check the others.
enum class VectorForms { Baseline, Avx2, BitMatrix };
// Uses `wanted`, or the best the processor has if that is less; returns the forms in use.
VectorForms useVectorForms(VectorForms wanted);

// Background to PCX: turns one unpacked GEOS bitmap row into the PCX data of one scan line.
// A monochrome row (bytes-per-line bytes) is XORed with monoXor. A colour row
// ((width + 1) / 2 bytes, two pixels a byte, the left one high) is spread into four plane
// lines; the padding pixel of an odd width is spread like the others. `planes` is scratch
// space reused from row to row.
void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::vector<uint8_t>& planes, PcxRunWriter& writer);

// PCX to background: how the pixels of an 8-bit picture map onto the at most 16 entries of
// the new palette, in order of first use.
struct ColourRemap {
    std::array<int16_t, 256> entry;  // new index of each 8-bit value, -1 when unused
    int used = 0;
    ColourRemap() { entry.fill(-1); }
    // Gives `value` the next free entry when it is new; false when 16 are taken already.
    bool add(uint8_t value) {
        if (entry[value] >= 0) return true;
        if (used == 16) return false;
        entry[value] = int16_t(used++);
        return true;
    }
};

// PCX to background: reads one scan line through `reader` and stores the unpacked GEOS
// bitmap row in `row` (bitmapRowBytes(width) bytes). Monochrome bytes are XORed with
// monoXor and the line's padding bytes dropped; plane pixels take bit k from plane k; 8-bit
// pixels are mapped through `remap` (every value must be in it). An odd colour width
// leaves 0 in the low half of the last byte. `scan` is scratch space for one scan line.
// False when the data ends before the scan line does.
[[nodiscard]] bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                                  const ColourRemap* remap, std::vector<uint8_t>& scan,
                                  std::span<uint8_t> row);

// Reads one 8-bit scan line and adds the values of its first `width` pixels to `remap`.
// False when the data ends first or more than 16 values are used.
[[nodiscard]] bool collectPcxColours(PcxRunReader& reader, const PcxLayout& layout,
                                     std::vector<uint8_t>& scan, ColourRemap& remap);

}  // namespace dorvane
