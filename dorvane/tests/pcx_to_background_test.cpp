/*
 * Feeds small PCX pictures, built byte by byte, to the converter and checks the background files
 * it writes. The fixture writes the PCX into a temporary directory, runs the conversion and hands
 * back the output, which the tests compare either with exact bytes or, through the parsers in
 * fixtures, as blocks, palette and rows. Expected rows come from helpers that build the same
 * pixels in PCX plane order and in the background's packed order. The later tests cover failures:
 * truncated data, armed disk faults and pictures with too many blocks, where the target directory
 * must look as it did before.
 */
#include "dorvane/pcx_to_background.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "dorvane/pcx.h"
#include "dos/fault.h"
#include "dos/path.h"
#include "fixtures.h"
#include "testkit/temp_dir.h"

using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::hex;
using testkit::slice;
using testkit::u16At;
using testkit::u32At;

namespace {

class PcxToBackground : public ::testing::Test {
  protected:
    // Armed faults outlive the call that set them, so they are cleared on both sides of a test.
    // TearDown also runs after a fatal assertion has left the test body early.
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }

    // Converts `pcx` into SUNSET.000 and returns the background's bytes (empty on failure).
    Bytes convert(const Bytes& pcx, uint8_t monoXor = dorvane::MonoXorInvert) {
        dir.write("PIC.PCX", pcx);
        // The return value is whatever SUNSET.000 holds afterwards. Where a test puts an older
        // file there first, a failed conversion gives back that file's bytes, so success is judged
        // by result.
        result =
            dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("SUNSET.000"), monoXor);
        return dir.read("SUNSET.000");
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    testkit::TempDir dir;
    // Starts at a value that is neither the 0 of success nor the 1 of failure, so a test that
    // forgets to convert cannot pass as either.
    int result = -1;
};

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Four one-bit plane lines of one scan line, from 4-bit pixel values.
Bytes planeLines(const std::vector<int>& pixels, size_t bytesPerLine, int planes = 4) {
    // Plane k fills the bytes from k * bytesPerLine on, and pixel p is bit 0x80 >> (p % 8) in it.
    // A first pixel of 0xA sets 0x80 in planes 1 and 3. bytesPerLine must cover all pixels, or
    // their bits spill into the next plane.
    Bytes out(size_t(planes) * bytesPerLine, 0);
    for (size_t p = 0; p < pixels.size(); ++p)
        for (int k = 0; k < planes; ++k)
            if ((pixels[p] >> k) & 1)
                out[size_t(k) * bytesPerLine + p / 8] |= uint8_t(0x80 >> (p % 8));
    return out;
}

// A GEOS colour row from pixel values: two a byte, the left one high, padding 0.
Bytes colourRow(const std::vector<int>& pixels) {
    // An odd count is rounded up: pixels A, 5, C give the bytes A5 C0. Values must stay below 16,
    // or a right-hand pixel would overwrite its left neighbour's half.
    Bytes out((pixels.size() + 1) / 2, 0);
    for (size_t p = 0; p < pixels.size(); ++p)
        out[p / 2] |= uint8_t(p % 2 == 0 ? pixels[p] << 4 : pixels[p]);
    return out;
}

// The 48 bytes run from 200 down to 153 without a repeat, so a palette that is shifted or has its
// channels swapped cannot compare equal.
Bytes colourMap() {
    Bytes m;
    for (int i = 0; i < 48; ++i) m.push_back(uint8_t(200 - i));
    return m;
}

}  // namespace

