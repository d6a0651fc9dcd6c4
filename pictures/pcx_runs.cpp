#include "pictures/pcx_runs.h"

#include <algorithm>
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

// Bit k: p[k] ^ x is 0xC0 or above, for k 0 to 63.
uint64_t high64(const uint8_t* p, uint8_t x) {
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        if (uint8_t(p[k] ^ x) >= 0xC0) m |= uint64_t(1) << k;
    return m;
}

// The run-end words and high-byte words (unless `high` is null) of a line of n >= 1 bytes
// (see kernels::lastRunEnds and kernels::lastHigh), in the widest form the processor runs;
// returns how many words there are of each.
size_t markRuns(const uint8_t* line, size_t n, uint8_t x, uint64_t* ends, uint64_t* high) {
#if PICTURES_X86_KERNELS
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx2) return kernels::markRunsAvx2(line, n, x, ends, high);
    if (level >= VectorLevel::Sse2) return kernels::markRunsSse2(line, n, x, ends, high);
#endif
    size_t w = 0;
    for (; 64 * w + 64 < n; ++w) {
        ends[w] = differ64(line + 64 * w);
        if (high) high[w] = high64(line + 64 * w, x);
    }
    ends[w] = kernels::lastRunEnds(line, n, 64 * w, n >= 65 ? differ64(line + n - 65) : 0);
    if (high)
        high[w] = kernels::lastHigh(line, n, 64 * w, x, n >= 64 ? high64(line + n - 64, x) : 0);
    return w + 1;
}

// dst[i] = src[i] ^ x for n bytes (x repeated in `pattern`), where src may be read up to
// `readable` bytes and dst written up to 16 bytes past n.
inline void copyXor(uint8_t* dst, const uint8_t* src, size_t n, size_t readable, uint64_t pattern) {
    size_t i = 0;
    if (readable >= 16) {
        do {
            uint64_t a, b;
            std::memcpy(&a, src + i, 8);
            std::memcpy(&b, src + i + 8, 8);
            a ^= pattern;
            b ^= pattern;
            std::memcpy(dst + i, &a, 8);
            std::memcpy(dst + i + 8, &b, 8);
            i += 16;
        } while (i < n && readable - i >= 16);
        if (i >= n) return;
    }
    for (; i < n; ++i) dst[i] = uint8_t(src[i] ^ pattern);
}

// The first of the bytes before `at` (down to `from`) that all equal v, eight at a time.
inline size_t sameBefore(const uint8_t* line, size_t from, size_t at, uint8_t v) {
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101u;
    for (uint64_t w; at >= from + 8; at -= 8) {
        std::memcpy(&w, line + at - 8, 8);
        if (w != pattern) break;
    }
    while (at > from && line[at - 1] == v) --at;
    return at;
}

// The end of the bytes from `at` on (up to `limit`) that all equal v, eight at a time.
inline size_t sameAfter(const uint8_t* line, size_t at, size_t limit, uint8_t v) {
    const uint64_t pattern = uint64_t(v) * 0x0101010101010101u;
    for (uint64_t w; at + 8 <= limit; at += 8) {
        std::memcpy(&w, line + at, 8);
        if (w != pattern) break;
    }
    while (at < limit && line[at] == v) ++at;
    return at;
}

}  // namespace

void wholeRun(const uint8_t* bytes, size_t from, size_t n, std::span<const LineRepeat> runs,
              size_t& r, size_t& start, size_t& end) {
    const uint8_t v = runs[r].value;
    start = sameBefore(bytes, from, runs[r].start, v);
    end = runs[r].start + runs[r].length;
    for (++r;;) {
        const size_t limit = r < runs.size() ? runs[r].start : n;
        end = sameAfter(bytes, end, limit, v);
        if (end < limit || r == runs.size() || runs[r].value != v) break;
        end = runs[r].start + runs[r].length;
        ++r;
    }
}

