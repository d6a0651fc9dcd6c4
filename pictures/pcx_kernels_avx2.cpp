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

namespace {

// For the 3^8 ways in which eight bytes can be kept in the code (none, the value, or the
// count and the value): the shuffle that takes their kept slots out of the 16 slots
// (count 0, value 0, count 1, ...) into the front, and the index of each way from the
// kept-value and kept-count bits of the eight bytes.
struct RunSlotTables {
    alignas(16) uint8_t shuffle[6561][16]{};
    uint8_t length[6561]{};   // how many slots the shuffle keeps
    uint16_t ternary[256]{};  // bit i of b counts 3^i
    constexpr RunSlotTables() {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned t = 0;
            for (unsigned i = 0, p = 1; i < 8; ++i, p *= 3)
                if (b & (1u << i)) t += p;
            ternary[b] = uint16_t(t);
        }
        for (unsigned way = 0; way < 6561; ++way) {
            unsigned k = 0;
            for (unsigned i = 0, w = way; i < 8; ++i, w /= 3) {
                if (w % 3 == 2) shuffle[way][k++] = uint8_t(2 * i);
                if (w % 3 >= 1) shuffle[way][k++] = uint8_t(2 * i + 1);
            }
            length[way] = uint8_t(k);
            while (k < 16) shuffle[way][k++] = 0x80;
        }
    }
};

// Made by the compiler: the program does not spend its start on them.
constexpr RunSlotTables runSlotTables{};

// Writes the slots of eight bytes that their count bits c and value bits d keep.
__attribute__((target("avx2"), always_inline)) inline uint8_t* keepSlots(const RunSlotTables& t,
                                                                         uint8_t* o, __m128i slots,
                                                                         unsigned c, unsigned d) {
    const unsigned way = t.ternary[c] + t.ternary[d];
    const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[way]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(slots, pick));
    return o + t.length[way];
}

}  // namespace

// A window of 32 bytes from a run's start holds the runs that start in it; the last one is
// left to the next window unless it ends in this one. Each byte has two slots, a count and
// its value: the first byte of a coded run (three bytes or more, or a value of 0xC0 and
// above) keeps both, the first byte of any other run its value, the second byte of a run of
// two below 0xC0 its value too. A run's length comes from the place of its end, which a
// running maximum from the window's end carries to every byte before it. The last bytes of
// the line are worked on in a copy, with a byte after them that ends the last run.
__attribute__((target("avx2"))) size_t codeRunsAvx2(const uint8_t* line, size_t n, uint8_t x,
                                                    size_t at, uint8_t*& out) {
    const RunSlotTables& t = runSlotTables;
    const __m256i xs = _mm256_set1_epi8(char(x));
    const __m256i lowest = _mm256_set1_epi8(char(0xC0));
    // Byte k: 255 - k (a later end is a smaller one), and 0xC1 + 255 - k, from which the
    // running maximum at a run's first byte leaves 0xC0 + its length.
    const __m256i reversed = _mm256_setr_epi8(
        char(255), char(254), char(253), char(252), char(251), char(250), char(249), char(248),
        char(247), char(246), char(245), char(244), char(243), char(242), char(241), char(240),
        char(239), char(238), char(237), char(236), char(235), char(234), char(233), char(232),
        char(231), char(230), char(229), char(228), char(227), char(226), char(225), char(224));
    const __m256i counted = _mm256_add_epi8(reversed, _mm256_set1_epi8(char(0xC1)));
    alignas(32) uint8_t tail[64];
    const uint8_t* base = line;  // where byte `at` of the line lies, `at` bytes on
    size_t end = n;              // the line's end, in the copy once it is taken
    uint8_t* o = out;
    while (at < end) {
        if (base == line && n - at < 33) {
            // The last bytes into the copy, then a byte that differs from the last one.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, line + at, n - at);
            tail[n - at] = uint8_t(line[n - 1] ^ 1);
            base = tail;
            end = n - at;
            at = 0;
            continue;
        }
        const size_t left = end - at;
        const uint32_t in = left >= 32 ? ~uint32_t(0) : (uint32_t(1) << left) - 1;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + 1));
        const __m256i same = _mm256_cmpeq_epi8(v, next);
        const uint32_t ends = ~uint32_t(_mm256_movemask_epi8(same)) & in;
        if (ends == 0) break;  // a run of 32 bytes or more is the caller's
        uint32_t starts = (ends << 1 | 1) & in;
        size_t advance = left >= 32 ? 32 : left;
        if (left > 32 && (ends >> 31) == 0) {
            // The last run goes on past the window.
            advance = size_t(31 - std::countl_zero(starts));
            starts &= (uint32_t(1) << advance) - 1;
        }
        const uint32_t kept = advance >= 32 ? ~uint32_t(0) : (uint32_t(1) << advance) - 1;
        const __m256i data = _mm256_xor_si256(v, xs);
        const uint32_t high =
            uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(data, lowest), data)));
        const uint32_t equal = ~ends;
        const uint32_t three = equal & (equal >> 1);  // byte k, k + 1 and k + 2 agree
        const uint32_t counts = starts & (high | three);
        if (counts == 0) {
            // No run is coded: each byte is its own code.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), data);
            o += advance;
            at += advance;
            continue;
        }
        const uint32_t values = kept & (starts | (ends & (starts << 1) & ~starts & ~high));
        // The running maximum of 255 - k over the ends at or after each byte.
        __m256i f = _mm256_andnot_si256(same, reversed);
        f = _mm256_max_epu8(f, _mm256_alignr_epi8(_mm256_permute2x128_si256(f, f, 0x81), f, 1));
        f = _mm256_max_epu8(f, _mm256_alignr_epi8(_mm256_permute2x128_si256(f, f, 0x81), f, 2));
        f = _mm256_max_epu8(f, _mm256_alignr_epi8(_mm256_permute2x128_si256(f, f, 0x81), f, 4));
        f = _mm256_max_epu8(f, _mm256_alignr_epi8(_mm256_permute2x128_si256(f, f, 0x81), f, 8));
        f = _mm256_max_epu8(f, _mm256_permute2x128_si256(f, f, 0x81));
        const __m256i count = _mm256_sub_epi8(counted, f);
        // Slots of bytes 0-7 and 16-23, then of 8-15 and 24-31.
        const __m256i lowSlots = _mm256_unpacklo_epi8(count, data);
        const __m256i highSlots = _mm256_unpackhi_epi8(count, data);
        // Eight bytes (16 slots) at a time.
        o = keepSlots(t, o, _mm256_castsi256_si128(lowSlots), counts & 0xFF, values & 0xFF);
        o = keepSlots(t, o, _mm256_castsi256_si128(highSlots), (counts >> 8) & 0xFF,
                      (values >> 8) & 0xFF);
        o = keepSlots(t, o, _mm256_extracti128_si256(lowSlots, 1), (counts >> 16) & 0xFF,
                      (values >> 16) & 0xFF);
        o = keepSlots(t, o, _mm256_extracti128_si256(highSlots, 1), counts >> 24, values >> 24);
        at += advance;
    }
    out = o;
    return base == line ? at : n;
}

}  // namespace pictures::kernels
#endif
