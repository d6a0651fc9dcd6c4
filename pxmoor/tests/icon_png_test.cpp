// Icons as PNG pictures: the colours and transparency of what --export writes as Pillow
// reads it, what --import makes of the pictures Pillow writes (exact and nearest colours,
// alpha, sizes, monochrome icons), the round trip that keeps the stored bytes, and bad
// pictures refused with the file untouched.
#include "pxmoor/icon_png.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/path.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/icon.h"
#include "pxmoor/icon_file.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::Bytes;
using testkit::TempDir;

// The text-mode colours as a picture program sees them, by pixel value.
const uint8_t TextColours[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

constexpr uint8_t KindVga = 0x46, KindMono = 0x41, KindCga = 0x61;
constexpr uint16_t TypeVga = 0x10C6, TypeMono = 0x10C1, TypeCga = 0x10E1;

// Every colour and transparency, in bands and diagonals so that neighbours differ.
int vgaPixel(int x, int y) {
    const int v = (x + 2 * y) % 17;
    return v == 16 ? -1 : v;
}
int monoPixel(int x, int y) {
    return (x * y) % 3 == 0 ? 0 : -1;
}
int cgaPixel(int x, int y) {
    return (x + y) % 4 < 2 ? 0 : -1;
}

Bytes appFile() {
    return testkit::buildGeode(testkit::applicationSpec(
                                   {{TypeVga, testkit::storedIcon(KindVga, 48, 30, vgaPixel)},
                                    {TypeMono, testkit::storedIcon(KindMono, 48, 30, monoPixel)},
                                    {TypeCga, testkit::storedIcon(KindCga, 48, 14, cgaPixel)}},
                                   "PNGS", 7))
        .bytes;
}

// A file with the VGA icon only.
Bytes vgaOnlyFile() {
    return testkit::buildGeode(testkit::applicationSpec(
                                   {{TypeVga, testkit::storedIcon(KindVga, 48, 30, vgaPixel)}}))
        .bytes;
}

testkit::RunResult pxmoor(const TempDir& dir, const std::vector<std::string>& args) {
    testkit::RunOptions options;
    options.cwd = dir.path();
    return testkit::runProgram(testkit::binPath("pxmoor"), args, options);
}

bool havePillow() {
    return testkit::runProgram("/usr/bin/python3", {"-c", "import PIL.Image"}).exitCode == 0;
}

// Runs a Python script with Pillow in the folder; its standard output.
std::string pillow(const TempDir& dir, const std::string& script,
                   const std::vector<std::string>& args = {}) {
    std::vector<std::string> words = {"-c", "import sys\nfrom PIL import Image\n" + script};
    words.insert(words.end(), args.begin(), args.end());
    testkit::RunOptions options;
    options.cwd = dir.path();
    testkit::RunResult r = testkit::runProgram("/usr/bin/python3", words, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The pixels of a PNG as Pillow reads them, "r,g,b,a" each, one row a line, with the mode
// and size in front.
std::string pillowPixels(const TempDir& dir, const std::string& name) {
    return pillow(dir,
                  "im = Image.open(sys.argv[1])\n"
                  "print(im.mode, im.size[0], im.size[1])\n"
                  "px = im.convert('RGBA').load()\n"
                  "for y in range(im.size[1]):\n"
                  "    print(' '.join('%d,%d,%d,%d' % px[x, y] for x in range(im.size[0])))\n",
                  {name});
}

// The same listing for a picture given as pixel values (-1 transparent, 0-15 the colours).
std::string expectedPixels(int width, int height, const std::function<int(int, int)>& pixel) {
    std::string out = "RGBA " + std::to_string(width) + " " + std::to_string(height) + "\n";
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x) {
            const int p = pixel(x, y);
            if (x > 1) out += ' ';
            if (p < 0) {
                out += "0,0,0,0";
            } else {
                const uint8_t* c = TextColours[p];
                out += std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
                       std::to_string(c[2]) + ",255";
            }
        }
        out += '\n';
    }
    return out;
}

pxmoor::Icon iconIn(const TempDir& dir, const std::string& name, uint16_t type) {
    auto file = pxmoor::GeodeFile::open(dos::hostName(dir.file(name)));
    EXPECT_TRUE(file && file->isGeos());
    if (!file || !file->isGeos()) return {};
    const pxmoor::IconLocation at = pxmoor::findIcon(*file, type);
    EXPECT_TRUE(at.found());
    return pxmoor::loadIcon(*file, at);
}

// The icon's stored form as it lies in the file's chunk.
Bytes storedBytes(const TempDir& dir, const std::string& name, uint16_t type) {
    auto file = pxmoor::GeodeFile::open(dos::hostName(dir.file(name)));
    if (!file || !file->isGeos()) return {};
    const pxmoor::IconLocation at = pxmoor::findIcon(*file, type);
    pxmoor::Resource resource(*file, at.resource);
    pxmoor::Chunk chunk(resource, at.chunk);
    Bytes out(chunk.size());
    if (chunk.readAt(out.data(), 0, out.size()) != long(out.size())) return {};
    return out;
}

// Every pixel of the icon is the picture's.
void expectIcon(const pxmoor::Icon& icon, int width, int height,
                const std::function<int(int, int)>& pixel, const std::string& what) {
    ASSERT_EQ(icon.width(), width) << what;
    ASSERT_EQ(icon.height(), height) << what;
    int wrong = 0;
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x)
            if (icon.pixel(x, y) != pixel(x, y) && ++wrong <= 5)
                ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << icon.pixel(x, y)
                              << ", not " << pixel(x, y);
    EXPECT_EQ(wrong, 0) << what;
}

