// Test fixtures for the converter, built from the byte layouts of GEOS VM files, bitmap
// blocks and PCX files alone (independent of the code under test), and readers that take
// the converter's output apart the same way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testkit/bytes.h"
#include "testkit/png_builder.h"
#include "testkit/vm_builder.h"

namespace fixtures {

// The converter's designed texts, byte for byte: the one failure line and the usage block.
inline const std::string ErrorLine = "Fehler - Eine der Dateien fehlt oder hat falsches Format.\n";
inline const std::string UsageText =
    "\n"
    "DORVANE 2.1 beta - by the geostools authors, 2026\n"
    "GEOS-Backgrounds in PCX-Dateien umwandeln und umgekehrt\n"
    "\n"
    "Syntax: DORVANE [/I] <GEOSfile> <PCXfile.PCX>\n"
    "        DORVANE [/I] <PCXfile.PCX> <GEOSfile>\n"
    "          /I    Invertieren der Grafik\n";

using testkit::ByteBuilder;
using testkit::Bytes;

// A VM data file (type 1 unless given) with the given token and the long name "TEST",
// its blocks under handles 44 + 12 i.
inline Bytes vmFile(const std::vector<Bytes>& blocks, uint16_t mapHandle,
                    const std::string& token = "BKGD", uint16_t fileType = 1) {
    const testkit::VmLayout layout{.blocks = blocks,
                                   .map = mapHandle,
                                   .fileType = fileType,
                                   .token = token,
                                   .longName = "TEST"};
    return layout.build();
}

inline uint16_t handleOf(size_t blockIndex) {
    return testkit::vmBlockHandle(blockIndex);
}

// The 12-byte map block of a background.
inline Bytes mapBlock(uint16_t width, uint16_t height, uint16_t firstBlock) {
    return ByteBuilder().u16(width).u16(height).zeros(6).u16(firstBlock).get();
}

struct BlockSpec {
    uint16_t next = 0xFF;
    uint16_t width = 0, height = 0;
    uint8_t compaction = 1;
    uint8_t type = 0x08;
    uint16_t firstLine = 0, numLines = 0;
    std::optional<Bytes> palette;  // placed at header + 20, data then at 68
    Bytes rows;                    // the (packed) row data
    bool first = true;             // one prefix byte 26 and the size word at 5
    bool endMarker = true;
    std::optional<uint16_t> dataOffset;     // overrides the data offset
    std::optional<uint16_t> paletteOffset;  // overrides the palette offset
};

// A bitmap block as the layouts describe it.
inline Bytes bitmapBlock(const BlockSpec& s) {
    ByteBuilder b;
    b.u16(s.next).u16(0);
    if (s.first) b.u8(26);
    size_t sizeWordAt = b.size();
    b.u16(0);
    size_t headerAt = b.size();
    uint16_t dataOffset = s.palette ? 68 : 20;
    uint16_t paletteOffset = s.palette ? 20 : 0;
    b.u16(s.width).u16(s.height).u8(s.compaction).u8(s.type).u16(s.firstLine).u16(s.numLines);
    b.u16(0).u16(s.dataOffset.value_or(dataOffset)).u16(s.paletteOffset.value_or(paletteOffset));
    b.u16(72).u16(72);
    if (s.palette) b.bytes(*s.palette);
    b.bytes(s.rows);
    b.putU16(sizeWordAt, uint16_t(b.size() - headerAt));
    if (s.endMarker) b.u8(0);
    b.putU16(2, uint16_t(b.size()));
    return b.get();
}

// A background of one block holding all rows.
inline Bytes background(BlockSpec s) {
    return vmFile({bitmapBlock(s), mapBlock(s.width, s.height, handleOf(0))}, handleOf(1));
}

// PackBits of a row as plain literal runs of at most 128 bytes (a valid, unclever coding).
inline Bytes literalRuns(const Bytes& row) {
    Bytes out;
    for (size_t i = 0; i < row.size(); i += 128) {
        size_t n = std::min<size_t>(128, row.size() - i);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + n));
    }
    return out;
}

// A PCX header with the published field layout.
inline ByteBuilder pcxHeader(uint16_t width, uint16_t height, uint8_t bits, uint8_t planes,
                             uint16_t bytesPerLine, const Bytes& colourMap = {}) {
    ByteBuilder h(128);
    h.putU8(0, 0x0A).putU8(1, 5).putU8(2, 1).putU8(3, bits);
    h.putU16(8, uint16_t(width - 1)).putU16(10, uint16_t(height - 1));
    h.putU16(12, 72).putU16(14, 72);
    if (!colourMap.empty()) h.putBytes(16, colourMap);
    h.putU8(65, planes).putU16(66, bytesPerLine);
    return h;
}

// PCX run data that stores the bytes one by one (0xC0 and above with a count byte 0xC1).
inline Bytes pcxPlain(const Bytes& data) {
    Bytes out;
    for (uint8_t b : data) {
        if (b >= 0xC0) out.push_back(0xC1);
        out.push_back(b);
    }
    return out;
}

