// The conversion of one picture row between the GEOS bitmap layout and PCX plane lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pictures/pcx_header.h"
#include "pictures/pcx_runs.h"

namespace pictures {

// Background to PCX: turns one unpacked GEOS bitmap row into the PCX data of one scan line.
// A monochrome row (bytes-per-line bytes) is XORed with monoXor. A colour row
// ((width + 1) / 2 bytes, two pixels a byte, the left one high) is spread into four plane
// lines; the padding pixel of an odd width is spread like the others. `planes` is scratch
// space reused from row to row.
void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::vector<uint8_t>& planes, PcxRunWriter& writer);
// The same for a row whose stretches `repeats` (in row order, not overlapping) hold their
// value instead of the bytes of `row`, which are not read there. A repeated bitmap byte
// is a repeated byte in each plane line wherever it covers whole plane bytes, and is
// coded so without its pixels being spread; `planeRepeats` is scratch space.
void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::span<const LineRepeat> repeats,
                    std::vector<uint8_t>& planes, std::vector<LineRepeat>& planeRepeats,
                    PcxRunWriter& writer);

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

// The same from one scan line already decoded, at `scan` (layout.scanLineBytes() bytes);
// false for a 24-bit line, which is only ever reduced.
[[nodiscard]] bool scanLineToBitmap(const uint8_t* scan, const PcxLayout& layout, uint8_t monoXor,
                                    const ColourRemap* remap, std::span<uint8_t> row);

// The same, where long runs of a monochrome or four-plane row go to `repeats` (cleared
// first; whole runs of the row of 64 bytes or more, values XORed): of each, only its first
// three and last two bytes are stored in `row`. They are taken from the runs of the PCX
// data without being expanded (see PcxRunReader::readWithRuns), so that a flat picture
// costs what its runs do. Other rows get none.
[[nodiscard]] bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                                  const ColourRemap* remap, std::vector<uint8_t>& scan,
                                  std::span<uint8_t> row, std::vector<LineRepeat>& repeats);

// PCX to background by way of colour reduction: reads one scan line and stores its pixels
// in `rgba` (4 bytes a pixel, opaque): a monochrome pixel white where its bit is set, a
// plane pixel the colour of its index in the header's map, an 8-bit one that of its value
// in `vga` (768 bytes), a 24-bit one its red, green and blue lines. False when the data
// ends before the scan line does.
[[nodiscard]] bool pcxRowToRgba(PcxRunReader& reader, const PcxLayout& layout,
                                std::span<const uint8_t> vga, std::vector<uint8_t>& scan,
                                std::span<uint8_t> rgba);

// What reading one 8-bit scan line for its colours found.
enum class ColourScan { Ok, DataEnds, TooManyColours };

// Reads one 8-bit scan line and adds the values of its first `width` pixels to `remap`;
// says when the data ends first or more than 16 values are used.
[[nodiscard]] ColourScan collectPcxColours(PcxRunReader& reader, const PcxLayout& layout,
                                           std::vector<uint8_t>& scan, ColourRemap& remap);

}  // namespace pictures