// ---------------------------------------------------------------------------------------

TEST(IconPngExport, PillowReadsEachIconTypeInTheTextColoursWithClearTransparency) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    const struct {
        std::vector<std::string> type;
        int width, height;
        int (*pixel)(int, int);
    } cases[] = {
        {{}, 48, 30, vgaPixel},
        {{"--type", "vga"}, 48, 30, vgaPixel},
        {{"--type", "mono"}, 48, 30, monoPixel},
        {{"--type=cga"}, 48, 14, cgaPixel},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--export", "APP.GEO", "ICON.PNG"};
        args.insert(args.end(), c.type.begin(), c.type.end());
        const std::string what = c.type.empty() ? "default" : c.type.back();
        testkit::RunResult r = pxmoor(dir, args);
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(pillowPixels(dir, "ICON.PNG"), expectedPixels(c.width, c.height, c.pixel))
            << what;
    }
    // The application file is only read.
    EXPECT_EQ(dir.read("APP.GEO"), appFile());
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"APP.GEO", "ICON.PNG"}));
}

TEST(IconPngExport, AMissingFileOrIconIsReportedWithExitCodeOne) {
    TempDir dir;
    dir.write("VGA.GEO", vgaOnlyFile());
    dir.write("TEXT.GEO", testkit::bytesOf("not a GEOS file at all"));
    dir.write("OLD.PNG", testkit::bytesOf("kept"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--export", "MISSING.GEO", "OLD.PNG"}, "pxmoor: MISSING.GEO: no such file\n"},
        {{"--export", "TEXT.GEO", "OLD.PNG"}, "pxmoor: TEXT.GEO: not a GEOS file\n"},
        {{"--export", "VGA.GEO", "OLD.PNG", "--type", "mono"},
         "pxmoor: VGA.GEO: no monochrome icon\n"},
        {{"--export", "VGA.GEO", "OLD.PNG", "--type", "cga"}, "pxmoor: VGA.GEO: no CGA icon\n"},
        {{"--export", "VGA.GEO", "NOFOLDER/ICON.PNG"},
         "pxmoor: NOFOLDER/ICON.PNG: no such folder\n"},
    };
    for (const auto& c : cases) {
        testkit::RunResult r = pxmoor(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(testkit::textOf(dir.read("OLD.PNG")), "kept");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"OLD.PNG", "TEXT.GEO", "VGA.GEO"}));
}

// ---------------------------------------------------------------------------------------

