#include "dorvane/background_to_pcx.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

namespace {

// PCX data is collected in memory and written in pieces of about this size.
constexpr size_t OutputChunk = size_t(1) << 16;

bool writeOut(dos::File& file, std::vector<uint8_t>& out) {
    if (out.empty()) return true;
    bool ok = file.write(out.data(), out.size()) == (long long)out.size();
    out.clear();
    return ok;
}

}  // namespace

int convertBackgroundToPcx(const std::string& geosName, const std::string& pcxName,
                           uint8_t monoXor) {
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::open(geosName);
    if (!vm) return 1;

    std::vector<uint8_t> block;
    if (vm->readBlock(vm->mapHandle(), block) != geosfmt::VmStatus::Ok) return 1;
    std::optional<geosfmt::BackgroundMap> map = geosfmt::BackgroundMap::parse(block);
    if (!map) return 1;

    geosfmt::VmHandle handle = map->firstBlock;
    if (vm->readBlock(handle, block) != geosfmt::VmStatus::Ok) return 1;
    std::optional<geosfmt::BitmapBlock> located = geosfmt::parseBitmapBlock(block, true);
    if (!located) return 1;
    const geosfmt::BitmapHeader picture = located->header.bitmap;
    // A PCX header cannot describe an empty picture (its Xmax would be -1).
    if (picture.width == 0 || picture.height == 0) return 1;
    const bool colour = picture.colour();

    Palette palette = TextModePalette;
    if (colour && located->header.paletteOffset != 0) {
        auto bytes = geosfmt::bitmapPalette(block, *located);
        if (!bytes) return 1;
        std::copy(bytes->begin(), bytes->end(), palette.begin());
    }

    // The PCX is written in one pass, so a pipe or a terminal can take it as it comes.
    std::optional<PendingTarget> target =
        PendingTarget::reserve(pcxName, PendingTarget::Streams::WriteInto);
    if (!target) return 1;
    dos::File& file = target->file();

    PcxHeaderBytes header = makePcxHeader(picture.width, picture.height, colour, palette);
    if (file.write(header.data(), header.size()) != (long long)header.size()) return 1;

    const uint16_t bytesPerLine = uint16_t((size_t(picture.width) + 7) / 8);
    std::vector<uint8_t> out;
    out.reserve(OutputChunk + 8 * size_t(bytesPerLine) + 16);
    PcxRunWriter writer(out, bytesPerLine);
    geosfmt::PackBitsReader reader(picture.compacted());
    std::vector<uint8_t> row(picture.rowBytes());
    std::vector<uint8_t> planes;
    // Each block may be visited once: a chain that comes back to a block loops.
    std::vector<bool> visited(size_t(1) << 16, false);
    uint32_t rowsWritten = 0;

    for (bool first = true;; first = false) {
        if (!first) {
            if (vm->readBlock(handle, block) != geosfmt::VmStatus::Ok) return 1;
            located = geosfmt::parseBitmapBlock(block, false);
            if (!located) return 1;
        }
        if (visited[handle]) return 1;
        visited[handle] = true;

        reader.setSource(block, located->dataStart());
        for (uint16_t line = 0; line < located->header.numLines; ++line) {
            if (!reader.readRow(row)) return 1;
            bitmapRowToPcx(row, colour, bytesPerLine, monoXor, planes, writer);
            if (out.size() >= OutputChunk && !writeOut(file, out)) return 1;
        }
        rowsWritten += located->header.numLines;
        if (located->last()) break;
        handle = located->next;
    }
    // Fewer rows than the header's height would leave the PCX file short of its picture.
    if (rowsWritten < picture.height) return 1;
    writer.put(PcxRunWriter::Flush);
    if (!writeOut(file, out)) return 1;
    (void)vm->close();  // opened for reading: nothing is written to the background
    return target->commit() ? 0 : 1;
}

}  // namespace dorvane
