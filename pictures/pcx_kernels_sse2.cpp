// The 128-bit forms of the plane and run loops.
#include "pictures/pcx_kernels.h"

#if PICTURES_X86_KERNELS
#include <emmintrin.h>

#include <cstring>

namespace pictures::kernels {

namespace {

// Spreads 16 bitmap bytes (32 pixels, two a byte, the left one high) into 4 bytes of each
// of the four plane lines at p, p + bpl, p + 2 bpl and p + 3 bpl.
void spread32Pixels(const uint8_t* r, uint8_t* p, size_t bpl) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    // Each group of four bytes in reverse order, so that the pixels come out of movemask
    // from the right one of a plane byte (bit 0) to the left one (bit 7).
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    // shifted[s]: every byte shifted left by s, bringing its bit 7 - s to bit 7.
    __m128i shifted[8];
    shifted[0] = x;
    for (int s = 1; s < 8; ++s) shifted[s] = _mm_add_epi8(shifted[s - 1], shifted[s - 1]);
    for (size_t k = 0; k < 4; ++k) {
        // Plane k: bit k of each byte (its right pixel), bit 4 + k (its left pixel).
        const __m128i right = shifted[7 - k], left = shifted[3 - k];
        const uint32_t w = uint32_t(_mm_movemask_epi8(_mm_unpacklo_epi8(right, left))) |
                           uint32_t(_mm_movemask_epi8(_mm_unpackhi_epi8(right, left))) << 16;
        std::memcpy(p + k * bpl, &w, 4);
    }
}

// Gathers 16 bytes of each of four plane lines (128 pixels) into 64 bitmap bytes.
void gather128Pixels(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                     uint8_t* out) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s0));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2));
    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3));
    const __m128i lo01 = _mm_unpacklo_epi8(a0, a1), hi01 = _mm_unpackhi_epi8(a0, a1);
    const __m128i lo23 = _mm_unpacklo_epi8(a2, a3), hi23 = _mm_unpackhi_epi8(a2, a3);
    // Four plane bytes of the same eight pixels in each 32-bit lane, planes 0 to 3.
    const __m128i groups[4] = {_mm_unpacklo_epi16(lo01, lo23), _mm_unpackhi_epi16(lo01, lo23),
                               _mm_unpacklo_epi16(hi01, hi23), _mm_unpackhi_epi16(hi01, hi23)};
    // With the group in all four lanes, multiplying the 16-bit lanes by these powers of two
    // brings one pixel of each plane to bit 7 of its byte: movemask then gives two bitmap
    // bytes, planes 0 to 3 of the right pixel in bits 0 to 3 and of the left one above.
    const __m128i first = _mm_set_epi16(4, 4, 8, 8, 1, 1, 2, 2);             // pixels 0 to 3
    const __m128i second = _mm_set_epi16(64, 64, 128, 128, 16, 16, 32, 32);  // 4 to 7
    for (size_t g = 0; g < 4; ++g) {
        for (size_t q = 0; q < 4; ++q) {
            __m128i b;
            switch (q) {
                case 0:
                    b = _mm_shuffle_epi32(groups[g], 0x00);
                    break;
                case 1:
                    b = _mm_shuffle_epi32(groups[g], 0x55);
                    break;
                case 2:
                    b = _mm_shuffle_epi32(groups[g], 0xAA);
                    break;
                default:
                    b = _mm_shuffle_epi32(groups[g], 0xFF);
            }
            const uint32_t w = uint32_t(_mm_movemask_epi8(_mm_mullo_epi16(b, first))) |
                               uint32_t(_mm_movemask_epi8(_mm_mullo_epi16(b, second))) << 16;
            std::memcpy(out + 16 * g + 4 * q, &w, 4);
        }
    }
}

// Bit k: p[k] differs from p[k + 1], for k 0 to 63 (65 bytes are read).
uint64_t differ64(const uint8_t* p) {
    uint64_t same = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        same |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << k;
    }
    return ~same;
}

// Bit k: p[k] ^ x is 0xC0 or above, for k 0 to 63.
uint64_t high64(const uint8_t* p, __m128i x) {
    const __m128i lowest = _mm_set1_epi8(char(0xC0));
    uint64_t high = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), x);
        high |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, lowest), a))))
                << k;
    }
    return high;
}

}  // namespace

size_t spreadSse2(const uint8_t* row, uint8_t* planes, size_t bpl, size_t j, size_t full) {
    for (; j + 4 <= full; j += 4) spread32Pixels(row + 4 * j, planes + j, bpl);
    return j;
}

size_t gatherSse2(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                  uint8_t* row, size_t j, size_t full) {
    for (; j + 16 <= full; j += 16) gather128Pixels(s0 + j, s1 + j, s2 + j, s3 + j, row + 4 * j);
    return j;
}

size_t markRunsSse2(const uint8_t* line, size_t n, uint8_t x, uint64_t* ends, uint64_t* high) {
    const __m128i xs = _mm_set1_epi8(char(x));
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) {
        ends[w] = differ64(line + 64 * w);
        if (high) high[w] = high64(line + 64 * w, xs);
    }
    ends[w] = lastRunEnds(line, n, 64 * w, n >= 65 ? differ64(line + n - 65) : 0);
    if (high) high[w] = lastHigh(line, n, 64 * w, x, n >= 64 ? high64(line + n - 64, xs) : 0);
    return w + 1;
}

}  // namespace pictures::kernels
#endif
