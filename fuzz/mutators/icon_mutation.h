// Structure-aware mutation of stored icons for the icon fuzz target. A stored icon is the
// kind byte, two header words, tag 0x1A, the element size word, the bitmap header (width,
// height, compaction, format) and one run-coded stream of every row's mask bytes and
// colour bytes. The mutator decodes the rows, changes a field or the pixels, and codes
// the rows again with one of several run codings, the sizes kept consistent (now and then
// on purpose not). Bytes that do not parse become a valid icon made from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "fuzz/mutators/byte_mutation.h"
#include "testkit/icon_builder.h"

namespace iconmut {

using bytemut::ByteMutator;
using bytemut::Bytes;
using bytemut::chance;
using bytemut::pick;
using bytemut::Rng;

constexpr uint8_t Tag = 0x1A;
constexpr size_t HeaderBytes = 14;  // kind, two words, tag, size word, bitmap header
// Rows are decoded only for bitmaps up to this many plane bytes; larger ones keep their
// stream as it is.
constexpr size_t MaxDecodedBytes = 1u << 16;

struct StoredIcon {
    uint8_t kind = 0x46;
    uint16_t headerWidth = 0, headerHeight = 0;
    uint8_t tag = Tag;
    uint16_t elementSize = 0;
    uint16_t width = 0, height = 0;
    uint8_t compaction = 1, format = 0x11;
    Bytes planes;  // every row: mask bytes, then colour bytes (decoded)
    Bytes stream;  // the stored stream, kept when the rows were not decoded
    bool decoded = false;
};

inline size_t maskRowBytes(const StoredIcon& s) {
    return s.format == 0x00 || s.format == 0x11 ? (size_t(s.width) + 7) / 8 : 0;
}
inline size_t colourRowBytes(const StoredIcon& s) {
    return s.format == 0x01 || s.format == 0x11 ? (size_t(s.width) + 1) / 2 : 0;
}
inline size_t planeBytes(const StoredIcon& s) {
    return (maskRowBytes(s) + colourRowBytes(s)) * s.height;
}

inline uint16_t word(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// PackBits as the stored icons use it: header h below 0x80 copies h + 1 bytes, from 0x80
// on repeats the next byte 257 - h times. Bytes beyond the end read as zero.
inline Bytes unpack(const uint8_t* p, size_t n, size_t want, bool compacted) {
    Bytes out;
    out.reserve(want);
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < n ? p[at++] : 0; };
    while (out.size() < want) {
        if (!compacted) {
            out.push_back(next());
            continue;
        }
        const uint8_t h = next();
        if (h < 0x80) {
            for (int i = 0; i <= h && out.size() < want; ++i) out.push_back(next());
        } else {
            const uint8_t v = next();
            for (int i = 0; i < 257 - h && out.size() < want; ++i) out.push_back(v);
        }
    }
    return out;
}

inline std::optional<StoredIcon> parseIcon(const uint8_t* d, size_t n) {
    if (n < HeaderBytes || d[5] != Tag) return {};
    StoredIcon s;
    s.kind = d[0];
    s.headerWidth = word(d + 1);
    s.headerHeight = word(d + 3);
    s.tag = d[5];
    s.elementSize = word(d + 6);
    s.width = word(d + 8);
    s.height = word(d + 10);
    s.compaction = d[12];
    s.format = d[13];
    if (planeBytes(s) <= MaxDecodedBytes) {
        s.planes = unpack(d + HeaderBytes, n - HeaderBytes, planeBytes(s), s.compaction != 0);
        s.decoded = true;
    } else {
        s.stream.assign(d + HeaderBytes, d + n);
    }
    return s;
}

// Run codings of the rows: the test builder's (repeats of at most 127), literal runs only,
// the longest runs the format allows (a repeat of 129 has header 0x80), and runs cut at
// random places.
inline Bytes pack(Rng& rng, const Bytes& in, uint32_t coding) {
    if (coding == 0) return testkit::packBits(in);
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        const size_t maxRepeat = coding == 3 ? 2 + pick(rng, 128) : 129;
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < maxRepeat) ++run;
        if (coding != 1 && run >= 2) {
            out.push_back(uint8_t(257 - run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        size_t n = std::min<size_t>(in.size() - i, coding == 1 ? 128 : 1 + pick(rng, 128));
        if (coding == 2) {  // literal up to the next pair of equal bytes
            n = 1;
            while (i + n < in.size() && n < 128 && in[i + n] != in[i + n - 1]) ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n));
        i += n;
    }
    return out;
}

inline void putWord(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The stored form. The stream is coded afresh from the rows (when they were decoded), the
// element size fits it unless `keepSize`, and the end marker and two trailing bytes follow,
// now and then cut short or with more bytes after them.
inline Bytes writeIcon(Rng& rng, const StoredIcon& s, bool keepSize) {
    Bytes stream = s.stream;
    if (s.decoded) stream = s.compaction != 0 ? pack(rng, s.planes, pick(rng, 4)) : s.planes;
    switch (pick(rng, 16)) {
        case 0:  // cut inside the stream
            if (!stream.empty()) stream.resize(pick(rng, uint32_t(stream.size())));
            break;
        case 1:  // a run that asks for more than is left
            stream.push_back(uint8_t(chance(rng, 2) ? 0x7F : 0x80));
            break;
        default:
            break;
    }
    Bytes out;
    out.push_back(s.kind);
    putWord(out, s.headerWidth);
    putWord(out, s.headerHeight);
    out.push_back(s.tag);
    putWord(out, keepSize ? s.elementSize : uint16_t(stream.size() + 6));
    putWord(out, s.width);
    putWord(out, s.height);
    out.push_back(s.compaction);
    out.push_back(s.format);
    out.insert(out.end(), stream.begin(), stream.end());
    const uint32_t tail = pick(rng, 8);
    if (tail != 0) out.insert(out.end(), {0, 0, 0});
    if (tail == 1)
        for (uint32_t k = 1 + pick(rng, 16); k > 0; --k) out.push_back(uint8_t(rng()));
    return out;
}

inline uint16_t mutateSize(Rng& rng, uint16_t v) {
    switch (pick(rng, 8)) {
        case 0:
            return uint16_t(v + 1);
        case 1:
            return uint16_t(v - 1);
        case 2:
            return 0;
        case 3: {
            static constexpr uint16_t edges[] = {48, 30, 14, 255, 256, 0x7FFF, 0x8000, 0xFFFF};
            return edges[pick(rng, 8)];
        }
        case 4:
            return uint16_t(rng());
        default:
            return uint16_t(1 + pick(rng, chance(rng, 3) ? 64 : 17));
    }
}

// The rows laid out again after the width, height or format changed: the pixels of the
// old layout where they still fall inside, the rest from fresh bytes.
inline void relayout(Rng& rng, const StoredIcon& old, StoredIcon& s) {
    if (planeBytes(s) > MaxDecodedBytes) {
        // Too large to code here: a short stream of the old bytes, which reads as zeros
        // past its end.
        s.stream = old.decoded ? pack(rng, old.planes, 0) : old.stream;
        s.decoded = false;
        s.planes.clear();
        return;
    }
    const size_t om = maskRowBytes(old), oc = colourRowBytes(old);
    const size_t nm = maskRowBytes(s), nc = colourRowBytes(s);
    const Bytes& src = old.decoded ? old.planes : Bytes();
    Bytes planes(planeBytes(s));
    const bool fill = chance(rng, 2);
    for (size_t y = 0; y < s.height; ++y) {
        uint8_t* row = planes.data() + y * (nm + nc);
        for (size_t i = 0; i < nm + nc; ++i) {
            const bool mask = i < nm;
            const size_t oi = mask ? i : om + (i - nm);
            const bool has = y < old.height && (mask ? i < om : i - nm < oc) && !src.empty();
            if (has && (y * (om + oc) + oi) < src.size())
                row[i] = src[y * (om + oc) + oi];
            else
                row[i] = fill ? (mask ? 0xFF : uint8_t(rng())) : uint8_t(rng());
        }
    }
    s.planes = std::move(planes);
    s.decoded = true;
}

// Pixels of the decoded rows: a rectangle painted in one colour or made transparent, mask
// bits flipped, or bytes changed by libFuzzer's own mutations.
inline void mutatePixels(Rng& rng, ByteMutator mutate, StoredIcon& s) {
    if (!s.decoded || s.planes.empty()) return;
    const size_t m = maskRowBytes(s), c = colourRowBytes(s), row = m + c;
    switch (pick(rng, 4)) {
        case 0: {
            const uint32_t x0 = pick(rng, s.width), y0 = pick(rng, s.height);
            const uint32_t x1 = x0 + 1 + pick(rng, s.width - x0),
                           y1 = y0 + 1 + pick(rng, s.height - y0);
            const int colour = chance(rng, 4) ? -1 : int(pick(rng, 16));
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x) {
                    uint8_t* r = s.planes.data() + size_t(y) * row;
                    const uint8_t bit = uint8_t(0x80u >> (x % 8));
                    if (m) r[x / 8] = uint8_t(colour < 0 ? r[x / 8] & ~bit : r[x / 8] | bit);
                    if (c && colour >= 0) {
                        uint8_t& b = r[m + x / 2];
                        b = x % 2 ? uint8_t((b & 0xF0) | colour)
                                  : uint8_t((b & 0x0F) | colour << 4);
                    }
                }
            break;
        }
        case 1:
            for (uint32_t k = 1 + pick(rng, 8); k > 0; --k)
                s.planes[pick(rng, uint32_t(s.planes.size()))] ^= uint8_t(1u << pick(rng, 8));
            break;
        default: {
            const size_t at = pick(rng, uint32_t(s.planes.size()));
            const size_t n = std::min<size_t>(s.planes.size() - at, 1 + pick(rng, 32));
            Bytes part(s.planes.begin() + long(at), s.planes.begin() + long(at + n));
            part.resize(n + 16);
            part.resize(mutate(part.data(), n, part.size()));
            part.resize(n, 0);  // the rows keep their size
            std::copy(part.begin(), part.end(), s.planes.begin() + long(at));
        }
    }
}

// A valid icon made from arbitrary bytes: they choose the kind and size and give the pixels.
inline Bytes iconFromBytes(Rng& rng, const uint8_t* data, size_t size) {
    static constexpr uint8_t kinds[3] = {0x46, 0x41, 0x61};
    const uint8_t kind = size > 0 && !chance(rng, 4) ? data[0] : kinds[pick(rng, 3)];
    const int width = chance(rng, 4) ? 48 : int(1 + pick(rng, 24));
    const int height = chance(rng, 4) ? (kind == 0x61 ? 14 : 30) : int(1 + pick(rng, 24));
    const bool few = chance(rng, 2);
    auto pixel = [&](int x, int y) {
        const size_t i = size_t(y - 1) * size_t(width) + size_t(x - 1);
        const uint8_t b = size == 0 ? uint8_t(x * y) : data[i % size];
        if (few) return b % 3 == 0 ? -1 : int(b % 2) * 15;
        return b >= 0xF0 ? -1 : int(b & 15);
    };
    return testkit::storedIcon(kind, width, height, pixel, !chance(rng, 4));
}

// The whole mutation: parse, change one to three things, write back.
inline Bytes mutateIcon(Rng& rng, ByteMutator mutate, const uint8_t* data, size_t size,
                        size_t maxSize) {
    std::optional<StoredIcon> parsed = parseIcon(data, size);
    if (!parsed || chance(rng, 64)) return iconFromBytes(rng, data, size);
    if (chance(rng, 12)) {  // plain byte mutation of the whole file
        Bytes out(data, data + size);
        out.resize(std::max(size, maxSize));
        out.resize(mutate(out.data(), size, out.size()));
        return out;
    }
    StoredIcon& s = *parsed;
    bool keepSize = chance(rng, 16);
    for (uint32_t k = 1 + (chance(rng, 3) ? pick(rng, 3) : 0); k > 0; --k) {
        const StoredIcon old = s;
        switch (pick(rng, 12)) {
            case 0: {
                static constexpr uint8_t kinds[] = {0x46, 0x41, 0x61, 0x00, 0xFF};
                s.kind = chance(rng, 4) ? uint8_t(rng()) : kinds[pick(rng, 5)];
                break;
            }
            case 1:
                if (chance(rng, 2))
                    s.headerWidth = chance(rng, 2) ? s.width : mutateSize(rng, s.headerWidth);
                else
                    s.headerHeight = chance(rng, 2) ? s.height : mutateSize(rng, s.headerHeight);
                break;
            case 2:
                if (chance(rng, 4))
                    s.tag = uint8_t(rng());
                else {
                    s.elementSize = uint16_t(rng());
                    keepSize = true;
                }
                break;
            case 3:
            case 4:
                if (chance(rng, 2))
                    s.width = mutateSize(rng, s.width);
                else
                    s.height = mutateSize(rng, s.height);
                relayout(rng, old, s);
                break;
            case 5: {
                static constexpr uint8_t formats[] = {0x00, 0x01, 0x10, 0x11};
                s.format = chance(rng, 4) ? uint8_t(rng()) : formats[pick(rng, 4)];
                relayout(rng, old, s);
                break;
            }
            case 6: {
                static constexpr uint8_t codes[] = {0, 1, 2, 0x80, 0xFF};
                s.compaction = codes[pick(rng, 5)];
                break;
            }
            default:
                mutatePixels(rng, mutate, s);
        }
    }
    return writeIcon(rng, s, keepSize);
}

// The header of one icon with the rows of another, laid out to fit.
inline Bytes crossIcon(Rng& rng, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
    std::optional<StoredIcon> fa = parseIcon(a, aSize), fb = parseIcon(b, bSize);
    if (!fa || !fb) return Bytes(a, a + aSize);
    StoredIcon s = *fa;
    relayout(rng, *fb, s);
    return writeIcon(rng, s, false);
}

}  // namespace iconmut
