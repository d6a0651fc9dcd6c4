// Arbitrary PNG bytes made into an icon as pxmoor --import does, all in memory: first onto
// a standard icon of the kind the first input byte chooses (a new icon of the picture's
// size), then onto an icon of the picture's own size and a chosen format (which keeps its
// kind, header words, format and compaction). The PNG is also decoded apart, and:
// a refused picture gives the reader's own reason, or the size reason when it decodes;
// a taken one decodes, has the picture's size, the kind and format promised, and pixels
// that are what the conversion promises (alpha below 128 transparent, other pixels the
// nearest text-mode colour, or in a monochrome bitmap black when dark); it is stored in
// at most 65535 bytes and reads back the same, and exported and imported again it keeps
// its stored bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pictures/pcx_header.h"
#include "pictures/png_reader.h"
#include "pxmoor/icon.h"
#include "pxmoor/icon_png.h"

using pxmoor::Icon;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The picture as the reader decodes it: every row, or the reason it stopped.
struct Decoded {
    bool ok = false;
    std::string why;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The most pixels decoded apart; larger pictures are checked for their size only.
constexpr uint64_t MostPixels = uint64_t(1) << 20;

Decoded decode(std::span<const uint8_t> png) {
    Decoded d;
    pictures::PngLimits limits;
    limits.maxWidth = 65535;
    limits.maxHeight = 65535;
    pictures::PngReader reader = pictures::PngReader::open(pictures::memorySource(png), limits);
    const auto failed = [&] {
        d.why = reader.reason().empty() ? pictures::describe(reader.error()) : reader.reason();
        return d;
    };
    if (!reader.ok()) return failed();
    d.width = reader.info().width;
    d.height = reader.info().height;
    if (uint64_t(d.width) * d.height > MostPixels) return d;  // ok stays false, why empty
    d.rgba.resize(size_t(d.width) * d.height * 4);
    for (uint32_t y = 0; y < d.height; ++y)
        if (!reader.readRow(
                std::span<uint8_t>(d.rgba).subspan(size_t(y) * d.width * 4, size_t(d.width) * 4)))
            return failed();
    d.ok = true;
    return d;
}

// The nearest text-mode colour by squared distance, the first of equally near ones.
int nearestTextColour(const uint8_t* p) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        const uint8_t* e = &pictures::TextModePalette[size_t(i) * 3];
        long d = 0;
        for (int c = 0; c < 3; ++c) d += long(p[c] - e[c]) * (p[c] - e[c]);
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

bool hasMask(uint8_t format) {
    return format == pxmoor::BitmapMono || format == pxmoor::BitmapColourMasked;
}
bool hasColour(uint8_t format) {
    return format == pxmoor::BitmapColour || format == pxmoor::BitmapColourMasked;
}

uint64_t planeBytes(uint32_t width, uint32_t height, uint8_t format) {
    return ((hasColour(format) ? (uint64_t(width) + 1) / 2 : 0) +
            (hasMask(format) ? (uint64_t(width) + 7) / 8 : 0)) *
           height;
}

// What each pixel must be in a bitmap of that format.
void checkPixels(const Icon& icon, const Decoded& d) {
    const uint8_t format = icon.bitmap().format();
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = &d.rgba[(size_t(y) * d.width + x) * 4];
            const int value = icon.pixel(int(x) + 1, int(y) + 1);
            const bool opaque = p[3] >= 128;
            if (hasColour(format)) {
                // Without a mask a transparent pixel has colour 0.
                const int none = hasMask(format) ? pxmoor::Transparent : 0;
                check(value == (opaque ? nearestTextColour(p) : none));
            } else {
                const int dark = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000 < 128;
                check(value == (opaque && dark ? 0 : pxmoor::Transparent));
            }
        }
}

bool samePlanes(const Icon& a, const Icon& b) {
    const auto eq = [](std::span<const uint8_t> x, std::span<const uint8_t> y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    };
    return eq(a.bitmap().colourPlane(), b.bitmap().colourPlane()) &&
           eq(a.bitmap().maskPlane(), b.bitmap().maskPlane());
}

