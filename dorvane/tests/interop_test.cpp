// Interoperability with PCX and PNG readers and writers that we did not write: netpbm,
// ImageMagick and Pillow decode the PCX and PNG files we write to the same pixels, and the
// PCX and PNG files they write convert to backgrounds with the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <sstream>

#include "dorvane/background_to_pcx.h"
#include "dorvane/pcx.h"
#include "dorvane/pcx_to_background.h"
#include "dorvane/png_to_background.h"
#include "fixtures.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::Bytes;

namespace {

using Rgb = std::array<uint8_t, 3>;

// Pixels are stored row by row from the top, so pixels.size() must equal width * height. at() does
// no bounds check: in a picture 5 wide, at(2, 3) reads entry 3 * 5 + 2 = 17. Code that compares
// two images has to compare their sizes first.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The monochrome code works with exactly these two values. writePbm compares pixels with Black,
// and the bitmap readers return one or the other, so a near-black pixel would not count as black.
const Rgb Black = {0, 0, 0}, White = {255, 255, 255};

// A binary portable bitmap, graymap or pixmap (P4, P5, P6).
std::optional<Image> readNetpbm(const Bytes& f) {
    size_t pos = 0;
    // Skips whitespace and '#' comments between header fields. The inner loop stops on the newline
    // that ends a comment, and the next round of the outer loop skips that newline as ordinary
    // whitespace.
    auto skipSpace = [&] {
        while (pos < f.size() && (isspace(f[pos]) || f[pos] == '#')) {
            if (f[pos] == '#')
                while (pos < f.size() && f[pos] != '\n') ++pos;
            else
                ++pos;
        }
    };
    // Reads one decimal header field and leaves pos on the byte after its last digit. Where no
    // digit follows, it returns 0 and consumes nothing but the space.
    auto number = [&]() -> int {
        skipSpace();
        int v = 0;
        while (pos < f.size() && isdigit(f[pos])) v = v * 10 + (f[pos++] - '0');
        return v;
    };
    // The length test comes first because f[0] and f[1] are read without further checks.
    if (f.size() < 2 || f[0] != 'P') return std::nullopt;
    char kind = char(f[1]);
    pos = 2;
    Image img;
    img.width = number();
    img.height = number();
    // A P4 header has no maximum value. Asking for a number there would run on into the pixel
    // data, so the kind decides whether the field is read.
    int maxval = kind == '4' ? 1 : number();
    // Only one byte may be skipped. Calling skipSpace() here would also eat leading pixel bytes
    // that happen to equal a space, a newline or '#'.
    ++pos;  // the one whitespace byte before the data
    size_t n = size_t(img.width) * size_t(img.height);
    // With a maximum of 255, a sample is one byte and needs no scaling, which the P5 and P6
    // branches rely on. Other depths are refused, so decoders must be told to write 8-bit samples.
    if (maxval != 255 && kind != '4') return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
        Rgb c;
        if (kind == '6') {
            // The check covers the whole three-byte pixel, so a file cut off in the middle of a
            // pixel gives nullopt and not a partial image.
            if (pos + 3 > f.size()) return std::nullopt;
            c = {f[pos], f[pos + 1], f[pos + 2]};
            pos += 3;
        } else if (kind == '5') {
            if (pos >= f.size()) return std::nullopt;
            // A grey sample is repeated for red, green and blue, so that a decoder which picks a
            // graymap for a grey picture can still be compared with RGB pixels.
            c = {f[pos], f[pos], f[pos]};
            ++pos;
        } else if (kind == '4') {
            // P4 rows start on a byte boundary, so the position is computed from x and y while pos
            // stays at the start of the data. For width 13 a row takes 2 bytes; pixel i = 20 is x
            // = 7, y = 1, found in the lowest bit of byte pos + 2.
            size_t x = i % size_t(img.width), y = i / size_t(img.width);
            size_t at = pos + y * ((size_t(img.width) + 7) / 8) + x / 8;
            if (at >= f.size()) return std::nullopt;
            c = (f[at] >> (7 - x % 8)) & 1 ? Black : White;
        } else {
            // Kinds other than 4, 5 and 6, such as the text formats P1 to P3, end up here at their
            // first pixel.
            return std::nullopt;
        }
        img.pixels.push_back(c);
    }
    return img;
}

