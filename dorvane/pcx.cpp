#include "dorvane/pcx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64 the plane loops also have AVX2 forms, chosen at run time by the processor.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DORVANE_AVX2 1
#include <immintrin.h>
#endif

namespace dorvane {

const Palette TextModePalette = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF,
};

namespace {

uint16_t u16At(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}

void putU16(PcxHeaderBytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// spreadTable[b]: the two pixels of bitmap byte b (left one high) as a 2-bit value per
// plane, plane k in bits 8k and 8k + 1, the left pixel in the higher bit.
struct SpreadTable {
    std::array<uint32_t, 256> v{};
    SpreadTable() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned left = b >> 4, right = b & 15;
            uint32_t w = 0;
            for (unsigned k = 0; k < 4; ++k)
                w |= uint32_t((((left >> k) & 1) << 1) | ((right >> k) & 1)) << (8 * k);
            v[b] = w;
        }
    }
};

// gatherTable[p]: the eight pixels of plane byte p as bit 0 of eight nibbles laid out as
// four bitmap bytes (in little-endian order), the left pixel of each byte in its high half.
struct GatherTable {
    std::array<uint32_t, 256> v{};
    GatherTable() {
        for (unsigned p = 0; p < 256; ++p) {
            uint32_t w = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (p & (0x80u >> i)) w |= 1u << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
            v[p] = w;
        }
    }
};

// dst[i] = src[i] ^ x for n bytes, eight at a time.
void xorBytes(uint8_t* dst, const uint8_t* src, size_t n, uint8_t x) {
    const uint64_t pattern = uint64_t(x) * 0x0101010101010101u;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= pattern;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] ^ x);
}

const SpreadTable spreadTable;
const GatherTable gatherTable;

#if defined(__SSE2__)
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
#endif

#if defined(DORVANE_AVX2)
// The widest vector forms this processor runs.
VectorForms bestForms() {
    static const VectorForms best = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2")) return VectorForms::Baseline;
        // 512-bit byte permutes and the bit-matrix instruction move the pixels between
        // planes and bitmap bytes as 8 x 8 bit transposes.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni"))
            return VectorForms::BitMatrix;
        return VectorForms::Avx2;
    }();
    return best;
}

VectorForms& allowedForms() {
    static VectorForms forms = bestForms();
    return forms;
}

bool haveAvx2() { return allowedForms() >= VectorForms::Avx2; }
bool haveBitMatrix() { return allowedForms() >= VectorForms::BitMatrix; }

#define DORVANE_BIT_MATRIX_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

// The bit-matrix instruction gives, for byte j of each 64-bit lane, bit i = bit c of byte
// 7 - i of the lane's matrix, where byte j of `select` is 1 << c. Each lane below holds the
// eight rows for one group of eight pixels.

