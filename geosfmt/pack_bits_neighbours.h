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
    // limit) as `more`: a triple at f means bits f - 2 and f - 1 of e. Both come from
    // one window of both maps at s: the run of the triple ends at its first byte that
    // differs from the next one. Only a run that ends past the window is counted apart.
    bool findTripleAndRun(size_t s, size_t n, size_t limit, size_t& end, size_t& more) const {
        const size_t last = std::min(n - 1, s + size_t(PackBitsMaxLiteral));
        if (last < s + 2) {
            end = std::min(n, s + size_t(PackBitsMaxLiteral));
            return false;
        }
        // Positions s to s + 127 of both maps, in a low and a high word.
        uint64_t tLo = bits(t_, s), tHi = bits(t_, s + 64);
        const uint64_t eLo = bits(e_, s), eHi = bits(e_, s + 64);
        const size_t span = last - 2 - s;  // a triple may start at offsets 0 to span (<= 126)
        if (span < 64) {
            tLo &= (uint64_t(2) << span) - 1;
            tHi = 0;
        } else {
            tHi &= (uint64_t(2) << (span - 64)) - 1;
        }
        if ((tLo | tHi) == 0) {
            end = std::min(n, s + size_t(PackBitsMaxLiteral));
            return false;
        }
        const size_t off =
            tLo != 0 ? size_t(std::countr_zero(tLo)) : 64 + size_t(std::countr_zero(tHi));
        end = s + off + 2;
        // The first clear bit of e from offset off + 2 on ends the run.
        const size_t at = off + 2;  // at most 128
        const uint64_t zLo = ~eLo, zHi = ~eHi;
        const uint64_t lowPart = at < 64 ? zLo >> at : 0;
        const uint64_t highPart = at < 64 ? zHi : (at < 128 ? zHi >> (at - 64) : 0);
        size_t stop;
        if (lowPart != 0)
            stop = at + size_t(std::countr_zero(lowPart));
        else if (highPart != 0)
            stop = (at < 64 ? 64 : at) + size_t(std::countr_zero(highPart));
        else
            stop = at + equalAfter(end, limit);  // the run goes on past the window
        more = std::min(stop - at, limit);
        return true;
    }

    // How many of the bytes from j + 1 on equal p[j], counting at most `limit`.
    size_t equalAfter(size_t j, size_t limit) const {
        size_t count = 0;
        for (;;) {
            const uint64_t x = ~bits(e_, j + count);
            if (x != 0) {
                count += size_t(std::countr_zero(x));
                break;
            }
            count += 64;
            if (count >= limit) break;
        }
        return std::min(count, limit);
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

    // The 64 bits of m from bit r on; the next word is shifted in two steps, so that a
    // shift of 64 never happens.
    static uint64_t bits(const uint64_t* m, size_t r) {
        const size_t w = r / 64, o = r % 64;
        return m[w] >> o | (m[w + 1] << 1) << (63 - o);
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