// Decodes PCX run data (count bytes 0xC1 to 0xFF), for checking what the converter wrote.
inline Bytes pcxDecode(const Bytes& data, size_t from = 128) {
    Bytes out;
    for (size_t i = from; i < data.size(); ++i) {
        uint8_t v = data[i];
        if (v >= 0xC0 && i + 1 < data.size()) {
            out.insert(out.end(), size_t(v - 0xC0), data[++i]);
        } else {
            out.push_back(v);
        }
    }
    return out;
}

// Decodes PackBits (0x80 = 129 copies).
inline Bytes packBitsDecode(const Bytes& data, size_t from, size_t count) {
    Bytes out;
    size_t i = from;
    while (out.size() < count && i < data.size()) {
        uint8_t h = data[i++];
        if (h < 128) {
            for (int k = 0; k <= h && i < data.size(); ++k) out.push_back(data[i++]);
        } else if (i < data.size()) {
            out.insert(out.end(), size_t(257 - h), data[i++]);
        }
    }
    return out;
}

// A VM file taken apart: its header and its blocks by handle.
struct ParsedVm {
    Bytes header;  // the 192-byte GEOS header
    uint16_t mapHandle = 0;
    uint16_t entryCount = 0;
    std::map<uint16_t, Bytes> blocks;  // handle -> block bytes
    std::vector<uint16_t> order;       // handles in file order of their blocks
};

inline ParsedVm parseVm(const Bytes& f) {
    ParsedVm vm;
    EXPECT_GE(f.size(), 208u);
    if (f.size() < 208) return vm;
    vm.header = testkit::slice(f, 0, 192);
    EXPECT_EQ(testkit::u16At(f, 200), 0xADEB);
    uint32_t table = testkit::u32At(f, 204);
    EXPECT_LE(size_t(table) + 32, f.size());
    if (size_t(table) + 32 > f.size()) return vm;
    vm.mapHandle = testkit::u16At(f, table + 20);
    vm.entryCount = uint16_t(testkit::u16At(f, table + 10) + testkit::u16At(f, table + 12) +
                             testkit::u16At(f, table + 14));
    std::vector<std::pair<uint32_t, uint16_t>> byPos;
    for (uint16_t i = 1; i < vm.entryCount; ++i) {
        size_t e = table + 32 + 12 * size_t(i);
        uint16_t size = testkit::u16At(f, e + 6);
        uint32_t pos = testkit::u32At(f, e + 8);
        if (size == 0) continue;
        vm.blocks[uint16_t(32 + 12 * i)] = testkit::slice(f, pos, size);
        byPos.push_back({pos, uint16_t(32 + 12 * i)});
    }
    std::sort(byPos.begin(), byPos.end());
    for (auto& p : byPos) vm.order.push_back(p.second);
    return vm;
}

// The rows of a background written by the converter, unpacked, in order.
struct ParsedBackground {
    uint16_t width = 0, height = 0;
    uint8_t type = 0;
    Bytes palette;
    std::vector<Bytes> rows;
    std::vector<uint16_t> chain;  // block handles in chain order
};

inline ParsedBackground parseBackground(const Bytes& file) {
    ParsedBackground bg;
    ParsedVm vm = parseVm(file);
    const Bytes& map = vm.blocks[vm.mapHandle];
    EXPECT_EQ(map.size(), 12u);
    if (map.size() < 12) return bg;
    uint16_t handle = testkit::u16At(map, 10);
    for (bool first = true; handle != 0 && handle != 0xFF; first = false) {
        bg.chain.push_back(handle);
        if (bg.chain.size() > 10000) break;
        const Bytes& b = vm.blocks[handle];
        size_t h = first ? 7 : 6;
        EXPECT_GE(b.size(), h + 20);
        if (b.size() < h + 20) break;
        if (first) {
            bg.width = testkit::u16At(b, h);
            bg.height = testkit::u16At(b, h + 2);
            bg.type = b[h + 5];
            if (testkit::u16At(b, h + 14) != 0) bg.palette = testkit::slice(b, h + 20, 48);
        }
        size_t rowBytes = (bg.type & 1) ? (bg.width + 1) / 2 : (bg.width + 7) / 8;
        size_t pos = h + testkit::u16At(b, h + 12);
        uint16_t lines = testkit::u16At(b, h + 8);
        for (uint16_t i = 0; i < lines; ++i) {
            // Each row is packed on its own: decode it and find where it ends.
            Bytes row;
            while (row.size() < rowBytes && pos < b.size()) {
                uint8_t c = b[pos++];
                if (c < 128) {
                    for (int k = 0; k <= c && pos < b.size(); ++k) row.push_back(b[pos++]);
                } else if (pos < b.size()) {
                    row.insert(row.end(), size_t(257 - c), b[pos++]);
                }
            }
            EXPECT_EQ(row.size(), rowBytes);
            bg.rows.push_back(row);
        }
        handle = testkit::u16At(b, 0);
    }
    return bg;
}

// ---- whole pictures for the tests of how files are written ----