// 64 bitmap bytes (16 groups of 8 pixels) into 16 bytes of each of the four plane lines,
// `blocks` times.
DORVANE_BIT_MATRIX_TARGET void spreadBitMatrix(const uint8_t* r, uint8_t* p, size_t bpl,
                                               size_t blocks) {
    // Rows 7 to 0 of a group's matrix: its bitmap bytes 3, 2, 1, 0, each as itself (right
    // pixel, bits 0 to 3) after itself shifted right by 4 (left pixel).
    alignas(64) uint8_t rows[64];
    for (int b = 0; b < 64; ++b) rows[b] = uint8_t(4 * (b / 8) + (b % 8) / 2);
    // Plane k of each group from byte k of its lane: [plane 0 of groups 0-15 | plane 1 ...].
    alignas(64) uint8_t planes[64];
    for (int b = 0; b < 64; ++b) {
        const int k = b / 16, g = b % 16;
        planes[b] = uint8_t((g < 8 ? 0 : 64) + 8 * (g % 8) + k);
    }
    const __m512i rowIndex = _mm512_load_si512(rows);
    const __m512i planeIndex = _mm512_load_si512(planes);
    const __m512i select = _mm512_set1_epi64(0x08040201);  // bytes 0 to 3: plane k
    const __m512i low = _mm512_set1_epi8(0x0F);
    for (size_t b = 0; b < blocks; ++b, r += 64, p += 16) {
        const __m512i in = _mm512_loadu_si512(r);
        __m512i m[2];
        for (int h = 0; h < 2; ++h) {
            // Groups 8h to 8h + 7: bytes 32h on.
            const __m512i v = _mm512_maskz_permutexvar_epi8(
                ~__mmask64(0), _mm512_add_epi8(rowIndex, _mm512_set1_epi8(char(32 * h))), in);
            const __m512i shifted = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
            const __m512i rowsOf = _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, shifted, v);
            m[h] = _mm512_gf2p8affine_epi64_epi8(select, rowsOf, 0);
        }
        const __m512i out = _mm512_permutex2var_epi8(m[0], planeIndex, m[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm512_maskz_extracti32x4_epi32(0xF, out, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + bpl),
                         _mm512_maskz_extracti32x4_epi32(0xF, out, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * bpl),
                         _mm512_maskz_extracti32x4_epi32(0xF, out, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * bpl),
                         _mm512_maskz_extracti32x4_epi32(0xF, out, 3));
    }
}

// 16 bytes of each of four plane lines (128 pixels) into 64 bitmap bytes, `groups` times.
DORVANE_BIT_MATRIX_TARGET void gatherBitMatrix(const uint8_t* s0, const uint8_t* s1,
                                               const uint8_t* s2, const uint8_t* s3, uint8_t* out,
                                               size_t groups) {
    // Rows 7 to 0 of a group's matrix: plane bytes 0, 1, 2, 3 (right pixel of each bitmap
    // byte), then the same shifted right by 1 (left pixel). The planes lie 16 bytes apart.
    alignas(64) uint8_t rows[64];
    for (int b = 0; b < 64; ++b) rows[b] = uint8_t(16 * (3 - (b % 8) % 4) + b / 8);
    const __m512i rowIndex = _mm512_load_si512(rows);
    // Bytes 0 to 3: the columns of the four bitmap bytes' right pixels, 6, 4, 2 and 0.
    const __m512i select = _mm512_set1_epi64(0x01041040);
    const __m512i high = _mm512_set1_epi8(0x7F);
    for (size_t g = 0; g < groups; ++g, s0 += 16, s1 += 16, s2 += 16, s3 += 16, out += 64) {
        __m512i in = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s0)));
        in = _mm512_inserti32x4(in, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s1)), 1);
        in = _mm512_inserti32x4(in, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s2)), 2);
        in = _mm512_inserti32x4(in, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s3)), 3);
        for (int h = 0; h < 2; ++h) {
            const __m512i v = _mm512_maskz_permutexvar_epi8(
                ~__mmask64(0), _mm512_add_epi8(rowIndex, _mm512_set1_epi8(char(8 * h))), in);
            const __m512i shifted = _mm512_and_si512(_mm512_srli_epi16(v, 1), high);
            const __m512i rowsOf = _mm512_mask_blend_epi8(0xF0F0F0F0F0F0F0F0ull, shifted, v);
            // Bytes 0 to 3 of each lane are the group's four bitmap bytes.
            const __m512i m = _mm512_gf2p8affine_epi64_epi8(select, rowsOf, 0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * h),
                                _mm512_maskz_cvtepi64_epi32(0xFF, m));
        }
    }
}

// The 8 bytes of one plane: the top bits of `right` and `left`, byte by byte in turn.
__attribute__((target("avx2"), always_inline)) inline void planeBytes(uint8_t* p, __m256i right,
                                                                      __m256i left) {
    const uint64_t w = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_unpacklo_epi8(right, left)))) |
                       uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_unpackhi_epi8(right, left))))
                           << 32;
    std::memcpy(p, &w, 8);
}