TEST(IconPngImport, PillowPicturesBecomeTheIconInEveryModeWithABackupKept) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    // A 20 x 12 picture: text colours exactly, colours near one of them, alpha around 128.
    // Pillow writes it as RGBA, RGB, indexed with a clear entry, and grey with alpha.
    const std::string picture =
        "text = [(0,0,0),(0,0,170),(0,170,0),(0,170,170),(170,0,0),(170,0,170),(170,85,0),\n"
        "        (170,170,170),(85,85,85),(85,85,255),(85,255,85),(85,255,255),(255,85,85),\n"
        "        (255,85,255),(255,255,85),(255,255,255)]\n"
        "def pixel(x, y):\n"
        "    i = (x + 3 * y) % 16\n"
        "    r, g, b = text[i]\n"
        "    if y % 3 == 1:\n"  // near, not exact: each channel off by up to 20
        "        r, g, b = [min(255, max(0, v + (13 if v < 128 else -20))) for v in (r, g, b)]\n"
        "    a = 255\n"
        "    if x == 0: a = 0\n"
        "    if x == 1: a = 127\n"
        "    if x == 2: a = 128\n"
        "    return (r, g, b, a)\n"
        "im = Image.new('RGBA', (20, 12))\n"
        "im.putdata([pixel(x, y) for y in range(12) for x in range(20)])\n";
    auto expected = [](int x, int y) {
        if (x <= 2) return -1;  // alpha 0 and 127
        return (x - 1 + 3 * (y - 1)) % 16;
    };
    const struct {
        const char* name;
        std::string save;
        std::function<int(int, int)> pixel;
    } cases[] = {
        {"RGBA", "im.save(sys.argv[1])\n",
         [&](int x, int y) { return x <= 2 ? -1 : expected(x, y); }},
        // RGB has no alpha: every pixel is opaque, the clear ones black underneath.
        {"RGB",
         "bg = Image.new('RGBA', im.size, (0, 0, 0, 255))\n"
         "Image.alpha_composite(bg, im).convert('RGB').save(sys.argv[1])\n",
         // Columns 2 and 3 were laid over black at about half their brightness, which
         // only the nearest colour decides: they are not compared (-2).
         [&](int x, int y) { return x == 1   ? 0
                                    : x <= 3 ? -2
                                             : expected(x, y); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("APP.GEO", appFile());
        pillow(dir, picture + c.save, {"IN.PNG"});
        testkit::RunResult r = pxmoor(dir, {"--import", "APP.GEO", "IN.PNG"});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        // The file was saved as the painter saves: the previous version is the backup.
        EXPECT_EQ(dir.read("APP.bak"), appFile()) << c.name;
        const pxmoor::Icon icon = iconIn(dir, "APP.GEO", TypeVga);
        expectIcon(
            icon, 20, 12,
            [&](int x, int y) {
                const int p = c.pixel(x, y);
                return p == -2 ? icon.pixel(x, y) : p;
            },
            c.name);
        EXPECT_EQ(icon.kind(), KindVga) << c.name;
        // The other icons are as they were.
        expectIcon(iconIn(dir, "APP.GEO", TypeMono), 48, 30, monoPixel, c.name);
        expectIcon(iconIn(dir, "APP.GEO", TypeCga), 48, 14, cgaPixel, c.name);
    }

    // Indexed with a clear entry, and grey with alpha, into the VGA icon.
    TempDir dir;
    dir.write("APP.GEO", appFile());
    pillow(dir,
           "p = Image.new('P', (6, 4))\n"
           "p.putpalette([255, 255, 85, 0, 0, 170, 10, 10, 10])\n"
           "p.putdata([(x + y) % 3 for y in range(4) for x in range(6)])\n"
           "p.save(sys.argv[1], transparency=2)\n"
           "g = Image.new('LA', (5, 3))\n"
           "g.putdata([(250 if x % 2 else 80, 0 if y == 0 else 255) for y in range(3) for x in "
           "range(5)])\n"
           "g.save(sys.argv[2])\n",
           {"P.PNG", "LA.PNG"});
    ASSERT_EQ(pxmoor(dir, {"--import", "APP.GEO", "P.PNG"}).exitCode, 0);
    expectIcon(
        iconIn(dir, "APP.GEO", TypeVga), 6, 4,
        [](int x, int y) {
            const int i = (x - 1 + y - 1) % 3;
            return i == 0 ? 14 : i == 1 ? 1 : -1;
        },
        "indexed");
    ASSERT_EQ(pxmoor(dir, {"--import", "APP.GEO", "LA.PNG"}).exitCode, 0);
    // Grey 80 is nearest dark gray (85), 250 nearest white.
    expectIcon(
        iconIn(dir, "APP.GEO", TypeVga), 5, 3,
        [](int x, int y) { return y == 1        ? -1
                                  : (x - 1) % 2 ? 15
                                                : 8; }, "grey with alpha");
}

TEST(IconPngImport, MonochromeAndCgaIconsTakeDarkAsBlackAndLightAsTransparent) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    // Dark and light colours, a clear pixel, and one dark one with alpha below 128.
    pillow(dir,
           "cols = [(0,0,0,255), (255,255,255,255), (0,0,170,255), (255,255,85,255),\n"
           "        (100,100,100,255), (160,160,160,255), (0,0,0,0), (0,0,0,100)]\n"
           "im = Image.new('RGBA', (16, 10))\n"
           "im.putdata([cols[(x + y) % 8] for y in range(10) for x in range(16)])\n"
           "im.save(sys.argv[1])\n",
           {"BW.PNG"});
    auto expected = [](int x, int y) {
        const int i = (x - 1 + y - 1) % 8;
        return i == 0 || i == 2 || i == 4 ? 0 : -1;
    };
    for (const char* type : {"mono", "cga"}) {
        testkit::RunResult r = pxmoor(dir, {"--import", "APP.GEO", "BW.PNG", "--type", type});
        ASSERT_EQ(r.exitCode, 0) << type << ": " << r.err;
        const pxmoor::Icon icon = iconIn(dir, "APP.GEO", type[0] == 'm' ? TypeMono : TypeCga);
        expectIcon(icon, 16, 10, expected, type);
        EXPECT_EQ(icon.kind(), type[0] == 'm' ? KindMono : KindCga) << type;
    }
    expectIcon(iconIn(dir, "APP.GEO", TypeVga), 48, 30, vgaPixel, "the VGA icon");
}

