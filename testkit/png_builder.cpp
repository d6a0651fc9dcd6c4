/*
 * Turns raw samples into a complete PNG byte stream. For each pass the scan lines are gathered,
 * packed to the bit depth and filtered against the unfiltered line above; the joined result is
 * compressed as one zlib stream and cut into IDAT chunks. Every chunk goes through the same
 * framing, which adds the length and CRC. Nothing checks the picture, so its samples must match
 * its size and colour type.
 */
#include "testkit/png_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace testkit {

namespace {

void putU32be(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// One line of samples packed as the file holds them: depths below 8 fill each byte from
// its high bit, 16-bit samples are big-endian, the last byte is padded with zero bits.
Bytes packLine(const std::vector<uint16_t>& samples, uint8_t depth) {
    Bytes out;
    if (depth == 16) {
        for (uint16_t s : samples) {
            out.push_back(uint8_t(s >> 8));
            out.push_back(uint8_t(s));
        }
        return out;
    }
    if (depth == 8) {
        for (uint16_t s : samples) out.push_back(uint8_t(s));
        return out;
    }
    // Rounds up to whole bytes: 3 samples of 4 bits are 12 bits, hence 2 bytes.
    out.assign((samples.size() * depth + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        size_t bit = i * depth;
        // The mask stops an oversized sample from spilling into its neighbours. At depth 2, sample
        // 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4. Depths 1, 2 and 4 divide 8, so
        // no sample straddles two bytes.
        out[bit / 8] |= uint8_t((samples[i] & ((1u << depth) - 1)) << (8 - depth - bit % 8));
    }
    return out;
}

// Picks whichever of left, above and upper left is nearest to a + b - c. Ties go to a, then b, and
// a decoder relies on that same order. With a = 10, b = 20, c = 10 the estimate is 20, so b is
// chosen.
uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Filters `line` against the line above (`prior`, zeros for the first line of a pass);
// `bpp` is the distance to the byte of the pixel to the left.
Bytes filterLine(const Bytes& line, const Bytes& prior, int type, size_t bpp) {
    Bytes out{uint8_t(type)};
    for (size_t i = 0; i < line.size(); ++i) {
        // Neighbours left of the line's start count as zero; `prior` must be at least as long as
        // `line`.
        int a = i >= bpp ? line[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
        }
        // The difference wraps modulo 256, which a decoder undoes by adding: 5 - 10 is stored as
        // 251.
        out.push_back(uint8_t(line[i] - predicted));
    }
    return out;
}

// The first pixel of a pass and its steps across and down.
struct Pass {
    uint32_t x0, y0, dx, dy;
};
constexpr Pass Adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

int pngChannels(uint8_t colourType) {
    switch (colourType) {
        case PngRgb:
            return 3;
        case PngGreyAlpha:
            return 2;
        case PngRgba:
            return 4;
        // Grey and indexed pictures land here, as does any unknown type.
        default:
            return 1;
    }
}

uint32_t pngCrc(const Bytes& typeAndData) {
    // The inner call yields zlib's initial CRC value.
    return uint32_t(crc32(crc32(0, nullptr, 0), typeAndData.data(), uInt(typeAndData.size())));
}

Bytes pngChunk(const std::string& type, const Bytes& data) {
    Bytes out;
    // The length counts the data alone, while the CRC covers the type as well.
    putU32be(out, uint32_t(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putU32be(out, pngCrc(body));
    return out;
}

Bytes pngHeaderData(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                    bool interlaced) {
    Bytes out;
    putU32be(out, width);
    putU32be(out, height);
    out.push_back(bitDepth);
    out.push_back(colourType);
    out.push_back(0);  // deflate
    out.push_back(0);  // adaptive filtering
    out.push_back(interlaced ? 1 : 0);
    return out;
}

Bytes pngSignature() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes pngScanLines(const PngPicture& picture, bool interlaced, PngFilter filter) {
    const size_t channels = size_t(pngChannels(picture.colourType));
    // Depths below 8 can give 0 here, but filters work on whole bytes, so the distance is at least
    // 1. 16-bit RGB gives 6.
    const size_t bpp = std::max<size_t>(1, channels * picture.bitDepth / 8);
    const Pass whole{0, 0, 1, 1};
    Bytes out;
    // Counted across passes, so Cycle carries on from one pass to the next.
    int line = 0;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const Pass& pass = interlaced ? Adam7[p] : whole;
        // Such a pass adds nothing, not even filter bytes: a picture 4 pixels wide has no second
        // pass, which starts at x = 4.
        if (pass.x0 >= picture.width || pass.y0 >= picture.height) continue;  // an empty pass
        // Starts afresh for each pass, whose lines differ in length from those of other passes.
        Bytes prior;
        for (uint32_t y = pass.y0; y < picture.height; y += pass.dy) {
            std::vector<uint16_t> samples;
            for (uint32_t x = pass.x0; x < picture.width; x += pass.dx)
                for (size_t c = 0; c < channels; ++c)
                    samples.push_back(
                        picture.samples[(size_t(y) * picture.width + x) * channels + c]);
            Bytes packed = packLine(samples, picture.bitDepth);
            if (prior.empty()) prior.assign(packed.size(), 0);
            int type = filter == PngFilter::Cycle ? line % 5 : int(filter);
            Bytes filtered = filterLine(packed, prior, type, bpp);
            out.insert(out.end(), filtered.begin(), filtered.end());
            // Keeps the unfiltered bytes, since a decoder predicts from lines it has already
            // restored.
            prior = packed;
            ++line;
        }
    }
    return out;
}

Bytes zlibCompress(const Bytes& data, int level) {
    // The worst-case size; compress2 replaces it with the real one, to which the buffer is then
    // cut.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) std::abort();
    out.resize(size);
    return out;
}

Bytes makePng(const PngPicture& picture, const PngOptions& options) {
    Bytes out = pngSignature();
    auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    append(pngChunk("IHDR", pngHeaderData(picture.width, picture.height, picture.bitDepth,
                                          picture.colourType, options.interlaced)));
    // PNG requires the palette before the transparency, and both before the first IDAT.
    if (!options.palette.empty()) append(pngChunk("PLTE", options.palette));
    if (!options.transparency.empty()) append(pngChunk("tRNS", options.transparency));
    Bytes z = zlibCompress(pngScanLines(picture, options.interlaced, options.filter),
                           options.compressionLevel);
    // The step is rounded up, so the last piece may be shorter and there may be fewer pieces than
    // asked: 10 bytes in 4 pieces give 3, 3, 3 and 1, but 5 bytes give 2, 2 and 1.
    size_t pieces = std::max<size_t>(1, options.idatPieces),
           step = (z.size() + pieces - 1) / pieces;
    for (size_t at = 0; at < z.size(); at += step)
        append(pngChunk(
            "IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + step)))));
    append(pngChunk("IEND", {}));
    return out;
}

}  // namespace testkit