// spread32Pixels for 32 bitmap bytes at a time, `groups` times: 8 bytes of each plane.
__attribute__((target("avx2"))) void spreadAvx2(const uint8_t* r, uint8_t* p, size_t bpl,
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

// gather128Pixels `groups` times, with one multiply and one movemask for 8 pixels.
__attribute__((target("avx2"))) void gatherAvx2(const uint8_t* s0, const uint8_t* s1,
                                                const uint8_t* s2, const uint8_t* s3, uint8_t* out,
                                                size_t groups) {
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
#endif

// Run ends: bit k of word w is set when byte 64w + k of a line differs from the byte
// after it, or is the line's last byte; bits past the line stay clear.

// The word for bytes [t, n) of a line whose earlier words are done, given
// `fromLast`, the differ mask of the 65 bytes ending the line when there are that many.
uint64_t lastRunEnds(const uint8_t* line, size_t n, size_t t, uint64_t fromLast) {
    uint64_t m = 0;
    if (n >= 65 && t + 1 < n) {
        m = fromLast >> (t + 65 - n);  // bit k of fromLast is byte n - 65 + k
    } else {
        for (size_t i = t; i + 1 < n; ++i)
            if (line[i] != line[i + 1]) m |= uint64_t(1) << (i - t);
    }
    return m | uint64_t(1) << (n - 1 - t);
}

// Bit k: p[k] differs from p[k + 1], for k 0 to 63 (65 bytes are read).
inline uint64_t differ64(const uint8_t* p) {
#if defined(__SSE2__)
    uint64_t same = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        same |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << k;
    }
    return ~same;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        if (p[k] != p[k + 1]) m |= uint64_t(1) << k;
    return m;
#endif
}

// Fills the run-end words of a line of n >= 1 bytes; returns how many there are.
size_t markRunEnds(const uint8_t* line, size_t n, uint64_t* ends) {
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) ends[w] = differ64(line + 64 * w);
    ends[w] = lastRunEnds(line, n, 64 * w, n >= 65 ? differ64(line + n - 65) : 0);
    return w + 1;
}

#if defined(DORVANE_AVX2)
__attribute__((target("avx2"), always_inline)) inline uint64_t differ64Avx2(const uint8_t* p) {
    const __m256i* v = reinterpret_cast<const __m256i*>(p);
    const __m256i* w = reinterpret_cast<const __m256i*>(p + 1);
    const uint32_t lo = uint32_t(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), _mm256_loadu_si256(w))));
    const uint32_t hi = uint32_t(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), _mm256_loadu_si256(w + 1))));
    return ~(uint64_t(lo) | uint64_t(hi) << 32);
}

__attribute__((target("avx2"))) size_t markRunEndsAvx2(const uint8_t* line, size_t n,
                                                       uint64_t* ends) {
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) ends[w] = differ64Avx2(line + 64 * w);
    ends[w] = lastRunEnds(line, n, 64 * w, n >= 65 ? differ64Avx2(line + n - 65) : 0);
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
#endif

}  // namespace

VectorForms useVectorForms(VectorForms wanted) {
#if defined(DORVANE_AVX2)
    allowedForms() = std::min(wanted, bestForms());
    return allowedForms();
#else
    (void)wanted;
    return VectorForms::Baseline;
#endif
}

PcxHeaderBytes makePcxHeader(uint16_t width, uint16_t height, bool colour, const Palette& palette) {
    PcxHeaderBytes h{};
    h[pcxfield::Manufacturer] = 0x0A;
    h[pcxfield::Version] = 0;
    h[pcxfield::Encoding] = 1;
    h[pcxfield::BitsPerPixel] = 1;
    putU16(h, pcxfield::XMax, uint16_t(width - 1));
    putU16(h, pcxfield::YMax, uint16_t(height - 1));
    putU16(h, pcxfield::HorizontalResolution, width);
    putU16(h, pcxfield::VerticalResolution, height);
    if (colour) std::copy(palette.begin(), palette.end(), h.begin() + pcxfield::ColourMap);
    h[pcxfield::Planes] = colour ? 4 : 1;
    putU16(h, pcxfield::BytesPerLine, uint16_t((size_t(width) + 7) / 8));
    return h;
}

