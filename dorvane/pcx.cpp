#include "dorvane/pcx.h"

#include <algorithm>

namespace dorvane {

const Palette TextModePalette = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

namespace {

uint16_t u16At(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}

void putU16(PcxHeaderBytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// spreadTable[b]: the two pixels of bitmap byte b (left one high) as a 2-bit value per
// plane, plane k in bits 8k and 8k + 1, the left pixel in the higher bit.
struct SpreadTable {
    std::array<uint32_t, 256> v{};
    SpreadTable() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned left = b >> 4, right = b & 15;
            uint32_t w = 0;
            for (unsigned k = 0; k < 4; ++k)
                w |= uint32_t((((left >> k) & 1) << 1) | ((right >> k) & 1)) << (8 * k);
            v[b] = w;
        }
    }
};

// gatherTable[p]: the eight pixels of plane byte p as bit 0 of eight nibbles laid out as
// four bitmap bytes (in little-endian order), the left pixel of each byte in its high half.
struct GatherTable {
    std::array<uint32_t, 256> v{};
    GatherTable() {
        for (unsigned p = 0; p < 256; ++p) {
            uint32_t w = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (p & (0x80u >> i)) w |= 1u << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
            v[p] = w;
        }
    }
};

const SpreadTable spreadTable;
const GatherTable gatherTable;

}  // namespace

PcxHeaderBytes makePcxHeader(uint16_t width, uint16_t height, bool colour, const Palette& palette) {
    PcxHeaderBytes h{};
    h[pcxfield::Manufacturer] = 0x0A;
    h[pcxfield::Version] = 0;
    h[pcxfield::Encoding] = 1;
    h[pcxfield::BitsPerPixel] = 1;
    putU16(h, pcxfield::XMax, uint16_t(width - 1));
    putU16(h, pcxfield::YMax, uint16_t(height - 1));
    putU16(h, pcxfield::HorizontalResolution, width);
    putU16(h, pcxfield::VerticalResolution, height);
    if (colour) std::copy(palette.begin(), palette.end(), h.begin() + pcxfield::ColourMap);
    h[pcxfield::Planes] = colour ? 4 : 1;
    putU16(h, pcxfield::BytesPerLine, uint16_t((size_t(width) + 7) / 8));
    return h;
}

std::optional<PcxLayout> PcxLayout::parse(std::span<const uint8_t> header) {
    if (header.size() < PcxHeaderSize) return std::nullopt;
    uint16_t xMin = u16At(header, pcxfield::XMin), xMax = u16At(header, pcxfield::XMax);
    uint16_t yMin = u16At(header, pcxfield::YMin), yMax = u16At(header, pcxfield::YMax);
    if (xMax < xMin || yMax < yMin) return std::nullopt;
    // A bitmap header stores sizes of at most 65535.
    if (xMax - xMin == 0xFFFF || yMax - yMin == 0xFFFF) return std::nullopt;

    PcxLayout l;
    l.width = uint16_t(xMax - xMin + 1);
    l.height = uint16_t(yMax - yMin + 1);
    l.planes = header[pcxfield::Planes];
    l.bytesPerLine = u16At(header, pcxfield::BytesPerLine);
    std::copy_n(header.begin() + pcxfield::ColourMap, PcxPaletteSize, l.colourMap.begin());

    uint8_t bits = header[pcxfield::BitsPerPixel];
    size_t needed;
    if (bits == 1 && l.planes >= 1 && l.planes <= 4) {
        l.kind = l.planes == 1 ? PcxKind::Mono : PcxKind::BitPlanes;
        needed = (size_t(l.width) + 7) / 8;
    } else if (bits == 8 && l.planes == 1) {
        l.kind = PcxKind::EightBit;
        needed = l.width;
    } else {
        return std::nullopt;
    }
    if (l.bytesPerLine < needed) return std::nullopt;
    return l;
}

ByteSource::ByteSource(std::span<const uint8_t> bytes)
    : data_(bytes.data()), pos_(0), end_(bytes.size()) {}

ByteSource::ByteSource(dos::File& file, long long limit)
    : file_(&file), remaining_(limit < 0 ? 0 : limit), buffer_(size_t(1) << 16) {
    data_ = buffer_.data();
}

