#include "geosfmt/pack_bits.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "geosfmt/byte_copy.h"
#include "geosfmt/pack_bits_neighbours.h"
#include "geosfmt/pack_bits_vector.h"

namespace geosfmt {

namespace {

// Stores n copies of v, no byte more, without a call for the short runs, as copyBytes does.
inline void fillBytes(uint8_t* d, uint8_t v, size_t n) {
    if (n >= 16) {
        if (!packbits::fillVector(d, v, n)) std::memset(d, v, n);
        return;
    }
    const uint64_t w = uint64_t(v) * 0x0101010101010101u;
    if (n >= 8) {
        std::memcpy(d, &w, 8);
        std::memcpy(d + n - 8, &w, 8);
    } else if (n >= 4) {
        std::memcpy(d, &w, 4);
        std::memcpy(d + n - 4, &w, 4);
    } else if (n >= 2) {
        std::memcpy(d, &w, 2);
        std::memcpy(d + n - 2, &w, 2);
    } else if (n == 1) {
        *d = v;
    }
}

// A literal's bytes, n at most 128, no byte more.
inline void copyLiteral(uint8_t* d, const uint8_t* s, size_t n) {
    if (n < 16 || !packbits::copyVector(d, s, n)) copyBytes(d, s, n);
}

// How many of p[from..end) equal v, counting at most `limit`; many bytes at a time.
size_t equalBytes(const uint8_t* p, size_t from, size_t end, uint8_t v, size_t limit) {
    const size_t stop = std::min(end, from + limit);
    size_t k = from;
    if (packbits::scanEqual(p, k, stop, v)) return k - from;  // sixteen at a time, if it can
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101u;
    while (k + 8 <= stop) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        if (w != pattern) break;
        k += 8;
    }
    while (k < stop && p[k] == v) ++k;
    return k - from;
}

// The bytes of w that are zero, as their high bits.
uint64_t zeroBytes(uint64_t w) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((w & low7) + low7) | w) & ~low7;
}

// The index of the first nonzero byte of w, counted in memory order.
size_t firstSetByte(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little)
        return size_t(std::countr_zero(w)) / 8;
    else
        return size_t(std::countl_zero(w)) / 8;
}

// Where the literal run that starts with p[s] ends. True with `end` = j when p[j] equals
// the two bytes before it, both in the literal (j from s + 2 to s + 128): they become a
// repeat. Otherwise false, `end` being where the literal is full or the row ends.
bool findTriple(const uint8_t* p, size_t s, size_t n, size_t& end) {
    const size_t last = std::min(n - 1, s + size_t(PackBitsMaxLiteral));
    size_t k = s + 2;
    // Sixteen positions at a time where the processor can, then eight, then one.
    if (const int found = packbits::scanTriple(p, k, n, last, end); found != 0) {
        if (found > 0) return true;
        end = std::min(n, s + size_t(PackBitsMaxLiteral));
        return false;
    }
    // Eight positions at a time.
    for (; k + 8 <= n && k <= last; k += 8) {
        uint64_t a, b, c;
        std::memcpy(&a, p + k, 8);
        std::memcpy(&b, p + k - 1, 8);
        std::memcpy(&c, p + k - 2, 8);
        const uint64_t z = zeroBytes((a ^ b) | (a ^ c));
        if (z == 0) continue;
        const size_t f = k + firstSetByte(z);
        if (f <= last) {
            end = f;
            return true;
        }
        k = last + 1;
        break;
    }
    for (; k <= last; ++k)
        if (p[k] == p[k - 1] && p[k] == p[k - 2]) {
            end = k;
            return true;
        }
    end = std::min(n, s + size_t(PackBitsMaxLiteral));
    return false;
}

}  // namespace