std::optional<PcxLayout> PcxLayout::parse(std::span<const uint8_t> header) {
    if (header.size() < PcxHeaderSize) return std::nullopt;
    uint16_t xMin = u16At(header, pcxfield::XMin), xMax = u16At(header, pcxfield::XMax);
    uint16_t yMin = u16At(header, pcxfield::YMin), yMax = u16At(header, pcxfield::YMax);
    if (xMax < xMin || yMax < yMin) return std::nullopt;
    // A bitmap header stores sizes of at most 65535.
    if (xMax - xMin == 0xFFFF || yMax - yMin == 0xFFFF) return std::nullopt;

    PcxLayout l;
    l.width = uint16_t(xMax - xMin + 1);
    l.height = uint16_t(yMax - yMin + 1);
    l.planes = header[pcxfield::Planes];
    l.bytesPerLine = u16At(header, pcxfield::BytesPerLine);
    std::copy_n(header.begin() + pcxfield::ColourMap, PcxPaletteSize, l.colourMap.begin());

    uint8_t bits = header[pcxfield::BitsPerPixel];
    size_t needed;
    if (bits == 1 && l.planes >= 1 && l.planes <= 4) {
        l.kind = l.planes == 1 ? PcxKind::Mono : PcxKind::BitPlanes;
        needed = (size_t(l.width) + 7) / 8;
    } else if (bits == 8 && l.planes == 1) {
        l.kind = PcxKind::EightBit;
        needed = l.width;
    } else {
        return std::nullopt;
    }
    if (l.bytesPerLine < needed) return std::nullopt;
    return l;
}

void PcxRunWriter::putLine(const uint8_t* line, size_t n, uint8_t x) {
    writeRun();
    previous_ = -1;
    runLength_ = 0;
    linePosition_ = bytesPerLine_;
    if (n == 0) return;
    if (scratch_.size() < 2 * n) scratch_.resize(2 * n);  // a count byte for every byte
    const size_t words = n / 64 + 1;
    if (ends_.size() < words) ends_.resize(words);
    uint64_t* const ends = ends_.data();
    // XORing every byte with x changes none of the run ends.
#if defined(DORVANE_AVX2)
    const size_t used = haveAvx2() ? markRunEndsAvx2(line, n, ends) : markRunEnds(line, n, ends);
#else
    const size_t used = markRunEnds(line, n, ends);
#endif

    // One run from each end to the next, cut into pieces of at most 63 bytes.
    uint8_t* const first = scratch_.data();
    uint8_t* o = first;
    size_t s = 0;  // first byte of the next run
    for (size_t w = 0; w < used; ++w) {
        for (uint64_t m = ends[w]; m != 0; m &= m - 1) {
            const size_t next = 64 * w + size_t(std::countr_zero(m)) + 1;
            const uint8_t v = uint8_t(line[s] ^ x);
            size_t run = next - s;
            for (; run > 63; run -= 63, o += 2) {
                o[0] = 0xC0 + 63;
                o[1] = v;
            }
            // Written without branches: a count byte and the value, or the value once or
            // twice (the second store is overwritten later when the run is 1).
            const size_t counted = size_t(run > 2) | size_t(v >= 0xC0);
            const size_t all = 0 - counted;
            o[0] = uint8_t(v ^ ((v ^ (0xC0 + run)) & all));
            o[1] = v;
            o += run + ((2 - run) & all);
            s = next;
        }
    }
    out_.insert(out_.end(), first, o);
}

