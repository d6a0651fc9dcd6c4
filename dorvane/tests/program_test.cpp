// The built program as a user runs it: texts, exit codes, names and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "fixtures.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using fixtures::BlockSpec;
using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

using fixtures::ErrorLine;

// Relative names in `args` resolve against the test's temporary folder, because the program runs
// with that folder as its current one. Its messages repeat the names as the test typed them, so a
// test can compare a whole line without knowing the folder's path.
testkit::RunResult dorvane(const testkit::TempDir& dir, const std::vector<std::string>& args) {
    testkit::RunOptions options;
    options.cwd = dir.path();
    return testkit::runProgram(testkit::binPath("dorvane"), args, options);
}

// Sixteen pixels of one bit make 2 bytes a row. In `rows` the byte 0x01 starts a literal run of
// two bytes, so 01 12 34 unpacks to the row 12 34, and 01 56 78 to the next. Data, `numLines` and
// `height` agree on two rows here; the malformed cases below each break one such agreement.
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

// Holds the same two rows as monoSpec(). All four data bytes are below 0xC0, so in PCX run-length
// coding each stands for itself, and the file is 128 + 4 = 132 bytes long.
Bytes goodPcx() {
    Bytes p = fixtures::pcxHeader(16, 2, 1, 1, 2);
    p.insert(p.end(), {0x12, 0x34, 0x56, 0x78});
    return p;
}

// Lets a case patch a finished file in one expression: putU8 and putU16 take an offset and a value
// and can be chained, and get() yields the bytes. For example putU16(4, 20) sets Xmin to 20 while
// Xmax stays 15, as the picture is 16 wide.
ByteBuilder from(const Bytes& bytes) {
    ByteBuilder b;
    b.bytes(bytes);
    return b;
}

// The position of the block table in a file made by fixtures::vmFile.
size_t tableOf(const Bytes& f) {
    // The file header takes the first 200 bytes, and the VM magic stands at 200. The position read
    // here counts from the start of the file, so a test adds an offset inside the table to it to
    // find the byte to patch.
    return testkit::u32At(f, 204);
}

}  // namespace

