#include "dorvane/pcx_to_background.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dos/bytes.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

namespace {

// A block is closed once it holds this many bytes (counted from its byte 0).
constexpr size_t BlockFill = 4096;
// Block layout: next handle at 0, block size at 2, then in the first block the bitmap
// element code and the size word at 5, in later blocks the size word at 4.
constexpr size_t FirstSizeWord = 5;
constexpr size_t LaterSizeWord = 4;
// The 256-entry palette behind the data of an 8-bit picture: a byte 0x0C and 768 bytes.
constexpr uint8_t VgaPaletteMark = 0x0C;
constexpr size_t VgaPaletteSize = 1 + 768;

bool readExactly(dos::File& file, long long at, uint8_t* dst, size_t n) {
    return file.seek(at, dos::Whence::Start) == at && file.read(dst, n) == (long long)n;
}

// The 16-entry palette of a remapped 8-bit picture, from its 256-entry palette.
Palette remappedPalette(const ColourRemap& remap, const uint8_t* vga) {
    Palette p{};
    for (size_t v = 0; v < 256; ++v)
        if (remap.entry[v] >= 0)
            std::copy_n(vga + 3 * v, 3, p.begin() + 3 * size_t(remap.entry[v]));
    return p;
}

}  // namespace

std::string backgroundLongName(const std::string& geosName) {
    size_t start = geosName.find_last_of("\\/:");
    std::string base = start == std::string::npos ? geosName : geosName.substr(start + 1);
    size_t point = base.rfind('.');
    return point == std::string::npos ? base : base.substr(0, point);
}

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName,
                           uint8_t monoXor) {
    dos::File pcx = dos::File::open(pcxName, dos::AccessRead, dos::Create::No);
    if (!pcx.isOpen()) return 1;
    const long long fileSize = pcx.size();
    std::array<uint8_t, PcxHeaderSize> headerBytes{};
    if (fileSize < (long long)PcxHeaderSize ||
        !readExactly(pcx, 0, headerBytes.data(), PcxHeaderSize))
        return 1;
    std::optional<PcxLayout> layout = PcxLayout::parse(headerBytes);
    if (!layout) return 1;

    const bool colour = layout->colour();
    const uint16_t width = layout->width, height = layout->height;
    long long dataEnd = fileSize;
    Palette palette = layout->colourMap;
    ColourRemap remap;
    std::vector<uint8_t> scan;

    if (layout->kind == PcxKind::EightBit) {
        // The palette lies behind the data; a first pass over the rows finds which of its
        // entries the pixels use, in order of first use.
        if (fileSize < (long long)(PcxHeaderSize + VgaPaletteSize)) return 1;
        std::vector<uint8_t> vga(VgaPaletteSize);
        dataEnd = fileSize - (long long)VgaPaletteSize;
        if (!readExactly(pcx, dataEnd, vga.data(), vga.size()) || vga[0] != VgaPaletteMark)
            return 1;
        if (pcx.seek(PcxHeaderSize, dos::Whence::Start) != (long long)PcxHeaderSize) return 1;
        dos::BufferedReader source(pcx, dataEnd - (long long)PcxHeaderSize);
        PcxRunReader reader(source);
        for (uint32_t y = 0; y < height; ++y)
            if (!collectPcxColours(reader, *layout, scan, remap)) return 1;
        palette = remappedPalette(remap, vga.data() + 1);
    }
    if (pcx.seek(PcxHeaderSize, dos::Whence::Start) != (long long)PcxHeaderSize) return 1;
    dos::BufferedReader source(pcx, dataEnd - (long long)PcxHeaderSize);
    PcxRunReader reader(source);

    // The largest block: just under BlockFill, one more packed row and the end marker.
    const size_t rowBytes = geosfmt::bitmapRowBytes(width, colour);
    const size_t blockCapacity = BlockFill - 1 + geosfmt::packBitsBound(rowBytes) + 1;
    if (blockCapacity > 0xFFFF) return 1;

    std::optional<PendingTarget> target = PendingTarget::reserve(geosName);
    if (!target) return 1;
    // Written through the open new file, never reopened by name.
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::create(target->file());
    if (!vm) return 1;
    vm->header().setToken(geosfmt::GeosToken::make("BKGD", 0));
    (void)vm->header().setLongName(backgroundLongName(geosName));  // a longer name is cut

    geosfmt::BackgroundMap map;
    map.width = width;
    map.height = height;
    std::optional<geosfmt::VmHandle> current = vm->allocHandle();
    if (!current) return 1;
    map.firstBlock = *current;

    std::vector<uint8_t> block(blockCapacity);
    std::vector<uint8_t> row(rowBytes);
    geosfmt::PackBitsWriter writer(true);
    uint32_t rowsDone = 0;
    for (bool first = true;; first = false) {
        std::fill(block.begin(), block.end(), 0);
        dos::ByteWriter out(block);
        size_t sizeWord = first ? FirstSizeWord : LaterSizeWord;
        if (first && !out.putU8(4, geosfmt::BitmapElementCode)) return 1;
        const size_t headerAt = sizeWord + 2;

        geosfmt::BitmapBlockHeader bh;
        bh.bitmap.width = width;
        bh.bitmap.height = height;
        bh.bitmap.compaction = geosfmt::BitmapCompactionPackBits;
        bh.bitmap.type =
            uint8_t(geosfmt::BitmapTypeBlockHeader | (colour ? geosfmt::BitmapTypeColour : 0));
        bool withPalette = first && colour;
        bh.dataOffset = withPalette ? geosfmt::BitmapBlockHeader::PaletteDataOffset
                                    : geosfmt::BitmapBlockHeader::PlainDataOffset;
        bh.paletteOffset = withPalette ? geosfmt::BitmapBlockHeader::Size : 0;
        if (withPalette && !out.putBytes(headerAt + bh.paletteOffset, palette)) return 1;

        writer.setOutput(block, headerAt + bh.dataOffset);
        uint32_t lines = 0;
        do {
            if (!pcxRowToBitmap(reader, *layout, monoXor, &remap, scan, row)) return 1;
            if (!writer.putRow(row)) return 1;
            ++lines;
        } while (writer.position() < BlockFill && rowsDone + lines < height);

        bh.firstLine = uint16_t(rowsDone);
        bh.numLines = uint16_t(lines);
        rowsDone += lines;
        size_t end = writer.position();
        if (!bh.write(block, headerAt) || !out.putU16le(sizeWord, uint16_t(end - headerAt)))
            return 1;

        geosfmt::VmHandle next = geosfmt::BitmapChainEnd;
        if (rowsDone < height) {
            std::optional<geosfmt::VmHandle> h = vm->allocHandle();
            if (!h) return 1;
            next = *h;
        } else if (!out.putU8(end++, 0)) {  // the end marker closes the last block
            return 1;
        }
        if (!out.putU16le(geosfmt::BitmapBlock::NextOffset, next) ||
            !out.putU16le(geosfmt::BitmapBlock::BlockSizeOffset, uint16_t(end)))
            return 1;
        if (!vm->writeBlock(std::span<const uint8_t>(block.data(), end), *current)) return 1;
        if (next == geosfmt::BitmapChainEnd) break;
        current = next;
    }

    std::optional<geosfmt::VmHandle> mapHandle = vm->allocHandle();
    if (!mapHandle) return 1;
    vm->setMapHandle(*mapHandle);
    auto mapBytes = map.bytes();
    if (!vm->writeBlock(mapBytes, *mapHandle)) return 1;
    if (!vm->close()) return 1;  // the table is written; the file stays open for the commit
    (void)pcx.close();           // only read from
    return target->commit() ? 0 : 1;
}

}  // namespace dorvane
