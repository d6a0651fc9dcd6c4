#include "geosfmt/pack_bits.h"

#include <algorithm>
#include <cstring>

namespace geosfmt {

namespace {

// How many of p[from..end) equal v, counting at most `limit`; eight bytes at a time.
size_t equalBytes(const uint8_t* p, size_t from, size_t end, uint8_t v, size_t limit) {
    const size_t stop = std::min(end, from + limit);
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101u;
    size_t k = from;
    while (k + 8 <= stop) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        if (w != pattern) break;
        k += 8;
    }
    while (k < stop && p[k] == v) ++k;
    return k - from;
}

}  // namespace

// Gives the same bytes and leaves the same state (position, open run, failure) as
// row.size() calls of next(), copying whole literal runs and filling whole repeats.
bool PackBitsReader::readRow(std::span<uint8_t> row) {
    uint8_t* out = row.data();
    size_t n = row.size();
    if (failed_) {
        if (n) std::memset(out, 0, n);
        return false;
    }
    const uint8_t* const src = src_.data();
    const size_t size = src_.size();
    auto available = [&] { return pos_ < size ? size - pos_ : size_t(0); };
    if (!compacted_) {
        const size_t k = std::min(n, available());
        if (k) std::memcpy(out, src + pos_, k);
        pos_ += k;
        if (k == n) return true;
        failed_ = true;
        std::memset(out + k, 0, n - k);
        return false;
    }
    while (n > 0) {
        if (pending_ == 0) {
            if (pos_ >= size) break;
            const uint8_t h = src[pos_++];
            if (h >= 0x80) {
                if (pos_ >= size) break;
                repeat_ = src[pos_++];
                pending_ = int16_t(int(h) - 257);
            } else {
                pending_ = int16_t(h + 1);
            }
        }
        if (pending_ < 0) {
            const size_t k = std::min(n, size_t(-int(pending_)));
            if (k == 1)
                *out = repeat_;
            else
                std::memset(out, repeat_, k);
            out += k;
            n -= k;
            pending_ = int16_t(pending_ + int(k));
        } else {
            const size_t want = std::min(n, size_t(pending_));
            const size_t k = std::min(want, available());
            if (k == 1)
                *out = src[pos_];
            else if (k)
                std::memcpy(out, src + pos_, k);
            out += k;
            n -= k;
            pos_ += k;
            pending_ = int16_t(pending_ - int(k));
            if (k < want) break;  // the block ends inside the literal
        }
    }
    if (n == 0) return true;
    failed_ = true;
    std::memset(out, 0, n);
    return false;
}

// Gives the same bytes, position, current run and overflow as startRow() and put() for
// every byte. The row is cut into the runs put() would make: a literal grows until it
// holds 128 bytes or its last two bytes and the next one are equal; those three then
// become a repeat, which grows to at most 129 copies. A literal that would not fit into
// the buffer is handed to put() byte by byte, which stops exactly where it overflows.
bool PackBitsWriter::putRow(std::span<const uint8_t> row) {
    startRow();
    if (overflowed_) return false;
    const uint8_t* const p = row.data();
    const size_t n = row.size();
    uint8_t* const o = out_.data();
    const size_t cap = out_.size();
    if (!compacted_) {
        const size_t k = std::min(n, cap > pos_ ? cap - pos_ : size_t(0));
        if (k) std::memcpy(o + pos_, p, k);
        pos_ += k;
        if (k == n) return true;
        overflowed_ = true;
        return false;
    }
    size_t i = 0;
    while (i < n) {
        // A new literal run starts with p[i]: the previous run is full, ended, or a repeat
        // of another byte.
        const size_t s = i;
        size_t j = s + 1;
        bool triple = false;
        for (; j < n; ++j) {
            if (j - s >= 2 && p[j] == p[j - 1] && p[j] == p[j - 2]) {
                triple = true;
                break;
            }
            if (j - s == size_t(PackBitsMaxLiteral)) break;
        }
        const size_t len = j - s;  // bytes stored in the literal before it ends
        const size_t header = pos_;
        if (cap < header || cap - header < 1 + len) {
            for (size_t k = s; k < n; ++k)
                if (!put(p[k])) return false;
            return !overflowed_;
        }
        o[header] = uint8_t(len - 1);
        std::memcpy(o + header + 1, p + s, len);
        pos_ = header + 1 + len;
        run_ = header;
        if (!triple) {
            i = j;
            continue;
        }
        // Its last two bytes and p[j] become a repeat of three; a literal of exactly those
        // two bytes is turned into the repeat, dropping the second byte from the output.
        if (len == 2) {
            --pos_;
        } else {
            o[header] = uint8_t(len - 3);
            run_ = pos_ - 2;
        }
        const uint8_t v = p[j];
        const size_t more = equalBytes(p, j + 1, n, v, size_t(PackBitsMaxRepeat - 3));
        o[run_] = uint8_t(257 - (3 + more));
        i = j + 1 + more;
    }
    return true;
}

}  // namespace geosfmt
