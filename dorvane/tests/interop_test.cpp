// Interoperability with PCX readers and writers that we did not write: netpbm, ImageMagick
// and Pillow decode the PCX files we write to the same pixels, and the PCX files they write
// convert to backgrounds with the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <sstream>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "fixtures.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::Bytes;

namespace {

using Rgb = std::array<uint8_t, 3>;

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

const Rgb Black = {0, 0, 0}, White = {255, 255, 255};

// A binary portable bitmap, graymap or pixmap (P4, P5, P6).
std::optional<Image> readNetpbm(const Bytes& f) {
    size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < f.size() && (isspace(f[pos]) || f[pos] == '#')) {
            if (f[pos] == '#')
                while (pos < f.size() && f[pos] != '\n') ++pos;
            else
                ++pos;
        }
    };
    auto number = [&]() -> int {
        skipSpace();
        int v = 0;
        while (pos < f.size() && isdigit(f[pos])) v = v * 10 + (f[pos++] - '0');
        return v;
    };
    if (f.size() < 2 || f[0] != 'P') return std::nullopt;
    char kind = char(f[1]);
    pos = 2;
    Image img;
    img.width = number();
    img.height = number();
    int maxval = kind == '4' ? 1 : number();
    ++pos;  // the one whitespace byte before the data
    size_t n = size_t(img.width) * size_t(img.height);
    if (maxval != 255 && kind != '4') return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
        Rgb c;
        if (kind == '6') {
            if (pos + 3 > f.size()) return std::nullopt;
            c = {f[pos], f[pos + 1], f[pos + 2]};
            pos += 3;
        } else if (kind == '5') {
            if (pos >= f.size()) return std::nullopt;
            c = {f[pos], f[pos], f[pos]};
            ++pos;
        } else if (kind == '4') {
            size_t x = i % size_t(img.width), y = i / size_t(img.width);
            size_t at = pos + y * ((size_t(img.width) + 7) / 8) + x / 8;
            if (at >= f.size()) return std::nullopt;
            c = (f[at] >> (7 - x % 8)) & 1 ? Black : White;
        } else {
            return std::nullopt;
        }
        img.pixels.push_back(c);
    }
    return img;
}

