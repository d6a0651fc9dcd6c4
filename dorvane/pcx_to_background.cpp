#include "dorvane/pcx_to_background.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dorvane/background_file.h"
#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dos/bytes.h"
#include "dos/path.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

namespace {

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

// A PCX file open for reading, as PcxPicture::open() reads it.
struct FileInput {
    dos::File& file;
    long long size;
    bool read(long long at, uint8_t* dst, size_t n) { return readExactly(file, at, dst, n); }
    // The run data, from the end of the header up to `end`.
    bool data(long long end, dos::BufferedReader& out) {
        if (file.seek(PcxHeaderSize, dos::Whence::Start) != (long long)PcxHeaderSize) return false;
        out = dos::BufferedReader(file, end - (long long)PcxHeaderSize);
        return true;
    }
};

// A PCX file held in memory.
struct BytesInput {
    std::span<const uint8_t> bytes;
    long long size;
    bool read(long long at, uint8_t* dst, size_t n) {
        if (!dos::fits(bytes.size(), size_t(at), n)) return false;
        std::copy_n(bytes.begin() + at, n, dst);
        return true;
    }
    bool data(long long end, dos::BufferedReader& out) {
        out = dos::BufferedReader(bytes.subspan(PcxHeaderSize, size_t(end) - PcxHeaderSize));
        return true;
    }
};

}  // namespace

std::string backgroundLongName(const std::string& geosName) {
    const std::string name = dos::displayName(geosName);
    size_t start = name.find_last_of("\\/:");
    std::string base = start == std::string::npos ? name : name.substr(start + 1);
    size_t point = base.rfind('.');
    return dos::upperDos(point == std::string::npos ? base : base.substr(0, point));
}

template <class In>
bool PcxPicture::open(In& in) {
    const long long fileSize = in.size;
    failure_ = {};
    auto fail = [this](Failure f) {
        failure_ = std::move(f);
        return false;
    };
    const Failure unreadable = sourceFailure(Cause::IoError);
    std::array<uint8_t, PcxHeaderSize> headerBytes{};
    const size_t headerSize = size_t(std::min<long long>(fileSize, (long long)PcxHeaderSize));
    if (fileSize < 0 || !in.read(0, headerBytes.data(), headerSize)) return fail(unreadable);
    std::optional<PcxLayout> layout =
        PcxLayout::parse(std::span<const uint8_t>(headerBytes.data(), headerSize));
    if (!layout)
        return fail(refusedPcxHeader(std::span<const uint8_t>(headerBytes.data(), headerSize)));
    layout_ = *layout;
    long long dataEnd = fileSize;
    palette_ = layout_.colourMap;
    remap_ = ColourRemap();

    if (layout_.kind == PcxKind::EightBit) {
        // The palette lies behind the data; a first pass over the rows finds which of its
        // entries the pixels use, in order of first use.
        const Failure noPalette =
            sourceFailure(Cause::Truncated, "no 256-colour palette at the end of its data");
        if (fileSize < (long long)(PcxHeaderSize + VgaPaletteSize)) return fail(noPalette);
        std::vector<uint8_t> vga(VgaPaletteSize);
        dataEnd = fileSize - (long long)VgaPaletteSize;
        if (!in.read(dataEnd, vga.data(), vga.size())) return fail(unreadable);
        if (vga[0] != VgaPaletteMark) return fail(noPalette);
        if (!in.data(dataEnd, source_)) return fail(unreadable);
        reader_.emplace(source_);
        for (uint32_t y = 0; y < layout_.height; ++y) {
            switch (collectPcxColours(*reader_, layout_, scan_, remap_)) {
                case ColourScan::Ok:
                    break;
                case ColourScan::DataEnds:
                    return fail(source_.readError() ? unreadable : sourceFailure(Cause::Truncated));
                case ColourScan::TooManyColours:
                    return fail(sourceFailure(
                        Cause::PcxKind,
                        "256-colour PCX using more than 16 colours: save it with 16 colours or "
                        "fewer"));
            }
        }
        palette_ = remappedPalette(remap_, vga.data() + 1);
    }
    if (!in.data(dataEnd, source_)) return fail(unreadable);
    reader_.emplace(source_);
    return true;
}

bool PcxPicture::openBytes(std::span<const uint8_t> pcx) {
    BytesInput in{pcx, (long long)pcx.size()};
    return open(in);
}

bool PcxPicture::openFile(dos::File& pcx) {
    FileInput in{pcx, pcx.size()};
    return open(in);
}

bool PcxPicture::nextRow(std::span<uint8_t> row) {
    return reader_ && pcxRowToBitmap(*reader_, layout_, monoXor_, &remap_, scan_, row);
}

bool encodeBackground(PcxPicture& picture, geosfmt::VmFile& vm) {
    const PcxLayout& layout = picture.layout();
    return geosfmt::writeBackgroundBitmap(vm, layout.width, layout.height, layout.colour(),
                                          picture.palette(), picture);
}

namespace {

Failure pcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor) {
    dos::DosError error = dos::DosError::None;
    dos::File pcx = dos::File::open(pcxName, dos::AccessRead, dos::Create::No, &error);
    if (!pcx.isOpen()) return sourceFailure(causeOfError(error, pcxName, Side::Source));
    PcxPicture picture(monoXor);
    if (!picture.openFile(pcx)) return picture.failure();
    const PcxLayout& layout = picture.layout();
    Failure failure = writeBackgroundFile(geosName, layout.width, layout.height, layout.colour(),
                                          picture.palette(), picture, [&pcx] {
                                              if (pcx.lastError() != dos::DosError::None)
                                                  return sourceFailure(Cause::IoError);
                                              return sourceFailure(Cause::Truncated);
                                          });
    if (!failure) (void)pcx.close();  // only read from
    return failure;
}

}  // namespace

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName, uint8_t monoXor,
                           Failure* why) {
    Failure failure = pcxToBackground(pcxName, geosName, monoXor);
    if (why) *why = failure;
    return failure ? 1 : 0;
}

}  // namespace dorvane
