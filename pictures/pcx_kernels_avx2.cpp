// The 256-bit forms of the plane and run loops, compiled for AVX2 function by function so
// that the rest of the program runs on any x86-64 processor.
#include "pictures/pcx_kernels.h"

#if PICTURES_X86_KERNELS
#include <immintrin.h>

#include <bit>
#include <cstring>

namespace pictures::kernels {

namespace {

// The 8 bytes of one plane: the top bits of `right` and `left`, byte by byte in turn.
__attribute__((target("avx2"), always_inline)) inline void planeBytes(uint8_t* p, __m256i right,
                                                                      __m256i left) {
    const uint64_t w = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_unpacklo_epi8(right, left)))) |
                       uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_unpackhi_epi8(right, left))))
                           << 32;
    std::memcpy(p, &w, 8);
}

// The SSE2 spread for 32 bitmap bytes at a time, `groups` times: 8 bytes of each plane.
__attribute__((target("avx2"))) void spreadGroupsAvx2(const uint8_t* r, uint8_t* p, size_t bpl,
                                                      size_t groups) {
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (size_t g = 0; g < groups; ++g, r += 32, p += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
        x = _mm256_shuffle_epi8(x, reverse);
        // Quadwords 0 and 2 in the low half, 1 and 3 in the high half: the unpacks, which
        // work on each half, then give the plane bytes in order.
        x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
        // The copies shifted left by 0 to 7 bits, named so that they stay in registers.
        const __m256i x1 = _mm256_add_epi8(x, x), x2 = _mm256_add_epi8(x1, x1);
        const __m256i x3 = _mm256_add_epi8(x2, x2), x4 = _mm256_add_epi8(x3, x3);
        const __m256i x5 = _mm256_add_epi8(x4, x4), x6 = _mm256_add_epi8(x5, x5);
        const __m256i x7 = _mm256_add_epi8(x6, x6);
        planeBytes(p, x7, x3);
        planeBytes(p + bpl, x6, x2);
        planeBytes(p + 2 * bpl, x5, x1);
        planeBytes(p + 3 * bpl, x4, x);
    }
}

// The SSE2 gather `groups` times, with one multiply and one movemask for 8 pixels.
__attribute__((target("avx2"))) void gatherGroupsAvx2(const uint8_t* s0, const uint8_t* s1,
                                                      const uint8_t* s2, const uint8_t* s3,
                                                      uint8_t* out, size_t groups) {
    const __m256i multiply =
        _mm256_setr_epi16(2, 2, 1, 1, 8, 8, 4, 4, 32, 32, 16, 16, 128, 128, 64, 64);
    for (size_t g = 0; g < groups; ++g, s0 += 16, s1 += 16, s2 += 16, s3 += 16, out += 64) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1));
        const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2));
        const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3));
        const __m128i lo01 = _mm_unpacklo_epi8(a0, a1), hi01 = _mm_unpackhi_epi8(a0, a1);
        const __m128i lo23 = _mm_unpacklo_epi8(a2, a3), hi23 = _mm_unpackhi_epi8(a2, a3);
        // Eight groups of four plane bytes, one group for each 32-bit lane.
        const __m256i first =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(lo01, lo23)),
                                    _mm_unpackhi_epi16(lo01, lo23), 1);
        const __m256i second =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(hi01, hi23)),
                                    _mm_unpackhi_epi16(hi01, hi23), 1);
        for (int q = 0; q < 8; ++q) {
            const __m256i lane = _mm256_set1_epi32(q);
            const uint32_t w1 = uint32_t(_mm256_movemask_epi8(
                _mm256_mullo_epi16(_mm256_permutevar8x32_epi32(first, lane), multiply)));
            const uint32_t w2 = uint32_t(_mm256_movemask_epi8(
                _mm256_mullo_epi16(_mm256_permutevar8x32_epi32(second, lane), multiply)));
            std::memcpy(out + 4 * q, &w1, 4);
            std::memcpy(out + 32 + 4 * q, &w2, 4);
        }
    }
}

__attribute__((target("avx2"), always_inline)) inline uint64_t differ64Avx2(const uint8_t* p) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    const __m256i* w = reinterpret_cast<const __m256i*>(p + 1);
    const uint32_t lo = uint32_t(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), _mm256_loadu_si256(w))));
    const uint32_t hi = uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), _mm256_loadu_si256(w + 1))));
    return ~(uint64_t(lo) | uint64_t(hi) << 32);
}