TEST(Program, PrintsTheUsageForTooFewNames) {
    testkit::TempDir dir;
    // Each list leaves fewer than two names: none, one, one after the option /I, and a lone -i,
    // which is too few whether it counts as an option or as a name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"A.PCX"}, {"/I", "A.PCX"}, {"-i"}}) {
        auto r = dorvane(dir, args);
        EXPECT_EQ(r.exitCode, 2);
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // "starts with" check that leaves the rest of the text free.
        EXPECT_EQ(r.out.rfind("\nDORVANE 2.1 beta", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("          /I    Invertieren der Grafik\n"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    // A single name must not be taken as a target: A.PCX was given twice and still does not exist.
    EXPECT_TRUE(dir.list().empty());
}

// The runs build on each other in one folder: the first makes out.pcx, the second reads it and
// makes bkgd, and the third overwrites out.pcx from bkgd. Their order cannot change.
TEST(Program, ConvertsSilentlyAndFindsHostFilesWhateverTheCase) {
    testkit::TempDir dir;
    dir.write("sunset.000", goodBackground());
    auto r = dorvane(dir, {"SUNSET.000", "out.pcx"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A new file takes the spelling typed; PCX to background by the ".PCX" in the first.
    ASSERT_TRUE(dir.exists("out.pcx"));
    r = dorvane(dir, {"OUT.PCX", "bkgd"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"bkgd", "out.pcx", "sunset.000"}));
    Bytes made = dir.read("bkgd");
    fixtures::ParsedBackground bg = fixtures::parseBackground(made);
    ASSERT_EQ(bg.rows.size(), 2u);
    // Without /I each leg inverts a monochrome picture, so two legs cancel out: 56 78 becomes A9
    // 87 in the PCX and 56 78 again here.
    EXPECT_EQ(testkit::hex(bg.rows[1]), testkit::hex({0x56, 0x78}));
    // Inside the file the name is upper-cased: the background's long name.
    EXPECT_EQ(testkit::hex(testkit::slice(made, 32, 5)), testkit::hex({'B', 'K', 'G', 'D', 0}));
    // A rewritten file keeps its host spelling.
    r = dorvane(dir, {"BKGD", "Out.Pcx"});
    EXPECT_EQ(r.exitCode, 0);
    // Had the typed spelling made a new file, Out.Pcx would stand in this list beside out.pcx.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"bkgd", "out.pcx", "sunset.000"}));
}

// Needs a file system that tells x.000 from X.000; on one that does not, the second write would
// replace the first file.
TEST(Program, PrefersTheTypedSpellingWhereTwoSpellingsExist) {
    testkit::TempDir dir;
    dir.write("x.000", goodBackground());
    BlockSpec other = monoSpec();
    // All pixels are 0 in the upper-case source, so the decoded output tells which of the two
    // files was read.
    other.rows = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
    dir.write("X.000", fixtures::background(other));
    dir.writeText("x.pcx", "old lower");
    dir.writeText("X.PCX", "old upper");
    // /I keeps the bits as they are, so the decoded PCX can be compared with the source's rows
    // directly.
    ASSERT_EQ(dorvane(dir, {"/I", "x.000", "x.pcx"}).exitCode, 0);
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read("x.pcx"))),
              testkit::hex({0x12, 0x34, 0x56, 0x78}));
    // The other spelling still holds its text, so the run wrote to the name as typed and not to
    // the first match.
    EXPECT_EQ(testkit::textOf(dir.read("X.PCX")), "old upper");
    ASSERT_EQ(dorvane(dir, {"/I", "X.000", "X.PCX"}).exitCode, 0);
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read("X.PCX"))),
              testkit::hex({0x00, 0x00, 0x00, 0x00}));
    // With only one spelling present, another one finds it.
    ASSERT_EQ(dorvane(dir, {"/I", "x.000", "Y.pcx"}).exitCode, 0);
    // y.PCX has to find the Y.pcx made just before. As no y.PCX exists, the search falls back to a
    // name that differs in case.
    ASSERT_EQ(dorvane(dir, {"y.PCX", "Z.000"}).exitCode, 0);
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"X.000", "X.PCX", "Y.pcx", "Z.000", "x.000", "x.pcx"}));
}

TEST(Program, WritesTheSecondNameInPcxFormatWhateverItsExtension) {
    testkit::TempDir dir;
    dir.write("BG.000", goodBackground());
    EXPECT_EQ(dorvane(dir, {"/i", "BG.000", "PIC.BMP"}).exitCode, 0);
    Bytes pcx = dir.read("PIC.BMP");
    // A PCX header is 128 bytes long, so a longer file holds picture data too. This also guards
    // the index on the next line.
    ASSERT_GT(pcx.size(), 128u);
    EXPECT_EQ(pcx[0], 0x0A);
    // With /I the bits pass unchanged; without it they are inverted.
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(pcx)), testkit::hex({0x12, 0x34, 0x56, 0x78}));
    // Writes over the PIC.BMP of the first run, so the result differs by the missing option alone:
    // 0x12 becomes 0xED, its complement.
    EXPECT_EQ(dorvane(dir, {"BG.000", "PIC.BMP"}).exitCode, 0);
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read("PIC.BMP"))),
              testkit::hex({0xED, 0xCB, 0xA9, 0x87}));
}

// Were /X skipped as an option, one name would remain and the program would print its usage with
// exit code 2. Exit code 1 and a message about /X show that it was taken as the source.
TEST(Program, TakesAnUnknownSlashArgumentAsTheFirstName) {
    testkit::TempDir dir;
    dir.write("A.PCX", goodPcx());
    // Background to PCX (no ".PCX" in /X), and no file /X to read: A.PCX stays as it is.
    auto r = dorvane(dir, {"/X", "A.PCX"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ErrorLine);
    EXPECT_EQ(r.err, "dorvane: /X: no such file\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.PCX"}));
    EXPECT_EQ(dir.read("A.PCX"), goodPcx());
}

