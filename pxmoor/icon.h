// The painter's in-memory icon: a kind byte, the stored icon header's two words, and a
// bitmap with an optional 1-bit mask plane and an optional 4-bit colour plane. Icon
// coordinates are 1-based, bitmap coordinates 0-based. Pixel values: -1 is Transparent,
// 0 to 15 the 16 text-mode colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geosfmt/bitmap.h"

namespace pxmoor {

constexpr int Transparent = -1;

// First byte of a stored icon.
constexpr uint8_t IconKindVga = 0x46;   // 'F', masked colour, 48 x 30
constexpr uint8_t IconKindMono = 0x41;  // 'A', monochrome, 48 x 30
constexpr uint8_t IconKindCga = 0x61;   // 'a', monochrome, 48 x 14

// Bitmap formats (the bitmap type byte: bit 0 colour, bit 4 mask plane).
constexpr uint8_t BitmapMono = 0x00;
constexpr uint8_t BitmapColour = geosfmt::BitmapTypeColour;
constexpr uint8_t BitmapColourMasked = geosfmt::BitmapTypeColour | geosfmt::BitmapTypeMask;

// The bitmap element code that opens every valid stored bitmap.
constexpr uint8_t IconBitmapTag = geosfmt::BitmapElementCode;
// Where the bitmap header lies in a stored bitmap element: behind the tag and the element
// size word.
constexpr size_t IconBitmapHeaderOffset = 3;
// Bytes in front of the bitmap data: tag, element size word and the 6-byte bitmap header.
constexpr size_t IconBitmapPrefix = IconBitmapHeaderOffset + geosfmt::BitmapHeader::Size;
// Bytes of the stored icon in front of its bitmap element: kind and the two header words.
constexpr size_t IconHeaderSize = 5;

// The most plane bytes a stored bitmap may ask for: what the data of one chunk (at most
// 65535 bytes) can describe with the longest runs. A stored bitmap asking for more is
// treated like one without the element code.
constexpr size_t IconMaxPlaneBytes = size_t(65535 / 2) * 129;

class IconBitmap {
  public:
    // The empty bitmap: every field 0, no planes.
    IconBitmap() = default;

    static IconBitmap create(uint16_t width, uint16_t height, uint8_t compaction, uint8_t format);
    // From the bytes of a stored bitmap element (tag first). Bytes missing at the end of
    // the data read as zero; a wrong tag, or planes beyond IconMaxPlaneBytes, give the
    // empty bitmap.
    static IconBitmap fromData(std::span<const uint8_t> bytes);

    // 0-based; -1 outside the bitmap.
    int pixel(int x, int y) const;
    // 0-based; ignored outside the bitmap. A negative value is Transparent; of other values
    // only the low 4 bits are kept.
    void setPixel(int x, int y, int value);

    // Buffer size that pack() needs: enough for the packer's worst case, never less than
    // (colourRowBytes + maskRowBytes + 1) x height + 9.
    size_t packedSizeBound() const;
    // Writes the element (tag, element size, header, data) at out and sets elementSize;
    // returns its length D + 9, or 0 (elementSize unchanged) when out is too small.
    size_t pack(std::span<uint8_t> out);

    // Clears the colour of every pixel that the mask makes transparent, as setPixel with
    // Transparent would; nothing without both planes.
    void clearUnmaskedColour();

    uint8_t tag() const { return tag_; }
    uint16_t elementSize() const { return elementSize_; }
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    uint8_t compaction() const { return compaction_; }
    uint8_t format() const { return format_; }
    uint16_t colourRowBytes() const { return colourRowBytes_; }
    uint16_t maskRowBytes() const { return maskRowBytes_; }
    // The planes, row after row (empty when the plane does not exist).
    std::span<const uint8_t> colourPlane() const { return colour_; }
    std::span<const uint8_t> maskPlane() const { return mask_; }

  private:
    void allocatePlanes();
    bool inside(int x, int y) const {
        return x >= 0 && y >= 0 && unsigned(x) < width_ && unsigned(y) < height_;
    }

    uint8_t tag_ = 0;
    uint16_t elementSize_ = 0;  // meaningful only in the stored form
    uint16_t width_ = 0;
    uint16_t height_ = 0;
    uint8_t compaction_ = 0;
    uint8_t format_ = 0;
    uint16_t colourRowBytes_ = 0;
    uint16_t maskRowBytes_ = 0;
    std::vector<uint8_t> colour_;
    std::vector<uint8_t> mask_;
};

class Icon {
  public:
    // An icon of size 0 x 0 and kind 0.
    Icon() = default;

    // A new icon, every pixel Transparent: masked colour for IconKindVga, monochrome for
    // every other kind; compaction 1; the header words are the size.
    static Icon create(uint8_t kind, uint16_t width, uint16_t height);
    // From the stored form: kind, header words, bitmap element. Missing bytes read as
    // zero. The colour under transparent pixels is cleared.
    static Icon fromData(std::span<const uint8_t> bytes);

    // 1-based; -1 outside the icon.
    int pixel(int x, int y) const {
        return x < 1 || y < 1 ? Transparent : bitmap_.pixel(x - 1, y - 1);
    }
    // 1-based; ignored outside the icon.
    void setPixel(int x, int y, int value) {
        if (x >= 1 && y >= 1) bitmap_.setPixel(x - 1, y - 1, value);
    }

    uint16_t width() const { return bitmap_.width(); }
    uint16_t height() const { return bitmap_.height(); }
    uint8_t kind() const { return kind_; }
    uint16_t headerWidth() const { return headerWidth_; }
    uint16_t headerHeight() const { return headerHeight_; }
    const IconBitmap& bitmap() const { return bitmap_; }

    // Buffer size for serialise: the bitmap's bound + 8.
    size_t serialisedSizeBound() const { return bitmap_.packedSizeBound() + 8; }
    // Writes the stored form (kind, header words, element, end marker 0, two trailing
    // zero bytes); returns its length D + 17, or 0 when out is too small.
    size_t serialise(std::span<uint8_t> out);
    // The stored form as a new buffer.
    std::vector<uint8_t> serialise();

  private:
    uint8_t kind_ = 0;
    uint16_t headerWidth_ = 0;   // kept and written back unchanged
    uint16_t headerHeight_ = 0;  // kept and written back unchanged
    IconBitmap bitmap_;
};

}  // namespace pxmoor