// Writes a P6 file with one byte per sample and no padding between rows. The header ends in a
// single newline, because the next byte already belongs to the first pixel.
Bytes writePpm(const Image& img) {
    std::string head =
        "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (const Rgb& c : img.pixels) out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Writes a P4 file, where a set bit is black. Any pixel not equal to Black becomes white, so this
// suits two-colour pictures of Black and White.
Bytes writePbm(const Image& img) {
    std::string head = "P4\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n";
    Bytes out(head.begin(), head.end());
    // Rows are rounded up to whole bytes. Width 13 gives 2 bytes, and the last 3 bits of the
    // second byte stay 0 as padding.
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
    // The name is passed as the argument $1 and not pasted into the script, so the shell does not
    // interpret characters in it. The extra "sh" fills $0; without it the name would land there
    // and $1 would be empty.
    auto r = testkit::runProgram("/bin/sh", {"-c", "command -v \"$1\"", "sh", name});
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.exitCode == 0 ? r.out : "";
}

// Runs another program without a shell, so that a folder's name never needs quoting; its
// standard output goes to `outFile` when one is given.
bool run(const std::string& program, const std::vector<std::string>& args,
         const std::string& outFile = "") {
    auto r = testkit::runProgram(programPath(program), args);
    // The command line is joined with spaces for the failure message alone; the program itself
    // received its arguments as a separate list.
    std::string command = program;
    for (const std::string& a : args) command += " " + a;
    // EXPECT_EQ records the failure without leaving the function, so the caller still gets false
    // and can stop with ASSERT_TRUE or return nullopt.
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    if (r.exitCode != 0) return false;
    // The file is written after the exit code has been checked, so a failed program does not leave
    // partial output here for a later step to read.
    if (!outFile.empty()) testkit::writeFile(outFile, Bytes(r.out.begin(), r.out.end()));
    return true;
}

// Accepts a bare name or an absolute path: `command -v` searches the PATH for the first and checks
// the file itself for the second.
bool haveCommand(const std::string& path) {
    return !programPath(path).empty();
}
// Both directions are required together, so the PCX tests treat netpbm as absent when either tool
// is missing, even where a test runs just one of them.
bool haveNetpbm() {
    return haveCommand("pcxtoppm") && haveCommand("ppmtopcx");
}
// The absolute path matches the one the tests run, so the check and the later calls refer to the
// same program whatever the PATH holds.
bool haveImageMagick() {
    return haveCommand("/usr/bin/convert");
}
// Python exits with a non-zero code when the import fails, so this tests for the module and not
// just for the interpreter. It uses the same interpreter path as the tests' scripts.
bool havePillow() {
    return testkit::runProgram("/usr/bin/python3", {"-c", "import PIL.Image"}).exitCode == 0;
}

// Selects the decoding command in decodeWith and the installation check in have(). A new reader
// needs a branch in both, and in name(), whose last branch takes whatever is left over.
enum class Reader { Netpbm, ImageMagick, Pillow };
const char* name(Reader r) {
    return r == Reader::Netpbm ? "netpbm" : r == Reader::ImageMagick ? "ImageMagick" : "Pillow";
}
bool have(Reader r) {
    return r == Reader::Netpbm        ? haveNetpbm()
           : r == Reader::ImageMagick ? haveImageMagick()
                                      : havePillow();
}

// Decodes a picture file with another program into RGB pixels; netpbm's decoder for the
// file's format is `netpbmDecoder`.
std::optional<Image> decodeWith(Reader reader, const testkit::TempDir& dir,
                                const std::string& picture,
                                const std::string& netpbmDecoder = "pcxtoppm") {
    // The decoded picture has a fixed name, so a second call in the same folder replaces the first
    // result. That is harmless because the pixels are read into memory before this function
    // returns.
    std::string in = dir.file(picture), out = dir.file("decoded.ppm");
    bool ok = false;
    switch (reader) {
        case Reader::Netpbm:
            // The netpbm tools write the picture to standard output, so run() stores that output
            // in the file. The other two programs are given the output path as an argument.
            ok = run(netpbmDecoder, {in}, out);
            break;
        case Reader::ImageMagick:
            // The "ppm:" prefix sets the output format, and "-depth 8" asks for one-byte samples,
            // which readNetpbm needs: it refuses a maximum value other than 255.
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
    // Returning here keeps a failed decode from being compared with a decoded.ppm left by an
    // earlier call in the same folder.
    if (!ok) return std::nullopt;
    return readNetpbm(dir.read("decoded.ppm"));
}

// The pixels of a background taken apart by the fixtures: a set monochrome bit is black.
Image backgroundImage(const Bytes& file) {
    fixtures::ParsedBackground bg = fixtures::parseBackground(file);
    Image img;
    img.width = bg.width;
    img.height = int(bg.rows.size());
    // Bit 0 of the type selects colour. randomPicture writes the matching values: 0x09 has the bit
    // set, 0x08 does not.
    bool colour = bg.type & 1;
    for (const Bytes& row : bg.rows)
        for (int x = 0; x < bg.width; ++x) {
            if (colour) {
                // Two pixels share a byte, the left one in the high half. Byte 0x5C gives value 5
                // at an even x and 12 at the odd x after it.
                int v = x % 2 == 0 ? row[size_t(x) / 2] >> 4 : row[size_t(x) / 2] & 15;
                // A background without a palette is read as 16 black entries, which keeps the
                // lookups below in range: the highest value, 15, uses bytes 45 to 47 of 48.
                const Bytes& p = bg.palette.empty() ? Bytes(48, 0) : bg.palette;
                img.pixels.push_back(
                    {p[size_t(3 * v)], p[size_t(3 * v + 1)], p[size_t(3 * v + 2)]});
            } else {
                img.pixels.push_back((row[size_t(x) / 8] >> (7 - x % 8)) & 1 ? Black : White);
            }
        }
    return img;
}

// The sizes are compared first because at() does not check its arguments. The ASSERT macros leave
// this function at the first difference, which limits the output to one pixel per picture, but
// they do not end the test that called it.
void expectSamePixels(const Image& got, const Image& want, const std::string& what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            ASSERT_EQ(got.at(x, y), want.at(x, y)) << what << " at " << x << "," << y;
}

// Sixteen distinct colours. Several tests take the first 2, 3, 4 or 8 entries as a smaller
// palette, so reordering the list changes which colours those tests use.
const std::vector<Rgb> TextColours = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

// Produces the 48 bytes of a 16-entry RGB palette. A shorter list is filled up with black, and
// anything beyond 16 colours is cut off.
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

// Builds a background and the picture it stands for side by side, from the same random values. The
// generator's sequence is fixed by the C++ standard, so a given size and seed give the same pixels
// on each run and a failure can be repeated.
Picture randomPicture(uint16_t width, uint16_t height, bool colour, unsigned seed) {
    std::mt19937 rng(seed);
    Picture pic;
    pic.image.width = width;
    pic.image.height = height;
    // Distinct colours, so that a pixel's colour tells its value.
    std::vector<Rgb> colours;
    // No component leaves the range of a byte: entry 0 is {3, 255, 0} and entry 15 is {243, 60,
    // 105}.
    for (int i = 0; i < 16; ++i)
        colours.push_back({uint8_t(i * 16 + 3), uint8_t(255 - i * 13), uint8_t(i * 7)});
    BlockSpec s;
    s.width = width;
    s.height = height;
    s.numLines = height;
    s.type = colour ? 0x09 : 0x08;
    if (colour) s.palette = paletteBytes(colours);
    for (int y = 0; y < height; ++y) {
        // Rows are rounded up to whole bytes, at two pixels per byte for colour and eight for
        // monochrome. Width 13 takes 7 bytes in colour and 2 in monochrome.
        size_t rowBytes = colour ? (width + 1) / 2 : (width + 7) / 8;
        // The row has to start as zeros because pixels are merged in with |=. In a colour row of
        // odd width, the unused low half of the last byte keeps this zero.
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
        // Each row is packed on its own and appended in order from the top, so no run is built
        // from the bytes of two rows.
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
    // Counts the readers that were found. The test is skipped only if none is there, so a single
    // installed program is enough for a real result.
    int readers = 0;
    for (Reader reader : {Reader::Netpbm, Reader::ImageMagick, Reader::Pillow}) {
        if (!have(reader)) continue;
        ++readers;
        for (const Case& c : cases) {
            // ImageMagick 6 reads a set monochrome bit as black, the others as white.
            if (reader == Reader::ImageMagick && !c.colour) continue;
            // A new folder for each case keeps the files of one size from being mistaken for those
            // of the next.
            testkit::TempDir dir;
            // The seed depends on the size and not on the reader, so the readers are tested on
            // identical pictures. The 13 by 7 case uses 13 * 31 + 7 = 410.
            Picture pic = randomPicture(c.width, c.height, c.colour, c.width * 31u + c.height);
            dir.write("BG.000", pic.background);
            ASSERT_EQ(dorvane::convertBackgroundToPcx(dir.file("BG.000"), dir.file("OUT.PCX"),
                                                      dorvane::MonoXorInvert),
                      0);
            std::optional<Image> got = decodeWith(reader, dir, "OUT.PCX");
            // This must come before *got is used: decodeWith returns nullopt when the program
            // fails or its output cannot be parsed.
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
    // The x * y term makes the step between neighbours differ from row to row: along row y the
    // index grows by 3 + y, modulo the number of colours. With 16 colours, the pixel at x = 2, y =
    // 1 has index 6 + 5 + 2 = 13.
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
    // A failed conversion leaves the helper here, before BG.000 is read. That matters when two
    // files are converted in one folder, since the first one's background would still be there to
    // compare.
    ASSERT_EQ(
        dorvane::convertPcxToBackground(dir.file(pcx), dir.file("BG.000"), dorvane::MonoXorInvert),
        0)
        << what;
    // The result is taken apart by the fixtures' parser and not by converting it back, so matching
    // mistakes in the two directions of conversion could not cancel out.
    expectSamePixels(backgroundImage(dir.read("BG.000")), want, what);
}

}  // namespace

TEST(Interop, NetpbmPcxFilesConvertToTheSamePixels) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
    const std::vector<Rgb> mono = {Black, White};
    // Widths 1, 13 and 21 end partway through a byte, and 64 fills its bytes exactly.
    for (int width : {1, 13, 21, 64}) {
        testkit::TempDir dir;
        Image img = patternImage(width, 9, mono);
        dir.write("IN.PBM", writePbm(img));
        ASSERT_TRUE(run("ppmtopcx", {dir.file("IN.PBM")}, dir.file("IN.PCX")));
        // Byte 65 of a PCX header is the number of colour planes; a bitmap has one.
        EXPECT_EQ(dir.read("IN.PCX")[65], 1);
        expectConvertsToSamePixels(dir, "IN.PCX", img, "ppmtopcx bitmap " + std::to_string(width));
    }
    struct Case {
        int colours;
        const char* options;
        int planes;  // what ppmtopcx is expected to write
        int bits;
    };
    // With one bit per plane, 2 planes hold 4 colours, 3 hold 8 and 4 hold 16. The "-planes 4"
    // rows force four planes even for 4 colours, and "-8bit" gives one plane of 8-bit values,
    // which covers the other way of storing indexed pixels.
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
            // Splits the options at spaces: "-planes 4" becomes two arguments, and an empty string
            // adds none. The input file has to follow the options.
            std::istringstream options(c.options);
            for (std::string word; options >> word;) args.push_back(word);
            args.push_back(dir.file("IN.PPM"));
            ASSERT_TRUE(run("ppmtopcx", args, dir.file("IN.PCX")));
            Bytes pcx = dir.read("IN.PCX");
            std::string what = "ppmtopcx " + std::to_string(c.colours) + " colours " + c.options +
                               " width " + std::to_string(width);
            // A PCX header is 128 bytes long, so this check also makes the reads of bytes 3 and 65
            // below valid.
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
    // Width 16 fills whole bytes in a 1-bit row, while 5 and 37 leave padding bits at the end.
    for (int width : {5, 16, 37}) {
        testkit::TempDir dir;
        // Mode "1" from a bitmap: one 1-bit plane.
        Image mono = patternImage(width, 6, {Black, White});
        dir.write("IN.PBM", writePbm(mono));
        // The assert inside the script makes Python exit with an error if the bitmap was not
        // opened as mode "1", so the test stops instead of quietly covering another kind of file.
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
        // Colour number i goes to entry 255 - 13 * i, so 16 colours occupy entries 255 down to 60.
        // None of these fits in 4 bits, so the converter has to map entries to a 16-colour palette
        // and cannot simply keep the low bits of a pixel.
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
        // Byte 3 of the header is the bits per pixel in a plane. Eight confirms that the file
        // holds palette entries as whole bytes, the case this half of the test is meant to cover.
        EXPECT_EQ(pcx[3], 8);
        expectConvertsToSamePixels(dir, "COLOUR.PCX", colour,
                                   "Pillow mode P width " + std::to_string(width));
    }
}

TEST(Interop, ImageMagickPcxFilesConvertToTheSamePixels) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    // Three colours is a count that is not a power of two, so the picture does not use up the
    // values its pixels can hold.
    for (int colours : {16, 8, 3}) {
        for (int width : {9, 21, 64}) {
            testkit::TempDir dir;
            std::vector<Rgb> used(TextColours.begin(), TextColours.begin() + colours);
            Image img = patternImage(width, 8, used);
            dir.write("IN.PPM", writePpm(img));
            // "-type Palette" asks for indexed colour. The header is not checked here, so
            // whichever PCX layout ImageMagick picks, the test depends on the pixels alone.
            ASSERT_TRUE(run("/usr/bin/convert",
                            {dir.file("IN.PPM"), "-type", "Palette", dir.file("IN.PCX")}));
            expectConvertsToSamePixels(dir, "IN.PCX", img,
                                       "ImageMagick " + std::to_string(colours) +
                                           " colours width " + std::to_string(width));
        }
    }
}

// ---------------------------------------------------------------------------------------
// PNG

namespace {

// The PNG tools are looked up separately from the PCX ones, because the PNG tests do not run
// pcxtoppm or ppmtopcx.
bool havePngNetpbm() {
    return haveCommand("pngtopnm") && haveCommand("pnmtopng");
}
// Only netpbm has a separate program for each format; the other two readers use the same check for
// PCX and PNG.
bool haveFor(Reader r) {
    return r == Reader::Netpbm ? havePngNetpbm() : have(r);
}

// Decodes a PNG file with another program into RGB pixels.
std::optional<Image> decodePngWith(Reader reader, const testkit::TempDir& dir,
                                   const std::string& png) {
    // The decoder name matters for netpbm alone. ImageMagick and Pillow work out the format
    // themselves.
    return decodeWith(reader, dir, png, "pngtopnm");
}

// The colour type and bit depth in a PNG file's header.
std::pair<int, int> pngKindOf(const Bytes& png) {
    // The bit depth is at byte 24 and the colour type at byte 25, after the 8-byte signature, 8
    // bytes of chunk length and name, and 4 bytes each of width and height. A file too short to
    // hold them gives {-1, -1}, which equals no expected pair.
    if (png.size() < 26) return {-1, -1};
    // The pair is colour type first, the reverse of the order in the file. Expected values must
    // follow it: {3, 4} means indexed with 4 bits.
    return {png[25], png[24]};
}

void expectPngConvertsToSamePixels(const testkit::TempDir& dir, const std::string& png,
                                   const Image& want, const std::string& what) {
    // Filled in by the converter so that the failure message can give the reason along with the
    // exit code.
    dorvane::Failure why;
    ASSERT_EQ(dorvane::convertPngToBackground(dir.file(png), dir.file("BG.000"),
                                              dorvane::MonoXorInvert, {}, &why),
              0)
        << what << ": " << dorvane::describeFailure(why);
    expectSamePixels(backgroundImage(dir.read("BG.000")), want, what);
}

// Each level is a multiple of 17, so it survives 4-bit grey exactly: 119 is stored as 7 and comes
// back as 7 * 17 = 119. A level such as 100 would be rounded and the pixels would no longer match.
const std::vector<Rgb> Greys = {{0, 0, 0},       {17, 17, 17},    {119, 119, 119},
                                {136, 136, 136}, {204, 204, 204}, {255, 255, 255}};

}  // namespace

TEST(Interop, OtherReadersDecodeOurPngFilesToTheSamePixels) {
    struct Case {
        uint16_t width, height;
        bool colour;
    };
    const Case cases[] = {{1, 3, false}, {13, 7, false}, {40, 5, false}, {640, 50, false},
                          {1, 2, true},  {17, 6, true},  {33, 5, true},  {321, 30, true}};
    int readers = 0;
    // Unlike the PCX test, monochrome is checked with ImageMagick too: in a PNG greyscale file 0
    // is black by definition, so readers agree on the meaning of a bit.
    for (Reader reader : {Reader::Netpbm, Reader::ImageMagick, Reader::Pillow}) {
        if (!haveFor(reader)) continue;
        ++readers;
        for (const Case& c : cases) {
            testkit::TempDir dir;
            Picture pic = randomPicture(c.width, c.height, c.colour, c.width * 17u + c.height);
            dir.write("BG.000", pic.background);
            ASSERT_EQ(dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("OUT.PNG"),
                                                          dorvane::MonoXorInvert,
                                                          dorvane::PictureFormat::Png),
                      0);
            // Colour backgrounds must become indexed PNG files with 4 bits per pixel, monochrome
            // ones 1-bit grey. EXPECT lets the pixel comparison run even if the kind is wrong.
            EXPECT_EQ(pngKindOf(dir.read("OUT.PNG")),
                      c.colour ? std::make_pair(3, 4) : std::make_pair(0, 1));
            std::optional<Image> got = decodePngWith(reader, dir, "OUT.PNG");
            ASSERT_TRUE(got) << name(reader);
            expectSamePixels(*got, pic.image,
                             std::string(name(reader)) + " PNG " + std::to_string(c.width) +
                                 (c.colour ? " colour" : " mono"));
        }
    }
    if (readers == 0) GTEST_SKIP() << "none of netpbm, ImageMagick and Pillow is installed";
}

TEST(Interop, NetpbmPngFilesConvertToTheSamePixels) {
    if (!havePngNetpbm()) GTEST_SKIP() << "netpbm is not installed";
    for (int width : {1, 13, 64}) {
        for (bool interlaced : {false, true}) {
            std::vector<std::string> options;
            if (interlaced) options.push_back("-interlace");
            const std::string how =
                std::string(interlaced ? " interlaced" : "") + " width " + std::to_string(width);
            testkit::TempDir dir;
            // A bitmap: 1-bit grey.
            Image mono = patternImage(width, 9, {Black, White});
            dir.write("IN.PBM", writePbm(mono));
            // Starts from a copy of the shared options, because the file name appended next must
            // not stay in the list for the colour runs.
            std::vector<std::string> args = options;
            args.push_back(dir.file("IN.PBM"));
            ASSERT_TRUE(run("pnmtopng", args, dir.file("MONO.PNG")));
            EXPECT_EQ(pngKindOf(dir.read("MONO.PNG")), std::make_pair(0, 1));
            expectPngConvertsToSamePixels(dir, "MONO.PNG", mono, "pnmtopng bitmap" + how);
            // Few colours (netpbm picks a palette), and the same forced to RGB.
            Image colour = patternImage(width, 7, TextColours);
            dir.write("IN.PPM", writePpm(colour));
            // The second round writes over COLOUR.PNG from the first. The colour type is not
            // checked, since netpbm chooses it when "-force" is absent.
            for (const char* force : {"", "-force"}) {
                args = options;
                // An empty string is left out of the list, because passed along it would still
                // count as an argument to the program.
                if (*force) args.push_back(force);
                args.push_back(dir.file("IN.PPM"));
                ASSERT_TRUE(run("pnmtopng", args, dir.file("COLOUR.PNG")));
                expectPngConvertsToSamePixels(dir, "COLOUR.PNG", colour,
                                              std::string("pnmtopng colour ") + force + how);
            }
        }
    }
}

// Pillow writes 1-bit, grey, grey with alpha, indexed (with and without transparency),
// RGB, RGBA and 16-bit grey PNG files.
TEST(Interop, PillowPngFilesConvertToTheSamePixels) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    struct Case {
        const char* mode;
        std::vector<Rgb> colours;
        int type, depth;  // what Pillow is expected to write
    };
    // Four colours fit in 2 bits, which gives the indexed table below a depth between 1 and 4.
    const std::vector<Rgb> four(TextColours.begin(), TextColours.begin() + 4);
    // PNG colour types are 0 for grey, 2 for RGB, 3 for indexed, 4 for grey with alpha and 6 for
    // RGBA. The grey modes get colours with equal components, since converting others to grey
    // would change the pixels that are compared.
    const Case cases[] = {
        {"1", {Black, White}, 0, 1}, {"L", Greys, 0, 8},          {"LA", Greys, 4, 8},
        {"P", {Black, White}, 3, 1}, {"P", four, 3, 2},           {"P", TextColours, 3, 4},
        {"RGB", TextColours, 2, 8},  {"RGBA", TextColours, 6, 8}, {"I;16", Greys, 0, 16},
    };
    for (const Case& c : cases)
        for (int width : {5, 37}) {
            testkit::TempDir dir;
            Image img = patternImage(width, 6, c.colours);
            dir.write("IN.PPM", writePpm(img));
            const std::string what =
                std::string("Pillow mode ") + c.mode + " width " + std::to_string(width);
            // For 16-bit grey the script multiplies by 257, which repeats the byte: 17 becomes
            // 4369, or 0x1111. The high byte is thus the original level, and taking it or scaling
            // down gives the same 8-bit value.
            ASSERT_TRUE(run("/usr/bin/python3",
                            {"-c",
                             "import sys; from PIL import Image\n"
                             "src = Image.open(sys.argv[1]).convert('RGB')\n"
                             "mode = sys.argv[3]\n"
                             "if mode == 'P':\n"
                             "    colours = sorted(set(src.getdata()))\n"
                             "    pal = [v for c in colours for v in c]\n"
                             "    im = Image.new('P', src.size)\n"
                             "    im.putpalette(pal)\n"
                             "    im.putdata([colours.index(c) for c in src.getdata()])\n"
                             "    n = len(colours)\n"
                             "    im.save(sys.argv[2], bits=1 if n <= 2 else 2 if n <= 4 else 4)\n"
                             "elif mode == 'I;16':\n"
                             "    im = Image.new('I;16', src.size)\n"
                             "    im.putdata([c[0] * 257 for c in src.getdata()])\n"
                             "    im.save(sys.argv[2])\n"
                             "else:\n"
                             "    src.convert(mode).save(sys.argv[2])\n",
                             dir.file("IN.PPM"), dir.file("IN.PNG"), c.mode}));
            EXPECT_EQ(pngKindOf(dir.read("IN.PNG")), std::make_pair(c.type, c.depth)) << what;
            expectPngConvertsToSamePixels(dir, "IN.PNG", img, what);
        }

    // Transparent pixels lie on black: an RGBA picture whose every other pixel is clear,
    // and an indexed one with a see-through entry.
    testkit::TempDir dir;
    // The size is repeated in the script below as (9, 4) and range(36), so it has to be changed in
    // both places.
    Image img = patternImage(9, 4, TextColours);
    dir.write("IN.PPM", writePpm(img));
    // The clear RGBA pixels keep their colour and get alpha 0, so a converter that ignored alpha
    // would show them. In the indexed file, entry 0 is opaque red and entry 1 is green and
    // transparent, so ignored transparency would show up as green.
    ASSERT_TRUE(run("/usr/bin/python3",
                    {"-c",
                     "import sys; from PIL import Image\n"
                     "src = Image.open(sys.argv[1]).convert('RGBA')\n"
                     "px = list(src.getdata())\n"
                     "px = [(r, g, b, 0 if i % 2 else 255) for i, (r, g, b, a) in enumerate(px)]\n"
                     "src.putdata(px)\n"
                     "src.save(sys.argv[2])\n"
                     "p = Image.new('P', (9, 4))\n"
                     "p.putpalette([255, 0, 0, 0, 255, 0])\n"
                     "p.putdata([i % 2 for i in range(36)])\n"
                     "p.save(sys.argv[3], transparency=1)\n",
                     dir.file("IN.PPM"), dir.file("RGBA.PNG"), dir.file("TRNS.PNG")}));
    Image overBlack = img;
    // Odd positions are the ones the script made clear. They are counted through the whole
    // picture, and as a row has 9 pixels, the clear ones shift by one from row to row.
    for (size_t i = 1; i < overBlack.pixels.size(); i += 2) overBlack.pixels[i] = Black;
    expectPngConvertsToSamePixels(dir, "RGBA.PNG", overBlack, "Pillow RGBA, half clear");
    // The copy supplies the width and height; the loop below replaces all of its pixels with the
    // red and black expected from the indexed file.
    Image trns = img;
    for (size_t i = 0; i < trns.pixels.size(); ++i) trns.pixels[i] = i % 2 ? Black : Rgb{255, 0, 0};
    expectPngConvertsToSamePixels(dir, "TRNS.PNG", trns, "Pillow P with a clear entry");
}

