#include "pxmoor/icon.h"

#include <algorithm>
#include <array>

#include "dos/bytes.h"
#include "geosfmt/pack_bits.h"
#include "pxmoor/icon_pack_writer.h"

namespace pxmoor {

namespace {

// Offsets inside a stored bitmap element; the bitmap header follows at
// IconBitmapHeaderOffset.
constexpr size_t TagOffset = 0;
constexpr size_t ElementSizeOffset = 1;

// Offsets inside a stored icon.
constexpr size_t KindOffset = 0;
constexpr size_t HeaderWidthOffset = 1;
constexpr size_t HeaderHeightOffset = 3;

uint16_t colourRowBytesOf(uint16_t width, uint8_t format) {
    if (format != BitmapColour && format != BitmapColourMasked) return 0;
    return uint16_t(geosfmt::bitmapRowBytes(width, true));
}

// The mask plane, like a monochrome bitmap, has 1 bit a pixel.
uint16_t maskRowBytesOf(uint16_t width, uint8_t format) {
    if (format != BitmapMono && format != BitmapColourMasked) return 0;
    return uint16_t(geosfmt::bitmapRowBytes(width, false));
}

// Fields of a byte span that may be too short: missing bytes read as zero.
uint8_t byteOr0(std::span<const uint8_t> b, size_t off) {
    return dos::readU8(b, off).value_or(0);
}

// Byte by byte, so that a word cut off by the end keeps its low byte.
uint16_t wordOr0(std::span<const uint8_t> b, size_t off) {
    return uint16_t(byteOr0(b, off) | (unsigned(byteOr0(b, off + 1)) << 8));
}

// The bitmap header of a stored element, its missing bytes read as zero.
geosfmt::BitmapHeader headerOr0(std::span<const uint8_t> b) {
    std::array<uint8_t, geosfmt::BitmapHeader::Size> h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = byteOr0(b, IconBitmapHeaderOffset + i);
    return *geosfmt::BitmapHeader::parse(h);
}

}  // namespace

void IconBitmap::allocatePlanes() {
    colourRowBytes_ = colourRowBytesOf(width_, format_);
    maskRowBytes_ = maskRowBytesOf(width_, format_);
    colour_.assign(size_t(colourRowBytes_) * height_, 0);
    mask_.assign(size_t(maskRowBytes_) * height_, 0);
}

IconBitmap IconBitmap::create(uint16_t width, uint16_t height, uint8_t compaction, uint8_t format) {
    IconBitmap b;
    b.tag_ = IconBitmapTag;
    b.elementSize_ = 0;
    b.width_ = width;
    b.height_ = height;
    b.compaction_ = compaction;
    b.format_ = format;
    b.allocatePlanes();
    return b;
}

IconBitmap IconBitmap::fromData(std::span<const uint8_t> bytes) {
    if (byteOr0(bytes, TagOffset) != IconBitmapTag) return IconBitmap();
    const geosfmt::BitmapHeader header = headerOr0(bytes);
    const uint16_t width = header.width;
    const uint16_t height = header.height;
    const uint8_t format = header.type;
    const size_t planeBytes =
        (size_t(colourRowBytesOf(width, format)) + maskRowBytesOf(width, format)) * height;
    if (planeBytes > IconMaxPlaneBytes) return IconBitmap();

    IconBitmap b;
    b.tag_ = IconBitmapTag;
    b.elementSize_ = wordOr0(bytes, ElementSizeOffset);
    b.width_ = width;
    b.height_ = height;
    b.compaction_ = header.compaction;
    b.format_ = format;
    b.allocatePlanes();

    // One run-length stream over all rows, each row its mask bytes then its colour bytes.
    // Past the end of the bytes the reader gives zeros.
    geosfmt::PackBitsReader reader(b.compaction_ != 0);
    reader.setSource(bytes, std::min(bytes.size(), IconBitmapPrefix));
    for (size_t y = 0; y < b.height_; ++y) {
        uint8_t* mask = b.mask_.data() + y * b.maskRowBytes_;
        for (size_t i = 0; i < b.maskRowBytes_; ++i) mask[i] = reader.next();
        uint8_t* colour = b.colour_.data() + y * b.colourRowBytes_;
        for (size_t i = 0; i < b.colourRowBytes_; ++i) colour[i] = reader.next();
    }
    return b;
}

int IconBitmap::pixel(int x, int y) const {
    if (!inside(x, y)) return Transparent;
    const size_t ux = size_t(x), uy = size_t(y);
    if (maskRowBytes_ != 0) {
        const uint8_t m = mask_[uy * maskRowBytes_ + ux / 8];
        if ((m & (0x80u >> (ux % 8))) == 0) return Transparent;
    }
    if (colourRowBytes_ != 0) {
        const uint8_t c = colour_[uy * colourRowBytes_ + ux / 2];
        return ux % 2 == 0 ? c >> 4 : c & 0x0F;
    }
    return 0;
}

void IconBitmap::setPixel(int x, int y, int value) {
    if (!inside(x, y)) return;
    const size_t ux = size_t(x), uy = size_t(y);
    uint8_t* c = colourRowBytes_ != 0 ? &colour_[uy * colourRowBytes_ + ux / 2] : nullptr;
    uint8_t* m = maskRowBytes_ != 0 ? &mask_[uy * maskRowBytes_ + ux / 8] : nullptr;
    const unsigned nibbleShift = ux % 2 == 0 ? 4 : 0;
    const uint8_t maskBit = uint8_t(0x80u >> (ux % 8));
    if (c) *c = uint8_t(*c & ~(0x0Fu << nibbleShift));
    if (value < 0) {
        if (m) *m = uint8_t(*m & ~maskBit);
        return;
    }
    if (c) *c = uint8_t(*c | ((unsigned(value) & 0x0Fu) << nibbleShift));
    if (m) *m = uint8_t(*m | maskBit);
}

size_t IconBitmap::packedSizeBound() const {
    const size_t rowBytes = size_t(colourRowBytes_) + maskRowBytes_;
    const size_t oneHeaderPerRow = (rowBytes + 1) * height_;
    return std::max(oneHeaderPerRow, iconPackBound(rowBytes * height_)) + IconBitmapPrefix;
}

size_t IconBitmap::pack(std::span<uint8_t> out) {
    if (out.size() < IconBitmapPrefix) return 0;
    IconPackWriter writer(out.subspan(IconBitmapPrefix), compaction_ != 0);
    for (size_t y = 0; y < height_; ++y) {
        for (size_t i = 0; i < maskRowBytes_; ++i) writer.put(mask_[y * maskRowBytes_ + i]);
        for (size_t i = 0; i < colourRowBytes_; ++i) writer.put(colour_[y * colourRowBytes_ + i]);
    }
    const size_t d = writer.flush();
    if (writer.overflowed()) return 0;

    // The size word has 16 bits; an element too long for it cannot be stored in a chunk
    // anyway, and saving it fails there.
    const geosfmt::BitmapHeader header{width_, height_, compaction_, format_};
    if (!header.write(out, IconBitmapHeaderOffset)) return 0;
    elementSize_ = uint16_t(d + geosfmt::BitmapHeader::Size);
    dos::ByteWriter w(out);
    w.putU8(TagOffset, tag_);
    w.putU16le(ElementSizeOffset, elementSize_);
    return d + IconBitmapPrefix;
}

Icon Icon::create(uint8_t kind, uint16_t width, uint16_t height) {
    Icon icon;
    const uint8_t format = kind == IconKindVga ? BitmapColourMasked : BitmapMono;
    icon.bitmap_ = IconBitmap::create(width, height, 1, format);
    icon.kind_ = kind;
    icon.headerWidth_ = width;
    icon.headerHeight_ = height;
    for (int y = 1; y <= int(height); ++y)
        for (int x = 1; x <= int(width); ++x) icon.setPixel(x, y, Transparent);
    return icon;
}

Icon Icon::fromData(std::span<const uint8_t> bytes) {
    Icon icon;
    icon.bitmap_ = IconBitmap::fromData(
        bytes.size() > IconHeaderSize ? bytes.subspan(IconHeaderSize) : std::span<const uint8_t>());
    icon.kind_ = byteOr0(bytes, KindOffset);
    icon.headerWidth_ = wordOr0(bytes, HeaderWidthOffset);
    icon.headerHeight_ = wordOr0(bytes, HeaderHeightOffset);
    // Clears the colour nibbles under transparent pixels. Only a masked colour bitmap has
    // such nibbles: for every other format rewriting each pixel changes nothing.
    if (icon.bitmap_.format() == BitmapColourMasked) {
        for (int y = 1; y <= int(icon.height()); ++y)
            for (int x = 1; x <= int(icon.width()); ++x) icon.setPixel(x, y, icon.pixel(x, y));
    }
    return icon;
}

size_t Icon::serialise(std::span<uint8_t> out) {
    // Kind and header words, element, end marker, two trailing bytes.
    if (out.size() < IconHeaderSize + 3) return 0;
    const size_t n = bitmap_.pack(out.subspan(IconHeaderSize, out.size() - IconHeaderSize - 3));
    if (n == 0) return 0;
    dos::ByteWriter w(out);
    w.putU8(KindOffset, kind_);
    w.putU16le(HeaderWidthOffset, headerWidth_);
    w.putU16le(HeaderHeightOffset, headerHeight_);
    out[IconHeaderSize + n] = 0;
    out[IconHeaderSize + n + 1] = 0;
    out[IconHeaderSize + n + 2] = 0;
    return n + 8;
}

std::vector<uint8_t> Icon::serialise() {
    std::vector<uint8_t> out(serialisedSizeBound());
    out.resize(serialise(std::span<uint8_t>(out)));
    return out;
}

}  // namespace pxmoor
