// GEOS bitmap records: the 6-byte bitmap header, the 20-byte header of a background's
// bitmap blocks, the blocks themselves with their first-block prefixes, and the map block
// that leads to the chain of blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"

namespace geosfmt {

// Bits of the bitmap type byte.
constexpr uint8_t BitmapTypeColour = 0x01;       // 4-bit colour; clear = monochrome
constexpr uint8_t BitmapTypeBlockHeader = 0x08;  // carries the 20-byte block header
constexpr uint8_t BitmapTypeMask = 0x10;         // an icon bitmap with a mask plane

constexpr uint8_t BitmapCompactionNone = 0;
constexpr uint8_t BitmapCompactionPackBits = 1;  // any nonzero value means PackBits

// The one prefix byte that the first block of a background carries before its size word.
constexpr uint8_t BitmapElementCode = 26;
// The next-block handle of the last block; a chain also ends at handle 0.
constexpr VmHandle BitmapChainEnd = 0x00FF;
constexpr bool endsBitmapChain(VmHandle next) {
    return next == 0 || next == BitmapChainEnd;
}

// 16 entries of 3 bytes, in the byte order of a PCX colour map.
constexpr size_t BitmapPaletteSize = 48;

// Bytes of one row before compaction: 1 bit a pixel, or 4 bits a pixel for colour.
constexpr size_t bitmapRowBytes(uint16_t width, bool colour) {
    return colour ? (size_t(width) + 1) / 2 : (size_t(width) + 7) / 8;
}

// The first six bytes of every GEOS bitmap header.
struct BitmapHeader {
    static constexpr size_t Size = 6;

    uint16_t width = 0;      // pixels per row
    uint16_t height = 0;     // rows of the whole picture
    uint8_t compaction = 0;  // 0 = plain rows, else PackBits
    uint8_t type = 0;        // BitmapType* bits

    bool compacted() const { return compaction != BitmapCompactionNone; }
    bool colour() const { return (type & BitmapTypeColour) != 0; }
    size_t rowBytes() const { return bitmapRowBytes(width, colour()); }

    // The header at `off`, or none when its six bytes do not fit.
    static std::optional<BitmapHeader> parse(std::span<const uint8_t> bytes, size_t off = 0);
    // Stores the six bytes at `off`; false (nothing stored) when they do not fit.
    [[nodiscard]] bool write(std::span<uint8_t> bytes, size_t off = 0) const;
};

// The 20-byte header of every bitmap block of a background.
struct BitmapBlockHeader {
    static constexpr size_t Size = 20;
    static constexpr uint16_t FixedWord = 72;  // written at offsets 16 and 18
    static constexpr uint16_t PlainDataOffset = 20;
    static constexpr uint16_t PaletteDataOffset = 20 + BitmapPaletteSize;

    BitmapHeader bitmap;
    uint16_t firstLine = 0;      // index of the block's first row in the picture
    uint16_t numLines = 0;       // rows stored in this block
    uint16_t dataOffset = 20;    // first row's data, from the start of this header
    uint16_t paletteOffset = 0;  // palette, from the start of this header; 0 = none

    static std::optional<BitmapBlockHeader> parse(std::span<const uint8_t> bytes, size_t off = 0);
    // Stores all 20 bytes (reserved word 0, fixed words 72); false when they do not fit.
    [[nodiscard]] bool write(std::span<uint8_t> bytes, size_t off = 0) const;
};

// The 12-byte map block of a background.
struct BackgroundMap {
    static constexpr size_t Size = 12;

    uint16_t width = 0;  // written for information; readers use the bitmap header
    uint16_t height = 0;
    VmHandle firstBlock = 0;  // the first bitmap block

