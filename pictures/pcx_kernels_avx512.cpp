// The 512-bit forms of the plane and run loops: byte permutes and the bit-matrix
// instruction move the pixels between planes and bitmap bytes as 8 x 8 bit transposes, byte
// compress writes the PCX code of a line without a branch for each run, and the run decoder
// drops count bytes with byte compress.
#include "pictures/pcx_kernels.h"

#if PICTURES_X86_KERNELS
#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace pictures::kernels {

namespace {

#define PICTURES_BIT_MATRIX_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

// The bit-matrix instruction gives, for byte j of each 64-bit lane, bit i = bit c of byte
// 7 - i of the lane's matrix, where byte j of `select` is 1 << c. Each lane below holds the
// eight rows for one group of eight pixels.

// 64 bitmap bytes (16 groups of 8 pixels) into 16 bytes of each of the four plane lines,
// `blocks` times.
PICTURES_BIT_MATRIX_TARGET void spreadBitMatrix(const uint8_t* r, uint8_t* p, size_t bpl,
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
PICTURES_BIT_MATRIX_TARGET void gatherBitMatrix(const uint8_t* s0, const uint8_t* s1,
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

#define PICTURES_RUN_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The low n bits (n at most 64).
PICTURES_RUN_TARGET inline uint64_t lowBits(size_t n) {
    return _bzhi_u64(~uint64_t(0), unsigned(n));
}

// Stores the first n bytes of v at o, where o has room for `room` bytes (n at most that):
// all 64 in one plain store when there is room for them, the bytes past n being
// overwritten later.
PICTURES_RUN_TARGET inline void storeFirst(uint8_t* o, __m512i v, size_t n, size_t room) {
    if (room >= 64)
        _mm512_storeu_si512(o, v);
    else
        _mm512_mask_storeu_epi8(o, lowBits(n), v);
}

}  // namespace

// Decodes PCX runs window by window. A window's count bytes are found from the mask of
// bytes 0xC0 and above as in the 256-bit form. Runs of no, one or two copies (nearly all
// of a picture with grain) are decoded by one byte compress for the whole window: a run of
// two keeps its count byte, replaced by its data byte; a run of one drops its count byte,
// a run of none both of its bytes. Longer runs cut the window into parts, compressed each,
// with the run filled between them. A count byte that is the window's last byte waits for
// the next window; where the output would pass `left`, the window stops at the last token
// that fits.
PICTURES_RUN_TARGET size_t decodeWindowsAvx512(const uint8_t* s, size_t avail, uint8_t*& d,
                                               size_t& left) {
    constexpr uint64_t Even = 0x5555555555555555u;
    const __m512i lowest = _mm512_set1_epi8(char(0xC0));
    const __m512i one = _mm512_set1_epi8(char(0xC1));
    const __m512i two = _mm512_set1_epi8(char(0xC2));
    alignas(64) uint8_t following[64];  // byte i of a window from byte i + 1
    for (int i = 0; i < 64; ++i) following[i] = uint8_t((i + 1) % 64);
    const __m512i nextIndex = _mm512_load_si512(following);
    size_t used = 0;
    uint8_t* o = d;
    size_t room = left;
    while (used < avail && room > 0) {
        const uint8_t* const w = s + used;
        const size_t size = std::min<size_t>(64, avail - used);
        const __m512i v = _mm512_maskz_loadu_epi8(lowBits(size), w);
        // The bytes past the data load as 0, below 0xC0.
        const uint64_t high = _mm512_cmpge_epu8_mask(v, lowest);
        const uint64_t stretchStarts = high & ~(high << 1);
        const uint64_t fromEven = high & ~(high + (stretchStarts & Even));
        uint64_t counts = (fromEven & Even) | (high & ~fromEven & ~Even);
        size_t end = size;
        if ((counts >> (size - 1)) & 1) {
            --end;
            counts &= ~(uint64_t(1) << end);
        }
        if (end == 0) break;
        const uint64_t ones = _mm512_mask_cmpeq_epu8_mask(counts, v, one);
        const uint64_t nones = _mm512_mask_cmpeq_epu8_mask(counts, v, lowest);
        const uint64_t longs = _mm512_mask_cmpgt_epu8_mask(counts, v, two);
        // The bytes given once, in their place: plain bytes, data bytes of runs of one or
        // two, and the count bytes of runs of two, which take their data bytes.
        const uint64_t given =
            ~ones & ~nones & ~(nones << 1) & ~longs & ~(longs << 1) & lowBits(end);
        const __m512i values = _mm512_mask_permutexvar_epi8(v, counts, nextIndex, v);
        size_t at = 0;  // the window's next token
        bool stopped = false;
        for (uint64_t l = longs;; l &= l - 1) {
            const size_t stop = l != 0 ? size_t(std::countr_zero(l)) : end;
            const uint64_t part = given & lowBits(stop) & ~lowBits(at);
            size_t k = size_t(std::popcount(part));
            size_t through = stop;  // the part's last source byte, exclusive
            if (k > room) {
                // The first byte that does not fit, and the token it belongs to.
                through = size_t(std::countr_zero(_pdep_u64(uint64_t(1) << room, part)));
                if (through > at && ((counts >> (through - 1)) & 1)) --through;
                k = size_t(std::popcount(part & lowBits(through)));
                stopped = true;
            }
            storeFirst(o, _mm512_maskz_compress_epi8(part, values), k, room);
            o += k;
            room -= k;
            at = through;
            if (stopped || l == 0) break;
            const size_t count = size_t(w[stop] - 0xC0);
            if (count > room) {
                stopped = true;
                break;
            }
            storeFirst(o, _mm512_set1_epi8(char(w[stop + 1])), count, room);
            o += count;
            room -= count;
            at = stop + 2;
        }
        used += at;
        if (stopped) break;
    }
    d = o;
    left = room;
    return used;
}

PICTURES_BIT_MATRIX_TARGET size_t spreadAvx512(const uint8_t* row, uint8_t* planes, size_t bpl,
                                               size_t j, size_t full) {
    if (full - j < 16) return j;
    const size_t blocks = (full - j) / 16;
    spreadBitMatrix(row + 4 * j, planes + j, bpl, blocks);
    return j + 16 * blocks;
}

PICTURES_BIT_MATRIX_TARGET size_t gatherAvx512(const uint8_t* s0, const uint8_t* s1,
                                               const uint8_t* s2, const uint8_t* s3, uint8_t* row,
                                               size_t j, size_t full) {
    if (full - j < 16) return j;
    const size_t groups = (full - j) / 16;
    gatherBitMatrix(s0 + j, s1 + j, s2 + j, s3 + j, row + 4 * j, groups);
    return j + 16 * groups;
}

// A window of 64 bytes from a run's start holds the runs that start in it; the last one is
// left to the next window unless it ends in this one. The runs are lined up by compressing
// the places of their starts, of their ends and their values; each run has two slots, and
// keeps the count and the value when it is coded (three bytes or more, or a value of 0xC0
// and above), else the value once or twice. The kept slots, compressed, are its code.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"))) size_t
codeRunsAvx512(const uint8_t* line, size_t n, uint8_t x, size_t at, uint8_t*& out) {
    alignas(64) uint8_t places[64], lowSlots[64], highSlots[64];
    for (int b = 0; b < 64; ++b) {
        places[b] = uint8_t(b);
        lowSlots[b] = uint8_t((b % 2) * 64 + b / 2);  // the first slot of run k, then its second
        highSlots[b] = uint8_t(lowSlots[b] + 32);
    }
    const __m512i place = _mm512_load_si512(places);
    const __m512i lowIndex = _mm512_load_si512(lowSlots);
    const __m512i highIndex = _mm512_load_si512(highSlots);
    const __m512i xs = _mm512_set1_epi8(char(x));
    const __m512i lowest = _mm512_set1_epi8(char(0xC0));
    const __m512i one = _mm512_set1_epi8(1), two = _mm512_set1_epi8(2), three = _mm512_set1_epi8(3);
    constexpr uint64_t FirstSlots = 0x5555555555555555u, SecondSlots = ~FirstSlots;
    uint8_t* o = out;
    while (at < n) {
        const size_t left = n - at;
        const uint64_t in = left >= 64 ? ~uint64_t(0) : (uint64_t(1) << left) - 1;
        const uint64_t followed = left >= 65 ? ~uint64_t(0) : in >> 1;  // have a next byte
        const __m512i v = _mm512_maskz_loadu_epi8(in, line + at);
        const __m512i next = _mm512_maskz_loadu_epi8(followed, line + at + 1);
        uint64_t ends = ~_mm512_mask_cmpeq_epu8_mask(followed, v, next) & in;
        // A run of 64 bytes or more is the caller's.
        if ((ends & ~(uint64_t(1) << 63)) == 0) break;
        uint64_t starts = (ends << 1 | 1) & in;
        size_t advance = left >= 64 ? 64 : left;
        if (left > 64 && (ends >> 63) == 0) {
            // The last run goes on past the window.
            advance = size_t(63 - std::countl_zero(starts));
            starts &= (uint64_t(1) << advance) - 1;
            ends &= (uint64_t(1) << advance) - 1;
        }
        const uint64_t runs = _bzhi_u64(~uint64_t(0), unsigned(std::popcount(starts)));
        const __m512i first = _mm512_maskz_compress_epi8(starts, place);
        const __m512i last = _mm512_maskz_compress_epi8(ends, place);
        const __m512i value = _mm512_maskz_compress_epi8(starts, _mm512_xor_si512(v, xs));
        const __m512i length = _mm512_add_epi8(_mm512_sub_epi8(last, first), one);
        const uint64_t coded = _mm512_mask_cmpge_epu8_mask(runs, value, lowest) |
                               _mm512_mask_cmpge_epu8_mask(runs, length, three);
        const uint64_t second = coded | _mm512_mask_cmpeq_epi8_mask(runs, length, two);
        const __m512i slotA = _mm512_mask_mov_epi8(value, coded, _mm512_add_epi8(length, lowest));
        const __m512i low = _mm512_permutex2var_epi8(slotA, lowIndex, value);
        const __m512i high = _mm512_permutex2var_epi8(slotA, highIndex, value);
        const uint64_t keepLow = _pdep_u64(runs, FirstSlots) | _pdep_u64(second, SecondSlots);
        const uint64_t keepHigh =
            _pdep_u64(runs >> 32, FirstSlots) | _pdep_u64(second >> 32, SecondSlots);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keepLow, low));
        o += std::popcount(keepLow);
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keepHigh, high));
        o += std::popcount(keepHigh);
        at += advance;
    }
    out = o;
    return at;
}

}  // namespace pictures::kernels
#endif
