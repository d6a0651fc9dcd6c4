/*
 * Builds the 128-byte header for a bitmap being written and, in the other direction, turns the
 * header of a picture being read into a checked layout. Both sides use the same field offsets and
 * little-endian 16-bit values. Reading either yields a layout whose size, planes and line length
 * agree, or nothing at all.
 */
#include "pictures/pcx_header.h"

#include <algorithm>
#include <string>

#include "dos/bytes.h"

namespace pictures {

const Palette TextModePalette = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

namespace {

// The header is a whole 128-byte array, so every field fits.
uint16_t u16At(std::span<const uint8_t> b, size_t at) {
    return dos::readU16le(b, at).value_or(0);
}

}  // namespace

// Width and height must be at least 1: a 0 would wrap to a maximum of 65535, which parse refuses.
// Without colour the map stays zero.
PcxHeaderBytes makePcxHeader(uint16_t width, uint16_t height, bool colour, const Palette& palette) {
    PcxHeaderBytes h{};
    dos::ByteWriter out(h);
    h[pcxfield::Manufacturer] = 0x0A;
    h[pcxfield::Version] = 0;
    h[pcxfield::Encoding] = 1;
    h[pcxfield::BitsPerPixel] = 1;
    out.putU16le(pcxfield::XMax, uint16_t(width - 1));
    out.putU16le(pcxfield::YMax, uint16_t(height - 1));
    out.putU16le(pcxfield::HorizontalResolution, width);
    out.putU16le(pcxfield::VerticalResolution, height);
    if (colour) std::copy(palette.begin(), palette.end(), h.begin() + pcxfield::ColourMap);
    h[pcxfield::Planes] = colour ? 4 : 1;
    // Rounded up to whole bytes: 9 pixels take 2.
    out.putU16le(pcxfield::BytesPerLine, uint16_t((size_t(width) + 7) / 8));
    return h;
}

std::optional<PcxLayout> PcxLayout::parse(std::span<const uint8_t> header) {
    // Must come before the field reads, since the plain indexing below has no bounds check of its
    // own.
    if (header.size() < PcxHeaderSize) return std::nullopt;
    uint16_t xMin = u16At(header, pcxfield::XMin), xMax = u16At(header, pcxfield::XMax);
    uint16_t yMin = u16At(header, pcxfield::YMin), yMax = u16At(header, pcxfield::YMax);
    if (xMax < xMin || yMax < yMin) return std::nullopt;
    // A bitmap header stores sizes of at most 65535.
    if (xMax - xMin == 0xFFFF || yMax - yMin == 0xFFFF) return std::nullopt;

    PcxLayout l;
    // Both ends belong to the picture, so 0 to 639 is 640 pixels; the check above keeps the sum
    // within 16 bits.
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
    } else if (bits == 8 && (l.planes == 1 || l.planes == 3)) {
        l.kind = l.planes == 1 ? PcxKind::EightBit : PcxKind::TrueColour;
        needed = l.width;
    } else {
        return std::nullopt;
    }
    // The minimum is per plane line: 10 pixels need 2 bytes at 1 bit, 10 at 8 bits. Longer, padded
    // lines pass.
    if (l.bytesPerLine < needed) return std::nullopt;
    return l;
}

}  // namespace pictures