// Bit k: p[k] ^ x is 0xC0 or above, for k 0 to 63.
__attribute__((target("avx2"), always_inline)) inline uint64_t high64Avx2(const uint8_t* p,
                                                                          __m256i x) {
    const __m256i lowest = _mm256_set1_epi8(char(0xC0));
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(v), x);
    const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(v + 1), x);
    const uint32_t lo =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(a, lowest), a)));
    const uint32_t hi =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(b, lowest), b)));
    return uint64_t(lo) | uint64_t(hi) << 32;
}

}  // namespace

__attribute__((target("avx2"))) size_t markRunsAvx2(const uint8_t* line, size_t n, uint8_t x,
                                                    uint64_t* ends, uint64_t* high) {
    const __m256i xs = _mm256_set1_epi8(char(x));
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) {
        ends[w] = differ64Avx2(line + 64 * w);
        if (high) high[w] = high64Avx2(line + 64 * w, xs);
    }
    ends[w] = lastRunEnds(line, n, 64 * w, n >= 65 ? differ64Avx2(line + n - 65) : 0);
    if (high) high[w] = lastHigh(line, n, 64 * w, x, n >= 64 ? high64Avx2(line + n - 64, xs) : 0);
    return w + 1;
}

// Decodes PCX runs from s (avail bytes, starting with a token) into d while d has room
// for 128 bytes, in windows of 64 source bytes. A window's count bytes are found from the
// mask of bytes 0xC0 and above: a byte below 0xC0 always ends a token, so every stretch of
// high bytes starts with a count byte and alternates count, data. The plain bytes between
// two counts are copied in one go. Every copy and fill stores 64 bytes, the bytes past its
// end being overwritten later. Returns the source bytes used; d and left move on.
__attribute__((target("avx2"))) size_t decodeWindowsAvx2(const uint8_t* s, size_t avail,
                                                         uint8_t*& d, size_t& left) {
    constexpr uint64_t Even = 0x5555555555555555u;
    const __m256i lowest = _mm256_set1_epi8(char(0xC0));
    size_t used = 0;
    uint8_t* o = d;
    size_t room = left;
    while (room >= 128 && avail - used >= 160) {
        const uint8_t* const w = s + used;
        const __m256i* const v = reinterpret_cast<const __m256i*>(w);
        const __m256i lo = _mm256_loadu_si256(v), hi = _mm256_loadu_si256(v + 1);
        const uint64_t high =
            uint64_t(uint32_t(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(lo, lowest), lo)))) |
            uint64_t(
                uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(hi, lowest), hi))))
                << 32;
        const uint64_t stretchStarts = high & ~(high << 1);
        // Adding its start bit clears a stretch: those that start at even positions go.
        const uint64_t fromEven = high & ~(high + (stretchStarts & Even));
        uint64_t counts = (fromEven & Even) | (high & ~fromEven & ~Even);
        size_t at = 0;  // the window's next token
        for (; counts != 0 && room >= 128; counts &= counts - 1) {
            const size_t k = size_t(std::countr_zero(counts));
            const __m256i* const from = reinterpret_cast<const __m256i*>(w + at);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(from));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_loadu_si256(from + 1));
            o += k - at;
            room -= k - at;
            const __m256i fill = _mm256_set1_epi8(char(w[k + 1]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), fill);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), fill);
            const size_t count = size_t(w[k] - 0xC0);
            o += count;
            room -= count;
            at = k + 2;
        }
        if (counts == 0 && at < 64 && room >= 64) {
            // The plain bytes up to the window's end.
            const __m256i* const from = reinterpret_cast<const __m256i*>(w + at);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_loadu_si256(from));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_loadu_si256(from + 1));
            o += 64 - at;
            room -= 64 - at;
            at = 64;
        }
        used += at;
        if (at < 64) break;
    }
    d = o;
    left = room;
    return used;
}

__attribute__((target("avx2"))) size_t spreadAvx2(const uint8_t* row, uint8_t* planes, size_t bpl,
                                                  size_t j, size_t full) {
    if (full - j < 8) return j;
    const size_t groups = (full - j) / 8;
    spreadGroupsAvx2(row + 4 * j, planes + j, bpl, groups);
    return j + 8 * groups;
}

__attribute__((target("avx2"))) size_t gatherAvx2(const uint8_t* s0, const uint8_t* s1,
                                                  const uint8_t* s2, const uint8_t* s3,
                                                  uint8_t* row, size_t j, size_t full) {
    if (full - j < 16) return j;
    const size_t groups = (full - j) / 16;
    gatherGroupsAvx2(s0 + j, s1 + j, s2 + j, s3 + j, row + 4 * j, groups);
    return j + 16 * groups;
}

}  // namespace pictures::kernels
#endif
