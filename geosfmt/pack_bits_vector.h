// The 128-bit pieces of the PackBits coders, for pack_bits.cpp only. Each one does what it
// can sixteen bytes at a time and tells the caller how far it got; the caller's portable
// loops finish the job, and do all of it where the processor has no such vectors (there
// every piece here does nothing and is folded away).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geosfmt/pack_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define GEOSFMT_PACK_BITS_VECTOR 1
#else
#define GEOSFMT_PACK_BITS_VECTOR 0
#endif

namespace geosfmt::packbits {

#if GEOSFMT_PACK_BITS_VECTOR

// Stores n copies of v, n at least 16, no byte more: the last store overlaps the one
// before it. True; false means the caller fills.
inline bool fillVector(uint8_t* d, uint8_t v, size_t n) {
    const __m128i fill = _mm_set1_epi8(char(v));
    for (size_t i = 0; i + 16 < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), fill);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), fill);
    return true;
}

// Copies n bytes, n from 16 to 128, no byte more: the last store overlaps the one before
// it. True; false means the caller copies.
inline bool copyVector(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t i = 0; i + 16 < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return true;
}

// Steps k over whole blocks of sixteen bytes of p that equal v, while a block fits before
// `stop`. True when a block held another byte: k is then the first such byte.
inline bool scanEqual(const uint8_t* p, size_t& k, size_t stop, uint8_t v) {
    const __m128i fill = _mm_set1_epi8(char(v));
    for (; k + 16 <= stop; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, fill)));
        if (equal != 0xFFFF) {
            k += size_t(std::countr_zero(~equal));
            return true;
        }
    }
    return false;
}

// Steps k (at least 2) over blocks of sixteen positions, each p[k] compared with p[k - 1]
// and p[k - 2], while a block fits into the n bytes and k is at most `last`. Where a
// position completes three equal bytes: 1 with `found` that position when it is at most
// `last`, else -1. 0 when no block held one.
inline int scanTriple(const uint8_t* p, size_t& k, size_t n, size_t last, size_t& found) {
    for (; k + 16 <= n && k <= last; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 2));
        const unsigned m =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, c))));
        if (m == 0) continue;
        found = k + size_t(std::countr_zero(m));
        return found <= last ? 1 : -1;
    }
    return 0;
}

// A literal of len bytes from s to d in one store, when len is at most 16 and sixteen bytes
// may be read at s and written at d: the bytes past the literal are rewritten with the
// values they already hold. False when it does not apply.
inline bool storeShortLiteral(uint8_t* d, const uint8_t* s, size_t len, size_t readable,
                              size_t writable) {
    if (len > 16 || readable < 16 || writable < 16) return false;
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i put = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i take =
        _mm_cmpgt_epi8(_mm_set1_epi8(char(len)),
                       _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_or_si128(_mm_and_si128(take, put), _mm_andnot_si128(take, keep)));
    return true;
}

// Decodes whole runs from src[pos] on while the row has room for the longest (129 bytes)
// and the block holds the longest literal with its header, advancing pos, out and n. Every
// run is stored sixteen bytes at a time, the bytes past its end being overwritten by what
// follows in the row. No run may be open. With `repeats`, a repeat of MinLength bytes
// or more goes there instead, as a part of the row that starts at `row`.
inline void readWholeRuns(const uint8_t* src, size_t size, size_t& posRef, uint8_t*& outRef,
                          size_t& nRef, RowRepeats* repeats, const uint8_t* row) {
    // Kept in locals and stored once at the end: the row's stores could otherwise alias
    // them and make every step wait for a reload.
    size_t pos = posRef, n = nRef;
    uint8_t* out = outRef;
    while (n >= size_t(PackBitsMaxRepeat) && pos < size &&
           size - pos >= 1 + size_t(PackBitsMaxLiteral)) {
        const uint8_t h = src[pos];
        const bool repeat = h >= 0x80;
        const size_t count = repeat ? size_t(257 - h) : size_t(h) + 1;
        if (repeat && repeats && count >= 64) {
            // With the repeats of the same byte that follow (while the row holds them; those
            // of 129 bytes eight at a time, as a flat picture holds them) it may be long
            // enough to leave out; shorter, it is filled in.
            const uint8_t v = src[pos + 1];
            size_t length = count;
            size_t at = pos + 2, left = n - count;
            const __m128i longest = _mm_set1_epi16(short(0x80 | v << 8));
            // Eight in each load, sixteen in each step, up to as many as the row and the
            // block hold; the last few counted from one mask.
            const size_t most = std::min((size - at) / 2, left / size_t(PackBitsMaxRepeat));
            auto equal = [&](size_t k) {
                return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 2 * k)), longest)));
            };
            size_t k = 0;
            for (; most - k >= 16; k += 16)
                if ((equal(k) & equal(k + 8)) != 0xFFFF) break;
            for (; most - k >= 8; k += 8)
                if (equal(k) != 0xFFFF) break;
            if (size - at - 2 * k >= 16)
                k += std::min(size_t(std::countr_one(equal(k))) / 2, most - k);
            length += k * size_t(PackBitsMaxRepeat);
            left -= k * size_t(PackBitsMaxRepeat);
            at += 2 * k;
            while (size - at >= 2 && src[at] >= 0x80 && src[at + 1] == v) {
                const size_t more = size_t(257 - src[at]);
                if (more > left) break;
                length += more;
                left -= more;
                at += 2;
            }
            if (length >= RowRepeats::MinLength)
                repeats->add(size_t(out - row), length, v);
            else if (!fillVector(out, v, length))
                std::memset(out, v, length);
            out += length;
            n = left;
            pos = at;
            continue;
        }
        if (!repeat) {
            // Sixteen bytes at a time, past the literal's end as well: the block holds the
            // longest literal, the row has room for it.
            const uint8_t* const s = src + pos + 1;
            size_t i = 0;
            do {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
                i += 16;
            } while (i < count);
            pos += count + 1;
        } else {
            const __m128i fill = _mm_set1_epi8(char(src[pos + 1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), fill);
            if (count > 16) fillVector(out, src[pos + 1], count);
            pos += 2;
        }
        out += count;
        n -= count;
    }
    posRef = pos;
    outRef = out;
    nRef = n;
}

#else

inline bool fillVector(uint8_t*, uint8_t, size_t) {
    return false;
}
inline bool copyVector(uint8_t*, const uint8_t*, size_t) {
    return false;
}
inline bool scanEqual(const uint8_t*, size_t&, size_t, uint8_t) {
    return false;
}
inline int scanTriple(const uint8_t*, size_t&, size_t, size_t, size_t&) {
    return 0;
}
inline bool storeShortLiteral(uint8_t*, const uint8_t*, size_t, size_t, size_t) {
    return false;
}
inline void readWholeRuns(const uint8_t*, size_t, size_t&, uint8_t*&, size_t&, RowRepeats*,
                          const uint8_t*) {}

#endif

}  // namespace geosfmt::packbits
