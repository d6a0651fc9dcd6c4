// Reads arbitrary bytes as a stored icon, writes it back and reads that again: the second
// icon must have the same kind, header words, format, planes and pixels, and writing it
// once more must give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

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
    Icon first = Icon::fromData(std::span<const uint8_t>(data, size));

    std::vector<uint8_t> stored(first.serialisedSizeBound());
    const size_t n = first.serialise(std::span<uint8_t>(stored));
    check(n >= 17 && n <= stored.size());
    stored.resize(n);

    Icon second = Icon::fromData(stored);
    check(second.kind() == first.kind());
    check(second.headerWidth() == first.headerWidth());
    check(second.headerHeight() == first.headerHeight());
    check(second.width() == first.width() && second.height() == first.height());
    check(second.bitmap().format() == first.bitmap().format());
    check(second.bitmap().compaction() == first.bitmap().compaction());
    check(samePlanes(first, second));
    // Pixel by pixel, including one step outside each edge, for icons of a sensible size.
    if (size_t(first.width()) * first.height() <= 65536) {
        for (int y = 0; y <= first.height() + 1; ++y)
            for (int x = 0; x <= first.width() + 1; ++x)
                check(first.pixel(x, y) == second.pixel(x, y));
    }

    const std::vector<uint8_t> again = second.serialise();
    check(again == stored);
    return 0;
}