TEST_F(PcxToBackground, PacksAnAllWhitePictureIntoOneBlock) {
    Bytes pcx = fixtures::pcxHeader(640, 480, 1, 1, 80);
    // One line is two runs: FF FF repeats FF 63 times and D1 FF another 17 times, which makes the
    // 80 bytes of 640 pixels.
    for (int y = 0; y < 480; ++y) pcx = concat(pcx, {0xFF, 0xFF, 0xD1, 0xFF});
    Bytes f = convert(pcx);
    ASSERT_EQ(result, 0);

    // GEOS header: signature, type 1, token BKGD.0, the long name, zeros elsewhere.
    ByteBuilder header(192);
    header.putBytes(0, {0xC7, 0x45, 0xCF, 0x53, 0x01, 0x00}).putText(20, "BKGD");
    header.putText(32, "SUNSET");
    EXPECT_EQ(hex(slice(f, 0, 192)), hex(header));

    // One block of 988 bytes at 208 under handle 44, the map block at 1196 under 56, then
    // the table of three entries.
    ByteBuilder block;
    // The second size word counts what follows it without the end marker: 988 - 7 - 1 = 980, that
    // is 20 bytes of bitmap header and 480 rows of 2 bytes.
    block.u16(0xFF).u16(988).u8(26).u16(980);
    block.u16(640).u16(480).u8(1).u8(0x08).u16(0).u16(480).u16(0).u16(20).u16(0).u16(72).u16(72);
    // White bits are inverted to 0 by the default mask. The count byte B1 is 177 and means 257 -
    // 177 = 80 repeats of the zero that follows.
    for (int y = 0; y < 480; ++y) block.bytes({0xB1, 0x00});
    block.u8(0);
    ASSERT_EQ(block.size(), 988u);
    Bytes map = ByteBuilder().u16(640).u16(480).zeros(6).u16(44).get();

    ByteBuilder vmHeader;
    // These 16 bytes bring the 192 of the file header to 208, where the first block starts. 68 and
    // 1208 are the size and position of the table at the end of the file.
    vmHeader.zeros(8).u16(0xADEB).u16(68).u32(1208);
    ByteBuilder table;
    // A handle is the offset of its entry within this table: the fixed part takes 32 bytes and an
    // entry 12, so the entries sit at 32, 44 and 56. That gives 32 + 3 * 12 = 68 bytes in all.
    table.u16(0xFB).zeros(6).u16(68).u16(0).u16(0).u16(3).u16(3).u16(0).u16(56);
    table.u8(0x46).u8(0).u32(1208 + 68 - 208).zeros(4);
    // The first entry describes the table itself, so the bitmap block gets handle 44 and the map
    // 56.
    table.u16(1).u16(0xFF).u16(0).u16(68).u32(1208);
    table.u16(2).u16(0xFF).u16(0).u16(988).u32(208);
    table.u16(3).u16(0xFF).u16(0).u16(12).u32(1196);
    Bytes expected = concat(concat(concat(header.get(), vmHeader), block), map);
    expected = concat(expected, table);
    EXPECT_EQ(f.size(), 1276u);
    EXPECT_EQ(hex(f), hex(expected));
}