Bytes writePpm(const Image& img) {
    std::string head =
        "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (const Rgb& c : img.pixels) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes writePbm(const Image& img) {
    std::string head = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n";
    Bytes out(head.begin(), head.end());
    size_t bpl = (size_t(img.width) + 7) / 8;
    for (int y = 0; y < img.height; ++y) {
        Bytes line(bpl, 0);
        for (int x = 0; x < img.width; ++x)
            if (img.at(x, y) == Black) line[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// The full path of a program on the PATH, or "" when there is none.
std::string programPath(const std::string& name) {
    auto r = testkit::runProgram("/bin/sh", {"-c", "command -v \"$1\"", "sh", name});
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.exitCode == 0 ? r.out : "";
}

// Runs another program without a shell, so that a folder's name never needs quoting; its
// standard output goes to `outFile` when one is given.
bool run(const std::string& program, const std::vector<std::string>& args,
         const std::string& outFile = "") {
    auto r = testkit::runProgram(programPath(program), args);
    std::string command = program;
    for (const std::string& a : args) command += " " + a;
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    if (r.exitCode != 0) return false;
    if (!outFile.empty()) testkit::writeFile(outFile, Bytes(r.out.begin(), r.out.end()));
    return true;
}

bool haveCommand(const std::string& path) {
    return !programPath(path).empty();
}
bool haveNetpbm() {
    return haveCommand("pcxtoppm") && haveCommand("ppmtopcx");
}
bool haveImageMagick() {
    return haveCommand("/usr/bin/convert");
}
bool havePillow() {
    return testkit::runProgram("/usr/bin/python3", {"-c", "import PIL.Image"}).exitCode == 0;
}

enum class Reader { Netpbm, ImageMagick, Pillow };
const char* name(Reader r) {
    return r == Reader::Netpbm ? "netpbm" : r == Reader::ImageMagick ? "ImageMagick" : "Pillow";
}
bool have(Reader r) {
    return r == Reader::Netpbm        ? haveNetpbm()
           : r == Reader::ImageMagick ? haveImageMagick()
                                      : havePillow();
}

// Decodes a PCX file with another program into RGB pixels.
std::optional<Image> decodeWith(Reader reader, const testkit::TempDir& dir,
                                const std::string& pcx) {
    std::string in = dir.file(pcx), out = dir.file("decoded.ppm");
    bool ok = false;
    switch (reader) {
        case Reader::Netpbm:
            ok = run("pcxtoppm", {in}, out);
            break;
        case Reader::ImageMagick:
            ok = run("/usr/bin/convert", {in, "-depth", "8", "ppm:" + out});
            break;
        case Reader::Pillow:
            ok = run("/usr/bin/python3",
                     {"-c",
                      "import sys; from PIL import Image; "
                      "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')",
                      in, out});
            break;
    }
    if (!ok) return std::nullopt;
    return readNetpbm(dir.read("decoded.ppm"));
}

// The pixels of a background taken apart by the fixtures: a set monochrome bit is black.
Image backgroundImage(const Bytes& file) {
    fixtures::ParsedBackground bg = fixtures::parseBackground(file);
    Image img;
    img.width = bg.width;
    img.height = int(bg.rows.size());
    bool colour = bg.type & 1;
    for (const Bytes& row : bg.rows)
        for (int x = 0; x < bg.width; ++x) {
            if (colour) {
                int v = x % 2 == 0 ? row[size_t(x) / 2] >> 4 : row[size_t(x) / 2] & 15;
                const Bytes& p = bg.palette.empty() ? Bytes(48, 0) : bg.palette;
                img.pixels.push_back(
                    {p[size_t(3 * v)], p[size_t(3 * v + 1)], p[size_t(3 * v + 2)]});
            } else {
                img.pixels.push_back((row[size_t(x) / 8] >> (7 - x % 8)) & 1 ? Black : White);
            }
        }
    return img;
}

void expectSamePixels(const Image& got, const Image& want, const std::string& what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            ASSERT_EQ(got.at(x, y), want.at(x, y)) << what << " at " << x << "," << y;
}

const std::vector<Rgb> TextColours = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

Bytes paletteBytes(const std::vector<Rgb>& colours) {
    Bytes p;
    for (const Rgb& c : colours) p.insert(p.end(), c.begin(), c.end());
    p.resize(48, 0);
    return p;
}

// A background of random pixels, several blocks long when it is tall enough.
struct Picture {
    Bytes background;
    Image image;  // what a reader should see when the bits are inverted on the way (no /I)
};

Picture randomPicture(uint16_t width, uint16_t height, bool colour, unsigned seed) {
    std::mt19937 rng(seed);
    Picture pic;
    pic.image.width = width;
    pic.image.height = height;
    // Distinct colours, so that a pixel's colour tells its value.
    std::vector<Rgb> colours;
    for (int i = 0; i < 16; ++i)
        colours.push_back({uint8_t(i * 16 + 3), uint8_t(255 - i * 13), uint8_t(i * 7)});
    BlockSpec s;
    s.width = width;
    s.height = height;
    s.numLines = height;
    s.type = colour ? 0x09 : 0x08;
    if (colour) s.palette = paletteBytes(colours);
    for (int y = 0; y < height; ++y) {
        size_t rowBytes = colour ? (width + 1) / 2 : (width + 7) / 8;
        Bytes row(rowBytes, 0);
        for (int x = 0; x < width; ++x) {
            int v = int(rng() % (colour ? 16 : 2));
            if (colour) {
                row[size_t(x) / 2] |= uint8_t(x % 2 == 0 ? v << 4 : v);
                pic.image.pixels.push_back(colours[size_t(v)]);
            } else {
                if (v) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
                pic.image.pixels.push_back(v ? Black : White);
            }
        }
        // Random padding bits: readers must ignore them.
        if (!colour && width % 8) row.back() |= uint8_t(rng() & ((1u << (8 - width % 8)) - 1));
        Bytes packed = fixtures::literalRuns(row);
        s.rows.insert(s.rows.end(), packed.begin(), packed.end());
    }
    pic.background = fixtures::background(s);
    return pic;
}

}  // namespace

TEST(Interop, OtherReadersDecodeOurPcxFilesToTheSamePixels) {
    struct Case {
        uint16_t width, height;
        bool colour;
    };
    // Widths that are not a multiple of 8, and odd bytes per line (3, 5).
    const Case cases[] = {{1, 3, false},    {13, 7, false}, {20, 9, false}, {40, 5, false},
                          {640, 50, false}, {1, 2, true},   {17, 6, true},  {20, 4, true},
                          {33, 5, true},    {40, 3, true},  {321, 30, true}};
    int readers = 0;
    for (Reader reader : {Reader::Netpbm, Reader::ImageMagick, Reader::Pillow}) {
        if (!have(reader)) continue;
        ++readers;
        for (const Case& c : cases) {
            // ImageMagick 6 reads a set monochrome bit as black, the others as white.
            if (reader == Reader::ImageMagick && !c.colour) continue;
            testkit::TempDir dir;
            Picture pic = randomPicture(c.width, c.height, c.colour, c.width * 31u + c.height);
            dir.write("BG.000", pic.background);
            ASSERT_EQ(dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("OUT.PCX"),
                                                      dorvane::MonoXorInvert),
                      0);
            std::optional<Image> got = decodeWith(reader, dir, "OUT.PCX");
            ASSERT_TRUE(got) << name(reader);
            expectSamePixels(*got, pic.image,
                             std::string(name(reader)) + " " + std::to_string(c.width) +
                                 (c.colour ? " colour" : " mono"));
        }
    }
    if (readers == 0) GTEST_SKIP() << "none of netpbm, ImageMagick and Pillow is installed";
}

namespace {

// A test picture: a pattern over `colours` colours, so that every colour is used.
Image patternImage(int width, int height, const std::vector<Rgb>& colours) {
    Image img;
    img.width = width;
    img.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.pixels.push_back(colours[size_t((x * 3 + y * 5 + x * y) % int(colours.size()))]);
    return img;
}

void expectConvertsToSamePixels(const testkit::TempDir& dir, const std::string& pcx,
                                const Image& want, const std::string& what) {
    ASSERT_EQ(
        dorvane::convertPcxToBackground(dir.file(pcx), dir.file("BG.000"), dorvane::MonoXorInvert),
        0)
        << what;
    expectSamePixels(backgroundImage(dir.read("BG.000")), want, what);
}

}  // namespace

TEST(Interop, NetpbmPcxFilesConvertToTheSamePixels) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
    const std::vector<Rgb> mono = {Black, White};
    for (int width : {1, 13, 21, 64}) {
        testkit::TempDir dir;
        Image img = patternImage(width, 9, mono);
        dir.write("IN.PBM", writePbm(img));
        ASSERT_TRUE(run("ppmtopcx", {dir.file("IN.PBM")}, dir.file("IN.PCX")));
        EXPECT_EQ(dir.read("IN.PCX")[65], 1);
        expectConvertsToSamePixels(dir, "IN.PCX", img, "ppmtopcx bitmap " + std::to_string(width));
    }
    struct Case {
        int colours;
        const char* options;
        int planes;  // what ppmtopcx is expected to write
        int bits;
    };
    const Case cases[] = {{4, "", 2, 1},          {8, "", 3, 1},           {16, "", 4, 1},
                          {4, "-planes 4", 4, 1}, {16, "-planes 4", 4, 1}, {16, "-8bit", 1, 8},
                          {2, "", 1, 1}};
    for (const Case& c : cases) {
        for (int width : {7, 21, 100}) {
            testkit::TempDir dir;
            std::vector<Rgb> colours(TextColours.begin(), TextColours.begin() + c.colours);
            Image img = patternImage(width, 11, colours);
            dir.write("IN.PPM", writePpm(img));
            std::vector<std::string> args;
            std::istringstream options(c.options);
            for (std::string word; options >> word;) args.push_back(word);
            args.push_back(dir.file("IN.PPM"));
            ASSERT_TRUE(run("ppmtopcx", args, dir.file("IN.PCX")));
            Bytes pcx = dir.read("IN.PCX");
            std::string what = "ppmtopcx " + std::to_string(c.colours) + " colours " + c.options +
                               " width " + std::to_string(width);
            ASSERT_GT(pcx.size(), 128u);
            EXPECT_EQ(pcx[65], c.planes) << what;
            EXPECT_EQ(pcx[3], c.bits) << what;
            if (c.colours == 2) continue;  // a monochrome PCX: its colours are not kept
            expectConvertsToSamePixels(dir, "IN.PCX", img, what);
        }
    }
}

