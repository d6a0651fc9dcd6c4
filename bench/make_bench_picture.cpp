// Makes the pictures the benchmarks convert, from a seed, so that none is stored:
//
//   photo  dithered gradients with grain: PackBits gains nothing on its rows and the PCX runs
//          average about 1.2 bytes, the content on which the coders do the most work per byte;
//   flat   wide bands of a few colours with edges at any pixel, repeated over many rows: long
//          runs, whose cost should follow the size of the files and not the number of pixels.
//
// It writes the PCX picture directly (one or four bit planes, the header dorvane itself
// writes), the same picture as a background (blocks of about --block-fill bytes, 4096 by
// default as dorvane writes them; larger blocks hold pictures dorvane cannot write) and, for
// a photo, the same scene as a true-colour PNG. Rows are made one at a time, so any size
// needs little memory. The size may be given as WIDTHxmax: the tallest picture of that width
// whose background of 4096-byte blocks still fits the block table (the worst case of PackBits
// is assumed, so the background made from it always fits).
//
//   make_bench_picture [--mono] [--seed N] [--pcx FILE] [--png FILE]
//                      [--background FILE [--block-fill BYTES]] [--stats]
//                      photo|flat WIDTHxHEIGHT|WIDTHxmax
//
// The size chosen is printed on standard output; --stats adds the PCX run statistics.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The 16 colours of the PC text mode, the PCX colour map of a 16-colour picture.
const uint8_t TextPalette[48] = {0,   0,  0,  0,   0,  170, 0,   170, 0,  0,   170, 170,
                                 170, 0,  0,  170, 0,  170, 170, 85,  0,  170, 170, 170,
                                 85,  85, 85, 85,  85, 255, 85,  255, 85, 85,  255, 255,
                                 255, 85, 85, 255, 85, 255, 255, 255, 85, 255, 255, 255};

// 8 x 8 ordered-dither thresholds, 0..63.
const uint8_t Bayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A small fast generator for the grain, restarted from the seed and the row on every row so
// that a row's pixels do not depend on how the rows before it were made.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(splitmix(seed) | 1) {}
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// The channels the scene is made of: a level 0..255 at each pixel, as the sum of a column
// term, a row term and a diagonal term (smooth waves of a few periods across the picture),
// so that a row costs a few additions per pixel.
struct Channel {
    std::vector<int16_t> column, diagonal;
    double rowPhase = 0, rowFreq = 0, rowAmp = 0;

    Channel(uint64_t seed, uint32_t width, uint32_t height) {
        Rng r(seed);
        auto unit = [&r] { return double(r.next() >> 11) / double(1ull << 53); };
        const double fx = (1.5 + 3 * unit()) * 2 * M_PI / width, px = 6.3 * unit();
        const double fd = (1 + 2 * unit()) * 2 * M_PI / (width + height), pd = 6.3 * unit();
        rowFreq = (1 + 3 * unit()) * 2 * M_PI / height;
        rowPhase = 6.3 * unit();
        rowAmp = 40 + 30 * unit();
        column.resize(width);
        for (uint32_t x = 0; x < width; ++x)
            column[x] = int16_t(128 + 60 * std::sin(fx * x + px) + 20 * std::sin(7.3 * fx * x));
        diagonal.resize(size_t(width) + height);
        for (size_t d = 0; d < diagonal.size(); ++d)
            diagonal[d] = int16_t(40 * std::sin(fd * double(d) + pd));
    }
    int row(uint32_t y) const { return int(rowAmp * std::sin(rowFreq * y + rowPhase)); }
};

// Grain: the sum of two bytes of noise, a triangle around 0 of about +-Grain.
constexpr int Grain = 125;

struct Photo {
    uint32_t width, height;
    uint64_t seed;
    std::vector<Channel> channels;  // 4 planes (colour) or 1 (mono); 3 for the PNG's RGB

    Photo(uint32_t w, uint32_t h, uint64_t s, int n) : width(w), height(h), seed(s) {
        for (int k = 0; k < n; ++k) channels.emplace_back(splitmix(s * 31 + uint64_t(k)), w, h);
    }

