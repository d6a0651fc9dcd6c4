// PNG files for test fixtures, written from the file layout alone: the 8-byte signature,
// chunks of length, type, data and CRC, scan lines of a filter byte and packed samples, the
// Adam7 passes, and the zlib stream made by zlib itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

// The colour types of the header's byte 9.
enum PngColourType : uint8_t {
    PngGrey = 0,
    PngRgb = 2,
    PngIndexed = 3,
    PngGreyAlpha = 4,
    PngRgba = 6,
};

// Samples per pixel of a colour type (1 for indexed: the index).
int pngChannels(uint8_t colourType);

// A picture in the PNG's own terms: `samples` holds width * height * channels values in
// row order, each below 2^bitDepth (palette indices for an indexed picture).
struct PngPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t colourType = PngGrey;
    uint8_t bitDepth = 8;
    std::vector<uint16_t> samples;
};

// The filter type put in front of each scan line; Cycle takes 0, 1, 2, 3, 4 in turn, so
// that every filter is met in one picture.
enum class PngFilter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Cycle = 5 };

struct PngOptions {
    bool interlaced = false;
    PngFilter filter = PngFilter::Cycle;
    Bytes palette{};        // PLTE data (3 bytes per entry); none when empty
    Bytes transparency{};   // tRNS data; none when empty
    size_t idatPieces = 1;  // the zlib stream is split over this many IDAT chunks
    int compressionLevel = 6;
};

// The CRC-32 of a chunk's type and data.
uint32_t pngCrc(const Bytes& typeAndData);
// One chunk: big-endian length, the four type letters, the data and its CRC.
Bytes pngChunk(const std::string& type, const Bytes& data);
// The 13 bytes of an IHDR chunk's data.
Bytes pngHeaderData(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                    bool interlaced);
// The 8 bytes every PNG file starts with.
Bytes pngSignature();
// The scan lines of the picture as they are compressed: each pass of Adam7 in turn when
// interlaced, each line a filter byte and the filtered packed samples.
Bytes pngScanLines(const PngPicture& picture, bool interlaced, PngFilter filter);
// `data` as one zlib stream.
Bytes zlibCompress(const Bytes& data, int level = 6);
// A whole PNG file of the picture.
Bytes makePng(const PngPicture& picture, const PngOptions& options = {});

}  // namespace testkit
