// Copying of short byte stretches, for loops that copy many of them (PackBits literals,
// the rows of narrow bitmaps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace geosfmt {

// Copies n bytes, no byte more, without a call for the short runs that are most common:
// two overlapping pieces cover sizes between two powers of two.
inline void copyBytes(uint8_t* d, const uint8_t* s, size_t n) {
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(d, s, 2);
        std::memcpy(d + n - 2, s + n - 2, 2);
    } else if (n == 1) {
        *d = *s;
    }
}

}  // namespace geosfmt
