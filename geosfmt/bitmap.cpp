#include "geosfmt/bitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/bytes.h"
#include "geosfmt/pack_bits.h"

namespace geosfmt {

namespace {

// Offsets inside the bitmap header.
constexpr size_t HeaderWidth = 0;
constexpr size_t HeaderHeight = 2;
constexpr size_t HeaderCompaction = 4;
constexpr size_t HeaderType = 5;

// Offsets inside the block header, which starts with a bitmap header.
constexpr size_t BlockFirstLine = 6;
constexpr size_t BlockNumLines = 8;
constexpr size_t BlockReserved = 10;
constexpr size_t BlockDataOffset = 12;
constexpr size_t BlockPaletteOffset = 14;
constexpr size_t BlockFixedWord = 16;
constexpr size_t BlockFixedWordCopy = 18;

// Offsets inside the map block.
constexpr size_t MapWidth = 0;
constexpr size_t MapHeight = 2;
constexpr size_t MapFirstBlock = 10;

// Bytes of a first block that tell its prefix variant apart.
constexpr size_t PrefixKind = 4;        // 3 for the long and short variants
constexpr size_t PrefixSecond = 5;      // 0 for the long variant, 25 for the short one
constexpr size_t PrefixLongMark = 163;  // 25 in the long variant
constexpr size_t PrefixShortMark = 9;   // 25 in the short variant
constexpr uint8_t PrefixKindTwoPart = 3;
constexpr uint8_t PrefixMark = 25;

// Where the size word of a block the writer makes lies: after the bitmap element code in
// the first block, right after the block size in later ones.
constexpr size_t WrittenFirstSizeWord = 5;
constexpr size_t WrittenLaterSizeWord = 4;
constexpr size_t ElementCodeAt = 4;

}  // namespace

std::optional<BitmapHeader> BitmapHeader::parse(std::span<const uint8_t> bytes, size_t off) {
    dos::ByteReader r(bytes);
    if (!r.has(off, Size)) return std::nullopt;
    BitmapHeader h;
    h.width = *r.u16le(off + HeaderWidth);
    h.height = *r.u16le(off + HeaderHeight);
    h.compaction = *r.u8(off + HeaderCompaction);
    h.type = *r.u8(off + HeaderType);
    return h;
}

bool BitmapHeader::write(std::span<uint8_t> bytes, size_t off) const {
    dos::ByteWriter w(bytes);
    if (!w.has(off, Size)) return false;
    return w.putU16le(off + HeaderWidth, width) && w.putU16le(off + HeaderHeight, height) &&
           w.putU8(off + HeaderCompaction, compaction) && w.putU8(off + HeaderType, type);
}

std::optional<BitmapBlockHeader> BitmapBlockHeader::parse(std::span<const uint8_t> bytes,
                                                          size_t off) {
    dos::ByteReader r(bytes);
    if (!r.has(off, Size)) return std::nullopt;
    BitmapBlockHeader h;
    h.bitmap = *BitmapHeader::parse(bytes, off);
    h.firstLine = *r.u16le(off + BlockFirstLine);
    h.numLines = *r.u16le(off + BlockNumLines);
    h.dataOffset = *r.u16le(off + BlockDataOffset);
    h.paletteOffset = *r.u16le(off + BlockPaletteOffset);
    return h;
}

bool BitmapBlockHeader::write(std::span<uint8_t> bytes, size_t off) const {
    dos::ByteWriter w(bytes);
    if (!w.has(off, Size)) return false;
    return bitmap.write(bytes, off) && w.putU16le(off + BlockFirstLine, firstLine) &&
           w.putU16le(off + BlockNumLines, numLines) && w.putU16le(off + BlockReserved, 0) &&
           w.putU16le(off + BlockDataOffset, dataOffset) &&
           w.putU16le(off + BlockPaletteOffset, paletteOffset) &&
           w.putU16le(off + BlockFixedWord, FixedWord) &&
           w.putU16le(off + BlockFixedWordCopy, FixedWord);
}

std::optional<BackgroundMap> BackgroundMap::parse(std::span<const uint8_t> bytes) {
    dos::ByteReader r(bytes);
    if (!r.has(0, Size)) return std::nullopt;
    BackgroundMap m;
    m.width = *r.u16le(MapWidth);
    m.height = *r.u16le(MapHeight);
    m.firstBlock = *r.u16le(MapFirstBlock);
    return m;
}

std::array<uint8_t, BackgroundMap::Size> BackgroundMap::bytes() const {
    std::array<uint8_t, Size> out{};
    dos::ByteWriter w(out);
    // Every field lies inside the fixed-size block.
    w.putU16le(MapWidth, width);
    w.putU16le(MapHeight, height);
    w.putU16le(MapFirstBlock, firstBlock);
    return out;
}

std::optional<BitmapPrefix> detectBitmapPrefix(std::span<const uint8_t> block, bool first) {
    if (!first) return BitmapPrefix::None;
    dos::ByteReader r(block);
    std::optional<uint8_t> kind = r.u8(PrefixKind);
    if (!kind) return std::nullopt;
    if (*kind != PrefixKindTwoPart) return BitmapPrefix::OneByte;
    // A byte that lies beyond the block fails its test.
    auto is = [&](size_t off, uint8_t v) { return r.u8(off) == v; };
    if (is(PrefixSecond, 0) && is(PrefixLongMark, PrefixMark)) return BitmapPrefix::Long;
    if (is(PrefixSecond, PrefixMark) && is(PrefixShortMark, PrefixMark)) return BitmapPrefix::Short;
    return std::nullopt;
}

std::optional<BitmapBlock> parseBitmapBlock(std::span<const uint8_t> block, bool first) {
    std::optional<BitmapPrefix> prefix = detectBitmapPrefix(block, first);
    if (!prefix) return std::nullopt;
    dos::ByteReader r(block);
    size_t sizeWordAt = bitmapSizeWordOffset(*prefix);
    std::optional<uint16_t> next = r.u16le(BitmapBlock::NextOffset);
    std::optional<uint16_t> blockSize = r.u16le(BitmapBlock::BlockSizeOffset);
    std::optional<uint16_t> sizeWord = r.u16le(sizeWordAt);
    std::optional<BitmapBlockHeader> header = BitmapBlockHeader::parse(block, sizeWordAt + 2);
    if (!next || !blockSize || !sizeWord || !header) return std::nullopt;
    BitmapBlock b;
    b.next = *next;
    b.blockSize = *blockSize;
    b.prefix = *prefix;
    b.sizeWord = *sizeWord;
    b.headerOffset = sizeWordAt + 2;
    b.header = *header;
    return b;
}

std::optional<std::span<const uint8_t>> bitmapPalette(std::span<const uint8_t> block,
                                                      const BitmapBlock& located) {
    if (located.header.paletteOffset == 0) return std::nullopt;
    return dos::ByteReader(block).slice(located.headerOffset + located.header.paletteOffset,
                                        BitmapPaletteSize);
}

std::optional<size_t> backgroundBlockCapacity(uint16_t width, bool colour) {
    const size_t capacity =
        BackgroundBlockFill - 1 + packBitsBound(bitmapRowBytes(width, colour)) + 1;
    if (capacity > 0xFFFF) return std::nullopt;
    return capacity;
}

namespace {

// Lays a background's rows into its chain of blocks: the one rule for where a block ends,
// whoever packs the rows. `putRow(block, position)` adds the next row's packed bytes at
// `position` (which leaves room for one packed row and the end marker) and moves it past
// them; false when the row cannot be had.
template <class PutRow>
bool layBackgroundBlocks(VmFile& vm, uint16_t width, uint16_t height, bool colour,
                         std::span<const uint8_t, BitmapPaletteSize> palette, PutRow&& putRow) {
    std::optional<size_t> blockCapacity = backgroundBlockCapacity(width, colour);
    if (!blockCapacity) return false;
    BackgroundMap map;
    map.width = width;
    map.height = height;
    std::optional<VmHandle> current = vm.allocHandle();
    if (!current) return false;
    map.firstBlock = *current;

    std::vector<uint8_t> block(*blockCapacity);
    uint32_t rowsDone = 0;
    // A wide picture's block holds far more room than it fills: only the bytes the last
    // block set (up to its end, and the byte the PackBits writer may leave just past that)
    // are cleared again.
    size_t dirty = 0;
    for (bool first = true;; first = false) {
        std::fill_n(block.begin(), dirty, 0);
        dos::ByteWriter out(block);
        size_t sizeWord = first ? WrittenFirstSizeWord : WrittenLaterSizeWord;
        if (first && !out.putU8(ElementCodeAt, BitmapElementCode)) return false;
        const size_t headerAt = sizeWord + 2;

        BitmapBlockHeader bh;
        bh.bitmap.width = width;
        bh.bitmap.height = height;
        bh.bitmap.compaction = BitmapCompactionPackBits;
        bh.bitmap.type = uint8_t(BitmapTypeBlockHeader | (colour ? BitmapTypeColour : 0));
        bool withPalette = first && colour;
        bh.dataOffset =
            withPalette ? BitmapBlockHeader::PaletteDataOffset : BitmapBlockHeader::PlainDataOffset;
        bh.paletteOffset = withPalette ? BitmapBlockHeader::Size : 0;
        if (withPalette && !out.putBytes(headerAt + bh.paletteOffset, palette)) return false;

        size_t end = headerAt + bh.dataOffset;
        uint32_t lines = 0;
        do {
            if (!putRow(std::span<uint8_t>(block), end)) return false;
            ++lines;
        } while (end < BackgroundBlockFill && rowsDone + lines < height);

        bh.firstLine = uint16_t(rowsDone);
        bh.numLines = uint16_t(lines);
        rowsDone += lines;
        if (!bh.write(block, headerAt) || !out.putU16le(sizeWord, uint16_t(end - headerAt)))
            return false;

        VmHandle next = BitmapChainEnd;
        if (rowsDone < height) {
            std::optional<VmHandle> h = vm.allocHandle();
            if (!h) return false;
            next = *h;
        } else if (!out.putU8(end++, 0)) {  // the end marker closes the last block
            return false;
        }
        if (!out.putU16le(BitmapBlock::NextOffset, next) ||
            !out.putU16le(BitmapBlock::BlockSizeOffset, uint16_t(end)))
            return false;
        if (!vm.writeBlock(std::span<const uint8_t>(block.data(), end), *current)) return false;
        dirty = std::min(block.size(), end + 1);
        if (next == BitmapChainEnd) break;
        current = next;
    }

    std::optional<VmHandle> mapHandle = vm.allocHandle();
    if (!mapHandle) return false;
    vm.setMapHandle(*mapHandle);
    auto mapBytes = map.bytes();
    return vm.writeBlock(mapBytes, *mapHandle);
}

}  // namespace

bool writeBackgroundBitmap(VmFile& vm, uint16_t width, uint16_t height, bool colour,
                           std::span<const uint8_t, BitmapPaletteSize> palette,
                           BitmapRowSource& rows) {
    std::vector<uint8_t> row(bitmapRowBytes(width, colour));
    PackBitsWriter writer(true);
    RowRepeats repeats;
    repeats.reserveFor(row.size());
    return layBackgroundBlocks(
        vm, width, height, colour, palette, [&](std::span<uint8_t> block, size_t& position) {
            writer.setOutput(block, position);
            if (!rows.nextRowWithRepeats(row, repeats) || !writer.putRow(row, repeats))
                return false;
            position = writer.position();
            return true;
        });
}

bool writeBackgroundBitmap(VmFile& vm, uint16_t width, uint16_t height, bool colour,
                           std::span<const uint8_t, BitmapPaletteSize> palette,
                           PackedRowSource& rows) {
    const size_t most = packBitsBound(bitmapRowBytes(width, colour));
    return layBackgroundBlocks(
        vm, width, height, colour, palette, [&](std::span<uint8_t> block, size_t& position) {
            std::span<const uint8_t> packed;
            if (!rows.nextPackedRow(packed) || packed.size() > most ||
                !dos::fits(block.size(), position, packed.size()))
                return false;
            if (!packed.empty()) std::memcpy(block.data() + position, packed.data(), packed.size());
            position += packed.size();
            return true;
        });
}

}  // namespace geosfmt