// An icon taken from `d` onto `current`: the checks common to both imports.
void checkTaken(Icon icon, const Icon& current, const Decoded& d) {
    check(d.ok);  // only a picture that decodes whole is taken
    check(icon.width() == d.width && icon.height() == d.height);
    check(icon.kind() == current.kind());
    const bool sameSize = d.width == current.width() && d.height == current.height();
    if (sameSize) {
        check(icon.headerWidth() == current.headerWidth());
        check(icon.headerHeight() == current.headerHeight());
        check(icon.bitmap().format() == current.bitmap().format());
        check(icon.bitmap().compaction() == current.bitmap().compaction());
    } else {
        check(icon.headerWidth() == d.width && icon.headerHeight() == d.height);
        check(icon.bitmap().format() == (current.kind() == pxmoor::IconKindVga
                                             ? pxmoor::BitmapColourMasked
                                             : pxmoor::BitmapMono));
        check(icon.bitmap().compaction() == 1);
    }
    checkPixels(icon, d);

    // Stored within one chunk and read back alike.
    const std::vector<uint8_t> stored = icon.serialise();
    check(stored.size() >= 17 && stored.size() <= pxmoor::IconMaxStoredBytes);
    const Icon again = Icon::fromData(stored);
    check(again.kind() == icon.kind() && again.width() == icon.width() &&
          again.height() == icon.height() && again.bitmap().format() == icon.bitmap().format());
    check(samePlanes(again, icon));

    // Exported and imported again onto itself: the same stored bytes.
    std::vector<uint8_t> png;
    std::string why;
    check(pxmoor::writeIconPng(
        icon,
        [&png](std::span<const uint8_t> b) {
            png.insert(png.end(), b.begin(), b.end());
            return true;
        },
        why));
    const std::optional<Icon> back = pxmoor::readIconPng(pictures::memorySource(png), icon, why);
    check(back.has_value());
    check(Icon(*back).serialise() == stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    const std::span<const uint8_t> png(data + 1, size - 1);
    const uint8_t kinds[] = {pxmoor::IconKindVga, pxmoor::IconKindMono, pxmoor::IconKindCga};
    const uint8_t kind = kinds[choice % 3];

    const Decoded d = decode(png);
    const Icon standard = Icon::create(kind, 48, kind == pxmoor::IconKindCga ? 14 : 30);
    std::string why;
    const std::optional<Icon> icon =
        pxmoor::readIconPng(pictures::memorySource(png), standard, why);
    const uint8_t newFormat =
        kind == pxmoor::IconKindVga ? pxmoor::BitmapColourMasked : pxmoor::BitmapMono;
    if (!icon) {
        check(!why.empty());
        if (!d.why.empty()) {
            check(why == d.why);  // the reader's own reason
        } else if (d.ok) {
            // It decodes: refused only for its size, or for what it packs to.
            const bool sameSize = d.width == 48 && d.height == standard.height();
            const uint8_t format = sameSize ? standard.bitmap().format() : newFormat;
            if (planeBytes(d.width, d.height, format) > pxmoor::IconMaxPlaneBytes)
                check(contains(why, "is larger than an icon can be"));
            else
                check(contains(why, "packs to more than the 65535 bytes"));
        }
        return 0;
    }
    if (!d.ok) {
        // Too many pixels to decode apart: taken only within an icon's size.
        check(d.why.empty());
        check(planeBytes(d.width, d.height, newFormat) <= pxmoor::IconMaxPlaneBytes);
        return 0;
    }
    checkTaken(*icon, standard, d);

    // Onto an icon of the picture's own size with header words and a format of its own.
    const uint8_t formats[] = {pxmoor::BitmapMono, pxmoor::BitmapColour,
                               pxmoor::BitmapColourMasked};
    const uint8_t format = formats[(choice / 3) % 3];
    if (planeBytes(d.width, d.height, format) > pxmoor::IconMaxPlaneBytes) return 0;
    const uint16_t w = uint16_t(d.width), h = uint16_t(d.height);
    const uint16_t hw = uint16_t(w ^ 0x5A5A), hh = uint16_t(h + 7);
    const uint8_t compaction = (choice & 0x80) ? 0 : 1;
    const std::vector<uint8_t> stored = {kind,
                                         uint8_t(hw),
                                         uint8_t(hw >> 8),
                                         uint8_t(hh),
                                         uint8_t(hh >> 8),
                                         pxmoor::IconBitmapTag,
                                         6,
                                         0,
                                         uint8_t(w),
                                         uint8_t(w >> 8),
                                         uint8_t(h),
                                         uint8_t(h >> 8),
                                         compaction,
                                         format};
    const Icon own = Icon::fromData(stored);
    check(own.width() == w && own.height() == h && own.bitmap().format() == format);
    const std::optional<Icon> kept = pxmoor::readIconPng(pictures::memorySource(png), own, why);
    if (kept)
        checkTaken(*kept, own, d);
    else
        check(contains(why, "packs to more than the 65535 bytes"));
    return 0;
}