// Most bytes of a picture with grain are written plain: those below 0xC0 in runs of one or
// two. The line is scanned for the runs that are not (of bytes 0xC0 and above, or of three
// bytes or more), the plain stretches between them are copied in blocks, and only those
// runs are coded one by one.
void PcxRunWriter::putLine(const uint8_t* line, size_t n, uint8_t x) {
    writeRun();
    previous_ = -1;
    runLength_ = 0;
    linePosition_ = bytesPerLine_;
    if (n == 0) return;
    uint8_t* const first = room(n);
    out_.insert(out_.end(), first, codeBytes(line, n, x, first));
}

uint8_t* PcxRunWriter::room(size_t n) {
    // A count byte for every byte, and room for a block copy to overrun.
    if (scratch_.size() < 2 * n + 64) scratch_.resize(2 * n + 64);
    const size_t words = n / 64 + 1;
    if (ends_.size() < words) ends_.resize(words);
    if (coded_.size() < words) coded_.resize(words);
    return scratch_.data();
}

// Each repeat is first widened over the bytes beside it that hold its value, and joined to
// the next one when only such bytes lie between: it is then a whole run of the line, and
// the bytes between two repeats code as a line of their own would.
void PcxRunWriter::putLine(const uint8_t* line, size_t n, uint8_t x,
                           std::span<const LineRepeat> repeats) {
    writeRun();
    previous_ = -1;
    runLength_ = 0;
    linePosition_ = bytesPerLine_;
    if (n == 0) return;
    uint8_t* const first = room(n);
    uint8_t* o = first;
    size_t s = 0;  // the first byte not yet written
    for (size_t r = 0; r < repeats.size();) {
        const uint8_t v = repeats[r].value;
        size_t start = 0, end = 0;
        wholeRun(line, s, n, repeats, r, start, end);
        o = codeBytes(line + s, start - s, x, o);
        o = codeRun(uint8_t(v ^ x), end - start, o);
        s = end;
    }
    o = codeBytes(line + s, n - s, x, o);
    out_.insert(out_.end(), first, o);
}

bool PcxRunWriter::putRememberedRow(std::span<const uint8_t> row,
                                    std::span<const LineRepeat> repeats, unsigned form) {
    if (!remembered_ || form != rememberedForm_ || row.size() != rememberedSize_ ||
        repeats.size() != rememberedRepeats_.size())
        return false;
    const uint8_t* o = rememberedOthers_.data();
    size_t s = 0;
    // The bytes outside the repeats are few: compared one by one.
    auto same = [&](size_t from, size_t to) {
        for (; from < to; ++from, ++o)
            if (*o != row[from]) return false;
        return true;
    };
    for (size_t i = 0; i < repeats.size(); ++i) {
        const LineRepeat& r = repeats[i];
        const LineRepeat& e = rememberedRepeats_[i];
        if (r.start != e.start || r.length != e.length || r.value != e.value) return false;
        if (!same(s, r.start)) return false;
        s = r.start + r.length;
    }
    if (!same(s, row.size())) return false;
    out_.insert(out_.end(), rememberedCode_.begin(), rememberedCode_.end());
    return true;
}

void PcxRunWriter::rememberRow(std::span<const uint8_t> row, std::span<const LineRepeat> repeats,
                               unsigned form, size_t codeStart) {
    size_t others = row.size();
    for (const LineRepeat& r : repeats) others -= r.length;
    remembered_ = others <= row.size() / 16;
    if (!remembered_) return;
    rememberedForm_ = form;
    rememberedSize_ = row.size();
    rememberedRepeats_.assign(repeats.begin(), repeats.end());
    rememberedOthers_.clear();
    size_t s = 0;
    for (const LineRepeat& r : repeats) {
        rememberedOthers_.insert(rememberedOthers_.end(), row.begin() + long(s),
                                 row.begin() + long(r.start));
        s = r.start + r.length;
    }
    rememberedOthers_.insert(rememberedOthers_.end(), row.begin() + long(s), row.end());
    rememberedCode_.assign(out_.begin() + long(codeStart), out_.end());
}