uint8_t PackBitsReader::next() {
    uint8_t v = 0;
    if (failed_) return 0;
    if (!compacted_) return take(v) ? v : 0;
    if (pending_ == 0) {
        uint8_t h;
        if (!take(h)) return 0;
        if (h >= 0x80) {
            if (!take(repeat_)) return 0;
            pending_ = int16_t(int(h) - 257);
        } else {
            pending_ = int16_t(h + 1);
        }
    }
    if (pending_ < 0) {
        ++pending_;
        return repeat_;
    }
    if (!take(v)) return 0;
    --pending_;
    return v;
}

bool PackBitsReader::take(uint8_t& v) {
    if (pos_ >= src_.size()) {
        failed_ = true;
        return false;
    }
    v = src_[pos_++];
    return true;
}

bool PackBitsWriter::put(uint8_t v) {
    if (overflowed_) return false;
    if (!compacted_) {
        if (!room(1)) return false;
        out_[pos_++] = v;
        return true;
    }
    if (run_ == NoRun) return startLiteral(v);
    const int h = int8_t(out_[run_]);
    if (h >= 0) {
        if (h >= 1 && out_[pos_ - 1] == v && out_[pos_ - 2] == v) {
            // Two equal bytes at the literal's end and a third: they become a
            // repeat of 3, rewriting headers in place without moving any byte.
            if (h == 1) {
                out_[run_] = RepeatOfThree;
                --pos_;
            } else {
                out_[run_] = uint8_t(h - 2);
                run_ = pos_ - 2;
                out_[run_] = RepeatOfThree;
            }
            return true;
        }
        if (h == PackBitsMaxLiteral - 1) return startLiteral(v);
        if (!room(1)) return false;
        out_[run_] = uint8_t(h + 1);
        out_[pos_++] = v;
        return true;
    }
    if (out_[run_ + 1] == v && h > -128) {
        out_[run_] = uint8_t(h - 1);
        return true;
    }
    return startLiteral(v);
}

bool PackBitsWriter::room(size_t n) {
    if (out_.size() < pos_ || out_.size() - pos_ < n) {
        overflowed_ = true;
        return false;
    }
    return true;
}

bool PackBitsWriter::startLiteral(uint8_t v) {
    if (!room(2)) return false;
    run_ = pos_;
    out_[pos_++] = 0;
    out_[pos_++] = v;
    return true;
}

// Gives the same bytes and leaves the same state (position, open run, failure) as
// row.size() calls of next(), copying whole literal runs and filling whole repeats.
bool PackBitsReader::readRow(std::span<uint8_t> row) {
    return readRowInto(row, nullptr);
}

bool PackBitsReader::readRow(std::span<uint8_t> row, RowRepeats& repeats) {
    repeats.clear();
    return readRowInto(row, &repeats);
}