TEST(IconPngImport, ExportThenImportKeepsTheStoredIconBytes) {
    if (!havePillow()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    for (const char* type : {"vga", "mono", "cga"}) {
        const uint16_t code = type[0] == 'v' ? TypeVga : type[0] == 'm' ? TypeMono : TypeCga;
        TempDir dir;
        dir.write("APP.GEO", appFile());
        ASSERT_EQ(pxmoor(dir, {"--export", "APP.GEO", "ICON.PNG", "--type", type}).exitCode, 0);
        // As exported, and as Pillow writes it again after opening it.
        pillow(dir, "Image.open(sys.argv[1]).save(sys.argv[2])\n", {"ICON.PNG", "AGAIN.PNG"});
        for (const char* picture : {"ICON.PNG", "AGAIN.PNG"}) {
            testkit::RunResult r = pxmoor(dir, {"--import", "APP.GEO", picture, "--type", type});
            EXPECT_EQ(r.exitCode, 0) << type << " " << picture << ": " << r.err;
            EXPECT_EQ(dir.read("APP.GEO"), appFile()) << type << " " << picture;
        }

        // A picture that changes the icon is saved; exporting and importing that one again
        // keeps the bytes the save stored.
        pillow(dir,
               "im = Image.open(sys.argv[1]).convert('RGBA')\n"
               "im.putpixel((1, 1), (255, 255, 255, 255))\n"
               "im.putpixel((2, 1), (0, 0, 0, 0))\n"
               "im.crop((0, 0, 40, 12)).save(sys.argv[2])\n",
               {"ICON.PNG", "EDITED.PNG"});
        ASSERT_EQ(pxmoor(dir, {"--import", "APP.GEO", "EDITED.PNG", "--type", type}).exitCode, 0);
        const Bytes saved = storedBytes(dir, "APP.GEO", code);
        ASSERT_NE(saved, storedBytes(dir, "APP.bak", code)) << type;
        ASSERT_EQ(pxmoor(dir, {"--export", "APP.GEO", "BACK.PNG", "--type", type}).exitCode, 0);
        const Bytes file = dir.read("APP.GEO");
        ASSERT_EQ(pxmoor(dir, {"--import", "APP.GEO", "BACK.PNG", "--type", type}).exitCode, 0);
        EXPECT_EQ(dir.read("APP.GEO"), file) << type;
        // And the icon bytes a save writes from those pixels are the same bytes.
        dir.write("FRESH.GEO", appFile());
        ASSERT_EQ(pxmoor(dir, {"--import", "FRESH.GEO", "BACK.PNG", "--type", type}).exitCode, 0);
        EXPECT_EQ(storedBytes(dir, "FRESH.GEO", code), saved) << type;
    }
}

// ---------------------------------------------------------------------------------------
// Bad pictures, made byte by byte: each is refused with a message naming the picture, and
// the application file, its backup and the folder stay as they were.

Bytes rgbaPicture(uint32_t width, uint32_t height) {
    testkit::PngPicture p;
    p.width = width;
    p.height = height;
    p.colourType = testkit::PngRgba;
    p.bitDepth = 8;
    for (uint32_t i = 0; i < width * height; ++i)
        for (uint16_t v : {uint16_t(170), uint16_t(0), uint16_t(0), uint16_t(255)})
            p.samples.push_back(v);
    return testkit::makePng(p);
}

// A PNG whose header claims the size and that ends after it.
Bytes headerOnly(uint32_t width, uint32_t height) {
    Bytes out = testkit::pngSignature();
    const Bytes ihdr = testkit::pngChunk(
        "IHDR", testkit::pngHeaderData(width, height, 8, testkit::PngRgba, false));
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    return out;
}

// One that goes on with the first rows' image data and ends: the header is what is read
// before any row.
Bytes hugeHeader(uint32_t width, uint32_t height) {
    Bytes out = headerOnly(width, height);
    for (const Bytes& chunk : {testkit::pngChunk("IDAT", testkit::zlibCompress(Bytes(4096, 0))),
                               testkit::pngChunk("IEND", {})})
        out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

TEST(IconPngImport, BadPicturesAreRefusedAndTheFileIsUntouched) {
    const Bytes good = rgbaPicture(10, 6);
    Bytes badCrc = good;
    badCrc[29] ^= 0x01;  // the IHDR chunk's CRC
    Bytes badData = good;
    badData[good.size() - 20] ^= 0xFF;  // inside the image data
    const struct {
        const char* what;
        Bytes bytes;
        std::string cause;  // the start of what follows "pxmoor: IN.PNG: "
    } cases[] = {
        {"empty", {}, "the file is cut short"},
        {"not a PNG", testkit::bytesOf("GIF89a and more bytes of no PNG"), "not a PNG file"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), "the file is cut short"},
        {"cut in the data", Bytes(good.begin(), good.end() - 30), ""},
        {"no image data", headerOnly(10, 6), ""},
        {"wrong CRC", badCrc, ""},
        {"corrupt data", badData, ""},
        {"huge IHDR", hugeHeader(100000, 100000), "the picture is too large"},
        {"huge within PNG's limits", hugeHeader(65535, 65535), "a picture of 65535 x 65535"},
        {"too wide for an icon", hugeHeader(70000, 1), "the picture is too large"},
        {"too many pixels", hugeHeader(4000, 3000), "a picture of 4000 x 3000 pixels is larger"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("APP.GEO", appFile());
        dir.write("IN.PNG", c.bytes);
        testkit::RunResult r = pxmoor(dir, {"--import", "APP.GEO", "IN.PNG"});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        const std::string start = "pxmoor: IN.PNG: " + c.cause;
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n') << c.what;
        EXPECT_EQ(dir.read("APP.GEO"), appFile()) << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"APP.GEO", "IN.PNG"})) << c.what;
    }
    // The same bytes read in process give no icon and a reason.
    const pxmoor::Icon current = pxmoor::Icon::create(KindVga, 48, 30);
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(pxmoor::readIconPng(pictures::memorySource(c.bytes), current, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(IconPngImport, AFileOrIconThatCannotTakeThePictureIsReported) {
    TempDir dir;
    dir.write("VGA.GEO", vgaOnlyFile());
    dir.write("IN.PNG", rgbaPicture(8, 8));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--import", "MISSING.GEO", "IN.PNG"}, "pxmoor: MISSING.GEO: no such file\n"},
        {{"--import", "VGA.GEO", "MISSING.PNG"}, "pxmoor: MISSING.PNG: no such file\n"},
        {{"--import", "VGA.GEO", "IN.PNG", "--type", "mono"},
         "pxmoor: VGA.GEO: no monochrome icon\n"},
        {{"--import", "VGA.GEO", "."}, "pxmoor: .: a folder, not a file\n"},
    };
    for (const auto& c : cases) {
        testkit::RunResult r = pxmoor(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.read("VGA.GEO"), vgaOnlyFile());
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.PNG", "VGA.GEO"}));

    // A read-only file keeps its bytes; the reason is the save's.
    dir.write("RO.GEO", vgaOnlyFile());
    ASSERT_EQ(::chmod(dir.file("RO.GEO").c_str(), 0444), 0);
    testkit::RunResult r = pxmoor(dir, {"--import", "RO.GEO", "IN.PNG"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("pxmoor: RO.GEO: Can't save icon (file might be corrupted)", 0), 0u)
        << r.err;
    EXPECT_EQ(dir.read("RO.GEO"), vgaOnlyFile());
}

// Sizes: the picture's size becomes the icon's, from 1 x 1 to wide ones.
TEST(IconPngImport, ThePicturesSizeBecomesTheIconsSize) {
    const pxmoor::Icon current = pxmoor::Icon::create(KindVga, 48, 30);
    for (auto [w, h] : {std::pair{1u, 1u}, {48u, 30u}, {79u, 38u}, {300u, 2u}, {2u, 300u}}) {
        const Bytes png = rgbaPicture(w, h);
        std::string why;
        std::optional<pxmoor::Icon> icon =
            pxmoor::readIconPng(pictures::memorySource(png), current, why);
        ASSERT_TRUE(icon) << w << "x" << h << ": " << why;
        expectIcon(
            *icon, int(w), int(h), [](int, int) { return 4; },
            std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(icon->headerWidth(), w);
        EXPECT_EQ(icon->headerHeight(), h);
    }
}

}  // namespace
