// The 128-byte PCX header: its fields, the header written for a GEOS bitmap, and the pixel
// layout of a PCX picture that can be read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pictures {

// XORed into every data byte of a monochrome picture in both directions. By default a set
// GEOS bit becomes a clear PCX bit; the /I option passes the bits unchanged.
constexpr uint8_t MonoXorInvert = 0xFF;
constexpr uint8_t MonoXorKeep = 0x00;

constexpr size_t PcxPaletteSize = 48;
using Palette = std::array<uint8_t, PcxPaletteSize>;

// The 16 colours of the PC text mode, for a colour bitmap that carries no palette.
extern const Palette TextModePalette;

// Offsets of the fields of the 128-byte PCX header.
namespace pcxfield {
constexpr size_t Manufacturer = 0;
constexpr size_t Version = 1;
constexpr size_t Encoding = 2;
constexpr size_t BitsPerPixel = 3;
constexpr size_t XMin = 4;
constexpr size_t YMin = 6;
constexpr size_t XMax = 8;
constexpr size_t YMax = 10;
constexpr size_t HorizontalResolution = 12;
constexpr size_t VerticalResolution = 14;
constexpr size_t ColourMap = 16;
constexpr size_t Planes = 65;
constexpr size_t BytesPerLine = 66;
constexpr size_t PaletteInfo = 68;
}  // namespace pcxfield

constexpr size_t PcxHeaderSize = 128;
using PcxHeaderBytes = std::array<uint8_t, PcxHeaderSize>;

// The header written for a GEOS bitmap: the template (manufacturer 0x0A, version 0, run-length
// encoding, 1 bit per pixel, origin 0/0) with size, planes, bytes per line and colour map
// filled in. The two resolution fields carry the width and height in pixels.
PcxHeaderBytes makePcxHeader(uint16_t width, uint16_t height, bool colour, const Palette& palette);

// How the pixels of a PCX picture that can be read are laid out.
enum class PcxKind {
    Mono,        // one 1-bit plane
    BitPlanes,   // 2 to 4 one-bit planes; pixel bit k lies in plane k
    EightBit,    // one 8-bit plane, 256-entry palette behind the data
    TrueColour,  // three 8-bit planes: red, green and blue lines of each scan line
};

// The fields of a PCX header that reading uses, checked against each other.
struct PcxLayout {
    PcxKind kind = PcxKind::Mono;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 0;
    Palette colourMap{};  // the 16-colour map of the header

    bool colour() const { return kind != PcxKind::Mono; }
    // Bytes of PCX data that make one scan line (all its plane lines).
    size_t scanLineBytes() const { return size_t(planes) * bytesPerLine; }

    // Reads and checks the header; none when it contradicts itself: Xmax below Xmin, Ymax
    // below Ymin, a size of 65536, a layout other than 1 to 4 one-bit planes, one 8-bit
    // plane or three, or bytes per line too few for the width. Fewer than 128 bytes give none.
    static std::optional<PcxLayout> parse(std::span<const uint8_t> header);
};

}  // namespace pictures