size_t PcxRunReader::readWide(const uint8_t* s, size_t avail, uint8_t*& dst, size_t& n) {
    size_t used = 0;
    uint8_t* d = dst;
    size_t left = n;
#if defined(DORVANE_AVX2)
    if (haveAvx2()) used = decodeWindowsAvx2(s, avail, d, left);
#endif
    // A count byte and its data byte must both lie in the buffer.
    while (left >= 64 && used + 2 <= avail) {
        const uint8_t v = s[used];
        const bool counted = v >= 0xC0;
        const size_t count = counted ? size_t(v - 0xC0) : 1;
        const uint8_t data = counted ? s[used + 1] : v;
#if defined(__SSE2__)
        const __m128i fill = _mm_set1_epi8(char(data));
        for (size_t k = 0; k < 64; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), fill);
#else
        std::memset(d, data, 64);
#endif
        d += count;
        left -= count;
        used += counted ? 2 : 1;
    }
    dst = d;
    n = left;
    return used;
}

ByteSource::ByteSource(std::span<const uint8_t> bytes)
    : data_(bytes.data()), pos_(0), end_(bytes.size()) {}

ByteSource::ByteSource(dos::File& file, long long limit)
    : file_(&file), remaining_(limit < 0 ? 0 : limit), buffer_(size_t(1) << 16) {
    data_ = buffer_.data();
}

int ByteSource::refill() {
    if (!file_ || remaining_ <= 0 || readError_) return -1;
    size_t want = size_t(std::min<long long>(remaining_, (long long)buffer_.size()));
    long long got = file_->read(buffer_.data(), want);
    if (got < 0) {
        readError_ = true;
        return -1;
    }
    if (got == 0) {
        remaining_ = 0;
        return -1;
    }
    remaining_ -= got;
    data_ = buffer_.data();
    pos_ = 1;
    end_ = size_t(got);
    return data_[0];
}

void bitmapRowToPcx(std::span<const uint8_t> row, bool colour, uint16_t bytesPerLine,
                    uint8_t monoXor, std::vector<uint8_t>& planes, PcxRunWriter& writer) {
    if (!colour) {
        if (row.size() == bytesPerLine) {
            writer.putLine(row.data(), row.size(), monoXor);
            return;
        }
        size_t n = std::min<size_t>(row.size(), bytesPerLine);
        for (size_t i = 0; i < n; ++i) writer.put(row[i] ^ monoXor);
        for (size_t i = n; i < bytesPerLine; ++i) writer.put(monoXor);
        return;
    }
    const size_t bpl = bytesPerLine;
    planes.resize(4 * bpl);
    uint8_t* const p = planes.data();
    // Four bitmap bytes (eight pixels) make one byte of each plane line.
    const size_t full = std::min(row.size() / 4, bpl);
    const uint8_t* r = row.data();
    size_t j = 0;
#if defined(DORVANE_AVX2)
    if (haveBitMatrix() && full >= 16) {
        const size_t blocks = full / 16;
        spreadBitMatrix(r, p, bpl, blocks);
        j = 16 * blocks;
        r += 64 * blocks;
    }
    if (haveAvx2() && full - j >= 8) {
        const size_t groups = (full - j) / 8;
        spreadAvx2(r, p + j, bpl, groups);
        j += 8 * groups;
        r += 32 * groups;
    }
#endif
#if defined(__SSE2__)
    for (; j + 4 <= full; j += 4, r += 16) spread32Pixels(r, p + j, bpl);
#endif
    for (; j < full; ++j, r += 4) {
        const uint32_t w = spreadTable.v[r[0]] << 6 | spreadTable.v[r[1]] << 4 |
                           spreadTable.v[r[2]] << 2 | spreadTable.v[r[3]];
        p[j] = uint8_t(w);
        p[bpl + j] = uint8_t(w >> 8);
        p[2 * bpl + j] = uint8_t(w >> 16);
        p[3 * bpl + j] = uint8_t(w >> 24);
    }
    for (; j < bpl; ++j) {
        uint32_t w = 0;
        for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
            w |= spreadTable.v[row[4 * j + i]] << (6 - 2 * i);
        for (size_t k = 0; k < 4; ++k) p[k * bpl + j] = uint8_t(w >> (8 * k));
    }
    for (size_t k = 0; k < 4; ++k) writer.putLine(planes.data() + k * bpl, bpl);
}

