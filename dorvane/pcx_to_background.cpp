#include "dorvane/pcx_to_background.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dorvane/pcx.h"
#include "dorvane/pending_target.h"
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

// The picture's rows as background rows, decoded one at a time.
class PcxRows final : public geosfmt::BitmapRowSource {
  public:
    PcxRows(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
            const ColourRemap& remap, std::vector<uint8_t>& scan)
        : reader_(reader), layout_(layout), monoXor_(monoXor), remap_(remap), scan_(scan) {}
    bool nextRow(std::span<uint8_t> row) override {
        return pcxRowToBitmap(reader_, layout_, monoXor_, &remap_, scan_, row);
    }

  private:
    PcxRunReader& reader_;
    const PcxLayout& layout_;
    uint8_t monoXor_;
    const ColourRemap& remap_;
    std::vector<uint8_t>& scan_;
};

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

    if (!geosfmt::backgroundBlockCapacity(width, colour)) return 1;

    std::optional<PendingTarget> target = PendingTarget::reserve(geosName);
    if (!target) return 1;
    // Written through the open new file, never reopened by name.
    std::optional<geosfmt::VmFile> vm = geosfmt::VmFile::create(target->file());
    if (!vm) return 1;
    vm->header().setToken(geosfmt::GeosToken::make("BKGD", 0));
    (void)vm->header().setLongName(backgroundLongName(geosName));  // a longer name is cut

    PcxRows rows(reader, *layout, monoXor, remap, scan);
    if (!geosfmt::writeBackgroundBitmap(*vm, width, height, colour, palette, rows)) return 1;
    if (!vm->close()) return 1;  // the table is written; the file stays open for the commit
    (void)pcx.close();           // only read from
    return target->commit() ? 0 : 1;
}

}  // namespace dorvane