// A background of 16 x 6 pixels whose rows lie in a chain of two blocks.
inline Bytes chainedBackground() {
    BlockSpec a;
    a.width = 16;
    a.height = 6;
    a.numLines = 4;
    a.next = handleOf(1);
    a.rows = {0x01, 0x12, 0x34, 0xFF, 0x5A, 0x01, 0x00, 0xFF, 0x01, 0xC3, 0x3C};
    BlockSpec b = a;
    b.first = false;
    b.next = 0xFF;
    b.firstLine = 4;
    b.numLines = 2;
    b.rows = {0x01, 0x81, 0x18, 0xFF, 0x77};
    return vmFile({bitmapBlock(a), bitmapBlock(b), mapBlock(16, 6, handleOf(0))}, handleOf(2));
}

// A monochrome PCX picture of 320 x 120 whose rows barely pack, so that its background
// needs several blocks.
inline Bytes loosePcx() {
    const uint16_t width = 320, height = 120, bytesPerLine = 40;
    Bytes data;
    for (int i = 0; i < height * bytesPerLine; ++i) data.push_back(uint8_t((i * 7 + i / 40) % 97));
    Bytes p = pcxHeader(width, height, 1, 1, bytesPerLine);
    Bytes runs = pcxPlain(data);
    p.insert(p.end(), runs.begin(), runs.end());
    return p;
}

// An 8-bit PCX picture of five colours: the palette behind the data is read first, and the
// rows are read twice.
inline Bytes eightBitPcx() {
    const uint16_t width = 24, height = 10;
    Bytes data;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) data.push_back(uint8_t(10 * ((x / 5 + y) % 5)));
    Bytes p = pcxHeader(width, height, 8, 1, width);
    Bytes runs = pcxPlain(data);
    p.insert(p.end(), runs.begin(), runs.end());
    p.push_back(0x0C);
    for (int v = 0; v < 256; ++v) p.insert(p.end(), {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)});
    return p;
}

// The byte at (x, y) of a busy picture that packs badly in both formats.
inline uint8_t busyByte(size_t x, size_t y) {
    return uint8_t(x * 7 + y * 13 + ((x * y) >> 5));
}

// A 16-colour PCX picture (four planes) of busy bytes, stored plainly.
inline Bytes colourPcx(uint16_t width, uint16_t height) {
    const uint16_t bytesPerLine = uint16_t((width + 7) / 8 + ((width + 7) / 8) % 2);
    Bytes p = pcxHeader(width, height, 1, 4, bytesPerLine);
    p.reserve(p.size() + size_t(height) * 4 * bytesPerLine * 5 / 4);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < size_t(4) * bytesPerLine; ++x) {
            uint8_t b = busyByte(x, y);
            if (b >= 0xC0) p.push_back(0xC1);
            p.push_back(b);
        }
    return p;
}

// A 16-colour background of busy bytes, its rows in a chain of blocks of up to about
// 60 KB (one literal run coding per row).
inline Bytes colourBackground(uint16_t width, uint16_t height) {
    const size_t rowBytes = (size_t(width) + 1) / 2;
    std::vector<Bytes> packed;
    for (size_t y = 0; y < height; ++y) {
        Bytes row(rowBytes);
        for (size_t x = 0; x < rowBytes; ++x) row[x] = busyByte(x, y);
        packed.push_back(literalRuns(row));
    }
    const size_t perBlock = std::max<size_t>(1, 60000 / packed.front().size());
    const size_t blockCount = (size_t(height) + perBlock - 1) / perBlock;
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < blockCount; ++i) {
        BlockSpec s;
        s.width = width;
        s.height = height;
        s.type = 0x09;
        s.first = i == 0;
        s.firstLine = uint16_t(i * perBlock);
        s.numLines = uint16_t(std::min(perBlock, size_t(height) - i * perBlock));
        s.next = i + 1 < blockCount ? handleOf(i + 1) : 0xFF;
        for (size_t y = s.firstLine; y < size_t(s.firstLine) + s.numLines; ++y)
            s.rows.insert(s.rows.end(), packed[y].begin(), packed[y].end());
        blocks.push_back(bitmapBlock(s));
    }
    blocks.push_back(mapBlock(width, height, handleOf(0)));
    return vmFile(blocks, handleOf(blockCount));
}

// An RGB photo of 40 x 20 in far more than 16 colours, so that it is reduced on the way to
// a background.
inline Bytes photoPng() {
    testkit::PngPicture p{40, 20, testkit::PngRgb, 8, {}};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            p.samples.insert(p.samples.end(),
                             {uint16_t(x * 6), uint16_t(y * 12), uint16_t(busyByte(x, y))});
    return testkit::makePng(p);
}

// A 1-bit grey PNG of 50 x 16 of only black and white: a monochrome background.
inline Bytes blackAndWhitePng() {
    testkit::PngPicture p{50, 16, testkit::PngGrey, 1, {}};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) p.samples.push_back(uint16_t(busyByte(x, y) & 1));
    return testkit::makePng(p);
}

}  // namespace fixtures