// Every malformed input gets the error line and exit code 1, creates no file, and leaves
// an existing target as it was.
TEST(Program, RefusesMalformedInputs) {
    const Bytes bg = goodBackground();
    const size_t table = tableOf(bg);
    // Takes the file by value, so each case starts from an intact copy of `bg`. It writes `v` from
    // offset `at` on without a bounds check, so the patch must lie inside the file.
    auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        for (uint8_t x : v) b[at++] = x;
        return b;
    };
    // Handles are offsets into the block table: 44 names the first block, 56 the second and 68 the
    // third. The map block comes last in each list, hence `mapHandle` is 56 with two blocks and 68
    // with three.
    auto withBlocks = [](std::vector<Bytes> blocks, uint16_t mapHandle) {
        return fixtures::vmFile(blocks, mapHandle);
    };
    // This block promises five lines and has data for two, so it fails inside the block. In
    // `shortOfHeight` below, the block keeps its own promise and the whole chain comes out one row
    // short of the height.
    BlockSpec tooFewRows = monoSpec();
    tooFewRows.numLines = 5;
    BlockSpec runPastEnd = monoSpec();
    // 0x7F announces a literal run of 128 bytes, but one follows. The end marker is left off so
    // that nothing stands behind that byte.
    runPastEnd.rows = {0x01, 0x12, 0x34, 0x7F, 0x56};
    runPastEnd.endMarker = false;
    // The first pass already delivers both rows the height asks for, so the loop must be refused
    // even though no row is missing.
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
    // Spoils two bytes of the prefix in an otherwise good block. The program then has to say that
    // there is no picture, not that the picture is damaged.
    rejected[4] = 3;
    rejected[5] = 7;
    // The first block gives one row of two and leads to the second, which gives none and names
    // itself. The row count never reaches the height, so a reader that waited for the rows alone
    // would not end.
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
        bool pcx;                // the bad file is the PCX source (else the background source)
        const char* cause = "";  // what standard error says after "dorvane: SRC.xxx: "
    };
    // Patched numbers are little-endian: {0x20, 0x01} at table + 20 makes the map handle 0x0120 =
    // 288, past the table's entries, and {0xFF, 0xFF, 0, 0} at 204 puts the table at 65535, past
    // the end of the file. A new case needs the exact text of its cause, since the whole line is
    // compared.
    std::vector<Case> cases = {
        {"background shorter than its header", testkit::slice(bg, 0, 150), false, "truncated file"},
        {"background of exactly 200 bytes", testkit::slice(bg, 0, 200), false, "truncated file"},
        {"application file type", patched(bg, 4, {2, 0}), false, "not a GEOS background"},
        {"no GEOS signature", patched(bg, 0, {0x00}), false, "not a GEOS background"},
        {"wrong VM magic", patched(bg, 200, {0xEB, 0xAE}), false,
         "not a GEOS background (a GEOS file, but not VM data)"},
        {"table beyond the end", patched(bg, 204, {0xFF, 0xFF, 0, 0}), false, "truncated file"},
        {"table cut short", testkit::slice(bg, 0, table + 40), false, "truncated file"},
        {"map handle names no entry", patched(bg, table + 20, {0x20, 0x01}), false,
         "damaged GEOS background (it names a block it does not hold)"},
        {"block beyond the end", patched(bg, table + 32 + 12 + 8, {0x00, 0xFF}), false,
         "truncated file"},
        {"map block too short", withBlocks({fixtures::bitmapBlock(monoSpec()), Bytes(8, 0)}, 56),
         false, "not a GEOS background (VM data without a picture)"},
        {"first block names no entry",
         withBlocks({fixtures::bitmapBlock(monoSpec()), fixtures::mapBlock(16, 2, 200)}, 56), false,
         "damaged GEOS background (it names a block it does not hold)"},
        {"first block prefix not accepted",
         withBlocks({rejected, fixtures::mapBlock(16, 2, 44)}, 56), false,
         "not a GEOS background (VM data without a picture)"},
        {"first block too short for its header",
         withBlocks({Bytes{0xFF, 0, 10, 0, 26, 0, 0, 0, 0, 0}, fixtures::mapBlock(16, 2, 44)}, 56),
         false, "not a GEOS background (VM data without a picture)"},
        {"fewer rows than lines", fixtures::background(tooFewRows), false,
         "damaged GEOS background (a block ends before its rows)"},
        {"literal run past the block", fixtures::background(runPastEnd), false,
         "damaged GEOS background (a block ends before its rows)"},
        {"data offset beyond the block", fixtures::background(dataOutside), false,
         "damaged GEOS background (a block ends before its rows)"},
        {"chain back to itself", fixtures::background(selfLoop), false,
         "damaged GEOS background (its block chain loops)"},
        {"chain loop of two",
         withBlocks({fixtures::bitmapBlock(loopA), fixtures::bitmapBlock(loopB),
                     fixtures::mapBlock(16, 2, 44)},
                    68),
         false, "damaged GEOS background (its block chain loops)"},
        {"next block names no entry", fixtures::background(toUnknown), false,
         "damaged GEOS background (it names a block it does not hold)"},
        {"palette beyond the block", fixtures::background(colourPaletteOutside), false,
         "damaged GEOS background (its palette lies outside its block)"},
        {"width 0", fixtures::background(noWidth), false,
         "damaged GEOS background (its picture has no pixels)"},
        {"height 0", fixtures::background(noHeight), false,
         "damaged GEOS background (its picture has no pixels)"},
        {"fewer rows in the chain than its height", fixtures::background(shortOfHeight), false,
         "damaged GEOS background (fewer rows than its height)"},
        {"empty background", {}, false, "not a GEOS background"},

        {"empty PCX", {}, true, "not a PCX file"},
        {"PCX shorter than its header", testkit::slice(goodPcx(), 0, 100), true, "truncated file"},
        {"Xmax below Xmin", from(goodPcx()).putU16(4, 20).get(), true,
         "damaged PCX header (Xmax below Xmin)"},
        {"Ymax below Ymin", from(goodPcx()).putU16(6, 5).get(), true,
         "damaged PCX header (Ymax below Ymin)"},
        // Three 8-bit planes are taken now; these lines are too short for them.
        {"24-bit PCX", from(goodPcx()).putU8(3, 8).putU8(65, 3).get(), true,
         "damaged PCX header (bytes per line too few for its width)"},
        {"32-bit PCX", from(goodPcx()).putU8(3, 8).putU8(65, 4).get(), true,
         "32-bit PCX: save it with 16 colours or fewer"},
        {"2 bits a pixel", from(goodPcx()).putU8(3, 2).get(), true,
         "2-bit PCX of packed pixels: save it with 16 colours or fewer as bit planes, or as a "
         "256-colour PCX"},
        {"five planes", from(goodPcx()).putU8(65, 5).get(), true,
         "PCX of 1 bit a pixel in 5 planes: save it with 16 colours or fewer"},
        {"no planes", from(goodPcx()).putU8(65, 0).get(), true, "damaged PCX header (no planes)"},
        {"bytes per line too few", from(goodPcx()).putU16(66, 1).get(), true,
         "damaged PCX header (bytes per line too few for its width)"},
        {"data ends before the last row", testkit::slice(goodPcx(), 0, 130), true,
         "truncated file"},
        {"count byte without its data byte",
         [] {
             Bytes p = fixtures::pcxHeader(16, 2, 1, 1, 2);
             // The second row has 0x56 and then 0xC1, a count byte for a run of one, with the file
             // ending before the value to repeat.
             p.insert(p.end(), {0x12, 0x34, 0x56, 0xC1});
             return p;
         }(),
         true, "truncated file"},
        // An 8-bit picture of 17 colours is reduced now; without all its rows it is cut.
        {"8-bit picture of 17 colours, its last row cut",
         [] {
             Bytes p = fixtures::pcxHeader(17, 2, 8, 1, 18);
             // A line takes 18 bytes, so these 27 are one full row and half of the next. The
             // values stay below 0xC0 and need no count bytes.
             for (int i = 0; i < 18 + 9; ++i) p.push_back(uint8_t(i));
             // The palette is complete, marker 0x0C and 768 bytes, so the missing half row is the
             // one defect. Its bytes must not be taken for the 9 that are missing.
             p.push_back(0x0C);
             p.resize(p.size() + 768, 0);
             return p;
         }(),
         true, "truncated file"},
        {"8-bit picture without its palette",
         [] {
             Bytes p = fixtures::pcxHeader(2, 1, 8, 1, 2);
             // Both pixels are there, but the file ends at 130 bytes, too short for a marker and
             // 768 palette bytes.
             p.insert(p.end(), {1, 2});
             return p;
         }(),
         true, "truncated file (no 256-colour palette at the end of its data)"},
    };

    for (const Case& c : cases) {
        // Each case runs without and with an older target, in a fresh folder each time, so that
        // neither a new file nor a changed old one can go unnoticed.
        for (bool existing : {false, true}) {
            testkit::TempDir dir;
            std::string source = c.pcx ? "SRC.PCX" : "SRC.000";
            std::string target = c.pcx ? "OUT.000" : "OUT.PCX";
            dir.write(source, c.bytes);
            if (existing) dir.writeText(target, "keep me");
            auto r = dorvane(dir, {source, target});
            EXPECT_EQ(r.exitCode, 1) << c.what;
            EXPECT_EQ(r.out, ErrorLine) << c.what;
            EXPECT_EQ(r.err, "dorvane: " + source + ": " + c.cause + "\n") << c.what;
            std::vector<std::string> expected = {source};
            if (existing) expected.push_back(target);
            // The list of the folder comes in sorted order, and OUT sorts before SRC although the
            // source was put in first.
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
    ::mkdir(dir.file("PICS.PCX").c_str(), 0755);
    dir.write("RO.PCX", goodPcx());
    dir.write("RO.000", goodBackground());
    ::chmod(dir.file("RO.PCX").c_str(), 0444);
    ::chmod(dir.file("RO.000").c_str(), 0444);
    struct Case {
        std::vector<std::string> args;
        std::string err;  // standard error's one line
    };
    // No case may change the folder, so all share it and one look at its contents after the loop
    // is enough. FOLDER and PICS.PCX stand as sources because a ".PCX" in the first name chooses
    // the direction, so both readers meet a folder.
    const Case cases[] = {
        {{"MISSING.000", "A.PCX"}, "MISSING.000: no such file"},
        {{"MISSING.PCX", "A.000"}, "MISSING.PCX: no such file"},
        {{"NOFOLDER/BG.000", "A.PCX"}, "NOFOLDER/BG.000: no such folder on its path"},
        {{"BG.000", "NOFOLDER/A.PCX"}, "NOFOLDER/A.PCX: no such folder on its path"},
        {{"PIC.PCX", "NOFOLDER/A.000"}, "NOFOLDER/A.000: no such folder on its path"},
        {{"BG.000", "FOLDER"}, "FOLDER: is a folder"},
        {{"PIC.PCX", "FOLDER"}, "FOLDER: is a folder"},
        {{"FOLDER", "A.PCX"}, "FOLDER: is a folder"},
        {{"PICS.PCX", "A.000"}, "PICS.PCX: is a folder"},
        // Root could write them, but a read-only file is never replaced; it reads well.
        {{"BG.000", "RO.PCX"}, "RO.PCX: read-only file"},
        {{"PIC.PCX", "RO.000"}, "RO.000: read-only file"},
        {{"RO.000", "RO.PCX"}, "RO.PCX: read-only file"},
    };
    for (const Case& c : cases) {
        auto r = dorvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, ErrorLine);
        EXPECT_EQ(r.err, "dorvane: " + c.err + "\n");
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BG.000", "FOLDER", "PIC.PCX", "PICS.PCX",
                                                    "RO.000", "RO.PCX"}));
}

