#include "geosfmt/bitmap.h"

#include "dos/bytes.h"

namespace geosfmt {

std::optional<BitmapHeader> BitmapHeader::parse(std::span<const uint8_t> bytes, size_t off) {
    dos::ByteReader r(bytes);
    if (!r.has(off, Size)) return std::nullopt;
    BitmapHeader h;
    h.width = *r.u16le(off);
    h.height = *r.u16le(off + 2);
    h.compaction = *r.u8(off + 4);
    h.type = *r.u8(off + 5);
    return h;
}

bool BitmapHeader::write(std::span<uint8_t> bytes, size_t off) const {
    dos::ByteWriter w(bytes);
    if (!w.has(off, Size)) return false;
    return w.putU16le(off, width) && w.putU16le(off + 2, height) && w.putU8(off + 4, compaction) &&
           w.putU8(off + 5, type);
}

std::optional<BitmapBlockHeader> BitmapBlockHeader::parse(std::span<const uint8_t> bytes,
                                                          size_t off) {
    dos::ByteReader r(bytes);
    if (!r.has(off, Size)) return std::nullopt;
    BitmapBlockHeader h;
    h.bitmap = *BitmapHeader::parse(bytes, off);
    h.firstLine = *r.u16le(off + 6);
    h.numLines = *r.u16le(off + 8);
    h.dataOffset = *r.u16le(off + 12);
    h.paletteOffset = *r.u16le(off + 14);
    return h;
}

bool BitmapBlockHeader::write(std::span<uint8_t> bytes, size_t off) const {
    dos::ByteWriter w(bytes);
    if (!w.has(off, Size)) return false;
    return bitmap.write(bytes, off) && w.putU16le(off + 6, firstLine) &&
           w.putU16le(off + 8, numLines) && w.putU16le(off + 10, 0) &&
           w.putU16le(off + 12, dataOffset) && w.putU16le(off + 14, paletteOffset) &&
           w.putU16le(off + 16, FixedWord) && w.putU16le(off + 18, FixedWord);
}

std::optional<BackgroundMap> BackgroundMap::parse(std::span<const uint8_t> bytes) {
    dos::ByteReader r(bytes);
    if (!r.has(0, Size)) return std::nullopt;
    BackgroundMap m;
    m.width = *r.u16le(0);
    m.height = *r.u16le(2);
    m.firstBlock = *r.u16le(10);
    return m;
}

std::array<uint8_t, BackgroundMap::Size> BackgroundMap::bytes() const {
    std::array<uint8_t, Size> out{};
    dos::ByteWriter w(out);
    (void)w.putU16le(0, width);
    (void)w.putU16le(2, height);
    (void)w.putU16le(10, firstBlock);
    return out;
}

std::optional<BitmapPrefix> detectBitmapPrefix(std::span<const uint8_t> block, bool first) {
    if (!first) return BitmapPrefix::None;
    dos::ByteReader r(block);
    std::optional<uint8_t> b4 = r.u8(4);
    if (!b4) return std::nullopt;
    if (*b4 != 3) return BitmapPrefix::OneByte;
    // A byte that lies beyond the block fails its test.
    auto is = [&](size_t off, uint8_t v) { return r.u8(off) == v; };
    if (is(5, 0) && is(163, 25)) return BitmapPrefix::Long;
    if (is(5, 25) && is(9, 25)) return BitmapPrefix::Short;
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

}  // namespace geosfmt