uint8_t* PcxRunWriter::codeRun(uint8_t v, size_t n, uint8_t* o) {
    // Pieces of 63, eight in one go (16 bytes) while more than eight are left.
    if (n > 8 * 63) {
        // Four pieces in each word: the count byte 0xFF, then v.
        const unsigned piece = std::endian::native == std::endian::little ? 0xFFu | unsigned(v) << 8
                                                                          : unsigned(v) | 0xFF00u;
        const uint64_t pieces = uint64_t(piece) * 0x0001000100010001u;
        for (; n > 8 * 63; n -= 8 * 63, o += 16) {
            std::memcpy(o, &pieces, 8);
            std::memcpy(o + 8, &pieces, 8);
        }
    }
    for (; n > 63; n -= 63, o += 2) {
        o[0] = 0xC0 + 63;
        o[1] = v;
    }
    if (n == 0) return o;
    if (n > 2 || v >= 0xC0) {
        o[0] = uint8_t(0xC0 + n);
        o[1] = v;
        return o + 2;
    }
    o[0] = o[1] = v;
    return o + n;
}

uint8_t* PcxRunWriter::codeBytes(const uint8_t* line, size_t n, uint8_t x, uint8_t* o) {
    if (n < 16) {
        // Too few for the scan: run by run.
        for (size_t s = 0; s < n;) {
            size_t e = s + 1;
            while (e < n && line[e] == line[s]) ++e;
            o = codeRun(uint8_t(line[s] ^ x), e - s, o);
            s = e;
        }
        return o;
    }
#if PICTURES_X86_KERNELS
    if (const VectorLevel level = vectorLevel(); level >= VectorLevel::Avx2) {
        // The kernels code all but the runs as long as their windows or longer.
        for (size_t at = 0;;) {
            at = level >= VectorLevel::Avx512 ? kernels::codeRunsAvx512(line, n, x, at, o)
                                              : kernels::codeRunsAvx2(line, n, x, at, o);
            if (at == n) return o;
            const size_t end = sameAfter(line, at + 1, n, line[at]);
            o = codeRun(uint8_t(line[at] ^ x), end - at, o);
            at = end;
        }
    }
#endif
    uint64_t* const ends = ends_.data();
    uint64_t* const coded = coded_.data();
    // XORing every byte with x changes none of the run ends.
    const size_t used = markRuns(line, n, x, ends, coded);

    // A run that starts at byte k holds three bytes or more when byte k equals the next
    // one and that the one after (bit k of `same`: byte k equals the next byte).
    auto sameWord = [&](size_t w) {
        const size_t left = n - 64 * w;  // bytes of the line from this word on
        return w < used ? ~ends[w] & (left >= 64 ? ~uint64_t(0) : (uint64_t(1) << left) - 1) : 0;
    };
    uint64_t same = sameWord(0);
    for (size_t w = 0; w < used; ++w) {
        const uint64_t nextSame = sameWord(w + 1);
        const uint64_t carried = w == 0 ? 1 : ends[w - 1] >> 63;
        const uint64_t starts = ends[w] << 1 | carried;
        coded[w] = (coded[w] | (same & (same >> 1 | nextSame << 63))) & starts;
        same = nextSame;
    }

    const uint64_t pattern = uint64_t(x) * 0x0101010101010101u;
    size_t s = 0;  // the first byte not yet written
    for (size_t w = 0; w < used; ++w) {
        // The coded runs that start in this word.
        for (uint64_t starts = coded[w]; starts != 0; starts &= starts - 1) {
            const size_t t = 64 * w + size_t(std::countr_zero(starts));
            copyXor(o, line + s, t - s, n - s, pattern);
            o += t - s;
            // The run's last byte: the next run end at or after t.
            size_t last;
            if (const uint64_t m = ends[w] >> (t % 64); m != 0) {
                last = t + size_t(std::countr_zero(m));
            } else {
                size_t e = w + 1;
                while (ends[e] == 0) ++e;  // the line's last byte ends a run
                last = 64 * e + size_t(std::countr_zero(ends[e]));
            }
            const uint8_t v = uint8_t(line[t] ^ x);
            size_t run = last + 1 - t;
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
            s = last + 1;
        }
    }
    copyXor(o, line + s, n - s, n - s, pattern);
    return o + (n - s);
}

