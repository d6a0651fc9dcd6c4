// Reads arbitrary bytes as a stored icon, writes it back and reads that again: the second
// icon must have the same kind, header words, format, planes and pixels, and writing it
// once more must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/block_reuse.h"
#include "pxmoor/icon.h"

using pxmoor::Icon;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool samePlanes(const Icon& a, const Icon& b) {
    const auto& x = a.bitmap();
    const auto& y = b.bitmap();
    return x.colourPlane().size() == y.colourPlane().size() &&
           x.maskPlane().size() == y.maskPlane().size() &&
           std::equal(x.colourPlane().begin(), x.colourPlane().end(), y.colourPlane().begin()) &&
           std::equal(x.maskPlane().begin(), x.maskPlane().end(), y.maskPlane().begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::startInput();
    Icon first = Icon::fromData(std::span<const uint8_t>(data, size));

    const std::vector<uint8_t> stored = first.serialise();
    check(stored.size() >= 17 && stored.size() <= first.serialisedSizeBound());

    Icon second = Icon::fromData(stored);
    check(second.kind() == first.kind());
    check(second.headerWidth() == first.headerWidth());
    check(second.headerHeight() == first.headerHeight());
    check(second.width() == first.width() && second.height() == first.height());
    check(second.bitmap().format() == first.bitmap().format());
    check(second.bitmap().compaction() == first.bitmap().compaction());
    check(second.bitmap().colourRowBytes() == first.bitmap().colourRowBytes());
    check(second.bitmap().maskRowBytes() == first.bitmap().maskRowBytes());
    check(samePlanes(first, second));
    // Equal planes of the same layout give equal pixels: pixel by pixel, one step outside
    // each edge included, for small icons, and at the corners inside and out for any size.
    const int w = first.width(), h = first.height();
    if (size_t(w) * h <= 4096) {
        for (int y = 0; y <= h + 1; ++y)
            for (int x = 0; x <= w + 1; ++x) check(first.pixel(x, y) == second.pixel(x, y));
    } else {
        for (const int y : {0, 1, h, h + 1})
            for (const int x : {0, 1, w, w + 1}) check(first.pixel(x, y) == second.pixel(x, y));
    }

    const std::vector<uint8_t> again = second.serialise();
    check(again == stored);
    return 0;
}
