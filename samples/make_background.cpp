// Makes a sample GEOS background: a sunset over the sea, drawn here, in 16 colours or
// dithered to black and white. The file is laid out from the formats' byte layouts (GEOS
// header, VM header, bitmap blocks of about 4 KB with PackBits rows, map block, block
// table), independently of the converter. Rows are made one at a time, so pictures of any
// size need little memory.
//
//   make_background [--mono] [--size WIDTHxHEIGHT] <file>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/bytes.h"
#include "testkit/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 16-bit field stored at `at` of a block whose bytes are already there.
void putU16(Bytes& b, size_t at, unsigned v) {
    dos::ByteWriter(b).putU16le(at, uint16_t(v));
}

// The 16 colours of the PC text mode, the background's palette.
const uint8_t Palette[48] = {0,   0,  0,  0,   0,  170, 0,   170, 0,  0,   170, 170,
                             170, 0,  0,  170, 0,  170, 170, 85,  0,  170, 170, 170,
                             85,  85, 85, 85,  85, 255, 85,  255, 85, 85,  255, 255,
                             255, 85, 85, 255, 85, 255, 255, 255, 85, 255, 255, 255};
enum {
    Black,
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Brown,
    LightGray,
    DarkGray,
    LightBlue,
    LightGreen,
    LightCyan,
    LightRed,
    LightMagenta,
    Yellow,
    White
};

const int Bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The picture: sky bands from night blue to yellow, a sun on the horizon, hills on the
// left, and the sea with the sun's reflection. Bands blend by ordered dithering.
struct Scene {
    int width, height;

    int colourAt(int x, int y) const {
        const double h = height, w = width;
        const double horizon = 0.62 * h;
        const double dither = (Bayer[y & 3][x & 3] + 0.5) / 16.0;
        const double sunX = 0.58 * w, sunY = horizon - 0.02 * h, sunR = 0.13 * h;
        const double dx = x - sunX, dy = y - sunY;

        // Hills: a smooth ridge over the left half, in front of sky and sun.
        double u = x / w;
        double ridge = horizon - h * (0.10 * std::exp(-std::pow((u - 0.18) / 0.14, 2)) +
                                      0.05 * std::exp(-std::pow((u - 0.38) / 0.09, 2)));
        if (y >= ridge && y < horizon + 0.01 * h) return (y - ridge) < 0.01 * h ? Green : Black;

        if (y < horizon) {
            double dist = std::sqrt(dx * dx + dy * dy);
            if (dist < sunR * 0.55) return White;
            if (dist < sunR) return Yellow;
            if (dist < sunR * 1.08) return dither < 0.5 ? Yellow : LightRed;
            // Stars in the dark top of the sky.
            unsigned hash = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
            if (y < 0.2 * h && hash % 977 == 0) return White;
            static const int bands[] = {Black, Blue, Magenta, Red, LightRed, Brown, Yellow};
            double t = (y / horizon) * 6.0;  // 0 at the top, 6 at the horizon
            int band = int(t);
            if (band >= 6) return Yellow;
            return (t - band) > dither ? bands[band + 1] : bands[band];
        }
        // The sea: deep blue, lighter waves, and a shimmering column under the sun.
        double depth = (y - horizon) / (h - horizon);  // 0 at the horizon, 1 at the bottom
        double spread = sunR * (0.6 + 1.6 * depth);
        double wave = std::sin(x * 0.09 + y * 0.7) + std::sin(x * 0.023 - y * 0.31);
        if (std::fabs(dx) < spread * (0.8 + 0.2 * std::sin(y * 1.3))) {
            if (wave > 0.4) return (int(y * 0.5) & 1) ? Yellow : Brown;
            if (wave > -0.6) return LightRed;
        }
        if (wave > 1.3 - depth * 0.6) return LightBlue;
        return depth + dither * 0.5 > 0.9 ? Blue : (dither < 0.2 ? Cyan : Blue);
    }

    // Black and white: a set bit is black, by the colour's brightness and a dither.
    bool blackAt(int x, int y) const {
        int c = colourAt(x, y);
        const uint8_t* rgb = Palette + 3 * c;
        double luma = (0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]) / 255.0;
        return luma < (Bayer[y & 3][x & 3] + 0.5) / 16.0;
    }
};

// PackBits, one row at a time: repeats of 3 to 129 copies, literals of 1 to 128 bytes.
void packRow(const Bytes& row, Bytes& out) {
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 129 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t start = i, n = 0;
        while (i < row.size() && n < 128) {
            if (i + 2 < row.size() && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), row.begin() + long(start), row.begin() + long(start + n));
    }
}

bool writeAt(FILE* f, long at, const Bytes& b) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