TEST_F(PcxToBackground, CutsLongPicturesIntoBlocksOfAbout4K) {
    // Rows of 80 distinct bytes pack into one literal run of 81 bytes. Blocks close once
    // they hold 4096 bytes: 27 + 51 * 81 = 4158 in the first, 26 + 51 * 81 in later ones.
    Bytes pcx = fixtures::pcxHeader(640, 200, 1, 1, 80);
    std::vector<Bytes> rows;
    for (int y = 0; y < 200; ++y) {
        Bytes line;
        // 80 consecutive values modulo 96 are all different, so a row offers no run to the packer,
        // and inverting the bits keeps them different.
        for (int x = 0; x < 80; ++x) line.push_back(uint8_t((x + y) % 96));
        rows.push_back(line);
        pcx = concat(pcx, line);  // all below 0xC0: stored plain
    }
    Bytes f = convert(pcx);
    ASSERT_EQ(result, 0);
    fixtures::ParsedVm vm = fixtures::parseVm(f);
    // Four bitmap blocks take the handles from 44 in steps of 12, and the map block follows them
    // at 92.
    EXPECT_EQ(vm.order, (std::vector<uint16_t>{44, 56, 68, 80, 92}));
    EXPECT_EQ(vm.mapHandle, 92);

    const uint16_t lines[] = {51, 51, 51, 47};
    const uint16_t sizes[] = {4158, 4157, 4157, 26 + 47 * 81 + 1};
    // Blocks are chained by handle, and 0xFF ends the chain.
    const uint16_t next[] = {56, 68, 80, 0xFF};
    uint16_t firstLine = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Bytes& b = vm.blocks[uint16_t(44 + 12 * i)];
        // The first block has one extra byte at offset 4, checked after the loop, which moves its
        // size word to 5 and its bitmap header to 7. In later blocks these are at 4 and 6.
        size_t sizeWord = i == 0 ? 5 : 4, h = sizeWord + 2;
        ASSERT_EQ(b.size(), sizes[i]) << i;
        EXPECT_EQ(u16At(b, 0), next[i]) << i;
        EXPECT_EQ(u16At(b, 2), sizes[i]) << i;
        // The last block also holds the end marker, which the size word leaves out: 3834 - 6 - 1 =
        // 3827.
        EXPECT_EQ(u16At(b, sizeWord), sizes[i] - h - (i == 3 ? 1 : 0)) << i;
        EXPECT_EQ(u16At(b, h), 640);
        EXPECT_EQ(u16At(b, h + 2), 200);
        EXPECT_EQ(u16At(b, h + 6), firstLine) << i;
        EXPECT_EQ(u16At(b, h + 8), lines[i]) << i;
        EXPECT_EQ(u16At(b, h + 12), 20);
        EXPECT_EQ(u16At(b, h + 14), 0);
        // A block names the picture line it starts with, so the expected values run 0, 51, 102,
        // 153.
        firstLine = uint16_t(firstLine + lines[i]);
    }
    EXPECT_EQ(vm.blocks[44][4], 26);

    fixtures::ParsedBackground bg = fixtures::parseBackground(f);
    ASSERT_EQ(bg.rows.size(), 200u);
    for (size_t y = 0; y < 200; ++y)
        for (size_t x = 0; x < 80; ++x) ASSERT_EQ(bg.rows[y][x], uint8_t(rows[y][x] ^ 0xFF));
}

