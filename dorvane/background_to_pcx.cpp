#include "dorvane/background_to_pcx.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dos/bytes.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/geos_header.h"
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

// Why a background that VmFile::open refused was refused, read again from its first bytes.
Failure refusedBackground(const std::string& geosName) {
    dos::DosError error = dos::DosError::None;
    dos::File file = dos::File::open(geosName, dos::AccessRead, dos::Create::No, &error);
    if (!file.isOpen()) return sourceFailure(causeOfError(error, geosName, Side::Source));
    // The VM header's magic word and the position of its block table; the table header's
    // three entry counts.
    constexpr size_t MagicAt = geosfmt::VmHeaderOffset + 8, TableAt = geosfmt::VmHeaderOffset + 12;
    constexpr size_t CountsAt[] = {10, 12, 14};
    std::vector<uint8_t> head(geosfmt::VmDataStart);
    const long long got = file.read(head.data(), head.size());
    const long long size = file.size();
    if (got < 0 || size < 0) return sourceFailure(causeOfIoError(file.lastError()));
    head.resize(size_t(got));
    if (!geosfmt::hasGeosSignature(head)) return sourceFailure(Cause::NotBackground);
    if (head.size() < geosfmt::GeosHeader::FileTypeOffset + 2)
        return sourceFailure(Cause::Truncated);
    if (*dos::readU16le(head, geosfmt::GeosHeader::FileTypeOffset) != geosfmt::GeosFileTypeVmData)
        return sourceFailure(Cause::NotBackground);
    if (head.size() < geosfmt::VmDataStart) return sourceFailure(Cause::Truncated);
    if (*dos::readU16le(head, MagicAt) != geosfmt::VmMagic)
        return sourceFailure(Cause::NotBackground, "a GEOS file, but not VM data");
    const uint32_t tableAt = *dos::readU32le(head, TableAt);
    std::vector<uint8_t> table(geosfmt::VmTableHeaderSize);
    if (file.seek(tableAt, dos::Whence::Start) != (long long)tableAt ||
        file.read(table.data(), table.size()) != (long long)table.size())
        return sourceFailure(Cause::Truncated);
    uint64_t entries = 0;
    for (size_t at : CountsAt) entries += *dos::readU16le(table, at);
    if (tableAt + table.size() + entries * geosfmt::VmBlockEntrySize > uint64_t(size))
        return sourceFailure(Cause::Truncated);
    // Whole and well formed now: the first reading failed in the device.
    return sourceFailure(Cause::IoError);
}

// A block that the background names but cannot give.
Failure missingBlock(geosfmt::VmStatus status) {
    switch (status) {
        case geosfmt::VmStatus::BeyondEnd:
            return sourceFailure(Cause::Truncated);
        case geosfmt::VmStatus::NoMemory:
            return sourceFailure(Cause::NoMemory);
        case geosfmt::VmStatus::IoError:
            return sourceFailure(Cause::IoError);
        default:
            return sourceFailure(Cause::DamagedBackground, "it names a block it does not hold");
    }
}

Failure writeFailure(const dos::File& file) {
    return targetFailure(causeOfIoError(file.lastError()));
}

Failure backgroundToPcx(const std::string& geosName, const std::string& pcxName, uint8_t monoXor) {
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::open(geosName);
    if (!vm) return refusedBackground(geosName);

    std::vector<uint8_t> block;
    geosfmt::VmStatus status = vm->readBlock(vm->mapHandle(), block);
    if (status != geosfmt::VmStatus::Ok) return missingBlock(status);
    std::optional<geosfmt::BackgroundMap> map = geosfmt::BackgroundMap::parse(block);
    if (!map) return sourceFailure(Cause::NotBackground, "VM data without a picture");

    geosfmt::VmHandle handle = map->firstBlock;
    status = vm->readBlock(handle, block);
    if (status != geosfmt::VmStatus::Ok) return missingBlock(status);
    std::optional<geosfmt::BitmapBlock> located = geosfmt::parseBitmapBlock(block, true);
    if (!located) return sourceFailure(Cause::NotBackground, "VM data without a picture");
    const geosfmt::BitmapHeader picture = located->header.bitmap;
    // A PCX header cannot describe an empty picture (its Xmax would be -1).
    if (picture.width == 0 || picture.height == 0)
        return sourceFailure(Cause::DamagedBackground, "its picture has no pixels");
    const bool colour = picture.colour();

    Palette palette = TextModePalette;
    if (colour && located->header.paletteOffset != 0) {
        auto bytes = geosfmt::bitmapPalette(block, *located);
        if (!bytes)
            return sourceFailure(Cause::DamagedBackground, "its palette lies outside its block");
        std::copy(bytes->begin(), bytes->end(), palette.begin());
    }

    // The PCX is written in one pass, so a pipe or a terminal can take it as it comes.
    dos::DosError error = dos::DosError::None;
    std::optional<PendingTarget> target =
        PendingTarget::reserve(pcxName, PendingTarget::Streams::WriteInto, &error);
    if (!target) return targetFailure(causeOfError(error, pcxName, Side::Target));
    dos::File& file = target->file();

    PcxHeaderBytes header = makePcxHeader(picture.width, picture.height, colour, palette);
    if (file.write(header.data(), header.size()) != (long long)header.size())
        return writeFailure(file);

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
            status = vm->readBlock(handle, block);
            if (status != geosfmt::VmStatus::Ok) return missingBlock(status);
            located = geosfmt::parseBitmapBlock(block, false);
            if (!located)
                return sourceFailure(Cause::DamagedBackground, "a block of its chain is no bitmap");
        }
        if (visited[handle])
            return sourceFailure(Cause::DamagedBackground, "its block chain loops");
        visited[handle] = true;

        reader.setSource(block, located->dataStart());
        for (uint16_t line = 0; line < located->header.numLines; ++line) {
            if (!reader.readRow(row))
                return sourceFailure(Cause::DamagedBackground, "a block ends before its rows");
            bitmapRowToPcx(row, colour, bytesPerLine, monoXor, planes, writer);
            if (out.size() >= OutputChunk && !writeOut(file, out)) return writeFailure(file);
        }
        rowsWritten += located->header.numLines;
        if (located->last()) break;
        handle = located->next;
    }
    // Fewer rows than the header's height would leave the PCX file short of its picture.
    if (rowsWritten < picture.height)
        return sourceFailure(Cause::DamagedBackground, "fewer rows than its height");
    writer.put(PcxRunWriter::Flush);
    if (!writeOut(file, out)) return writeFailure(file);
    (void)vm->close();  // opened for reading: nothing is written to the background
    error = target->commit();
    if (error != dos::DosError::None)
        return targetFailure(causeOfError(error, pcxName, Side::Target));
    return {};
}

}  // namespace

int convertBackgroundToPcx(const std::string& geosName, const std::string& pcxName, uint8_t monoXor,
                           Failure* why) {
    Failure failure = backgroundToPcx(geosName, pcxName, monoXor);
    if (why) *why = failure;
    return failure ? 1 : 0;
}

}  // namespace dorvane