int usage() {
    std::fprintf(stderr, "usage: make_background [--mono] [--size WIDTHxHEIGHT] <file>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool mono = false;
    int width = 640, height = 480;
    std::string name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mono") {
            mono = true;
        } else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return usage();
        } else if (!a.empty() && a[0] != '-' && name.empty()) {
            name = a;
        } else {
            return usage();
        }
    }
    if (name.empty() || width < 1 || width > 65535 || height < 1 || height > 65535) return usage();

    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) {
        std::perror(name.c_str());
        return 1;
    }
    const Scene scene{width, height};
    const size_t rowBytes = mono ? (size_t(width) + 7) / 8 : (size_t(width) + 1) / 2;
    struct Entry {
        uint16_t size;
        uint32_t position;
    };
    std::vector<Entry> blocks;  // handle 44 + 12 i
    uint32_t position = 208;
    bool ok = true;

    // Bitmap blocks: each closes once it holds 4096 bytes; handles follow in order, the map
    // block comes last.
    Bytes row(rowBytes), packed;
    int y = 0;
    while (y < height) {
        const bool first = blocks.empty();
        Bytes b = {0, 0, 0, 0};
        if (first) b.push_back(26);
        const size_t sizeWord = b.size();
        b.resize(b.size() + 2 + 20, 0);
        const size_t h = sizeWord + 2;
        putU16(b, h, unsigned(width));
        putU16(b, h + 2, unsigned(height));
        b[h + 4] = 1;
        b[h + 5] = mono ? 0x08 : 0x09;
        putU16(b, h + 6, unsigned(y));
        putU16(b, h + 12, first && !mono ? 68 : 20);
        putU16(b, h + 14, first && !mono ? 20 : 0);
        putU16(b, h + 16, 72);
        putU16(b, h + 18, 72);
        if (first && !mono) b.insert(b.end(), Palette, Palette + 48);
        int lines = 0;
        do {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x) {
                if (mono) {
                    if (scene.blackAt(x, y)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
                } else {
                    int c = scene.colourAt(x, y);
                    row[size_t(x) / 2] |= uint8_t(x % 2 == 0 ? c << 4 : c);
                }
            }
            packed.clear();
            packRow(row, packed);
            b.insert(b.end(), packed.begin(), packed.end());
            ++lines;
            ++y;
        } while (b.size() < 4096 && y < height);
        putU16(b, h + 8, unsigned(lines));
        putU16(b, sizeWord, unsigned(b.size() - h));
        const bool last = y == height;
        if (last) b.push_back(0);
        putU16(b, 0, last ? 0xFF : unsigned(44 + 12 * (blocks.size() + 1)));
        putU16(b, 2, unsigned(b.size()));
        ok = ok && writeAt(f, long(position), b);
        blocks.push_back({uint16_t(b.size()), position});
        position += uint32_t(b.size());
    }
    Bytes map(12, 0);
    putU16(map, 0, unsigned(width));
    putU16(map, 2, unsigned(height));
    putU16(map, 10, 44);
    ok = ok && writeAt(f, long(position), map);
    blocks.push_back({12, position});
    position += 12;

    // The block table: entry 0 describes the table itself.
    const unsigned n = unsigned(blocks.size() + 1), tableSize = 32 + 12 * n;
    const unsigned mapHandle = 32 + 12 * unsigned(blocks.size());
    testkit::ByteBuilder table;
    table.u16(0xFB).zeros(6).u16(uint16_t(tableSize));
    table.u16(0).u16(0);                      // reserved and free entries
    table.u16(uint16_t(n)).u16(uint16_t(n));  // used entries, entry 0 included, twice
    table.u16(0).u16(uint16_t(mapHandle)).u8(0x46).u8(0);
    table.u32(position + tableSize - 208).u32(0);
    Entry self = {uint16_t(tableSize), position};
    for (unsigned i = 0; i < n; ++i) {
        const Entry& e = i == 0 ? self : blocks[i - 1];
        table.u16(uint16_t(i + 1)).u16(0xFF).u16(0).u16(e.size).u32(e.position);
    }
    ok = ok && writeAt(f, long(position), table.get());

    // GEOS header (token BKGD, long name from the file's base name) and VM header.
    Bytes header(192, 0);
    const uint8_t signature[] = {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00};
    std::memcpy(header.data(), signature, sizeof signature);
    std::memcpy(header.data() + 20, "BKGD", 4);
    std::string base = name.substr(
        name.find_last_of("/\\:") == std::string::npos ? 0 : name.find_last_of("/\\:") + 1);
    base = base.substr(0, base.rfind('.'));
    for (size_t i = 0; i < base.size() && i < 159; ++i)
        header[32 + i] = uint8_t(base[i] >= 'a' && base[i] <= 'z' ? base[i] - 32 : base[i]);
    testkit::ByteBuilder vmHeader(8);
    vmHeader.u16(0xADEB).u16(uint16_t(tableSize)).u32(position);
    ok = ok && writeAt(f, 0, header) && writeAt(f, 192, vmHeader.get());
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "make_background: could not write %s\n", name.c_str());
        return 1;
    }
    return 0;
}