TEST_F(PcxToBackground, StoresSixteenColourPicturesWithTheirPalette) {
    // 100 pixels need 13 bytes per plane, so the 14th is padding that must not show up in the
    // 50-byte colour rows.
    const uint16_t width = 100, height = 120, bpl = 14;
    Bytes pcx = fixtures::pcxHeader(width, height, 1, 4, bpl, colourMap());
    std::vector<Bytes> rows;
    for (int y = 0; y < height; ++y) {
        std::vector<int> px;
        // Steps of three pixels leave no two neighbouring bytes of a packed row equal. 120 rows of
        // about 51 bytes pass 4096, which forces a second block.
        for (int x = 0; x < width; ++x) px.push_back((x / 3 + y) % 16);
        rows.push_back(colourRow(px));
        pcx = concat(pcx, fixtures::pcxPlain(planeLines(px, bpl)));
    }
    Bytes f = convert(pcx, dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    fixtures::ParsedVm vm = fixtures::parseVm(f);
    ASSERT_GE(vm.order.size(), 3u);  // at least two bitmap blocks and the map
    const Bytes& first = vm.blocks[44];
    EXPECT_EQ(first[7 + 5], 0x09);
    // The row data begins after the 20-byte bitmap header and the 48-byte palette, hence 68, and
    // the palette at 20. In the file's block that is 7 + 20 = 27.
    EXPECT_EQ(u16At(first, 7 + 12), 68);
    EXPECT_EQ(u16At(first, 7 + 14), 20);
    EXPECT_EQ(hex(slice(first, 27, 48)), hex(colourMap()));
    // Just the first block carries the palette: here the rows follow the header at 20 and the
    // palette offset is 0.
    const Bytes& second = vm.blocks[56];
    EXPECT_EQ(second[6 + 5], 0x09);
    EXPECT_EQ(u16At(second, 6 + 12), 20);
    EXPECT_EQ(u16At(second, 6 + 14), 0);

    fixtures::ParsedBackground bg = fixtures::parseBackground(f);
    ASSERT_EQ(bg.rows.size(), size_t(height));
    for (size_t y = 0; y < height; ++y) ASSERT_EQ(hex(bg.rows[y]), hex(rows[y])) << y;
}

TEST_F(PcxToBackground, DropsThePaddingOfMonochromeLines) {
    // 100 pixels with 14 bytes per line: rows of 13 bytes, the 14th byte dropped.
    Bytes pcx = fixtures::pcxHeader(100, 2, 1, 1, 14);
    // Row 0 holds 0 to 13 and row 1 holds 20 to 33. If the decoder took 13 bytes for a line
    // instead of 14, row 1 would start with 13 rather than 20.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 14; ++x) pcx.push_back(uint8_t(y * 20 + x));
    Bytes f = convert(pcx, dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    fixtures::ParsedBackground bg = fixtures::parseBackground(f);
    ASSERT_EQ(bg.rows.size(), 2u);
    EXPECT_EQ(bg.rows[0].size(), 13u);
    EXPECT_EQ(bg.rows[1][0], 20);
    EXPECT_EQ(bg.rows[1][12], 32);
}

TEST_F(PcxToBackground, StoresAThreePixelColourRowInTwoBytes) {
    Bytes pcx = fixtures::pcxHeader(3, 1, 1, 4, 1, colourMap());
    // The plane bytes come out as 40, 80, 60, A0: for instance plane 2 is set in 5 and C, the
    // second and third pixels.
    pcx = concat(pcx, fixtures::pcxPlain(planeLines({0xA, 0x5, 0xC}, 1)));
    // The default inverting mask is in force here, yet A5 C0 is expected unchanged: the mask
    // applies to monochrome rows only.
    Bytes f = convert(pcx);
    ASSERT_EQ(result, 0);
    fixtures::ParsedVm vm = fixtures::parseVm(f);
    const Bytes& b = vm.blocks[44];
    // Header, palette, then one row packed as a literal of two bytes, and the end marker.
    EXPECT_EQ(hex(slice(b, 75, 10)), hex({0x01, 0xA5, 0xC0, 0x00}));
}

TEST_F(PcxToBackground, TakesTheLongNameFromTheBaseName) {
    struct Case {
        const char* name;
        const char* longName;
    };
    const Case cases[] = {
        {"BKGD.000", "BKGD"}, {"NOPOINT", "NOPOINT"}, {"C:\\GEOS\\BACKGRND\\SUNSET.000", "SUNSET"},
        {"A.DIR/PIC", "PIC"}, {"D:PIC.X", "PIC"},     {"A.B.C", "A.B"},
        {".HIDDEN", ""}};
    // The name starts after the last backslash, slash or colon and ends at its last point. So
    // A.B.C keeps A.B, the point in A.DIR is ignored, and .HIDDEN leaves nothing.
    for (const Case& c : cases) EXPECT_EQ(dorvane::backgroundLongName(c.name), c.longName);
    // Upper-cased as DOS does, also code page 437 letters (ü to Ü, ß stays); a host name is
    // read as the UTF-8 it holds, and its folders are no part of it.
    const Case upper[] = {{"sunset.000", "SUNSET"},
                          {"gr\x81\xE1"
                           "e.000",
                           "GR\x9A\xE1"
                           "E"},
                          {"c:\\geos\\\x84rger", "\x8ERGER"}};
    // The literals are split before an e because a hex escape swallows every hex digit after it:
    // \xE1e would be read as one number.
    for (const Case& c : upper) EXPECT_EQ(dorvane::backgroundLongName(c.name), c.longName);
    EXPECT_EQ(dorvane::backgroundLongName(dos::hostName("/tmp/gr\xC3\xBC\xC3\x9F"
                                                        "e.d/x\xC3\xBC.000")),
              "X\x9A");

    Bytes pcx = concat(fixtures::pcxHeader(8, 1, 1, 1, 1), {0x00});
    dir.write("P.PCX", pcx);
    ASSERT_EQ(dorvane::convertPcxToBackground(dir.file("P.PCX"), dir.file("BKGD.000"), 0xFF), 0);
    Bytes f = dir.read("BKGD.000");
    EXPECT_EQ(hex(slice(f, 32, 6)), hex({'B', 'K', 'G', 'D', 0, 0}));
    // A host name too long for the header is cut at its 159th character.
    std::string longBase(200, 'L');
    ASSERT_EQ(dorvane::convertPcxToBackground(dir.file("P.PCX"), dir.file(longBase + ".000"), 0xFF),
              0);
    f = dir.read(longBase + ".000");
    // The name field runs from 32 to 191, so byte 190 is the 159th character and byte 191 stays
    // free for the terminating zero.
    EXPECT_EQ(f[32 + 158], 'L');
    EXPECT_EQ(f[191], 0);
}

TEST_F(PcxToBackground, ConvertsTwoAndThreePlanesToColour) {
    for (int planes : {2, 3}) {
        // The highest pixel value: 3 for two planes and 7 for three. All 48 palette bytes are
        // still expected in the output, not just the entries in use.
        int top = (1 << planes) - 1;
        std::vector<int> px;
        for (int x = 0; x < 11; ++x) px.push_back(x % (top + 1));
        Bytes pcx = fixtures::pcxHeader(11, 1, 1, uint8_t(planes), 2, colourMap());
        pcx = concat(pcx, fixtures::pcxPlain(planeLines(px, 2, planes)));
        Bytes f = convert(pcx);
        ASSERT_EQ(result, 0) << planes;
        fixtures::ParsedBackground bg = fixtures::parseBackground(f);
        EXPECT_EQ(bg.type, 0x09);
        EXPECT_EQ(hex(bg.palette), hex(colourMap()));
        ASSERT_EQ(bg.rows.size(), 1u);
        EXPECT_EQ(hex(bg.rows[0]), hex(colourRow(px))) << planes;
    }
}

TEST_F(PcxToBackground, RemapsEightBitPicturesOfUpToSixteenColours) {
    // Values 250, 3, 77 in that order of first use; palette entries v -> (v, v/2, 255-v).
    Bytes vga = {0x0C};
    for (int v = 0; v < 256; ++v) vga = concat(vga, {uint8_t(v), uint8_t(v / 2), uint8_t(255 - v)});
    // Five pixels in six bytes a line: the 0xEE and the 9 that end the two lines are padding and
    // must not claim palette entries.
    Bytes pcx = fixtures::pcxHeader(5, 2, 8, 1, 6);
    pcx = concat(pcx, fixtures::pcxPlain({250, 250, 3, 77, 3, 0xEE, 77, 77, 77, 250, 3, 9}));
    pcx = concat(pcx, vga);
    Bytes f = convert(pcx);
    ASSERT_EQ(result, 0);
    fixtures::ParsedBackground bg = fixtures::parseBackground(f);
    EXPECT_EQ(bg.type, 0x09);
    // Entries past the three colours in use are expected to be 0.
    Bytes palette(48, 0);
    for (auto [entry, v] : {std::pair{0, 250}, {1, 3}, {2, 77}}) {
        palette[size_t(3 * entry)] = uint8_t(v);
        palette[size_t(3 * entry + 1)] = uint8_t(v / 2);
        palette[size_t(3 * entry + 2)] = uint8_t(255 - v);
    }
    EXPECT_EQ(hex(bg.palette), hex(palette));
    ASSERT_EQ(bg.rows.size(), 2u);
    // 250, 250, 3, 77, 3 become the indices 0, 0, 1, 2, 1, which pack into 00 12 10 with a padded
    // last half.
    EXPECT_EQ(hex(bg.rows[0]), hex({0x00, 0x12, 0x10}));
    EXPECT_EQ(hex(bg.rows[1]), hex({0x22, 0x20, 0x10}));

    // Seventeen values are more than a palette keeps: they are reduced to the text mode
    // colours. A missing palette mark is refused.
    Bytes many = fixtures::pcxHeader(17, 1, 8, 1, 18);
    Bytes line;
    for (int i = 0; i < 18; ++i) line.push_back(uint8_t(i));
    many = concat(concat(many, line), vga);
    dir.write("MANY.PCX", many);
    EXPECT_EQ(dorvane::convertPcxToBackground(dir.file("MANY.PCX"), dir.file("R.000"), 0xFF), 0);
    bg = fixtures::parseBackground(dir.read("R.000"));
    EXPECT_EQ(bg.type, 0x09);
    EXPECT_EQ(hex(bg.palette),
              hex(Bytes(dorvane::TextModePalette.begin(), dorvane::TextModePalette.end())));
    std::remove(dir.file("R.000").c_str());
    Bytes unmarked = pcx;
    // The mark stands just before the 768 palette bytes, hence 769 from the end.
    unmarked[unmarked.size() - 769] = 0x0B;
    dir.write("NOMARK.PCX", unmarked);
    EXPECT_EQ(dorvane::convertPcxToBackground(dir.file("NOMARK.PCX"), dir.file("M.000"), 0xFF), 1);
    EXPECT_FALSE(dir.exists("M.000"));
}

TEST_F(PcxToBackground, DecodesRunsAcrossLinesAndEmptyCounts) {
    // Width 8, one byte a line: C4 0F is four lines; C0 xx gives nothing.
    Bytes pcx =
        concat(fixtures::pcxHeader(8, 5, 1, 1, 1), {0xC0, 0x55, 0xC4, 0x0F, 0xC0, 0x77, 0x01});
    Bytes f = convert(pcx, dorvane::MonoXorKeep);
    ASSERT_EQ(result, 0);
    fixtures::ParsedBackground bg = fixtures::parseBackground(f);
    ASSERT_EQ(bg.rows.size(), 5u);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(bg.rows[size_t(y)][0], 0x0F);
    // A zero count still consumes the byte after it. Were 0x77 taken as data, it would stand here
    // in place of 0x01.
    EXPECT_EQ(bg.rows[4][0], 0x01);
}

TEST_F(PcxToBackground, FailsWhenTheDataEndsBeforeTheLastRow) {
    dir.writeText("SUNSET.000", "previous");
    // Two rows of three, a run count with no value after it, and no data at all.
    for (const Bytes& data : {Bytes{0x00, 0x00}, Bytes{0x00, 0x00, 0xC2}, Bytes{}}) {
        Bytes pcx = concat(fixtures::pcxHeader(8, 3, 1, 1, 1), data);
        convert(pcx);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(testkit::textOf(dir.read("SUNSET.000")), "previous");
        // The listing also proves that no partly written file is left under another name.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX", "SUNSET.000"}));
    }
}

TEST_F(PcxToBackground, LeavesNothingBehindWhenWritingFails) {
    Bytes pcx = fixtures::pcxHeader(640, 300, 1, 1, 80);
    // Values stay below 0xC0, so they are stored plain. No row repeats a byte, so the output
    // passes 24,000 bytes and the third write and the 9000-byte limit are both reached midway.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 80; ++x) pcx.push_back(uint8_t((x * 7 + y) % 150));
    dir.write("PIC.PCX", pcx);
    dir.writeText("SUNSET.000", "previous");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*arm)();
    };
    const Case cases[] = {
        {"first block",
         [] { dos::fault::failNth(dos::fault::Op::Write, 1, dos::DosError::DiskFull); }},
        {"third block",
         [] { dos::fault::failNth(dos::fault::Op::Write, 3, dos::DosError::DiskFull); }},
        {"short write", [] { dos::fault::shortWriteNth(2); }},
        {"disk fills", [] { dos::fault::limitWrittenBytes(9000); }},
        {"rename refused",
         [] { dos::fault::failNth(dos::fault::Op::Rename, 1, dos::DosError::AccessDenied); }},
        {"flush to the disk fails",
         [] { dos::fault::failNth(dos::fault::Op::Sync, 1, dos::DosError::IoError); }},
        {"no name for the new file",
         [] { dos::fault::failNth(dos::fault::Op::Link, 1, dos::DosError::AccessDenied); }},
    };
    for (const Case& c : cases) {
        dos::fault::reset();
        c.arm();
        EXPECT_EQ(
            dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("SUNSET.000"), 0xFF), 1)
            << c.what;
        // Disarmed before the checks, so a fault that is still pending cannot hit them.
        dos::fault::reset();
        EXPECT_EQ(testkit::textOf(dir.read("SUNSET.000")), "previous") << c.what;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX", "SUNSET.000"})) << c.what;
    }
    // The same picture converts once no fault is armed, which shows that the failures above came
    // from the faults and not from the picture.
    EXPECT_EQ(dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("SUNSET.000"), 0xFF),
              0);
    EXPECT_EQ(fixtures::parseBackground(dir.read("SUNSET.000")).rows.size(), 300u);
}