TEST(Program, LeavesNothingBehindOnAFullDisk) {
    testkit::TempDir dir;
    Bytes pcx = fixtures::pcxHeader(640, 400, 1, 1, 80);
    // The values run from 0 to 100 and neighbours always differ, so run-length coding cannot
    // shrink the 32000 bytes. The background therefore grows well past the limits of 6000 and 5000
    // bytes used below.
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
        // The cause depends on the fault, so this checks just that the line blames the target and
        // not the source.
        EXPECT_EQ(r.err.rfind("dorvane: BG.000: ", 0), 0u) << faults << r.err;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"})) << faults;
    }
    // A real limit on the file size, as a full disk shows it.
    testkit::RunOptions options;
    options.cwd = dir.path();
    // These options carry no fault setting, so the failure comes from the system's own limit, and
    // the cause can be compared in full.
    options.fileSizeLimit = 5000;
    auto r = testkit::runProgram(testkit::binPath("dorvane"), {"PIC.PCX", "BG.000"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dorvane: BG.000: disk full\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIC.PCX"}));
}

// A photo in, a background out, and the background as a PNG again: the new forms of the
// command line, as a user types them.
TEST(Program, MakesAPhotoIntoABackgroundAndABackgroundIntoAPng) {
    testkit::TempDir dir;
    // The samples stay within 8 bits: x * 2 reaches 238, y * 3 reaches 237, and the third is taken
    // modulo 256. They give far more than 16 colours, so the colour reduction has work to do.
    testkit::PngPicture photo{120, 80, testkit::PngRgb, 8, {}};
    for (uint32_t y = 0; y < photo.height; ++y)
        for (uint32_t x = 0; x < photo.width; ++x)
            photo.samples.insert(photo.samples.end(), {uint16_t(x * 2), uint16_t(y * 3),
                                                       uint16_t((x * y + 7 * x) % 256)});
    dir.write("photo.png", testkit::makePng(photo));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"photo.png", "PHOTO.000"},
          {"--nearest", "photo.png", "NEAR.000"},
          {"--mono", "photo.png", "MONO.000"},
          {"/I", "--mono", "--nearest", "photo.png", "MONOI.000"}}) {
        auto r = dorvane(dir, args);
        EXPECT_EQ(r.exitCode, 0) << args.back() << r.out << r.err;
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, "") << args.back();
        fixtures::ParsedBackground bg = fixtures::parseBackground(dir.read(args.back()));
        EXPECT_EQ(bg.width, 120);
        EXPECT_EQ(bg.rows.size(), 80u);
        // The target's name doubles as the expectation: names that begin with MONO came from
        // --mono and must have type 0x08, the others 0x09.
        EXPECT_EQ(bg.type, args.back().find("MONO") == 0 ? 0x08 : 0x09) << args.back();
    }
    // Diffused and nearest differ; /I inverts a monochrome background's bits.
    EXPECT_NE(fixtures::parseBackground(dir.read("PHOTO.000")).rows,
              fixtures::parseBackground(dir.read("NEAR.000")).rows);
    // Made with the same options as MONOI.000 except /I, so the two may differ by the inversion
    // alone.
    auto r = dorvane(dir, {"--mono", "--nearest", "photo.png", "MONON.000"});
    ASSERT_EQ(r.exitCode, 0);
    const auto plain = fixtures::parseBackground(dir.read("MONON.000")).rows;
    const auto inverted = fixtures::parseBackground(dir.read("MONOI.000")).rows;
    ASSERT_EQ(plain.size(), inverted.size());
    // A width of 120 fills 15 whole bytes, so there are no padding bits and whole bytes can be
    // compared. The cast drops the high bits that ~ adds when it widens a byte to int: ~0x0F
    // becomes 0xF0 again.
    for (size_t y = 0; y < plain.size(); ++y)
        for (size_t i = 0; i < plain[y].size(); ++i)
            ASSERT_EQ(plain[y][i], uint8_t(~inverted[y][i])) << y << "," << i;

    r = dorvane(dir, {"PHOTO.000", "back.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Bytes png = dir.read("back.png");
    // The checks below index up to byte 25. In a PNG the signature takes 8 bytes, the chunk length
    // and type 8, and width and height 8, which puts bit depth at 24 and colour type at 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(testkit::slice(png, 1, 3), Bytes({'P', 'N', 'G'}));
    EXPECT_EQ(png[24], 4);  // 4 bits
    EXPECT_EQ(png[25], 3);  // indexed
}