int ByteSource::refill() {
    if (!file_ || remaining_ <= 0 || readError_) return -1;
    size_t want = size_t(std::min<long long>(remaining_, (long long)buffer_.size()));
    long long got = file_->read(buffer_.data(), want);
    if (got < 0) {
        readError_ = true;
        return -1;
    }
    if (got == 0) {
        remaining_ = 0;
        return -1;
    }
    remaining_ -= got;
    data_ = buffer_.data();
    pos_ = 1;
    end_ = size_t(got);
    return data_[0];
}

void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::vector<uint8_t>& planes, PcxRunWriter& writer) {
    if (!colour) {
        if (row.size() == bytesPerLine) {
            writer.putLine(row.data(), row.size(), monoXor);
            return;
        }
        size_t n = std::min<size_t>(row.size(), bytesPerLine);
        for (size_t i = 0; i < n; ++i) writer.put(row[i] ^ monoXor);
        for (size_t i = n; i < bytesPerLine; ++i) writer.put(monoXor);
        return;
    }
    const size_t bpl = bytesPerLine;
    planes.resize(4 * bpl);
    uint8_t* const p = planes.data();
    // Four bitmap bytes (eight pixels) make one byte of each plane line.
    const size_t full = std::min(row.size() / 4, bpl);
    const uint8_t* r = row.data();
    for (size_t j = 0; j < full; ++j, r += 4) {
        const uint32_t w = spreadTable.v[r[0]] << 6 | spreadTable.v[r[1]] << 4 |
                           spreadTable.v[r[2]] << 2 | spreadTable.v[r[3]];
        p[j] = uint8_t(w);
        p[bpl + j] = uint8_t(w >> 8);
        p[2 * bpl + j] = uint8_t(w >> 16);
        p[3 * bpl + j] = uint8_t(w >> 24);
    }
    for (size_t j = full; j < bpl; ++j) {
        uint32_t w = 0;
        for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
            w |= spreadTable.v[row[4 * j + i]] << (6 - 2 * i);
        for (size_t k = 0; k < 4; ++k) p[k * bpl + j] = uint8_t(w >> (8 * k));
    }
    for (size_t k = 0; k < 4; ++k) writer.putLine(planes.data() + k * bpl, bpl);
}

bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                    const ColourRemap* remap, std::vector<uint8_t>& scan, std::span<uint8_t> row) {
    size_t bpl = layout.bytesPerLine;
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;

    switch (layout.kind) {
        case PcxKind::Mono: {
            size_t n = std::min(row.size(), bpl);
            for (size_t i = 0; i < n; ++i) row[i] = scan[i] ^ monoXor;
            return true;
        }
        case PcxKind::BitPlanes: {
            size_t j = 0;
            if (layout.planes == 4) {
                // The common case, eight pixels at a time without inner loops.
                const uint8_t *s0 = scan.data(), *s1 = s0 + bpl, *s2 = s1 + bpl, *s3 = s2 + bpl;
                uint8_t* out = row.data();
                for (const size_t full = row.size() / 4; j < full; ++j, out += 4) {
                    const uint32_t w = gatherTable.v[s0[j]] | gatherTable.v[s1[j]] << 1 |
                                       gatherTable.v[s2[j]] << 2 | gatherTable.v[s3[j]] << 3;
                    out[0] = uint8_t(w);
                    out[1] = uint8_t(w >> 8);
                    out[2] = uint8_t(w >> 16);
                    out[3] = uint8_t(w >> 24);
                }
            }
            for (; 4 * j < row.size(); ++j) {
                uint32_t w = 0;
                for (size_t k = 0; k < layout.planes; ++k)
                    w |= gatherTable.v[scan[k * bpl + j]] << k;
                for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
                    row[4 * j + i] = uint8_t(w >> (8 * i));
            }
            break;
        }
        case PcxKind::EightBit: {
            for (size_t p = 0; p < layout.width; p += 2) {
                int hi = remap ? remap->entry[scan[p]] : scan[p] & 15;
                int lo = p + 1 < layout.width
                             ? (remap ? remap->entry[scan[p + 1]] : scan[p + 1] & 15)
                             : 0;
                row[p / 2] = uint8_t(((hi & 15) << 4) | (lo & 15));
            }
            break;
        }
    }
    // The pixel beyond an odd width is padding and stored as 0.
    if ((layout.width & 1) && !row.empty()) row[row.size() - 1] &= 0xF0;
    return true;
}

bool collectPcxColours(PcxRunReader& reader, const PcxLayout& layout, std::vector<uint8_t>& scan,
                       ColourRemap& remap) {
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;
    for (size_t p = 0; p < layout.width; ++p)
        if (!remap.add(scan[p])) return false;
    return true;
}

}  // namespace dorvane
