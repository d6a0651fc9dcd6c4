#include "pictures/pcx_runs.h"

#include <bit>
#include <cstring>

#include "pictures/pcx_kernels.h"
#include "pictures/vector_level.h"

namespace pictures {

namespace {

// Bit k: p[k] differs from p[k + 1], for k 0 to 63 (65 bytes are read).
uint64_t differ64(const uint8_t* p) {
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        if (p[k] != p[k + 1]) m |= uint64_t(1) << k;
    return m;
}

// The run-end words of a line of n >= 1 bytes (see kernels::lastRunEnds), in the widest
// form the processor runs; returns how many words there are.
size_t markRunEnds(const uint8_t* line, size_t n, uint64_t* ends) {
#if PICTURES_X86_KERNELS
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx2) return kernels::markRunEndsAvx2(line, n, ends);
    if (level >= VectorLevel::Sse2) return kernels::markRunEndsSse2(line, n, ends);
#endif
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) ends[w] = differ64(line + 64 * w);
    ends[w] = kernels::lastRunEnds(line, n, 64 * w, n >= 65 ? differ64(line + n - 65) : 0);
    return w + 1;
}

}  // namespace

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
    const size_t used = markRunEnds(line, n, ends);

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

bool PcxRunReader::read(uint8_t* dst, size_t n) {
    while (n > 0) {
        if (pending_ > 0) {
            size_t k = pending_ < n ? pending_ : n;
            std::memset(dst, current_, k);
            dst += k;
            n -= k;
            pending_ = uint16_t(pending_ - k);
            continue;
        }
        const uint8_t* const s = source_.buffered();
        const size_t avail = source_.bufferedSize();
        if (n >= 64 && avail >= 2) {
            const size_t used = readWide(s, avail, dst, n);
            source_.skip(used);
            if (used > 0) continue;
        }
        if (avail >= 2) {
            // Straight from the source's buffer while a count byte and its data byte
            // both lie in it.
            size_t used = 0;
            while (n > 0 && used + 1 < avail) {
                const uint8_t v = s[used];
                if (v < 0xC0) {
                    *dst++ = v;
                    --n;
                    ++used;
                    continue;
                }
                const uint8_t data = s[used + 1];
                used += 2;
                const size_t count = size_t(v - 0xC0);
                const size_t k = count < n ? count : n;
                std::memset(dst, data, k);
                dst += k;
                n -= k;
                if (k < count) {  // the rest of the run goes to the next read
                    pending_ = uint16_t(count - k);
                    current_ = data;
                }
            }
            source_.skip(used);
            continue;
        }
        int v = source_.next();
        if (v < 0) return false;
        if (v < 0xC0) {
            *dst++ = uint8_t(v);
            --n;
            continue;
        }
        int data = source_.next();
        if (data < 0) return false;
        pending_ = uint16_t(v - 0xC0);
        current_ = uint8_t(data);
    }
    return true;
}

size_t PcxRunReader::readWide(const uint8_t* s, size_t avail, uint8_t*& dst, size_t& n) {
    size_t used = 0;
    uint8_t* d = dst;
    size_t left = n;
#if PICTURES_X86_KERNELS
    if (vectorLevel() >= VectorLevel::Avx2) used = kernels::decodeWindowsAvx2(s, avail, d, left);
#endif
    // A count byte and its data byte must both lie in the buffer.
    while (left >= 64 && used + 2 <= avail) {
        const uint8_t v = s[used];
        const bool counted = v >= 0xC0;
        const size_t count = counted ? size_t(v - 0xC0) : 1;
        const uint8_t data = counted ? s[used + 1] : v;
        std::memset(d, data, 64);
        d += count;
        left -= count;
        used += counted ? 2 : 1;
    }
    dst = d;
    n = left;
    return used;
}

}  // namespace pictures