    // The bits of plane k of row y, dithered, packed 8 pixels a byte from the left.
    void planeLine(int k, uint32_t y, uint8_t* out, size_t bytes) const {
        std::memset(out, 0, bytes);
        const Channel& c = channels[size_t(k)];
        const int rowTerm = c.row(y);
        Rng r(seed ^ (uint64_t(y) << 8) ^ uint64_t(k) ^ 0x5EED);
        const uint8_t* bayer = Bayer8[(y + uint32_t(k) * 3) & 7];
        uint64_t noise = 0;
        for (uint32_t x = 0; x < width; ++x) {
            if ((x & 3) == 0) noise = r.next();
            const int g = int(noise & 0xFF) + int((noise >> 8) & 0xFF) - 255;
            noise >>= 16;
            const int level = c.column[x] + rowTerm + c.diagonal[x + y] + g * Grain / 255;
            const int threshold = 4 * bayer[(x + uint32_t(k) * 5) & 7] + 2;
            if (level > threshold) out[x / 8] |= uint8_t(0x80 >> (x & 7));
        }
    }

    // Row y as 8-bit RGB, the grain on each channel, no dithering.
    void rgbRow(uint32_t y, uint8_t* out) const {
        Rng r(seed ^ (uint64_t(y) << 8) ^ 0xC0105);
        int rowTerm[3];
        for (int k = 0; k < 3; ++k) rowTerm[k] = channels[size_t(k)].row(y);
        for (uint32_t x = 0; x < width; ++x) {
            uint64_t noise = r.next();
            for (int k = 0; k < 3; ++k) {
                const Channel& c = channels[size_t(k)];
                const int g = int(noise & 0xFF) + int((noise >> 8) & 0xFF) - 255;
                noise >>= 16;
                const int v = c.column[x] + rowTerm[k] + c.diagonal[x + y] + g * Grain / 512;
                out[3 * size_t(x) + size_t(k)] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
};

// Flat: bands of rows; in each band the row is cut at a few columns into segments of one
// colour each (0 or 1 in a monochrome picture, 0..15 in colour).
struct Flat {
    uint32_t width, height;
    bool colour;
    uint64_t seed;

    // The first row of the band holding row y; about 37 bands make the picture.
    uint32_t bandStart(uint32_t y) const { return y - y % bandHeight(); }
    uint32_t bandHeight() const { return std::max<uint32_t>(1, height / 37); }

    // The colours of row y, pixel by pixel: 2 to 7 cuts at any column.
    void pixels(uint32_t y, std::vector<uint8_t>& out) const {
        const uint32_t band = y / bandHeight();
        Rng r(seed ^ (uint64_t(band) << 20) ^ 0xF1A7);
        out.assign(width, 0);
        const int cuts = 2 + int(r.next() % 6);
        std::vector<uint32_t> at;
        for (int i = 0; i < cuts; ++i) at.push_back(uint32_t(r.next() % width));
        std::sort(at.begin(), at.end());
        at.push_back(width);
        uint32_t x = 0;
        for (uint32_t end : at) {
            const uint8_t c = uint8_t(colour ? r.next() % 16 : r.next() % 2);
            for (; x < end; ++x) out[x] = c;
        }
    }
};

// PCX run coding of one plane line, as dorvane codes it: runs of 3 to 63 copies, and any
// run of bytes of 0xC0 and above, take a count byte; a byte below 0xC0 seen once or twice
// stands for itself.
void pcxLine(const uint8_t* p, size_t n, Bytes& out, uint64_t& runs) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 63 && p[i + run] == p[i]) ++run;
        if (run == 2 && p[i] < 0xC0) {
            out.push_back(p[i]);
        } else if (run > 1 || p[i] >= 0xC0) {
            out.push_back(uint8_t(0xC0 | run));
        }
        out.push_back(p[i]);
        i += run;
        ++runs;
    }
}

