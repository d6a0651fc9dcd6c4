// Structure-aware mutation of PNG files for the PNG fuzz target: a file is taken apart into
// its signature and chunks, the concatenated IDAT data is inflated into scan lines, one of
// the parts is changed, and the file is put together again with correct lengths, CRCs and
// a fresh zlib stream (now and then a wrong one on purpose). Bytes that do not parse become
// a small valid PNG made from them, so that fuzzing from nothing starts on real pictures.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/mutators/byte_mutation.h"
#include "testkit/png_builder.h"

namespace pngmut {

using bytemut::ByteMutator;
using bytemut::Bytes;
using bytemut::chance;
using bytemut::pick;
using bytemut::Rng;

inline uint32_t getU32be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void putU32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct Chunk {
    std::string type;  // four letters
    Bytes data;
    bool badCrc = false;  // written with a CRC that does not match
};

struct PngFile {
    std::vector<Chunk> chunks;
    Bytes trailing;  // bytes after the last whole chunk (a cut-off chunk, garbage)
};

// The signature and every whole chunk; none when the signature is wrong or no chunk is whole.
inline std::optional<PngFile> parsePng(const uint8_t* data, size_t size) {
    const Bytes sig = testkit::pngSignature();
    if (size < sig.size() + 12 || std::memcmp(data, sig.data(), sig.size()) != 0) return {};
    PngFile f;
    size_t at = sig.size();
    while (size - at >= 12) {
        const uint32_t length = getU32be(data + at);
        if (length > size - at - 12) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(data + at + 4), 4);
        c.data.assign(data + at + 8, data + at + 8 + length);
        const uint32_t crc = uint32_t(crc32(crc32(0, data + at + 4, 4), data + at + 8, length));
        c.badCrc = crc != getU32be(data + at + 8 + length);
        f.chunks.push_back(std::move(c));
        at += 12 + length;
    }
    if (f.chunks.empty()) return {};
    f.trailing.assign(data + at, data + size);
    return f;
}

inline Bytes writePng(const PngFile& f) {
    Bytes out = testkit::pngSignature();
    for (const Chunk& c : f.chunks) {
        Bytes typeAndData(c.type.begin(), c.type.end());
        typeAndData.insert(typeAndData.end(), c.data.begin(), c.data.end());
        const size_t at = out.size();
        out.resize(at + 8 + c.data.size() + 4);
        putU32be(&out[at], uint32_t(c.data.size()));
        std::memcpy(&out[at + 4], typeAndData.data(), typeAndData.size());
        putU32be(&out[at + 8 + c.data.size()], testkit::pngCrc(typeAndData) ^ (c.badCrc ? 1 : 0));
    }
    out.insert(out.end(), f.trailing.begin(), f.trailing.end());
    return out;
}

// The header fields, from the first IHDR chunk (zeros for missing bytes).
struct Header {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0, compression = 0, filter = 0, interlace = 0;
};

inline Chunk* findChunk(PngFile& f, const char* type) {
    for (Chunk& c : f.chunks)
        if (c.type == type) return &c;
    return nullptr;
}

inline Header readHeader(PngFile& f) {
    Header h;
    Chunk* c = findChunk(f, "IHDR");
    if (!c) return h;
    Bytes d = c->data;
    d.resize(13, 0);
    h.width = getU32be(&d[0]);
    h.height = getU32be(&d[4]);
    h.depth = d[8];
    h.colourType = d[9];
    h.compression = d[10];
    h.filter = d[11];
    h.interlace = d[12];
    return h;
}

// Writes the fields back, keeping any bytes beyond the thirteen; adds IHDR in front when
// there is none.
inline void writeHeader(PngFile& f, const Header& h) {
    Chunk* c = findChunk(f, "IHDR");
    if (!c) {
        f.chunks.insert(f.chunks.begin(), Chunk{"IHDR", {}, false});
        c = &f.chunks.front();
    }
    if (c->data.size() < 13) c->data.resize(13, 0);
    putU32be(&c->data[0], h.width);
    putU32be(&c->data[4], h.height);
    c->data[8] = h.depth;
    c->data[9] = h.colourType;
    c->data[10] = h.compression;
    c->data[11] = h.filter;
    c->data[12] = h.interlace;
}

