#include "dorvane/pcx_to_background.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
#include "dos/bytes.h"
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
    size_t start = geosName.find_last_of("\\/:");
    std::string base = start == std::string::npos ? geosName : geosName.substr(start + 1);
    size_t point = base.rfind('.');
    return point == std::string::npos ? base : base.substr(0, point);
}

template <class In>
bool PcxPicture::open(In& in) {
    const long long fileSize = in.size;
    std::array<uint8_t, PcxHeaderSize> headerBytes{};
    if (fileSize < (long long)PcxHeaderSize || !in.read(0, headerBytes.data(), PcxHeaderSize))
        return false;
    std::optional<PcxLayout> layout = PcxLayout::parse(headerBytes);
    if (!layout) return false;
    layout_ = *layout;
    long long dataEnd = fileSize;
    palette_ = layout_.colourMap;
    remap_ = ColourRemap();

    if (layout_.kind == PcxKind::EightBit) {
        // The palette lies behind the data; a first pass over the rows finds which of its
        // entries the pixels use, in order of first use.
        if (fileSize < (long long)(PcxHeaderSize + VgaPaletteSize)) return false;
        std::vector<uint8_t> vga(VgaPaletteSize);
        dataEnd = fileSize - (long long)VgaPaletteSize;
        if (!in.read(dataEnd, vga.data(), vga.size()) || vga[0] != VgaPaletteMark) return false;
        if (!in.data(dataEnd, source_)) return false;
        reader_.emplace(source_);
        for (uint32_t y = 0; y < layout_.height; ++y)
            if (!collectPcxColours(*reader_, layout_, scan_, remap_)) return false;
        palette_ = remappedPalette(remap_, vga.data() + 1);
    }
    if (!in.data(dataEnd, source_)) return false;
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

int convertPcxToBackground(const std::string& pcxName, const std::string& geosName,
                           uint8_t monoXor) {
    dos::File pcx = dos::File::open(pcxName, dos::AccessRead, dos::Create::No);
    if (!pcx.isOpen()) return 1;
    PcxPicture picture(monoXor);
    if (!picture.openFile(pcx)) return 1;
    if (!geosfmt::backgroundBlockCapacity(picture.layout().width, picture.layout().colour()))
        return 1;

    std::optional<PendingTarget> target = PendingTarget::reserve(geosName);
    if (!target) return 1;
    // Written through the open new file, never reopened by name.
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::create(target->file());
    if (!vm) return 1;
    vm->header().setToken(geosfmt::GeosToken::make("BKGD", 0));
    (void)vm->header().setLongName(backgroundLongName(geosName));  // a longer name is cut

    if (!encodeBackground(picture, *vm)) return 1;
    if (!vm->close()) return 1;  // the table is written; the file stays open for the commit
    (void)pcx.close();           // only read from
    return target->commit() ? 0 : 1;
}

}  // namespace dorvane