std::array<uint8_t, 128> pcxHeader(uint32_t width, uint32_t height, bool colour) {
    std::array<uint8_t, 128> h{};
    auto u16 = [&h](size_t at, uint32_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    h[0] = 0x0A;
    h[2] = 1;  // run coding
    h[3] = 1;  // bits a pixel
    u16(8, width - 1);
    u16(10, height - 1);
    u16(12, width);
    u16(14, height);
    if (colour) std::memcpy(h.data() + 16, TextPalette, sizeof TextPalette);
    h[65] = colour ? 4 : 1;
    u16(66, (width + 7) / 8);
    return h;
}

// A PNG written as it is made: IHDR, IDAT chunks of the zlib stream, IEND.
class PngOut {
  public:
    bool open(const std::string& name, uint32_t width, uint32_t height) {
        f_ = std::fopen(name.c_str(), "wb");
        if (!f_) return false;
        static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        ok_ = std::fwrite(signature, 1, 8, f_) == 8;
        uint8_t ihdr[13] = {};
        put32(ihdr, width);
        put32(ihdr + 4, height);
        ihdr[8] = 8;  // bits a sample
        ihdr[9] = 2;  // RGB
        chunk("IHDR", ihdr, sizeof ihdr);
        std::memset(&z_, 0, sizeof z_);
        ok_ = ok_ && deflateInit(&z_, 1) == Z_OK;
        return ok_;
    }
    // One scan line: the filter byte 0 and the samples.
    void row(const uint8_t* samples, size_t n) {
        static const uint8_t none = 0;
        feed(&none, 1, Z_NO_FLUSH);
        feed(samples, n, Z_NO_FLUSH);
    }
    bool close() {
        feed(nullptr, 0, Z_FINISH);
        deflateEnd(&z_);
        chunk("IEND", nullptr, 0);
        return std::fclose(f_) == 0 && ok_;
    }

  private:
    static void put32(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
    void chunk(const char* type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        put32(head, uint32_t(n));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        if (n) crc = crc32(crc, data, uInt(n));
        uint8_t tail[4];
        put32(tail, uint32_t(crc));
        ok_ = ok_ && std::fwrite(head, 1, 8, f_) == 8 && (!n || std::fwrite(data, 1, n, f_) == n) &&
              std::fwrite(tail, 1, 4, f_) == 4;
    }
    // Compresses n bytes, or with Z_FINISH ends the stream, and writes what comes out.
    void feed(const uint8_t* p, size_t n, int flush) {
        z_.next_in = const_cast<Bytef*>(p);
        z_.avail_in = uInt(n);
        for (;;) {
            z_.next_out = buffer_.data();
            z_.avail_out = uInt(buffer_.size());
            const int code = deflate(&z_, flush);
            if (code == Z_STREAM_ERROR) {
                ok_ = false;
                return;
            }
            const size_t have = buffer_.size() - z_.avail_out;
            if (have) chunk("IDAT", buffer_.data(), have);
            if (flush == Z_FINISH ? code == Z_STREAM_END : z_.avail_out != 0) return;
        }
    }
    FILE* f_ = nullptr;
    bool ok_ = false;
    z_stream z_{};
    std::array<uint8_t, 1 << 18> buffer_{};
};

// PackBits, one row at a time, byte by byte as dorvane packs: literals of 1 to 128 bytes; a
// third equal byte after two equal bytes of a literal turns them into a repeat, which grows
// to at most 129 copies.
void packRow(const uint8_t* row, size_t n, Bytes& out) {
    size_t head = SIZE_MAX;  // where the current run's header byte is
    auto newLiteral = [&](uint8_t v) {
        head = out.size();
        out.push_back(0);
        out.push_back(v);
    };
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = row[i];
        if (head == SIZE_MAX) {
            newLiteral(v);
            continue;
        }
        const int h = int8_t(out[head]);
        const size_t end = out.size();
        if (h >= 1 && out[end - 1] == v && out[end - 2] == v) {
            if (h == 1) {
                out[head] = 0xFE;  // the run was those two bytes: FE v
                out.pop_back();
            } else {
                out[head] = uint8_t(h - 2);
                out[end - 2] = 0xFE;
                head = end - 2;
            }
        } else if (h >= 0) {
            if (h == 127) {
                newLiteral(v);
            } else {
                ++out[head];
                out.push_back(v);
            }
        } else if (out[head + 1] == v && h > -128) {
            --out[head];
        } else {
            newLiteral(v);
        }
    }
}

void putU16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void appendU16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void appendU32(Bytes& b, uint32_t v) {
    appendU16(b, v & 0xFFFF);
    appendU16(b, v >> 16);
}

// A GEOS background written as its packed rows come: bitmap blocks that close once they
// hold `fill` bytes (4096 is what dorvane writes; more makes pictures that dorvane cannot
// write but may read), chained by handles 44, 56, ..., then the map block, the block table,
// the VM header and the GEOS header. Laid out from the file format, like the sample tool.
class BackgroundOut {
  public:
    bool open(const std::string& name, uint32_t width, uint32_t height, bool colour, size_t fill) {
        name_ = name;
        width_ = width;
        height_ = height;
        colour_ = colour;
        fill_ = fill;
        f_ = std::fopen(name.c_str(), "wb");
        return f_ != nullptr;
    }
    // One packed row; the last row closes the last block.
    bool row(const Bytes& packed) {
        if (block_.empty()) startBlock();
        block_.insert(block_.end(), packed.begin(), packed.end());
        ++lines_;
        ++rowsDone_;
        if (block_.size() >= fill_ || rowsDone_ == height_) return endBlock();
        return true;
    }
    bool close() {
        bool ok = ok_ && f_ && rowsDone_ == height_;
        Bytes map(12, 0);
        putU16(map, 0, width_);
        putU16(map, 2, height_);
        putU16(map, 10, 44);
        entries_.push_back({12, position_});
        ok = ok && write(map);
        // The block table: entry 0 describes the table itself, the map block comes last.
        const uint32_t n = uint32_t(entries_.size() + 1), tableSize = 32 + 12 * n;
        const uint32_t mapHandle = 32 + 12 * uint32_t(entries_.size());
        ok = ok && tableSize <= 0xFFFF;
        Bytes table;
        appendU16(table, 0xFB);
        table.resize(table.size() + 6, 0);
        appendU16(table, tableSize);
        appendU16(table, 0);  // reserved entries
        appendU16(table, 0);  // free entries
        appendU16(table, n);  // used entries, entry 0 included, twice
        appendU16(table, n);
        appendU16(table, 0);
        appendU16(table, mapHandle);
        table.push_back(0x46);
        table.push_back(0);
        appendU32(table, position_ + tableSize - 208);
        appendU32(table, 0);
        entries_.insert(entries_.begin(), {uint16_t(tableSize), position_});
        for (uint32_t i = 0; i < n; ++i) {
            appendU16(table, i + 1);
            appendU16(table, 0xFF);
            appendU16(table, 0);
            appendU16(table, entries_[i].size);
            appendU32(table, entries_[i].position);
        }
        const uint32_t tableAt = position_;
        ok = ok && write(table);
        // The GEOS header (token BKGD, the long name from the file's base name), then the VM
        // header that points to the table.
        Bytes header(192, 0);
        const uint8_t signature[] = {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00};
        std::memcpy(header.data(), signature, sizeof signature);
        std::memcpy(header.data() + 20, "BKGD", 4);
        std::string base = name_.substr(name_.find_last_of('/') + 1);
        base = base.substr(0, base.rfind('.'));
        for (size_t i = 0; i < base.size() && i < 159; ++i)
            header[32 + i] = uint8_t(std::toupper(static_cast<unsigned char>(base[i])));
        header.resize(200, 0);  // the VM header lies at 200, the blocks from 208
        appendU16(header, 0xADEB);
        appendU16(header, tableSize);
        appendU32(header, tableAt);
        ok = ok && std::fseek(f_, 0, SEEK_SET) == 0 &&
             std::fwrite(header.data(), 1, header.size(), f_) == header.size();
        if (f_ && std::fclose(f_) != 0) ok = false;
        f_ = nullptr;
        return ok;
    }

  private:
    struct Entry {
        uint16_t size;
        uint32_t position;
    };
    void startBlock() {
        const bool first = entries_.empty();
        block_ = {0, 0, 0, 0};
        if (first) block_.push_back(26);  // the bitmap element code
        sizeWord_ = block_.size();
        block_.resize(block_.size() + 2 + 20, 0);
        const size_t h = sizeWord_ + 2;
        putU16(block_, h, width_);
        putU16(block_, h + 2, height_);
        block_[h + 4] = 1;  // PackBits
        block_[h + 5] = colour_ ? 0x09 : 0x08;
        putU16(block_, h + 6, rowsDone_);
        putU16(block_, h + 12, first && colour_ ? 68 : 20);
        putU16(block_, h + 14, first && colour_ ? 20 : 0);
        putU16(block_, h + 16, 72);
        putU16(block_, h + 18, 72);
        if (first && colour_) block_.insert(block_.end(), TextPalette, TextPalette + 48);
        lines_ = 0;
    }
    bool endBlock() {
        const size_t h = sizeWord_ + 2;
        putU16(block_, h + 8, lines_);
        putU16(block_, sizeWord_, uint32_t(block_.size() - h));
        const bool last = rowsDone_ == height_;
        if (last) block_.push_back(0);
        putU16(block_, 0, last ? 0xFF : uint32_t(44 + 12 * (entries_.size() + 1)));
        putU16(block_, 2, uint32_t(block_.size()));
        if (block_.size() > 0xFFFF) ok_ = false;
        entries_.push_back({uint16_t(block_.size()), position_});
        ok_ = ok_ && write(block_);
        block_.clear();
        return ok_;
    }
    bool write(const Bytes& b) {
        const bool ok = std::fseek(f_, long(position_), SEEK_SET) == 0 &&
                        std::fwrite(b.data(), 1, b.size(), f_) == b.size();
        position_ += uint32_t(b.size());
        return ok;
    }
    std::string name_;
    uint32_t width_ = 0, height_ = 0, rowsDone_ = 0, lines_ = 0;
    bool colour_ = false, ok_ = true;
    size_t fill_ = 4096, sizeWord_ = 0;
    FILE* f_ = nullptr;
    Bytes block_;
    std::vector<Entry> entries_;
    uint32_t position_ = 208;
};

// The tallest picture of this width whose background fits: every bitmap block but the last
// takes rows until it holds 4096 bytes, and a background has at most 5456 bitmap blocks
// (16-bit handles, one entry for the table and one for the map block). A photo's row is
// taken at PackBits' worst; a flat row as its repeats of 128 bytes plus the bytes around
// each of its at most eight edges, well above what they take.
uint32_t largestHeight(uint32_t width, bool colour, bool photo) {
    const size_t rowBytes = colour ? (size_t(width) + 1) / 2 : (size_t(width) + 7) / 8;
    const size_t packed =
        photo ? rowBytes + (rowBytes + 127) / 128 : 2 * ((rowBytes + 127) / 128) + 8 * 8;
    const size_t laterStart = 26, fill = 4096, maxBlocks = 5456;
    const size_t rowsPerBlock = (fill - laterStart + packed - 1) / packed;
    const size_t rows = (maxBlocks - 1) * rowsPerBlock;  // the first block may hold fewer
    return uint32_t(std::min<size_t>(rows, 65535));
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_bench_picture [--mono] [--seed N] [--pcx FILE] [--png FILE]\n"
                 "                          [--background FILE [--block-fill BYTES]] [--stats]\n"
                 "                          photo|flat WIDTHxHEIGHT|WIDTHxmax\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool mono = false, stats = false;
    unsigned long long seed = 18;
    std::string pcxName, pngName, backgroundName, kind, size;
    size_t blockFill = 4096;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mono") {
            mono = true;
        } else if (a == "--stats") {
            stats = true;
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--pcx" && i + 1 < argc) {
            pcxName = argv[++i];
        } else if (a == "--png" && i + 1 < argc) {
            pngName = argv[++i];
        } else if (a == "--background" && i + 1 < argc) {
            backgroundName = argv[++i];
        } else if (a == "--block-fill" && i + 1 < argc) {
            blockFill = std::strtoul(argv[++i], nullptr, 10);
            if (blockFill < 1 || blockFill > 32768) return usage();
        } else if (kind.empty() && (a == "photo" || a == "flat")) {
            kind = a;
        } else if (size.empty() && !a.empty() && a[0] != '-') {
            size = a;
        } else {
            return usage();
        }
    }
    unsigned width = 0, height = 0;
    char rest[8] = {};
    if (kind.empty() || size.empty()) return usage();
    if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2) {
        if (std::sscanf(size.c_str(), "%ux%7s", &width, rest) != 2 || std::strcmp(rest, "max"))
            return usage();
        height = largestHeight(width, !mono, kind == "photo");
    }
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return usage();
    if (!pngName.empty() && kind != "photo") {
        std::fprintf(stderr, "make_bench_picture: a PNG is made of photos only\n");
        return 2;
    }
    const bool colour = !mono;
    const int planes = colour ? 4 : 1;
    const size_t lineBytes = (size_t(width) + 7) / 8;
    Photo photo(width, height, seed, kind == "photo" ? planes : 0);
    Flat flat{width, height, colour, seed};

    uint64_t runs = 0, dataBytes = 0;
    if (!pcxName.empty() || !backgroundName.empty()) {
        FILE* f = nullptr;
        bool ok = true;
        if (!pcxName.empty()) {
            f = std::fopen(pcxName.c_str(), "wb");
            if (!f) {
                std::perror(pcxName.c_str());
                return 1;
            }
            const auto header = pcxHeader(width, height, colour);
            ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        }
        BackgroundOut background;
        if (!backgroundName.empty() &&
            !background.open(backgroundName, width, height, colour, blockFill)) {
            std::perror(backgroundName.c_str());
            return 1;
        }
        const size_t rowBytes = colour ? (size_t(width) + 1) / 2 : lineBytes;
        Bytes lines(lineBytes * size_t(planes)), coded, row(rowBytes), packed;
        std::vector<uint8_t> pixels;
        uint32_t codedBand = UINT32_MAX;
        uint64_t lineRuns = 0;
        for (uint32_t y = 0; y < height && ok; ++y) {
            // A flat picture repeats its row through the band: made once, written often.
            const bool fresh = kind == "photo" || flat.bandStart(y) != codedBand;
            if (fresh) {
                if (kind == "photo") {
                    for (int k = 0; k < planes; ++k)
                        photo.planeLine(k, y, lines.data() + lineBytes * size_t(k), lineBytes);
                } else {
                    codedBand = flat.bandStart(y);
                    flat.pixels(y, pixels);
                    std::fill(lines.begin(), lines.end(), 0);
                    for (uint32_t x = 0; x < width; ++x)
                        for (int k = 0; k < planes; ++k)
                            if (pixels[x] >> k & 1)
                                lines[lineBytes * size_t(k) + x / 8] |= uint8_t(0x80 >> (x & 7));
                }
                // The bits beyond the width of a monochrome line are white, as dorvane
                // writes them.
                if (!colour && width % 8) lines[lineBytes - 1] |= uint8_t(0xFF >> (width % 8));
                coded.clear();
                lineRuns = 0;
                for (int k = 0; k < planes; ++k)
                    pcxLine(lines.data() + lineBytes * size_t(k), lineBytes, coded, lineRuns);
                if (!backgroundName.empty()) {
                    // The background's row: a set monochrome bit is black, where a PCX bit
                    // is white; colour pixels two a byte, plane k's bit as bit k.
                    if (!colour) {
                        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~lines[i]);
                        if (width % 8) row[rowBytes - 1] &= uint8_t(0xFF00 >> (width % 8));
                    } else {
                        std::fill(row.begin(), row.end(), 0);
                        for (uint32_t x = 0; x < width; ++x) {
                            unsigned v = 0;
                            for (int k = 0; k < 4; ++k)
                                v |= unsigned(
                                         lines[lineBytes * size_t(k) + x / 8] >> (7 - (x & 7)) & 1)
                                     << k;
                            row[x / 2] |= uint8_t(x % 2 ? v : v << 4);
                        }
                    }
                    packed.clear();
                    packRow(row.data(), row.size(), packed);
                }
            }
            runs += lineRuns;
            dataBytes += lines.size();
            if (f) ok = std::fwrite(coded.data(), 1, coded.size(), f) == coded.size();
            if (ok && !backgroundName.empty()) ok = background.row(packed);
        }
        if (f && (std::fclose(f) != 0 || !ok)) {
            std::fprintf(stderr, "make_bench_picture: could not write %s\n", pcxName.c_str());
            return 1;
        }
        if (!backgroundName.empty() && (!background.close() || !ok)) {
            std::fprintf(stderr,
                         "make_bench_picture: could not write %s (or its blocks do not fit the "
                         "block table: a larger --block-fill may)\n",
                         backgroundName.c_str());
            return 1;
        }
    }
    if (!pngName.empty()) {
        Photo rgb(width, height, seed ^ 0x96, 3);
        PngOut png;
        if (!png.open(pngName, width, height)) {
            std::perror(pngName.c_str());
            return 1;
        }
        std::vector<uint8_t> row(3 * size_t(width));
        for (uint32_t y = 0; y < height; ++y) {
            rgb.rgbRow(y, row.data());
            png.row(row.data(), row.size());
        }
        if (!png.close()) {
            std::fprintf(stderr, "make_bench_picture: could not write %s\n", pngName.c_str());
            return 1;
        }
    }
    std::printf("%ux%u\n", width, height);
    if (stats && runs)
        std::printf("PCX data: %llu bytes in %llu runs, %.2f bytes a run\n",
                    (unsigned long long)dataBytes, (unsigned long long)runs,
                    double(dataBytes) / double(runs));
    return 0;
}
