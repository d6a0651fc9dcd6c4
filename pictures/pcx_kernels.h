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

// Fills the run-end words of a line of n >= 1 bytes; returns how many there are.
size_t markRunEndsSse2(const uint8_t* line, size_t n, uint64_t* ends);
size_t markRunEndsAvx2(const uint8_t* line, size_t n, uint64_t* ends);

// Decodes PCX runs from s (avail bytes, starting with a token) into d while d has room
// for 128 bytes, in windows of 64 source bytes. Returns the source bytes used; d and left
// move on past the output.
size_t decodeWindowsAvx2(const uint8_t* s, size_t avail, uint8_t*& d, size_t& left);
#endif

}  // namespace pictures::kernels