// A run of 64 bytes or more spans a whole word of run ends or ends in a word after one
// without ends: only the first and last end of each word are looked at.
void findLongRuns(const uint8_t* line, size_t n, size_t minLength, std::vector<LineRepeat>& runs,
                  std::vector<uint64_t>& words) {
    if (n == 0) return;
    const size_t count = n / 64 + 1;
    if (words.size() < count) words.resize(count);
    uint64_t* const ends = words.data();
    const size_t used = markRuns(line, n, 0, ends, nullptr);
    size_t start = 0;  // where the current run starts
    for (size_t w = 0; w < used; ++w) {
        const uint64_t m = ends[w];
        if (m == 0) continue;
        const size_t last = 64 * w + size_t(std::countr_zero(m));  // the run's last byte
        if (last + 1 - start >= minLength)
            runs.push_back(LineRepeat{start, last + 1 - start, line[start]});
        start = 64 * w + 64 - size_t(std::countl_zero(m));  // after the word's last end
    }
}

size_t PcxRunReader::readSome(uint8_t* dst, size_t n) {
    uint8_t* const start = dst;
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
            taken_ += used;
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
            taken_ += used;
            continue;
        }
        int v = source_.next();
        if (v < 0) return size_t(dst - start);
        ++taken_;
        if (v < 0xC0) {
            *dst++ = uint8_t(v);
            --n;
            continue;
        }
        int data = source_.next();
        if (data < 0) return size_t(dst - start);
        ++taken_;
        pending_ = uint16_t(v - 0xC0);
        current_ = uint8_t(data);
    }
    return size_t(dst - start);
}

// Run tokens are taken one by one while they continue a stretch of one byte or are long
// (LongRun copies or more), and so are the first BreakTokens plain bytes and short runs
// after a stretch of LongStretch bytes or more (the break between two bands of a flat
// picture is a token or two); anything else is handed to read(), in pieces that start
// small and double, from one read to the next, while no stretch of LongStretch bytes or
// more comes (as in a picture with grain or gradients, whose scan lines then go to read()
// nearly whole).
constexpr size_t LongRun = 32, LongStretch = 256, BreakTokens = 4;

namespace {

// How many of the eight two-byte tokens in the 16 bytes XORed into d0 and d1 (as loaded
// from memory) come before the first that differs: the tokens that are all 0.
inline size_t longestTokens(uint64_t d0, uint64_t d1) {
    auto same = [](uint64_t d) {
        if (d == 0) return size_t(4);
        return size_t(std::endian::native == std::endian::little ? std::countr_zero(d)
                                                                 : std::countl_zero(d)) /
               16;
    };
    const size_t first = same(d0);
    return first < 4 ? first : 4 + same(d1);
}

}  // namespace