    static std::optional<BackgroundMap> parse(std::span<const uint8_t> bytes);
    std::array<uint8_t, Size> bytes() const;
};

// How the first block of a background is laid out before its size word.
enum class BitmapPrefix {
    None,     // a later block: size word at 4
    OneByte,  // one prefix byte (anything but 3 at offset 4): size word at 5
    Long,     // byte 4 = 3, byte 5 = 0, byte 163 = 25: size word at 168
    Short,    // byte 4 = 3, byte 5 = 25, byte 9 = 25: size word at 14
};

// Which prefix a block has; none when a first block matches no variant.
std::optional<BitmapPrefix> detectBitmapPrefix(std::span<const uint8_t> block, bool first);
constexpr size_t bitmapSizeWordOffset(BitmapPrefix prefix) {
    switch (prefix) {
        case BitmapPrefix::None:
            return 4;
        case BitmapPrefix::OneByte:
            return 5;
        case BitmapPrefix::Long:
            return 168;
        case BitmapPrefix::Short:
            return 14;
    }
    return 4;
}

// A bitmap block as located in its bytes.
struct BitmapBlock {
    static constexpr size_t NextOffset = 0;
    static constexpr size_t BlockSizeOffset = 2;

    VmHandle next = 0;       // the next block, or the end of the chain
    uint16_t blockSize = 0;  // as stored (not checked)
    BitmapPrefix prefix = BitmapPrefix::None;
    uint16_t sizeWord = 0;    // as stored (not checked)
    size_t headerOffset = 0;  // block offset of the BitmapBlockHeader
    BitmapBlockHeader header;

    bool last() const { return endsBitmapChain(next); }
    // Block offset of the first row's data (may lie beyond the block).
    size_t dataStart() const { return headerOffset + header.dataOffset; }
};

// Locates the fields of a block; none when the first block matches no prefix variant or
// the block is too short for its next handle, size word and block header.
std::optional<BitmapBlock> parseBitmapBlock(std::span<const uint8_t> block, bool first);

// The 48 palette bytes of a block; none when its palette offset is 0 or they do not fit.
std::optional<std::span<const uint8_t>> bitmapPalette(std::span<const uint8_t> block,
                                                      const BitmapBlock& located);

// A background's bitmap block is closed once it holds this many bytes (from its byte 0).
constexpr size_t BackgroundBlockFill = 4096;

// The largest block a background of this width can get: just under the fill, one more
// packed row and the end marker. None when that would not fit a VM block.
std::optional<size_t> backgroundBlockCapacity(uint16_t width, bool colour);

// The rows of a picture, top to bottom, each bitmapRowBytes() bytes before compaction.
class BitmapRowSource {
  public:
    virtual ~BitmapRowSource() = default;
    // Fills `row` with the next row; false when it cannot be had.
    [[nodiscard]] virtual bool nextRow(std::span<uint8_t> row) = 0;
    // The same, where a source may give long runs of the row as `repeats` (cleared first;
    // see PackBitsWriter::putRow) instead of all their bytes.
    [[nodiscard]] virtual bool nextRowWithRepeats(std::span<uint8_t> row, RowRepeats& repeats) {
        repeats.clear();
        return nextRow(row);
    }
};

// The rows of a picture already PackBits-packed, top to bottom. Each is packed on its own
// (PackBitsWriter::putRow, whose runs never cross rows), so its bytes do not depend on the
// rows before it or on where in a block it lands.
class PackedRowSource {
  public:
    virtual ~PackedRowSource() = default;
    // Points `packed` at the next row's packed bytes, valid until the next call; false when
    // the row cannot be had.
    [[nodiscard]] virtual bool nextPackedRow(std::span<const uint8_t>& packed) = 0;
    // No more rows will be taken: what the source holds for them may go.
    virtual void end() {}
};

// Writes a background's bitmap into `vm`: its rows PackBits-compacted in a chain of blocks
// of about BackgroundBlockFill bytes, the palette (colour only) in the first, then the map
// block, which becomes the map handle. False when a row cannot be had, the width is too
// large for a block (see backgroundBlockCapacity) or the VM file refuses a handle or a
// block; the file is then left for the caller to close as failed.
[[nodiscard]] bool writeBackgroundBitmap(VmFile& vm, uint16_t width, uint16_t height, bool colour,
                                         std::span<const uint8_t, BitmapPaletteSize> palette,
                                         BitmapRowSource& rows);
// The same from rows packed elsewhere, laid into the same blocks as the rows they were
// packed from; also false when a packed row is longer than packing its row can make.
[[nodiscard]] bool writeBackgroundBitmap(VmFile& vm, uint16_t width, uint16_t height, bool colour,
                                         std::span<const uint8_t, BitmapPaletteSize> palette,
                                         PackedRowSource& rows);

}  // namespace geosfmt
