#include "geosfmt/pack_bits_neighbours.h"

#if GEOSFMT_PACK_BITS_NEIGHBOURS
#include <emmintrin.h>

namespace geosfmt::packbits {

EqualNeighbours::EqualNeighbours(const uint8_t* p, size_t n) {
    size_t r = 0, w = 0;
    for (; r + 65 <= n; r += 64, ++w) e_[w] = equal64(p + r);
    // The last word: from the 65 bytes ending the row when there are that many (bit k
    // of their mask is position n - 65 + k), else byte by byte.
    uint64_t last = 0;
    if (n >= 65 && r + 1 < n) {
        last = equal64(p + n - 65) >> (r + 65 - n);
    } else {
        for (size_t q = r; q + 1 < n; ++q)
            if (p[q + 1] == p[q]) last |= uint64_t(1) << (q - r);
    }
    e_[w] = last;
    e_[w + 1] = e_[w + 2] = 0;
    for (size_t k = 0; k <= w + 1; ++k) t_[k] = e_[k] & (e_[k] >> 1 | e_[k + 1] << 63);
    t_[w + 2] = 0;
}

// Bit k set when q[k + 1] equals q[k], for k from 0 to 63 (65 bytes are read).
uint64_t EqualNeighbours::equal64(const uint8_t* q) {
    uint64_t m = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 1));
        m |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << k;
    }
    return m;
}

}  // namespace geosfmt::packbits
#endif
