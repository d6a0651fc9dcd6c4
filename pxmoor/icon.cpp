#include "pxmoor/icon.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "dos/bytes.h"
#include "geosfmt/byte_copy.h"
#include "geosfmt/pack_bits.h"
#include "pxmoor/icon_pack_writer.h"

namespace pxmoor {

namespace {

// Offsets inside a stored bitmap element; the bitmap header follows at
// IconBitmapHeaderOffset.
constexpr size_t TagOffset = 0;
constexpr size_t ElementSizeOffset = 1;

// Bytes of the buffer in which short rows of both planes are joined or parted.
constexpr size_t IconStreamBuffer = 8192;

// For each mask byte, what each of its four colour bytes keeps: the nibbles of the pixels
// it shows.
struct ColourKeptTable {
    uint8_t bytes[256][4];
};
constexpr ColourKeptTable ColourKept = [] {
    ColourKeptTable t{};
    for (unsigned m = 0; m < 256; ++m)
        for (unsigned k = 0; k < 4; ++k)
            t.bytes[m][k] = uint8_t((m & (0x80u >> (2 * k)) ? 0xF0u : 0) |
                                    (m & (0x40u >> (2 * k)) ? 0x0Fu : 0));
    return t;
}();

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

// How many bytes at the end of `bytes` are zero. Backwards from a zero block of 64, each
// stretch before the known zeros is compared with them, twice as long each time; the
// stretch that differs is searched 64 bytes at a time, then byte by byte.
size_t zeroTail(std::span<const uint8_t> bytes) {
    constexpr size_t Block = 64;
    static constexpr uint8_t Zeros[Block] = {};
    const uint8_t* const p = bytes.data();
    const size_t size = bytes.size();
    size_t n = size;  // bytes [n, size) are zero
    if (n >= Block && std::memcmp(p + n - Block, Zeros, Block) == 0) {
        n -= Block;
        for (;;) {
            const size_t k = std::min(size - n, n);
            if (k < Block || std::memcmp(p + n - k, p + n, k) != 0) break;
            n -= k;
        }
        while (n >= Block && std::memcmp(p + n - Block, Zeros, Block) == 0) n -= Block;
    }
    while (n > 0 && p[n - 1] == 0) --n;
    return size - n;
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
    // readRow gives what next() would byte by byte, zeros once the bytes have run out.
    // A single plane is the stream itself. Two are read a few short rows at a time
    // through a small buffer and parted; a long row's two parts go straight to the planes.
    const size_t m = b.maskRowBytes_, c = b.colourRowBytes_;
    if (m == 0 || c == 0) {
        (void)reader.readRow(m != 0 ? b.mask_ : b.colour_);
        return b;
    }
    std::array<uint8_t, IconStreamBuffer> buffer;
    const size_t rowsAtOnce = buffer.size() / (m + c);
    // Once the bytes have run out the rest reads as zeros, which the planes hold already.
    for (size_t y = 0; y < b.height_ && !reader.failed();) {
        if (rowsAtOnce < 2) {
            (void)reader.readRow(std::span<uint8_t>(b.mask_.data() + y * m, m));
            (void)reader.readRow(std::span<uint8_t>(b.colour_.data() + y * c, c));
            ++y;
            continue;
        }
        const size_t rows = std::min(rowsAtOnce, b.height_ - y);
        (void)reader.readRow(std::span<uint8_t>(buffer.data(), rows * (m + c)));
        for (size_t k = 0; k < rows; ++k, ++y) {
            geosfmt::copyBytes(b.mask_.data() + y * m, buffer.data() + k * (m + c), m);
            geosfmt::copyBytes(b.colour_.data() + y * c, buffer.data() + k * (m + c) + m, c);
        }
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

void IconBitmap::clearUnmaskedColour() {
    if (colourRowBytes_ == 0 || maskRowBytes_ == 0) return;
    // Byte i of a colour row holds pixels 2i (high nibble) and 2i + 1; their mask bits lie
    // in mask byte i / 4. A nibble past the width (an odd width's last) stays as it is.
    const size_t pairs = width_ / 2, m = maskRowBytes_, c = colourRowBytes_;
    for (size_t y = 0; y < height_; ++y) {
        uint8_t* colour = colour_.data() + y * c;
        const uint8_t* mask = mask_.data() + y * m;
        if (mask[0] == 0 || mask[0] == 0xFF) {
            // Whole rows wholly transparent or wholly opaque at once: narrow icons have
            // many short rows.
            const size_t rows = (iconRunEnd(mask_, y * m, mask[0]) - y * m) / m;
            if (rows > 0) {
                if (mask[0] == 0 && width_ % 2 == 0) {
                    std::memset(colour, 0, rows * c);
                } else if (mask[0] == 0) {
                    for (size_t k = 0; k < rows; ++k) {
                        std::memset(colour + k * c, 0, pairs);
                        colour[k * c + pairs] &= 0x0F;
                    }
                }
                y += rows - 1;
                continue;
            }
        }
        size_t i = 0;
        for (; i + 32 <= pairs; i += 32) {
            // Eight mask bytes at once when all are opaque or all transparent.
            uint64_t eight;
            std::memcpy(&eight, mask + i / 4, sizeof eight);
            if (eight == ~uint64_t(0)) continue;
            if (eight == 0) {
                std::memset(colour + i, 0, 32);
                continue;
            }
            const uint8_t* const first = ColourKept.bytes[mask[i / 4]];
            if (eight == 0x0101010101010101u * mask[i / 4]) {
                // Eight equal mask bytes (a repeated pattern): one word for all 32.
                uint8_t kept[8];
                std::memcpy(kept, first, 4);
                std::memcpy(kept + 4, first, 4);
                uint64_t keep;
                std::memcpy(&keep, kept, 8);
                for (size_t k = 0; k < 32; k += 8) {
                    uint64_t word;
                    std::memcpy(&word, colour + i + k, 8);
                    word &= keep;
                    std::memcpy(colour + i + k, &word, 8);
                }
                continue;
            }
            for (size_t k = 0; k < 32; k += 4) {
                // Four colour bytes at once, both words in memory order.
                uint32_t keep, four;
                std::memcpy(&keep, ColourKept.bytes[mask[(i + k) / 4]], 4);
                std::memcpy(&four, colour + i + k, 4);
                four &= keep;
                std::memcpy(colour + i + k, &four, 4);
            }
        }
        for (; i < pairs; ++i) colour[i] &= ColourKept.bytes[mask[i / 4]][i % 4];
        if (width_ % 2 != 0 && (mask[pairs / 4] & (0x80u >> (2 * (pairs % 4)))) == 0)
            colour[pairs] &= 0x0F;
    }
}

size_t IconBitmap::packedSizeBound() const {
    const size_t rowBytes = size_t(colourRowBytes_) + maskRowBytes_;
    const size_t oneHeaderPerRow = (rowBytes + 1) * height_;
    return std::max(oneHeaderPerRow, iconPackBound(rowBytes * height_)) + IconBitmapPrefix;
}

size_t IconBitmap::pack(std::span<uint8_t> out) {
    if (out.size() < IconBitmapPrefix) return 0;
    IconPackWriter writer(out.subspan(IconBitmapPrefix), compaction_ != 0);
    // A single plane is the stream itself; two are joined a few short rows at a time in a
    // small buffer, and a long row's two parts go straight to the writer.
    const size_t m = maskRowBytes_, c = colourRowBytes_;
    if (m == 0 || c == 0) {
        writer.put(m != 0 ? mask_ : colour_);
    } else {
        std::array<uint8_t, IconStreamBuffer> buffer;
        const size_t rowsAtOnce = buffer.size() / (m + c);
        // The rows from which both planes hold only zeros (a blank lower part) are put as a
        // count of zeros, without joining them.
        const size_t blankFrom = std::max((mask_.size() - zeroTail(mask_) + m - 1) / m,
                                          (colour_.size() - zeroTail(colour_) + c - 1) / c);
        for (size_t y = 0; y < blankFrom;) {
            if (rowsAtOnce < 2) {
                writer.put(std::span<const uint8_t>(mask_.data() + y * m, m));
                writer.put(std::span<const uint8_t>(colour_.data() + y * c, c));
                ++y;
                continue;
            }
            const size_t rows = std::min(rowsAtOnce, blankFrom - y);
            for (size_t k = 0; k < rows; ++k, ++y) {
                geosfmt::copyBytes(buffer.data() + k * (m + c), mask_.data() + y * m, m);
                geosfmt::copyBytes(buffer.data() + k * (m + c) + m, colour_.data() + y * c, c);
            }
            writer.put(std::span<const uint8_t>(buffer.data(), rows * (m + c)));
        }
        writer.putRepeated(0, (height_ - blankFrom) * (m + c));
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
    // Planes of zeros are transparent everywhere: no mask bit set, no colour.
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
    if (icon.bitmap_.format() == BitmapColourMasked) icon.bitmap_.clearUnmaskedColour();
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
    // Made in a buffer of the bound that is left uncleared (most of it is never written,
    // so never touched), then copied at its own length.
    const size_t bound = serialisedSizeBound();
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
    const size_t n = serialise(std::span<uint8_t>(buffer.get(), bound));
    return std::vector<uint8_t>(buffer.get(), buffer.get() + n);
}

}  // namespace pxmoor