TEST(Interop, PillowPcxFilesConvertToTheSamePixels) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    for (int width : {5, 16, 37}) {
        testkit::TempDir dir;
        // Mode "1" from a bitmap: one 1-bit plane.
        Image mono = patternImage(width, 6, {Black, White});
        dir.write("IN.PBM", writePbm(mono));
        ASSERT_TRUE(
            run("/usr/bin/python3",
                {"-c",
                 "import sys; from PIL import Image; "
                 "im = Image.open(sys.argv[1]); assert im.mode == '1'; im.save(sys.argv[2])",
                 dir.file("IN.PBM"), dir.file("MONO.PCX")}));
        expectConvertsToSamePixels(dir, "MONO.PCX", mono,
                                   "Pillow mode 1 width " + std::to_string(width));

        // Mode "P" with 16 colours at scattered palette entries: 8 bits, 256-entry palette.
        Image colour = patternImage(width, 7, TextColours);
        dir.write("IN.PPM", writePpm(colour));
        ASSERT_TRUE(run("/usr/bin/python3", {"-c",
                                             "import sys; from PIL import Image\n"
                                             "src = Image.open(sys.argv[1]).convert('RGB')\n"
                                             "colours = sorted(set(src.getdata()))\n"
                                             "pal = [0] * 768\n"
                                             "index = {}\n"
                                             "for i, c in enumerate(colours):\n"
                                             "    e = 255 - 13 * i\n"
                                             "    index[c] = e\n"
                                             "    pal[3 * e:3 * e + 3] = list(c)\n"
                                             "im = Image.new('P', src.size)\n"
                                             "im.putpalette(pal)\n"
                                             "im.putdata([index[c] for c in src.getdata()])\n"
                                             "im.save(sys.argv[2])",
                                             dir.file("IN.PPM"), dir.file("COLOUR.PCX")}));
        Bytes pcx = dir.read("COLOUR.PCX");
        ASSERT_GT(pcx.size(), 128u);
        EXPECT_EQ(pcx[3], 8);
        expectConvertsToSamePixels(dir, "COLOUR.PCX", colour,
                                   "Pillow mode P width " + std::to_string(width));
    }
}

TEST(Interop, ImageMagickPcxFilesConvertToTheSamePixels) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    for (int colours : {16, 8, 3}) {
        for (int width : {9, 21, 64}) {
            testkit::TempDir dir;
            std::vector<Rgb> used(TextColours.begin(), TextColours.begin() + colours);
            Image img = patternImage(width, 8, used);
            dir.write("IN.PPM", writePpm(img));
            ASSERT_TRUE(run("/usr/bin/convert",
                            {dir.file("IN.PPM"), "-type", "Palette", dir.file("IN.PCX")}));
            expectConvertsToSamePixels(dir, "IN.PCX", img,
                                       "ImageMagick " + std::to_string(colours) +
                                           " colours width " + std::to_string(width));
        }
    }
}