bool PcxRunReader::readWithRuns(uint8_t* dst, size_t n, size_t minLength,
                                std::vector<LineRepeat>& runs) {
    size_t at = 0;
    size_t breakTokens = 0;        // the short tokens still to be taken one by one
    size_t start = 0, length = 0;  // the open stretch, not yet stored
    uint8_t value = 0;
    auto close = [&] {
        if (length >= minLength) {
            std::memset(dst + start, value, 3);
            std::memset(dst + start + length - 2, value, 2);
            runs.push_back(LineRepeat{start, length, value});
            if (length >= LongStretch) piece_ = SmallestPiece;
        } else if (length > 0) {
            std::memset(dst + start, value, length);
        }
        length = 0;
    };
    // A run of count copies of v.
    auto take = [&](size_t count, uint8_t v) {
        const size_t k = std::min(count, n - at);
        if (k < count) {  // the rest of the run goes to the next read
            pending_ = uint16_t(count - k);
            current_ = v;
        }
        if (length == 0 || v != value) {
            close();
            start = at;
            value = v;
        }
        length += k;
        at += k;
    };
    while (at < n) {
        if (pending_ > 0) {
            const size_t count = pending_;
            pending_ = 0;
            take(count, current_);
            continue;
        }
        const uint8_t* const s = source_.buffered();
        const size_t avail = source_.bufferedSize();
        size_t used = 0;
        bool plain = false;
        // Straight from the source's buffer while a count byte and its data byte both lie
        // in it.
        for (size_t token = 2; at < n && used + 1 < avail; used += token) {
            // The longest runs of the open stretch's byte, as a flat picture holds them, up
            // to eight at a time: as many as come before the first other byte.
            if (length > 0) {
                const uint64_t longest = (uint64_t(value) << 8 | 0xFF) * 0x0001000100010001u;
                for (uint64_t w[2]; avail - used >= 16;) {
                    std::memcpy(w, s + used, 16);
                    const size_t room = n - at >= 8 * 63 ? 8 : (n - at) / 63;
                    const size_t count =
                        std::min(longestTokens(w[0] ^ longest, w[1] ^ longest), room);
                    length += 63 * count;
                    at += 63 * count;
                    used += 2 * count;
                    if (count < 8) break;
                }
                if (used + 1 >= avail) break;
            }
            const uint8_t c = s[used], v = s[used + 1];
            token = 2;
            if (c < 0xC0 || (c < 0xC0 + LongRun && !(length > 0 && v == value))) {
                // A break after a long stretch.
                if (length >= LongStretch) breakTokens = BreakTokens;
                if (breakTokens == 0) {
                    plain = true;
                    break;
                }
                --breakTokens;
                if (c < 0xC0) {
                    token = 1;
                    take(1, c);
                } else {
                    take(size_t(c - 0xC0), v);
                }
                continue;
            }
            take(size_t(c - 0xC0), v);
        }
        source_.skip(used);
        taken_ += used;
        if (at == n) break;
        if (plain || (avail - used == 1 && s[used] < 0xC0)) {
            close();
            const size_t k = std::min(size_t(piece_), n - at);
            if (piece_ < LargestPiece) piece_ *= 2;
            if (!read(dst + at, k)) return false;
            at += k;
            continue;
        }
        // A token that the source's buffer splits, or the end of the data.
        const int c = source_.next();
        if (c < 0) break;
        ++taken_;
        if (c < 0xC0) {
            close();
            dst[at++] = uint8_t(c);
            continue;
        }
        const int data = source_.next();
        if (data < 0) break;
        ++taken_;
        take(size_t(c - 0xC0), uint8_t(data));
    }
    close();
    return at == n;
}

bool PcxRunReader::codeFollows(std::span<const uint8_t> code) const {
    const size_t n = code.size();
    return pending_ == 0 && n > 0 && source_.bufferedSize() >= n &&
           std::memcmp(source_.buffered(), code.data(), n) == 0;
}

size_t PcxRunReader::readWide(const uint8_t* s, size_t avail, uint8_t*& dst, size_t& n) {
    size_t used = 0;
    uint8_t* d = dst;
    size_t left = n;
#if PICTURES_X86_KERNELS
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        used = kernels::decodeWindowsAvx512(s, avail, d, left);
    else if (level >= VectorLevel::Avx2)
        used = kernels::decodeWindowsAvx2(s, avail, d, left);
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

namespace pictures {

PcxDecoded decodePcxRuns(std::span<const uint8_t> code, uint8_t* dst, size_t room) {
    dos::BufferedReader source(code);
    PcxRunReader reader(source);
    PcxDecoded d;
    d.decoded = reader.readSome(dst, room);
    d.used = size_t(reader.taken());
    d.pending = reader.pending();
    d.value = reader.pendingValue();
    return d;
}

}  // namespace pictures
