// The built program as a user runs it: texts, exit codes, names and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "fixtures.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

const std::string ErrorLine = "Fehler - Eine der Dateien fehlt oder hat falsches Format.\n";

testkit::RunResult dorvane(const testkit::TempDir& dir, const std::vector<std::string>& args) {
    testkit::RunOptions options;
    options.cwd = dir.path();
    return testkit::runProgram(testkit::binPath("dorvane"), args, options);
}

BlockSpec monoSpec() {
    BlockSpec s;
    s.width = 16;
    s.height = 2;
    s.numLines = 2;
    s.rows = {0x01, 0x12, 0x34, 0x01, 0x56, 0x78};
    return s;
}

Bytes goodBackground() {
    return fixtures::background(monoSpec());
}

Bytes goodPcx() {
    Bytes p = fixtures::pcxHeader(16, 2, 1, 1, 2);
    p.insert(p.end(), {0x12, 0x34, 0x56, 0x78});
    return p;
}

ByteBuilder from(const Bytes& bytes) {
    ByteBuilder b;
    b.bytes(bytes);
    return b;
}

// The position of the block table in a file made by fixtures::vmFile.
size_t tableOf(const Bytes& f) {
    return testkit::u32At(f, 204);
}

}  // namespace

TEST(Program, PrintsTheUsageForTooFewNames) {
    testkit::TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"A.PCX"}, {"/I", "A.PCX"}, {"-i"}}) {
        auto r = dorvane(dir, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out.rfind("\nDORVANE 2.1 beta", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("          /I    Invertieren der Grafik\n"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(dir.list().empty());
}

TEST(Program, ConvertsSilentlyAndFindsHostFilesWhateverTheCase) {
    testkit::TempDir dir;
    dir.write("sunset.000", goodBackground());
    auto r = dorvane(dir, {"sunset.000", "out.pcx"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A new file takes the upper-cased name; PCX to background by the ".PCX" in the first.
    ASSERT_TRUE(dir.exists("OUT.PCX"));
    r = dorvane(dir, {"out.pcx", "bkgd", "ignored.pcx"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BKGD", "OUT.PCX", "sunset.000"}));
    fixtures::ParsedBackground bg = fixtures::parseBackground(dir.read("BKGD"));
    ASSERT_EQ(bg.rows.size(), 2u);
    EXPECT_EQ(testkit::hex(bg.rows[1]), testkit::hex({0x56, 0x78}));
    // A rewritten file keeps its host spelling.
    r = dorvane(dir, {"BKGD", "Out.Pcx"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BKGD", "OUT.PCX", "sunset.000"}));
}

TEST(Program, WritesTheSecondNameInPcxFormatWhateverItsExtension) {
    testkit::TempDir dir;
    dir.write("BG.000", goodBackground());
    EXPECT_EQ(dorvane(dir, {"/i", "BG.000", "PIC.BMP"}).exitCode, 0);
    Bytes pcx = dir.read("PIC.BMP");
    ASSERT_GT(pcx.size(), 128u);
    EXPECT_EQ(pcx[0], 0x0A);
    // With /I the bits pass unchanged; without it they are inverted.
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(pcx)), testkit::hex({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(dorvane(dir, {"BG.000", "PIC.BMP"}).exitCode, 0);
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read("PIC.BMP"))),
              testkit::hex({0xED, 0xCB, 0xA9, 0x87}));
}

TEST(Program, TakesAnUnknownSlashArgumentAsTheFirstName) {
    testkit::TempDir dir;
    dir.write("A.PCX", goodPcx());
    auto r = dorvane(dir, {"/X", "A.PCX", "B"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ErrorLine);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.PCX"}));
}

// Every malformed input gets the error line and exit code 1, creates no file, and leaves
// an existing target as it was.
TEST(Program, RefusesMalformedInputs) {
    const Bytes bg = goodBackground();
    const size_t table = tableOf(bg);
    auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        for (uint8_t x : v) b[at++] = x;
        return b;
    };
    auto withBlocks = [](std::vector<Bytes> blocks, uint16_t mapHandle) {
        return fixtures::vmFile(blocks, mapHandle);
    };
    BlockSpec tooFewRows = monoSpec();
    tooFewRows.numLines = 5;
    BlockSpec runPastEnd = monoSpec();
    runPastEnd.rows = {0x01, 0x12, 0x34, 0x7F, 0x56};
    runPastEnd.endMarker = false;
    BlockSpec selfLoop = monoSpec();
    selfLoop.next = fixtures::handleOf(0);
    BlockSpec toUnknown = monoSpec();
    toUnknown.next = fixtures::handleOf(9);
    BlockSpec colourPaletteOutside = monoSpec();
    colourPaletteOutside.type = 0x09;
    colourPaletteOutside.paletteOffset = 600;
    BlockSpec noWidth = monoSpec();
    noWidth.width = 0;
    BlockSpec shortOfHeight = monoSpec();
    shortOfHeight.height = 3;
    BlockSpec noHeight = monoSpec();
    noHeight.height = 0;
    BlockSpec rejectedPrefix = monoSpec();
    BlockSpec dataOutside = monoSpec();
    dataOutside.dataOffset = 900;
    Bytes rejected = fixtures::bitmapBlock(rejectedPrefix);
    rejected[4] = 3;
    rejected[5] = 7;
    BlockSpec loopA = monoSpec();
    loopA.next = fixtures::handleOf(1);
    loopA.numLines = 1;
    BlockSpec loopB = monoSpec();
    loopB.first = false;
    loopB.next = fixtures::handleOf(1);
    loopB.numLines = 0;

    struct Case {
        const char* what;
        Bytes bytes;
        bool pcx;  // the bad file is the PCX source (else the background source)
    };
    std::vector<Case> cases = {
        {"background shorter than its header", testkit::slice(bg, 0, 150), false},
        {"background of exactly 200 bytes", testkit::slice(bg, 0, 200), false},
        {"application file type", patched(bg, 4, {2, 0}), false},
        {"no GEOS signature", patched(bg, 0, {0x00}), false},
        {"wrong VM magic", patched(bg, 200, {0xEB, 0xAE}), false},
        {"table beyond the end", patched(bg, 204, {0xFF, 0xFF, 0, 0}), false},
        {"table cut short", testkit::slice(bg, 0, table + 40), false},
        {"map handle names no entry", patched(bg, table + 20, {0x20, 0x01}), false},
        {"block beyond the end", patched(bg, table + 32 + 12 + 8, {0x00, 0xFF}), false},
        {"map block too short", withBlocks({fixtures::bitmapBlock(monoSpec()), Bytes(8, 0)}, 56),
         false},
        {"first block names no entry",
         withBlocks({fixtures::bitmapBlock(monoSpec()), fixtures::mapBlock(16, 2, 200)}, 56),
         false},
        {"first block prefix not accepted",
         withBlocks({rejected, fixtures::mapBlock(16, 2, 44)}, 56), false},
        {"first block too short for its header",
         withBlocks({Bytes{0xFF, 0, 10, 0, 26, 0, 0, 0, 0, 0}, fixtures::mapBlock(16, 2, 44)}, 56),
         false},
        {"fewer rows than lines", fixtures::background(tooFewRows), false},
        {"literal run past the block", fixtures::background(runPastEnd), false},
        {"data offset beyond the block", fixtures::background(dataOutside), false},
        {"chain back to itself", fixtures::background(selfLoop), false},
        {"chain loop of two",
         withBlocks({fixtures::bitmapBlock(loopA), fixtures::bitmapBlock(loopB),
                     fixtures::mapBlock(16, 2, 44)},
                    68),
         false},
        {"next block names no entry", fixtures::background(toUnknown), false},
        {"palette beyond the block", fixtures::background(colourPaletteOutside), false},
        {"width 0", fixtures::background(noWidth), false},
        {"height 0", fixtures::background(noHeight), false},
        {"fewer rows in the chain than its height", fixtures::background(shortOfHeight), false},
        {"empty background", {}, false},

        {"empty PCX", {}, true},
        {"PCX shorter than its header", testkit::slice(goodPcx(), 0, 100), true},
        {"Xmax below Xmin", from(goodPcx()).putU16(4, 20).get(), true},
        {"Ymax below Ymin", from(goodPcx()).putU16(6, 5).get(), true},
        {"24-bit PCX", from(goodPcx()).putU8(3, 8).putU8(65, 3).get(), true},
        {"2 bits a pixel", from(goodPcx()).putU8(3, 2).get(), true},
        {"five planes", from(goodPcx()).putU8(65, 5).get(), true},
        {"no planes", from(goodPcx()).putU8(65, 0).get(), true},
        {"bytes per line too few", from(goodPcx()).putU16(66, 1).get(), true},
        {"data ends before the last row", testkit::slice(goodPcx(), 0, 130), true},
        {"count byte without its data byte",
         [] {
             Bytes p = fixtures::pcxHeader(16, 2, 1, 1, 2);
             p.insert(p.end(), {0x12, 0x34, 0x56, 0xC1});
             return p;
         }(),
         true},
        {"8-bit picture of 17 colours",
         [] {
             Bytes p = fixtures::pcxHeader(17, 1, 8, 1, 18);
             for (int i = 0; i < 18; ++i) p.push_back(uint8_t(i));
             p.push_back(0x0C);
             p.resize(p.size() + 768, 0);
             return p;
         }(),
         true},
        {"8-bit picture without its palette",
         [] {
             Bytes p = fixtures::pcxHeader(2, 1, 8, 1, 2);
             p.insert(p.end(), {1, 2});
             return p;
         }(),
         true},
    };

    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            testkit::TempDir dir;
            std::string source = c.pcx ? "SRC.PCX" : "SRC.000";
            std::string target = c.pcx ? "OUT.000" : "OUT.PCX";
            dir.write(source, c.bytes);
            if (existing) dir.writeText(target, "keep me");
            auto r = dorvane(dir, {source, target});
            EXPECT_EQ(r.exitCode, 1) << c.what;
            EXPECT_EQ(r.out, ErrorLine) << c.what;
            std::vector<std::string> expected = {source};
            if (existing) expected.push_back(target);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dir.list(), expected) << c.what;
            if (existing) {
                EXPECT_EQ(testkit::textOf(dir.read(target)), "keep me") << c.what;
            }
        }
    }
}

TEST(Program, FailsForMissingFilesAndUnwritableTargets) {
    testkit::TempDir dir;
    dir.write("BG.000", goodBackground());
    dir.write("PIC.PCX", goodPcx());
    ::mkdir(dir.file("FOLDER").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {{{"MISSING.000", "A.PCX"}},     {{"MISSING.PCX", "A.000"}},
                          {{"BG.000", "NOFOLDER/A.PCX"}}, {{"PIC.PCX", "NOFOLDER/A.000"}},
                          {{"BG.000", "FOLDER"}},         {{"PIC.PCX", "FOLDER"}}};
    for (const Case& c : cases) {
        auto r = dorvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, ErrorLine);
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BG.000", "FOLDER", "PIC.PCX"}));
}

TEST(Program, LeavesNothingBehindOnAFullDisk) {
    testkit::TempDir dir;
    Bytes pcx = fixtures::pcxHeader(640, 400, 1, 1, 80);
    for (int i = 0; i < 400 * 80; ++i) pcx.push_back(uint8_t(i % 101));
    dir.write("PIC.PCX", pcx);
    for (const char* faults :
         {"write=2", "limit=6000", "short=1", "sync=1", "link=1", "rename=1"}) {
        testkit::RunOptions options;
        options.cwd = dir.path();
        options.env = {{"DOSLAYER_FAULTS", faults}};
        auto r = testkit::runProgram(testkit::binPath("dorvane"), {"PIC.PCX", "BG.000"}, options);
        EXPECT_EQ(r.exitCode, 1) << faults;
        EXPECT_EQ(r.out, ErrorLine) << faults;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"})) << faults;
    }
    // A real limit on the file size, as a full disk shows it.
    testkit::RunOptions options;
    options.cwd = dir.path();
    options.fileSizeLimit = 5000;
    auto r = testkit::runProgram(testkit::binPath("dorvane"), {"PIC.PCX", "BG.000"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"}));
}