// Bits per pixel of a colour type and depth (0 for an unknown colour type).
inline size_t bitsPerPixel(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
        case 0:
        case 3:
            return depth;
        case 2:
            return 3u * depth;
        case 4:
            return 2u * depth;
        case 6:
            return 4u * depth;
        default:
            return 0;
    }
}

// The width in pixels and the number of lines of each scan line group: one for a plain
// picture, the seven passes for an interlaced one (empty passes left out).
struct Pass {
    uint64_t width, lines;
};
inline std::vector<Pass> passesOf(const Header& h) {
    if (h.interlace != 1) return {{h.width, h.height}};
    static constexpr uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::vector<Pass> out;
    for (int p = 0; p < 7; ++p) {
        if (h.width <= x0[p] || h.height <= y0[p]) continue;
        out.push_back({(uint64_t(h.width) - x0[p] + dx[p] - 1) / dx[p],
                       (uint64_t(h.height) - y0[p] + dy[p] - 1) / dy[p]});
    }
    return out;
}

// The bytes of a scan line of `width` pixels, filter byte included.
inline uint64_t lineBytes(const Header& h, uint64_t width) {
    return 1 + (width * bitsPerPixel(h.colourType, h.depth) + 7) / 8;
}

// What the scan lines of the whole picture take; UINT64_MAX beyond all reason.
inline uint64_t scanBytes(const Header& h) {
    if (bitsPerPixel(h.colourType, h.depth) == 0) return 0;
    uint64_t total = 0;
    for (const Pass& p : passesOf(h)) {
        if (p.lines > (uint64_t(1) << 32)) return UINT64_MAX;
        total += p.lines * lineBytes(h, p.width);
    }
    return total;
}

// The concatenated IDAT data inflated, as far as it goes (at most `limit` bytes).
inline Bytes inflateAll(const Bytes& z, size_t limit = size_t(4) << 20) {
    Bytes out;
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return out;
    s.next_in = const_cast<Bytef*>(z.data());
    s.avail_in = uInt(z.size());
    uint8_t buf[16384];
    for (;;) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        const int r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
        if (r != Z_OK || out.size() >= limit) break;
    }
    inflateEnd(&s);
    if (out.size() > limit) out.resize(limit);
    return out;
}

inline Bytes deflateAt(const Bytes& data, int level) {
    return testkit::zlibCompress(data, std::clamp(level, 0, 9));
}