// ImageMagick writes indexed, RGB, RGBA, 16-bit and grey PNG files, interlaced or not.
TEST(Interop, ImageMagickPngFilesConvertToTheSamePixels) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        // The prefix is put in front of the output path and selects the kind of PNG, so one file
        // name serves for the whole table.
        const char* prefix;
        std::vector<std::string> options;
        std::vector<Rgb> colours;
        int type, depth;  // what ImageMagick is expected to write
    };
    // The levels are multiples of 85, the four values that 2-bit grey can represent: 0, 1, 2 and 3
    // times 85.
    const std::vector<Rgb> fourGreys = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, White};
    const std::vector<std::string> grey = {"-colorspace", "Gray", "-define"};
    // The shared list ends in "-define", which takes the next argument as its value, so the
    // setting has to be appended directly after it. greyOf("png:bit-depth=4") gives -colorspace
    // Gray -define png:bit-depth=4.
    auto greyOf = [&grey](const char* define) {
        std::vector<std::string> o = grey;
        o.push_back(define);
        return o;
    };
    const Case cases[] = {
        {"PNG8:", {}, TextColours, 3, 8},
        {"PNG:", {"-type", "Palette", "-define", "png:bit-depth=4"}, TextColours, 3, 4},
        {"PNG24:", {}, TextColours, 2, 8},
        {"PNG32:", {}, TextColours, 6, 8},
        {"PNG48:", {}, TextColours, 2, 16},
        {"PNG64:", {}, TextColours, 6, 16},
        {"PNG:", greyOf("png:bit-depth=16"), Greys, 0, 16},
        {"PNG:", greyOf("png:bit-depth=4"), Greys, 0, 4},
        {"PNG:", greyOf("png:bit-depth=2"), fourGreys, 0, 2},
        {"PNG:", greyOf("png:color-type=4"), Greys, 4, 8},
        {"PNG:", greyOf("png:bit-depth=1"), {Black, White}, 0, 1},
    };
    for (const Case& c : cases)
        for (bool interlaced : {false, true}) {
            testkit::TempDir dir;
            // Width 21 leaves a partly filled last byte at the low depths: 21 bits need 3 bytes,
            // and 21 pixels of 4 bits need 11.
            Image img = patternImage(21, 8, c.colours);
            dir.write("IN.PPM", writePpm(img));
            // The order matters to ImageMagick: the input is read first, the options then apply to
            // it, and the output comes last.
            std::vector<std::string> args = {dir.file("IN.PPM")};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (interlaced) args.insert(args.end(), {"-interlace", "PNG"});
            args.push_back(std::string(c.prefix) + dir.file("IN.PNG"));
            const std::string what = std::string("ImageMagick ") + c.prefix +
                                     (c.options.empty() ? "" : " " + c.options.back()) +
                                     (interlaced ? " interlaced" : "");
            ASSERT_TRUE(run("/usr/bin/convert", args)) << what;
            const Bytes png = dir.read("IN.PNG");
            EXPECT_EQ(pngKindOf(png), std::make_pair(c.type, c.depth)) << what;
            // Byte 28 of a PNG file is the interlace method, 1 for Adam7. Without this check, an
            // ignored "-interlace" option would leave the interlaced half of the test repeating
            // the plain one.
            EXPECT_EQ(png.size() > 28 && png[28] == 1, interlaced) << what;
            expectPngConvertsToSamePixels(dir, "IN.PNG", img, what);
        }
}

