#include "pictures/pcx_rows.h"

#include <algorithm>
#include <cstring>

#include "pictures/pcx_kernels.h"
#include "pictures/vector_level.h"

namespace pictures {

namespace {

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

// dst[i] = src[i] ^ x for n bytes, eight at a time.
void xorBytes(uint8_t* dst, const uint8_t* src, size_t n, uint8_t x) {
    const uint64_t pattern = uint64_t(x) * 0x0101010101010101u;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= pattern;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] ^ x);
}

const SpreadTable spreadTable;
const GatherTable gatherTable;

}  // namespace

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
    size_t j = 0;
#if PICTURES_X86_KERNELS
    // Each form takes what its blocks cover; the table loop below does the rest.
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512) j = kernels::spreadAvx512(r, p, bpl, j, full);
    if (level >= VectorLevel::Avx2) j = kernels::spreadAvx2(r, p, bpl, j, full);
    if (level >= VectorLevel::Sse2) j = kernels::spreadSse2(r, p, bpl, j, full);
    r += 4 * j;
#endif
    for (; j < full; ++j, r += 4) {
        const uint32_t w = spreadTable.v[r[0]] << 6 | spreadTable.v[r[1]] << 4 |
                           spreadTable.v[r[2]] << 2 | spreadTable.v[r[3]];
        p[j] = uint8_t(w);
        p[bpl + j] = uint8_t(w >> 8);
        p[2 * bpl + j] = uint8_t(w >> 16);
        p[3 * bpl + j] = uint8_t(w >> 24);
    }
    for (; j < bpl; ++j) {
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
        case PcxKind::Mono:
            xorBytes(row.data(), scan.data(), std::min(row.size(), bpl), monoXor);
            return true;
        case PcxKind::BitPlanes: {
            size_t j = 0;
            if (layout.planes == 4) {
                // The common case, eight pixels at a time without inner loops.
                const uint8_t *s0 = scan.data(), *s1 = s0 + bpl, *s2 = s1 + bpl, *s3 = s2 + bpl;
                uint8_t* out = row.data();
                const size_t full = row.size() / 4;
#if PICTURES_X86_KERNELS
                const VectorLevel level = vectorLevel();
                if (level >= VectorLevel::Avx512)
                    j = kernels::gatherAvx512(s0, s1, s2, s3, out, j, full);
                else if (level >= VectorLevel::Avx2)
                    j = kernels::gatherAvx2(s0, s1, s2, s3, out, j, full);
                if (level >= VectorLevel::Sse2)
                    j = kernels::gatherSse2(s0, s1, s2, s3, out, j, full);
                out += 4 * j;
#endif
                for (; j < full; ++j, out += 4) {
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
        case PcxKind::TrueColour:
            return false;  // only ever reduced, never taken as bitmap rows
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

bool pcxRowToRgba(PcxRunReader& reader, const PcxLayout& layout, std::span<const uint8_t> vga,
                  std::vector<uint8_t>& scan, std::span<uint8_t> rgba) {
    const size_t bpl = layout.bytesPerLine;
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;
    const size_t width = std::min(size_t(layout.width), rgba.size() / 4);
    for (size_t x = 0; x < width; ++x) {
        uint8_t* out = rgba.data() + 4 * x;
        const uint8_t* colour = nullptr;
        out[0] = out[1] = out[2] = 0;
        switch (layout.kind) {
            case PcxKind::Mono: {
                const uint8_t v = (scan[x / 8] & (0x80 >> (x % 8))) ? 0xFF : 0x00;
                out[0] = out[1] = out[2] = v;
                break;
            }
            case PcxKind::BitPlanes: {
                size_t index = 0;
                for (size_t k = 0; k < layout.planes; ++k)
                    if (scan[k * bpl + x / 8] & (0x80 >> (x % 8))) index |= size_t(1) << k;
                colour = layout.colourMap.data() + 3 * index;
                break;
            }
            case PcxKind::EightBit:
                if (vga.size() >= 768) colour = vga.data() + 3 * size_t(scan[x]);
                break;
            case PcxKind::TrueColour:
                out[0] = scan[x];
                out[1] = scan[bpl + x];
                out[2] = scan[2 * bpl + x];
                break;
        }
        if (colour) std::copy_n(colour, 3, out);
        out[3] = 0xFF;
    }
    return true;
}

ColourScan collectPcxColours(PcxRunReader& reader, const PcxLayout& layout,
                             std::vector<uint8_t>& scan, ColourRemap& remap) {
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return ColourScan::DataEnds;
    for (size_t p = 0; p < layout.width; ++p)
        if (!remap.add(scan[p])) return ColourScan::TooManyColours;
    return ColourScan::Ok;
}

}  // namespace pictures