bool PackBitsReader::readRowInto(std::span<uint8_t> row, RowRepeats* repeats) {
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
    // Far from the ends of the row and the block whole runs may be decoded in few stores;
    // the loop below does the rest, and any run left open, one run at a time.
    if (pending_ == 0) {
        size_t pos = pos_;  // a local: stores through `out` could alias the member
        packbits::readWholeRuns(src, size, pos, out, n, repeats, row.data());
        pos_ = pos;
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
            // A short one that continues the last repeat joins it: the row's repeats then
            // do not depend on where in the block the row lies.
            if (repeats &&
                (k >= RowRepeats::MinLength || repeats->continues(out - row.data(), repeat_)))
                repeats->add(size_t(out - row.data()), k, repeat_);
            else
                fillBytes(out, repeat_, k);
            out += k;
            n -= k;
            pending_ = int16_t(pending_ + int(k));
        } else {
            const size_t want = std::min(n, size_t(pending_));
            const size_t k = std::min(want, available());
            if (k > 0) copyBytes(out, src + pos_, k);  // an empty block has no bytes at all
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
    // The position and current run are kept in locals: stores into the buffer could
    // otherwise alias them and force a reload after every byte.
    size_t pos = pos_, run = run_;
    const bool fast = packbits::HaveNeighbourMaps && n <= packbits::FastRowBytes &&
                      std::endian::native == std::endian::little;
    // The maps are made in place as the optional's initial value: an optional filled
    // afterwards by emplace() made this loop about a third slower.
    const std::optional<packbits::EqualNeighbours> maps =
        fast ? std::optional<packbits::EqualNeighbours>(std::in_place, p, n) : std::nullopt;
    const packbits::EqualNeighbours* const masks = maps ? &*maps : nullptr;
    size_t i = 0;
    while (i < n) {
        // A new literal run starts with p[i]: the previous run is full, ended, or a repeat
        // of another byte.
        const size_t s = i;
        size_t j = 0;
        size_t more = 0;
        const bool triple =
            masks ? masks->findTripleAndRun(s, n, size_t(PackBitsMaxRepeat - 3), j, more)
                  : findTriple(p, s, n, j);
        const size_t len = j - s;  // bytes stored in the literal before it ends
        const size_t header = pos;
        if (cap < header || cap - header < 1 + len) {
            pos_ = pos;
            run_ = run;
            for (size_t k = s; k < n; ++k)
                if (!put(p[k])) return false;
            return !overflowed_;
        }
        o[header] = uint8_t(len - 1);
        if (!packbits::storeShortLiteral(o + header + 1, p + s, len, n - s, cap - header - 1))
            copyLiteral(o + header + 1, p + s, len);
        pos = header + 1 + len;
        run = header;
        if (!triple) {
            i = j;
            continue;
        }
        // Its last two bytes and p[j] become a repeat of three; a literal of exactly those
        // two bytes is turned into the repeat, dropping the second byte from the output.
        if (len == 2) {
            --pos;
        } else {
            o[header] = uint8_t(len - 3);
            run = pos - 2;
        }
        const uint8_t v = p[j];
        if (!masks) more = equalBytes(p, j + 1, n, v, size_t(PackBitsMaxRepeat - 3));
        o[run] = uint8_t(257 - (3 + more));
        i = j + 1 + more;
        // In a long run of one byte each full repeat is followed by another: a literal
        // that starts with three equal bytes is at once a repeat, found by comparing bytes
        // instead of searching for the literal's end. It needs the room that literal would
        // (a header and two bytes), for an overflow to happen where put() has it.
        if (3 + more < size_t(PackBitsMaxRepeat)) continue;
        while (n - i >= 3 && p[i] == v && p[i + 1] == v && p[i + 2] == v && cap - pos >= 3) {
            const size_t count = equalBytes(p, i, n, v, size_t(PackBitsMaxRepeat));
            run = pos;
            o[pos] = uint8_t(257 - count);
            o[pos + 1] = o[pos + 2] = v;  // the literal's second byte stays behind, as there
            pos += 2;
            i += count;
            if (count < size_t(PackBitsMaxRepeat)) break;
        }
    }
    pos_ = pos;
    run_ = run;
    return true;
}

// The runs put() would make, where a repeat of the row is known to be a whole run: the
// literal before it ends at its third byte at the latest (its first three bytes are the
// first triple there), and from where the repeat of its bytes starts they are cut into
// repeats of 129 and what remains. Only one or two of its bytes can be left over, and
// those start the next literal. So the search for a literal's end never looks past the
// third byte of the next repeat, and the bytes of a repeat are never looked at.
bool PackBitsWriter::putRow(std::span<const uint8_t> row, const RowRepeats& repeats) {
    if (repeats.list.empty()) return putRow(row);
    if (!compacted_) {
        // The bytes unchanged, the repeats' values put in place of what the row holds.
        if (overflowed_) return false;
        const size_t at = pos_;
        const bool ok = putRow(row);
        const size_t stored = pos_ - at;
        for (const RowRepeats::Repeat& r : repeats.list)
            for (size_t i = r.start; i < r.start + r.length && i < stored; ++i)
                out_[at + i] = r.value;
        return ok;
    }
    startRow();
    if (overflowed_) return false;
    const uint8_t* const p = row.data();
    const size_t n = row.size();
    uint8_t* const o = out_.data();
    const size_t cap = out_.size();
    const std::vector<RowRepeats::Repeat>& list = repeats.list;
    size_t pos = pos_, run = run_;
    size_t next = 0;  // the first repeat that does not end at or before i
    // The rest of the row put byte by byte, stopping where the buffer overflows.
    auto byBytes = [&](size_t from) {
        pos_ = pos;
        run_ = run;
        size_t r = next;
        for (size_t k = from; k < n; ++k) {
            while (r < list.size() && list[r].start + list[r].length <= k) ++r;
            const bool inside = r < list.size() && list[r].start <= k;
            if (!put(inside ? list[r].value : p[k])) return false;
        }
        return !overflowed_;
    };
    size_t i = 0;
    while (i < n) {
        while (next < list.size() && list[next].start + list[next].length <= i) ++next;
        const RowRepeats::Repeat* const h = next < list.size() ? &list[next] : nullptr;
        if (h && h->start <= i && h->start + h->length - i >= 3) {
            const size_t end = h->start + h->length;
            // Inside a repeat with three bytes or more left: repeats of them at once, the
            // longest eight in one store (the byte after them as the last one leaves it).
            if (end - i >= 8 * size_t(PackBitsMaxRepeat) + 3 && cap >= pos && cap - pos >= 17) {
                const uint64_t longest = (uint64_t(h->value) << 8 | 0x80) * 0x0001000100010001u;
                const uint64_t pair[2] = {longest, longest};
                do {
                    std::memcpy(o + pos, pair, 16);
                    o[pos + 16] = h->value;
                    run = pos + 14;
                    pos += 16;
                    i += 8 * size_t(PackBitsMaxRepeat);
                } while (end - i >= 8 * size_t(PackBitsMaxRepeat) + 3 && cap - pos >= 17);
            }
            for (size_t left = end - i; left >= 3; left = end - i) {
                if (cap < pos || cap - pos < 3) return byBytes(i);
                const size_t count = std::min(left, size_t(PackBitsMaxRepeat));
                run = pos;
                o[pos] = uint8_t(257 - count);
                o[pos + 1] = o[pos + 2] = h->value;  // the literal's second byte stays behind
                pos += 2;
                i += count;
            }
            continue;
        }
        // A literal starts with p[i] (perhaps with the last one or two bytes of a repeat);
        // its search ends at the third byte of the next repeat.
        const size_t s = i;
        const RowRepeats::Repeat* const ahead =
            h && h->start > s ? h : (h && next + 1 < list.size() ? &list[next + 1] : nullptr);
        const size_t limit = ahead ? ahead->start + 3 : n;
        size_t j = 0;
        const bool triple = findTriple(p, s, limit, j);
        const size_t len = j - s;
        const size_t header = pos;
        if (cap < header || cap - header < 1 + len) return byBytes(s);
        o[header] = uint8_t(len - 1);
        if (!packbits::storeShortLiteral(o + header + 1, p + s, len, limit - s, cap - header - 1))
            copyLiteral(o + header + 1, p + s, len);
        pos = header + 1 + len;
        run = header;
        if (!triple) {
            i = j;
            continue;
        }
        if (len == 2) {
            --pos;
        } else {
            o[header] = uint8_t(len - 3);
            run = pos - 2;
        }
        const uint8_t v = p[j];
        // A triple at the repeat's third byte starts a repeat of its bytes; any other lies
        // before the repeat, and its run ends there too.
        const size_t more =
            ahead && j == ahead->start + 2
                ? std::min(ahead->start + ahead->length - j - 1, size_t(PackBitsMaxRepeat - 3))
                : equalBytes(p, j + 1, limit, v, size_t(PackBitsMaxRepeat - 3));
        o[run] = uint8_t(257 - (3 + more));
        i = j + 1 + more;
    }
    pos_ = pos;
    run_ = run;
    return true;
}

}  // namespace geosfmt