// A background made from a 16-colour PNG that Pillow wrote gives back a PNG of the same
// pixels, as Pillow reads both.
TEST(Interop, A16ColourPngMakesABackgroundThatGivesTheSamePixelsBack) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    testkit::TempDir dir;
    Image img = patternImage(53, 19, TextColours);
    dir.write("IN.PPM", writePpm(img));
    // The picture is saved without being converted to a palette first, so the PNG holds RGB pixels
    // that use 16 colours, and the converter has to build the background's palette from them.
    ASSERT_TRUE(run("/usr/bin/python3", {"-c",
                                         "import sys; from PIL import Image; "
                                         "Image.open(sys.argv[1]).save(sys.argv[2])",
                                         dir.file("IN.PPM"), dir.file("IN.PNG")}));
    ASSERT_EQ(dorvane::convertPngToBackground(dir.file("IN.PNG"), dir.file("BG.000"),
                                              dorvane::MonoXorInvert, {}),
              0);
    // Uses the same MonoXorInvert setting as the conversion before it, so that both directions
    // treat the bits alike.
    ASSERT_EQ(
        dorvane::convertBackgroundToPicture(dir.file("BG.000"), dir.file("BACK.PNG"),
                                            dorvane::MonoXorInvert, dorvane::PictureFormat::Png),
        0);
    // Pillow's own file is checked against the pattern first. If that fails, the fault lies in
    // preparing the input and not in the two conversions.
    std::optional<Image> original = decodePngWith(Reader::Pillow, dir, "IN.PNG");
    ASSERT_TRUE(original);
    expectSamePixels(*original, img, "Pillow's own PNG");
    std::optional<Image> back = decodePngWith(Reader::Pillow, dir, "BACK.PNG");
    ASSERT_TRUE(back);
    expectSamePixels(*back, img, "the PNG made from the background");
}
