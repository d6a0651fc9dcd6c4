// The vector forms of the PCX plane and run loops, for pcx_rows.cpp and pcx_runs.cpp only.
// Each one does the part of a job its vector width covers and leaves the rest to the next
// lower form, and finally to the portable loop beside its caller; all give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The forms exist on x86-64; each is compiled for its own instructions and chosen at run
// time by the processor (see vector_level.h).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PICTURES_X86_KERNELS 1
#else
#define PICTURES_X86_KERNELS 0
#endif

namespace pictures::kernels {

// Run ends: bit k of word w is set when byte 64w + k of a line differs from the byte
// after it, or is the line's last byte; bits past the line stay clear.

// The word for bytes [t, n) of a line whose earlier words are done, given `fromLast`, the
// differ mask of the 65 bytes ending the line when there are that many.
inline uint64_t lastRunEnds(const uint8_t* line, size_t n, size_t t, uint64_t fromLast) {
    uint64_t m = 0;
    if (n >= 65 && t + 1 < n) {
        m = fromLast >> (t + 65 - n);  // bit k of fromLast is byte n - 65 + k
    } else {
        for (size_t i = t; i + 1 < n; ++i)
            if (line[i] != line[i + 1]) m |= uint64_t(1) << (i - t);
    }
    return m | uint64_t(1) << (n - 1 - t);
}

// High bytes: bit k of word w is set when byte 64w + k of a line, XORed with x, is 0xC0 or
// above; bits past the line stay clear.

// The word for bytes [t, n) of a line whose earlier words are done, given `fromLast`, the
// high mask of the 64 bytes ending the line when there are that many.
inline uint64_t lastHigh(const uint8_t* line, size_t n, size_t t, uint8_t x, uint64_t fromLast) {
    if (n >= 64) return fromLast >> (t + 64 - n);  // bit k of fromLast is byte n - 64 + k
    uint64_t m = 0;
    for (size_t i = t; i < n; ++i)
        if (uint8_t(line[i] ^ x) >= 0xC0) m |= uint64_t(1) << (i - t);
    return m;
}

#if PICTURES_X86_KERNELS
// Background to PCX: spreads the bitmap bytes `row` (four a plane byte) into the plane
// lines at `planes` (bpl bytes apart) from plane byte j on, while the form's block fits
// before plane byte `full`. Returns the plane byte where it stopped.
size_t spreadSse2(const uint8_t* row, uint8_t* planes, size_t bpl, size_t j, size_t full);
size_t spreadAvx2(const uint8_t* row, uint8_t* planes, size_t bpl, size_t j, size_t full);
size_t spreadAvx512(const uint8_t* row, uint8_t* planes, size_t bpl, size_t j, size_t full);

// PCX to background: gathers the plane lines s0 to s3 into the bitmap bytes `row` (four a
// plane byte) from plane byte j on, in the same manner.
size_t gatherSse2(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                  uint8_t* row, size_t j, size_t full);
size_t gatherAvx2(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                  uint8_t* row, size_t j, size_t full);
size_t gatherAvx512(const uint8_t* s0, const uint8_t* s1, const uint8_t* s2, const uint8_t* s3,
                    uint8_t* row, size_t j, size_t full);

// Fills the run-end words and the high-byte words (for x; none when `high` is null) of a
// line of n >= 1 bytes; returns how many words there are of each.
size_t markRunsSse2(const uint8_t* line, size_t n, uint8_t x, uint64_t* ends, uint64_t* high);
size_t markRunsAvx2(const uint8_t* line, size_t n, uint8_t x, uint64_t* ends, uint64_t* high);

// Codes the bytes of a line of n bytes, each XORed with x, from the start of a run at `at`
// on into `out` as the PCX run writer does, up to the line's end or the start of a run of
// the window's length or more (32 or 64 bytes), which is left to the caller; returns where
// it stopped. `out` moves on past the code and may be written 64 bytes past it.
size_t codeRunsAvx2(const uint8_t* line, size_t n, uint8_t x, size_t at, uint8_t*& out);
size_t codeRunsAvx512(const uint8_t* line, size_t n, uint8_t x, size_t at, uint8_t*& out);

// Decodes PCX runs from s (avail bytes, starting with a token) into d while d has room
// for 128 bytes, in windows of 64 source bytes. Returns the source bytes used; d and left
// move on past the output.
size_t decodeWindowsAvx2(const uint8_t* s, size_t avail, uint8_t*& d, size_t& left);
// The same, writing nothing past d + left however small left is: a window that holds
// more is cut after its last whole token that fits. The windows also end with s, or at a
// count byte whose data byte is not in s.
size_t decodeWindowsAvx512(const uint8_t* s, size_t avail, uint8_t*& d, size_t& left);
#endif

}  // namespace pictures::kernels