inline Bytes idatData(const PngFile& f) {
    Bytes z;
    for (const Chunk& c : f.chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// Replaces the IDAT chunks by `z` split into `pieces` chunks at the place of the first one
// (behind the last chunk before IEND when there was none).
inline void setIdat(PngFile& f, const Bytes& z, size_t pieces) {
    auto firstOf = [&f](const char* type) {
        return size_t(std::find_if(f.chunks.begin(), f.chunks.end(),
                                   [type](const Chunk& c) { return c.type == type; }) -
                      f.chunks.begin());
    };
    size_t at = firstOf("IDAT");
    if (at == f.chunks.size()) at = firstOf("IEND");
    std::vector<Chunk> kept;
    size_t insertAt = 0;
    for (size_t i = 0; i < f.chunks.size(); ++i) {
        if (i == at) insertAt = kept.size();
        if (f.chunks[i].type != "IDAT") kept.push_back(std::move(f.chunks[i]));
    }
    if (at == f.chunks.size()) insertAt = kept.size();
    pieces = std::max<size_t>(1, pieces);
    const size_t step = std::max<size_t>(1, (z.size() + pieces - 1) / pieces);
    std::vector<Chunk> idats;
    for (size_t p = 0; p < z.size(); p += step)
        idats.push_back(Chunk{
            "IDAT", Bytes(z.begin() + long(p), z.begin() + long(std::min(z.size(), p + step))),
            false});
    if (idats.empty()) idats.push_back(Chunk{"IDAT", {}, false});
    kept.insert(kept.begin() + long(insertAt), idats.begin(), idats.end());
    f.chunks = std::move(kept);
}

// Scan lines of the header's size: each line a filter byte (mostly 0 to 4) and pixel bytes
// taken from `seed` in turn, or a few repeated values so that the picture has few colours.
inline Bytes freshScanLines(Rng& rng, const Header& h, const Bytes& seed) {
    const uint64_t total = scanBytes(h);
    Bytes out;
    if (total == 0 || total > (uint64_t(1) << 20)) return out;
    out.reserve(total);
    const bool fewValues = chance(rng, 2);
    uint8_t values[4];
    for (uint8_t& v : values) v = uint8_t(rng());
    size_t s = 0;
    for (const Pass& p : passesOf(h)) {
        const uint64_t bytes = lineBytes(h, p.width);
        for (uint64_t y = 0; y < p.lines; ++y) {
            out.push_back(chance(rng, 16) ? uint8_t(rng()) : uint8_t(pick(rng, 5)));
            for (uint64_t i = 1; i < bytes; ++i) {
                if (fewValues)
                    out.push_back(values[pick(rng, 4) & (chance(rng, 8) ? 3 : 1)]);
                else
                    out.push_back(seed.empty() ? uint8_t(rng()) : seed[s++ % seed.size()]);
            }
        }
    }
    return out;
}

// A valid colour type and depth pair.
inline void validKind(Rng& rng, Header& h) {
    static constexpr uint8_t types[5] = {0, 2, 3, 4, 6};
    h.colourType = types[pick(rng, 5)];
    switch (h.colourType) {
        case 0: {
            static constexpr uint8_t d[5] = {1, 2, 4, 8, 16};
            h.depth = d[pick(rng, 5)];
            break;
        }
        case 3: {
            static constexpr uint8_t d[4] = {1, 2, 4, 8};
            h.depth = d[pick(rng, 4)];
            break;
        }
        default:
            h.depth = chance(rng, 2) ? 8 : 16;
    }
}

inline Bytes paletteFor(Rng& rng, size_t entries, const Bytes& seed) {
    Bytes p(entries * 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = seed.empty() ? uint8_t(rng()) : uint8_t(seed[i % seed.size()] + i / seed.size());
    return p;
}

// A small valid PNG made from arbitrary bytes: they choose the kind and size and give the
// samples, the palette and the transparency.
inline Bytes pngFromBytes(Rng& rng, const uint8_t* data, size_t size) {
    Bytes seed(data, data + size);
    testkit::PngPicture pic;
    Header h;
    validKind(rng, h);
    pic.colourType = h.colourType;
    pic.bitDepth = h.depth;
    pic.width = 1 + pick(rng, chance(rng, 4) ? 40 : 8);
    pic.height = 1 + pick(rng, chance(rng, 4) ? 40 : 8);
    const int channels = testkit::pngChannels(pic.colourType);
    const uint32_t maxSample = (1u << pic.bitDepth) - 1;
    const size_t n = size_t(pic.width) * pic.height * channels;
    const bool fewValues = chance(rng, 2);
    pic.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v =
            seed.empty() ? uint32_t(rng()) : seed[i % seed.size()] * 257u + i / seed.size();
        if (fewValues) v = (v % 4) * (maxSample / 3 + 1);
        pic.samples[i] = uint16_t(v & maxSample);
    }
    testkit::PngOptions o;
    o.interlaced = chance(rng, 4);
    o.filter = testkit::PngFilter(pick(rng, 6));
    o.idatPieces = 1 + pick(rng, 3);
    o.compressionLevel = int(pick(rng, 10));
    if (pic.colourType == 3) {
        const size_t entries =
            std::min<size_t>(256, std::max<size_t>(1, (maxSample + 1) - pick(rng, 2)));
        o.palette = paletteFor(rng, entries, seed);
        if (chance(rng, 3)) o.transparency = Bytes(1 + pick(rng, uint32_t(entries)), 0x80);
        for (uint16_t& s : pic.samples) s = uint16_t(s % entries);
    } else if (chance(rng, 4) && (pic.colourType == 0 || pic.colourType == 2)) {
        o.transparency = Bytes(pic.colourType == 0 ? 2 : 6, 0);
        if (!pic.samples.empty()) o.transparency[1] = uint8_t(pic.samples[0]);
    }
    return testkit::makePng(pic, o);
}

// Chunks that may be added, with data of a fitting or a wrong size.
inline Chunk someChunk(Rng& rng, const Header& h) {
    static const char* const types[] = {"PLTE", "tRNS", "IDAT", "IEND", "gAMA", "cHRM", "sRGB",
                                        "iCCP", "sBIT", "bKGD", "hIST", "pHYs", "sPLT", "tIME",
                                        "tEXt", "zTXt", "iTXt", "eXIf", "vpAg", "XyZw", "IHDR"};
    Chunk c{types[pick(rng, sizeof types / sizeof *types)], {}, false};
    auto fill = [&](size_t n) {
        c.data.resize(n);
        for (uint8_t& b : c.data) b = uint8_t(rng());
    };
    const std::string& t = c.type;
    if (t == "PLTE")
        fill(3 * (1 + pick(rng, 16)));
    else if (t == "tRNS")
        fill(h.colourType == 0 ? 2 : h.colourType == 2 ? 6 : 1 + pick(rng, 16));
    else if (t == "gAMA")
        fill(4);
    else if (t == "cHRM")
        fill(32);
    else if (t == "sRGB")
        c.data = {uint8_t(pick(rng, 5))};
    else if (t == "sBIT")
        fill(h.colourType == 0 ? 1 : h.colourType == 4 ? 2 : h.colourType == 6 ? 4 : 3);
    else if (t == "bKGD")
        fill(h.colourType == 3 ? 1 : h.colourType == 0 || h.colourType == 4 ? 2 : 6);
    else if (t == "pHYs")
        fill(9);
    else if (t == "tIME")
        c.data = {0x07, 0xE8, 1, 2, 3, 4, 5};
    else if (t == "tEXt")
        c.data = {'T', 'i', 't', 'l', 'e', 0, 'x'};
    else if (t == "zTXt" || t == "iCCP") {
        c.data = {'k', 'e', 'y', 0, 0};
        Bytes z = deflateAt(Bytes(pick(rng, 64), 'a'), 6);
        c.data.insert(c.data.end(), z.begin(), z.end());
    } else if (t == "iTXt")
        c.data = {'k', 'e', 'y', 0, uint8_t(pick(rng, 2)), 0, 'e', 'n', 0, 0, 'x'};
    else if (t == "IHDR")
        fill(13);
    else if (t != "IEND")
        fill(pick(rng, 16));
    if (chance(rng, 8)) fill(pick(rng, 40));
    return c;
}

inline uint32_t mutateDimension(Rng& rng, uint32_t v) {
    switch (pick(rng, 8)) {
        case 0:
            return v + 1;
        case 1:
            return v - 1;
        case 2:
            return 0;
        case 3: {
            static constexpr uint32_t edges[] = {2048,       2049,       65535,      65536,
                                                 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 16384};
            return edges[pick(rng, 8)];
        }
        case 4:
            return uint32_t(rng());
        default:
            return 1 + pick(rng, chance(rng, 3) ? 64 : 9);
    }
}

// Scan lines cut or padded to the header's size, every filter byte made valid.
inline void fitScanLines(Rng& rng, const Header& h, Bytes& lines) {
    const uint64_t total = scanBytes(h);
    if (total == 0 || total > (uint64_t(1) << 20)) return;
    const size_t old = lines.size();
    lines.resize(total);
    for (size_t i = old; i < lines.size(); ++i) lines[i] = uint8_t(rng());
    size_t at = 0;
    for (const Pass& p : passesOf(h)) {
        const uint64_t bytes = lineBytes(h, p.width);
        for (uint64_t y = 0; y < p.lines; ++y, at += bytes) lines[at] %= 5;
    }
}

// One structural change to the parsed file; `lines` holds the inflated image data, and
// `linesChanged` is set when they changed and must be compressed again.
inline void mutateStructure(Rng& rng, ByteMutator mutate, PngFile& f, Bytes& lines,
                            bool& linesChanged) {
    Header h = readHeader(f);
    switch (pick(rng, 12)) {
        case 0:
        case 1: {  // a header field, inside or outside the valid values
            switch (pick(rng, 7)) {
                case 0:
                    h.width = mutateDimension(rng, h.width);
                    break;
                case 1:
                    h.height = mutateDimension(rng, h.height);
                    break;
                case 2:
                    if (chance(rng, 4))
                        h.depth = uint8_t(rng());
                    else
                        h.depth = uint8_t(1u << pick(rng, 5));
                    break;
                case 3:
                    h.colourType = chance(rng, 4) ? uint8_t(rng()) : uint8_t(pick(rng, 7));
                    break;
                case 4:
                    validKind(rng, h);
                    break;
                case 5:
                    h.interlace = chance(rng, 4) ? uint8_t(rng()) : uint8_t(h.interlace ^ 1);
                    break;
                default:
                    if (chance(rng, 2))
                        h.compression = uint8_t(rng());
                    else
                        h.filter = uint8_t(rng());
            }
            writeHeader(f, h);
            // Mostly the image data follows the new header; now and then it is left as it was.
            if (!chance(rng, 4)) {
                fitScanLines(rng, h, lines);
                linesChanged = true;
            }
            if (h.colourType == 3 && !findChunk(f, "PLTE") && !chance(rng, 4)) {
                auto at = std::find_if(f.chunks.begin(), f.chunks.end(),
                                       [](const Chunk& c) { return c.type != "IHDR"; });
                f.chunks.insert(at, Chunk{"PLTE", paletteFor(rng, 1 + pick(rng, 256), {}), false});
            }
            break;
        }
        case 2: {  // the palette: its entries, its size
            Chunk* c = findChunk(f, "PLTE");
            if (!c) {
                auto at = std::find_if(f.chunks.begin(), f.chunks.end(),
                                       [](const Chunk& k) { return k.type != "IHDR"; });
                c = &*f.chunks.insert(at, Chunk{"PLTE", {}, false});
            }
            switch (pick(rng, 4)) {
                case 0: {
                    const size_t entries = chance(rng, 8) ? 257 : pick(rng, 257);
                    c->data = paletteFor(rng, entries, c->data);
                    break;
                }
                case 1:
                    c->data.resize(pick(rng, 3 * 258));
                    break;
                default: {
                    c->data.resize(c->data.size() + 8);
                    c->data.resize(mutate(c->data.data(), c->data.size() - 8, c->data.size()));
                }
            }
            break;
        }
        case 3: {  // transparency
            Chunk* c = findChunk(f, "tRNS");
            if (!c) {
                auto at = std::find_if(f.chunks.begin(), f.chunks.end(), [](const Chunk& k) {
                    return k.type == "IDAT" || k.type == "IEND";
                });
                c = &*f.chunks.insert(at, Chunk{"tRNS", {}, false});
            }
            const size_t fit = h.colourType == 0   ? 2
                               : h.colourType == 2 ? 6
                               : h.colourType == 3 ? 1 + pick(rng, 256)
                                                   : pick(rng, 8);
            c->data.resize(chance(rng, 4) ? pick(rng, 300) : fit);
            for (uint8_t& b : c->data)
                if (chance(rng, 2)) b = uint8_t(rng());
            break;
        }
        case 4: {  // order: swap two chunks, or move one
            if (f.chunks.size() < 2) break;
            const size_t a = pick(rng, uint32_t(f.chunks.size())),
                         b = pick(rng, uint32_t(f.chunks.size()));
            if (chance(rng, 2)) {
                std::swap(f.chunks[a], f.chunks[b]);
            } else {
                Chunk c = std::move(f.chunks[a]);
                f.chunks.erase(f.chunks.begin() + long(a));
                f.chunks.insert(f.chunks.begin() + long(std::min(b, f.chunks.size())),
                                std::move(c));
            }
            break;
        }
        case 5: {  // add, drop or duplicate a chunk
            const size_t at = pick(rng, uint32_t(f.chunks.size() + 1));
            switch (pick(rng, 3)) {
                case 0:
                    f.chunks.insert(f.chunks.begin() + long(at), someChunk(rng, h));
                    break;
                case 1:
                    if (at < f.chunks.size()) f.chunks.erase(f.chunks.begin() + long(at));
                    break;
                default:
                    if (at < f.chunks.size())
                        f.chunks.insert(
                            f.chunks.begin() + long(pick(rng, uint32_t(f.chunks.size()))),
                            f.chunks[at]);
            }
            break;
        }
        case 6: {  // a chunk's data, byte by byte, or its type's letters
            if (f.chunks.empty()) break;
            Chunk& c = f.chunks[pick(rng, uint32_t(f.chunks.size()))];
            if (chance(rng, 4)) {
                c.type[pick(rng, 4)] ^= 0x20;
            } else {
                const size_t n = c.data.size();
                c.data.resize(n + 16);
                c.data.resize(mutate(c.data.data(), n, c.data.size()));
            }
            break;
        }
        case 7:  // a wrong CRC
            if (!f.chunks.empty()) f.chunks[pick(rng, uint32_t(f.chunks.size()))].badCrc = true;
            break;
        default: {  // the scan lines
            linesChanged = true;
            switch (pick(rng, 7)) {
                case 0: {  // a filter byte
                    const uint64_t bytes =
                        lineBytes(h, passesOf(h).empty() ? 0 : passesOf(h)[0].width);
                    if (lines.empty() || bytes == 0) break;
                    const size_t at = size_t(pick(rng, uint32_t(lines.size() / bytes + 1)) * bytes);
                    if (at < lines.size())
                        lines[at] = chance(rng, 4) ? uint8_t(rng()) : uint8_t(pick(rng, 5));
                    break;
                }
                case 1: {  // pixel bytes, by libFuzzer's own mutations on a stretch
                    if (lines.empty()) break;
                    const size_t at = pick(rng, uint32_t(lines.size()));
                    const size_t n = std::min<size_t>(lines.size() - at, 1 + pick(rng, 64));
                    Bytes part(lines.begin() + long(at), lines.begin() + long(at + n));
                    part.resize(n * 2 + 8);
                    part.resize(mutate(part.data(), n, part.size()));
                    lines.erase(lines.begin() + long(at), lines.begin() + long(at + n));
                    lines.insert(lines.begin() + long(at), part.begin(), part.end());
                    break;
                }
                case 2:  // cut short or made longer than the header says
                    if (chance(rng, 2) && !lines.empty())
                        lines.resize(pick(rng, uint32_t(lines.size())));
                    else
                        lines.resize(lines.size() + 1 + pick(rng, 64), uint8_t(rng()));
                    break;
                case 3:  // exactly the header's size
                    fitScanLines(rng, h, lines);
                    break;
                case 4:  // fresh lines of the header's size
                    lines = freshScanLines(rng, h, lines);
                    break;
                default:  // a few scan line bytes set at random
                    if (lines.empty()) break;
                    for (uint32_t k = 1 + pick(rng, 4); k > 0; --k)
                        lines[pick(rng, uint32_t(lines.size()))] = uint8_t(rng());
            }
        }
    }
}

// A new zlib stream of the scan lines, now and then a broken one: cut short, a wrong
// checksum, bytes after its end, raw deflate without the zlib header.
inline Bytes compressLines(Rng& rng, const Bytes& lines) {
    Bytes z = deflateAt(lines, int(pick(rng, 10)));
    switch (pick(rng, 24)) {
        case 0:
            if (!z.empty()) z.resize(pick(rng, uint32_t(z.size())));
            break;
        case 1:
            if (z.size() >= 4) z[z.size() - 1 - pick(rng, 4)] ^= uint8_t(1 + pick(rng, 255));
            break;
        case 2:
            for (uint32_t k = 1 + pick(rng, 8); k > 0; --k) z.push_back(uint8_t(rng()));
            break;
        case 3:
            if (z.size() > 2) z.erase(z.begin(), z.begin() + 2);
            break;
        case 4:
            if (!z.empty()) z[pick(rng, uint32_t(z.size()))] ^= uint8_t(1 + pick(rng, 255));
            break;
        default:
            break;
    }
    return z;
}

// The whole mutation: parse, change one to three things, write back. The result may be
// longer than maxSize; the caller cuts it.
inline Bytes mutatePng(Rng& rng, ByteMutator mutate, const uint8_t* data, size_t size,
                       size_t maxSize) {
    std::optional<PngFile> parsed = parsePng(data, size);
    if (!parsed || chance(rng, 64)) return pngFromBytes(rng, data, size);
    PngFile& f = *parsed;
    if (chance(rng, 12)) {  // plain byte mutation of the whole file
        Bytes out(data, data + size);
        out.resize(std::max(size, maxSize));
        out.resize(mutate(out.data(), size, out.size()));
        return out;
    }
    const Bytes z = idatData(f);
    Bytes lines = inflateAll(z);
    bool linesChanged = false;
    for (uint32_t k = 1 + (chance(rng, 3) ? pick(rng, 3) : 0); k > 0; --k)
        mutateStructure(rng, mutate, f, lines, linesChanged);
    if (linesChanged) {
        // The stream is split over one or more IDAT chunks, now and then with empty ones.
        setIdat(f, compressLines(rng, lines), chance(rng, 3) ? 1 + pick(rng, 5) : 1);
    } else if (chance(rng, 16) && !z.empty()) {
        setIdat(f, z, 1 + pick(rng, 6));
    }
    for (Chunk& c : f.chunks)
        if (c.badCrc && !chance(rng, 4)) c.badCrc = false;  // wrong CRCs mostly repaired
    if (chance(rng, 4)) f.trailing.clear();
    return writePng(f);
}

// Chunks of two files joined: the first's chunks with one kind of chunk (the header, the
// palette, the image data, ...) taken from the second.
inline Bytes crossPng(Rng& rng, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
    std::optional<PngFile> fa = parsePng(a, aSize), fb = parsePng(b, bSize);
    if (!fa || !fb) return Bytes(a, a + aSize);
    const Chunk& donor = fb->chunks[pick(rng, uint32_t(fb->chunks.size()))];
    std::vector<Chunk> out;
    bool placed = false;
    for (Chunk& c : fa->chunks) {
        if (c.type == donor.type) {
            if (!placed)
                for (const Chunk& d : fb->chunks)
                    if (d.type == donor.type) out.push_back(d);
            placed = true;
            continue;
        }
        out.push_back(std::move(c));
    }
    if (!placed) out.insert(out.begin() + long(std::min<size_t>(1, out.size())), donor);
    fa->chunks = std::move(out);
    return writePng(*fa);
}

}  // namespace pngmut