// 16-bit handles address about 5,450 blocks: a picture whose packed rows need more is
// refused, and nothing is left behind.
TEST_F(PcxToBackground, RefusesAPictureThatNeedsMoreBlocksThanHandles) {
    // Rows of 8192 bytes without repeats: every block holds one row.
    Bytes line(8192);
    // Neighbouring bytes differ by 7 or 8 modulo 0xC0, so there are no runs to pack, and all
    // values are below 0xC0 and so stored plain.
    for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t((i * 7 + i / 3) % 0xC0);
    auto picture = [&](uint16_t rows) {
        // 65535 pixels fill 8192 bytes a row. One packed row already passes 4096, so it closes its
        // block.
        Bytes pcx = fixtures::pcxHeader(65535, rows, 1, 1, 8192);
        pcx.reserve(pcx.size() + size_t(rows) * line.size());
        for (uint16_t y = 0; y < rows; ++y) pcx.insert(pcx.end(), line.begin(), line.end());
        return pcx;
    };
    Bytes f = convert(picture(5400));
    ASSERT_EQ(result, 0);
    // 5400 bitmap blocks and the map. The map's handle is 44 + 12 * 5400 = 64844, which still fits
    // in 16 bits. With 5460 rows the last bitmap block would need 44 + 12 * 5459 = 65552, which
    // does not.
    EXPECT_EQ(fixtures::parseVm(f).blocks.size(), 5401u);
    // Removes the good result, so that the listing at the end shows whether the refused run left a
    // file.
    std::remove(dir.file("SUNSET.000").c_str());
    // Refused as too large, not as a failing disk.
    dir.write("PIC.PCX", picture(5460));
    dorvane::Failure why;
    EXPECT_EQ(dorvane::convertPcxToBackground(dir.file("PIC.PCX"), dir.file("SUNSET.000"),
                                              dorvane::MonoXorInvert, &why),
              1);
    EXPECT_EQ(why.cause, dorvane::Cause::TooLarge);
    EXPECT_EQ(why.side, dorvane::Side::Source);
    EXPECT_EQ(dorvane::describeFailure(why),
              "picture too large for a background (more blocks than a background holds)");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"}));
}