bool pcxRowToBitmap(PcxRunReader& reader, const PcxLayout& layout, uint8_t monoXor,
                    const ColourRemap* remap, std::vector<uint8_t>& scan, std::span<uint8_t> row) {
    size_t bpl = layout.bytesPerLine;
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;

    switch (layout.kind) {
        case PcxKind::Mono:
            xorBytes(row.data(), scan.data(), std::min(row.size(), bpl), monoXor);
            return true;
        case PcxKind::BitPlanes: {
            size_t j = 0;
            if (layout.planes == 4) {
                // The common case, eight pixels at a time without inner loops.
                const uint8_t *s0 = scan.data(), *s1 = s0 + bpl, *s2 = s1 + bpl, *s3 = s2 + bpl;
                uint8_t* out = row.data();
                const size_t full = row.size() / 4;
#if defined(DORVANE_AVX2)
                if (haveAvx2() && full >= 16) {
                    const size_t groups = full / 16;
                    if (haveBitMatrix())
                        gatherBitMatrix(s0, s1, s2, s3, out, groups);
                    else
                        gatherAvx2(s0, s1, s2, s3, out, groups);
                    j = 16 * groups;
                    out += 64 * groups;
                }
#endif
#if defined(__SSE2__)
                for (; j + 16 <= full; j += 16, out += 64)
                    gather128Pixels(s0 + j, s1 + j, s2 + j, s3 + j, out);
#endif
                for (; j < full; ++j, out += 4) {
                    const uint32_t w = gatherTable.v[s0[j]] | gatherTable.v[s1[j]] << 1 |
                                       gatherTable.v[s2[j]] << 2 | gatherTable.v[s3[j]] << 3;
                    out[0] = uint8_t(w);
                    out[1] = uint8_t(w >> 8);
                    out[2] = uint8_t(w >> 16);
                    out[3] = uint8_t(w >> 24);
                }
            }
            for (; 4 * j < row.size(); ++j) {
                uint32_t w = 0;
                for (size_t k = 0; k < layout.planes; ++k)
                    w |= gatherTable.v[scan[k * bpl + j]] << k;
                for (size_t i = 0; i < 4 && 4 * j + i < row.size(); ++i)
                    row[4 * j + i] = uint8_t(w >> (8 * i));
            }
            break;
        }
        case PcxKind::EightBit: {
            for (size_t p = 0; p < layout.width; p += 2) {
                int hi = remap ? remap->entry[scan[p]] : scan[p] & 15;
                int lo = p + 1 < layout.width
                             ? (remap ? remap->entry[scan[p + 1]] : scan[p + 1] & 15)
                             : 0;
                row[p / 2] = uint8_t(((hi & 15) << 4) | (lo & 15));
            }
            break;
        }
    }
    // The pixel beyond an odd width is padding and stored as 0.
    if ((layout.width & 1) && !row.empty()) row[row.size() - 1] &= 0xF0;
    return true;
}

bool collectPcxColours(PcxRunReader& reader, const PcxLayout& layout, std::vector<uint8_t>& scan,
                       ColourRemap& remap) {
    scan.resize(layout.scanLineBytes());
    if (!reader.read(scan.data(), scan.size())) return false;
    for (size_t p = 0; p < layout.width; ++p)
        if (!remap.add(scan[p])) return false;
    return true;
}

}  // namespace dorvane
