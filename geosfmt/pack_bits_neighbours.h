// The equal-neighbour search of PackBitsWriter::putRow, for pack_bits.cpp only: bit maps
// of the bytes that equal the next one, built with 128-bit compares, from which each run
// of a row is found with a few word operations.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "geosfmt/pack_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define GEOSFMT_PACK_BITS_NEIGHBOURS 1
#else
#define GEOSFMT_PACK_BITS_NEIGHBOURS 0
#endif

namespace geosfmt::packbits {

#if GEOSFMT_PACK_BITS_NEIGHBOURS
constexpr bool HaveNeighbourMaps = true;

// Rows up to this many bytes are coded from a bit map of equal neighbours built once per
// row, so that each run is found with a few word operations instead of a scan.
constexpr size_t FastRowBytes = 8192;

// Bit r is set when p[r + 1] equals p[r]; bits from n - 1 on are clear.
class EqualNeighbours {
  public:
    // Builds both maps for the n bytes at p, n at most FastRowBytes; n = 0 gives empty maps.
    EqualNeighbours(const uint8_t* p, size_t n) {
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

    // The literal end of findTriple(), and for a triple at `end` also equalAfter(end,
    // limit) as `more`: a triple that ends at j starts at bit j - 2 of t, so the first set
    // bit of t from s on (at most s + 126, and only bytes of the row) ends the literal.
    // The run of the triple ends at its first byte that differs from the next one: the
    // first clear bit of e from j on.
    bool findTripleAndRun(size_t s, size_t n, size_t limit, size_t& end, size_t& more) const {
        const size_t farthest = s + size_t(PackBitsMaxLiteral) - 2;  // the last start allowed
        size_t w = s / 64;
        uint64_t m = t_[w] & (~uint64_t(0) << (s % 64));
        while (m == 0) {
            if (64 * (w + 1) > farthest) {
                end = std::min(n, s + size_t(PackBitsMaxLiteral));
                return false;
            }
            m = t_[++w];
        }
        const size_t f = 64 * w + size_t(std::countr_zero(m));
        if (f > farthest) {
            end = std::min(n, s + size_t(PackBitsMaxLiteral));
            return false;
        }
        end = f + 2;
        more = equalAfter(end, limit);
        return true;
    }

    // How many of the bytes from j + 1 on equal p[j], counting at most `limit`.
    size_t equalAfter(size_t j, size_t limit) const {
        // The clear bits of e from j on, in the word of j and then in whole words; e is
        // clear from the row's last byte on, so a clear bit is always found.
        size_t w = j / 64;
        const uint64_t first = ~e_[w] >> (j % 64);
        if (first != 0) return std::min(size_t(std::countr_zero(first)), limit);
        size_t count = 64 - j % 64;
        for (uint64_t x; count < limit; count += 64)
            if ((x = ~e_[++w]) != 0) return std::min(count + size_t(std::countr_zero(x)), limit);
        return limit;
    }

  private:
    // Bit k set when q[k + 1] equals q[k], for k from 0 to 63 (65 bytes are read).
    static uint64_t equal64(const uint8_t* q) {
        uint64_t m = 0;
        for (int k = 0; k < 64; k += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 1));
            m |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << k;
        }
        return m;
    }

    uint64_t e_[FastRowBytes / 64 + 4];
    // Bit r set when bits r and r + 1 of e_ are: p[r + 2] completes three equal bytes.
    uint64_t t_[FastRowBytes / 64 + 4];
};
#else
// Without 128-bit compares there are no maps: every row is scanned, and these stand-ins
// are never asked anything.
constexpr bool HaveNeighbourMaps = false;
constexpr size_t FastRowBytes = 0;

class EqualNeighbours {
  public:
    EqualNeighbours(const uint8_t*, size_t) {}
    static bool findTripleAndRun(size_t, size_t, size_t, size_t&, size_t&) { return false; }
};
#endif

}  // namespace geosfmt::packbits
