/*
 * Follows a template on its way to becoming a launcher: a file is loaded into a table of slots up
 * to its first 0x1A, the 0x1A bytes are put back at fixed offsets, answers and date are patched
 * in, and the slots up to the last loaded index are written out, padded with zeros to a multiple
 * of 16. The fixture gives each test its own folder, table and last index. Saving depends on an
 * earlier load, because the last index decides how much is written. Failure cases use injected
 * faults and compare the exact message texts.
 */
#include "tessgen/launcher_template.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "testkit/bytes.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using testkit::ByteBuilder;
using testkit::Bytes;
using namespace tessgen;

namespace {

// Loading stops at a 0x1A, so a template file cannot carry one itself; these are the offsets where
// restoreEofBytes puts them back. The byte comparisons below rely on this list agreeing with that
// function.
const std::vector<size_t> EofOffsets = {712, 810, 892, 1523, 1687, 1883, 2048, 2143, 2899, 3271};

// A template of `length` bytes with a different byte at nearly every offset and no 0x1A.
Bytes patterned(size_t length) {
    ByteBuilder b;
    for (size_t i = 0; i < length; ++i) {
        // 7 and 251 share no factor, so values repeat only after 251 offsets and a shifted copy
        // would show up. At offset 75 the formula gives 528 % 251 = 26, which is 0x1A and would
        // end the load there, hence the 0x1B.
        auto v = uint8_t((i * 7 + 3) % 251);
        b.u8(v == 0x1A ? 0x1B : v);
    }
    return b.get();
}

// The bytes with a 0x1A at `at`.
Bytes withEof(Bytes b, size_t at) {
    b.at(at) = 0x1A;
    return b;
}

// Output goes to the current directory, so each test runs inside its own folder.
class TemplateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        // The old directory has to be recorded before the chdir below, because TearDown returns to
        // it.
        home_ = buf;
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        int null = ::open("/dev/null", O_WRONLY);
        ASSERT_GE(null, 0);
        sink_ = null;
        console = std::make_unique<dos::Console>(-1, sink_);
    }
    void TearDown() override {
        // Leaves the temporary folder first: the `dir` member is destroyed only after TearDown,
        // and the process should not still be standing in it.
        ASSERT_EQ(::chdir(home_.c_str()), 0);
        ::close(sink_);
    }

    // Loads `bytes` as TESSGEN.DAT, restores the 0x1A bytes and returns the load result.
    StepResult load(const Bytes& bytes) {
        dir.write("TESSGEN.DAT", bytes);
        StepResult r = loadTemplateFile(image, "TESSGEN.DAT", lastIndex);
        // Restoring only after a successful load keeps a refused template from changing the table,
        // which the test for overlong templates checks slot by slot.
        if (r.ok()) restoreEofBytes(image);
        return r;
    }
    // Saves and reads the result back. It reads MYAPP.GEO whatever `dosName` is, so it suits only
    // names that lead to that file. The check is an EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    Bytes save(const std::string& dosName = "MYAPP   ") {
        StepResult r = saveLauncher(*console, image, lastIndex, dosName);
        EXPECT_TRUE(r.ok()) << r.failure;
        return dir.read("MYAPP.GEO");
    }

    testkit::TempDir dir;
    testkit::FaultsCleared faults;
    TemplateImage image;
    // A value no load produces: even an empty template sets -1, so a load that forgot to set the
    // index would be noticed.
    int lastIndex = -99;
    std::unique_ptr<dos::Console> console;

  private:
    std::string home_;
    int sink_ = -1;
};

// 3300 bytes round up to 207 * 16 = 3312, so 12 zeros follow the template. The highest restored
// offset, 3271, still lies inside, so all ten are checked.
TEST_F(TemplateTest, ATemplateOf3300BytesIsPaddedTo3312WithEveryEofByteRestored) {
    Bytes t = patterned(3300);
    ASSERT_TRUE(load(t).ok());
    EXPECT_EQ(lastIndex, 3299);
    Bytes out = save();
    ASSERT_EQ(out.size(), 3312u);
    Bytes expected = t;
    for (size_t p : EofOffsets) expected[p] = 0x1A;
    expected.resize(3312, 0x00);
    EXPECT_EQ(out, expected);
}

// Covers the edges of the length rule. A 0x1A at 100 leaves bytes 0 to 99, so the last index is 99
// and 112 bytes are written. The limit of 4496 applies to the bytes before the 0x1A, not to the
// file size: 6000 bytes with a 0x1A at 4496 still load.
TEST_F(TemplateTest, LengthsAndEndOfFileBytes) {
    struct Case {
        std::string what;
        Bytes file;
        int lastIndex;
        size_t written;
    } cases[] = {
        {"a multiple of 16 keeps its length", patterned(3296), 3295, 3296},
        {"0x1A at 100 ends the file there", withEof(patterned(3300), 100), 99, 112},
        {"0x1A first", withEof(patterned(50), 0), -1, 0},
        {"empty", {}, -1, 0},
        {"one byte", {0x41}, 0, 16},
        {"the longest template", patterned(4496), 4495, 4496},
        {"a long file cut short in time", withEof(patterned(6000), 4496), 4495, 4496},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh table for each case, so that none depends on slots filled by the one before.
        image = TemplateImage();
        ASSERT_TRUE(load(c.file).ok());
        EXPECT_EQ(lastIndex, c.lastIndex);
        Bytes out = save();
        ASSERT_EQ(out.size(), c.written);
        for (size_t i = 0; i < out.size(); ++i) {
            bool eof = std::find(EofOffsets.begin(), EofOffsets.end(), i) != EofOffsets.end();
            // A restored 0x1A takes precedence over the template byte, and zeros follow the last
            // index. An index of -1 would turn into a huge size_t here, but in those cases nothing
            // is written and the loop body does not run.
            uint8_t want = eof ? 0x1A : i <= size_t(c.lastIndex) ? c.file[i] : 0x00;
            ASSERT_EQ(out[i], want) << "offset " << i;
        }
    }
}

// A text-mode read could alter line ends or stop at a zero. 0x19 and 0x1B are the neighbours of
// 0x1A and must not end the load. The seven bytes are saved as 16, so only the first seven are
// compared.
TEST_F(TemplateTest, CarriageReturnsLineFeedsAndZerosAreLoadedUnchanged) {
    Bytes t = {'\r', '\n', 0x00, '\n', 0xFF, 0x1B, 0x19};
    ASSERT_TRUE(load(t).ok());
    EXPECT_EQ(lastIndex, 6);
    EXPECT_EQ(testkit::slice(save(), 0, 7), t);
}

// Both inputs have 4497 bytes before their end, one more than allowed; in the second the 0x1A
// comes just one byte too late.
TEST_F(TemplateTest, ATemplateLongerThan4496BytesIsRefusedWithoutTouchingTheTable) {
    for (const Bytes& t : std::vector<Bytes>{patterned(4497), withEof(patterned(9000), 4497)}) {
        image = TemplateImage();
        StepResult r = load(t);
        EXPECT_EQ(r.failure, "TESSGEN.DAT is longer than 4496 bytes");
        for (uint8_t b : image.slots) ASSERT_EQ(b, 0);
    }
    // An arbitrary value that must survive: a refused load leaves the caller's index alone as
    // well.
    int last = 7;
    TemplateImage fresh;
    Bytes big = patterned(5000);
    EXPECT_FALSE(loadTemplateBytes(fresh, big, last));
    EXPECT_EQ(last, 7);
}

// The order matters: the name is tried first while absent, then as a folder. From then on
// TESSGEN.DAT is taken by that folder, so the injected faults use OTHER.DAT.
TEST_F(TemplateTest, TemplateFailures) {
    EXPECT_EQ(loadTemplateFile(image, "TESSGEN.DAT", lastIndex).failure, "File not found");
    ::mkdir(dir.file("TESSGEN.DAT").c_str(), 0755);
    EXPECT_EQ(loadTemplateFile(image, "TESSGEN.DAT", lastIndex).failure, "Path/File access error");
    dir.write("OTHER.DAT", patterned(100));
    dos::fault::failNth(dos::fault::Op::Read, 1, dos::DosError::IoError);
    EXPECT_EQ(loadTemplateFile(image, "OTHER.DAT", lastIndex).failure, "Path/File access error");
    // Clears the read fault before the open fault is armed, so that each message comes from one
    // fault alone.
    dos::fault::reset();
    dos::fault::failNth(dos::fault::Op::Open, 1, dos::DosError::SharingViolation);
    EXPECT_EQ(loadTemplateFile(image, "OTHER.DAT", lastIndex).failure, "Permission denied");
}

TEST_F(TemplateTest, FindsTheTemplateInTheCurrentDirectoryWhateverItsCase) {
    dir.write("tessgen.dat", patterned(40));
    ASSERT_TRUE(loadTemplate(image, lastIndex).ok());
    EXPECT_EQ(lastIndex, 39);
    // The first place searched is the bare name, which is relative to the current directory.
    EXPECT_EQ(templateLocations().front(), "TESSGEN.DAT");
}

TEST_F(TemplateTest, PatchesTheAnswersAndTheDate) {
    Bytes t = patterned(3300);
    ASSERT_TRUE(load(t).ok());
    LauncherAnswers a;
    a.name = "MyApp";
    a.iconName = "AB  ";
    // The icon number is held as a single character whose code is the number, here 7, not as
    // digits.
    a.iconNumber = "\x07";
    a.description = "Tool   ";
    a.programPath = "C:\\APPS\\TOOL.EXE        ";
    patchTemplate(image, a, dos::Date{2026, 3, 5});
    // patchTemplate also changes the answers: it derives the program directory from the path and
    // stores it in `a`.
    EXPECT_EQ(a.programDir, "C:\\APPS");
    Bytes out = save();
    ASSERT_EQ(out.size(), 3312u);

    auto at = [&](size_t p, size_t n) { return testkit::slice(out, p, n); };
    // The name is filled up with zeros to 16 bytes, while the icon name, description and path
    // arrive already padded with blanks and are written as they are.
    Bytes name = ByteBuilder().text("MyApp").zeros(11).get();
    EXPECT_EQ(at(32, 16), name);
    EXPECT_EQ(at(1456, 16), name);
    for (size_t p : {20, 256, 1236}) EXPECT_EQ(at(p, 4), testkit::bytesOf("AB  ")) << p;
    for (size_t p : {24, 260, 1240}) EXPECT_EQ(out[p], 0x07) << p;
    EXPECT_EQ(at(244, 7), testkit::bytesOf("Tool   "));
    EXPECT_EQ(at(1050, 24), testkit::bytesOf("C:\\APPS\\TOOL.EXE        "));
    EXPECT_EQ(at(1078, 16), ByteBuilder().text("C:\\APPS").zeros(9).get());
    // Only the even offsets are patched: 1, 2, the month 3 and the day 5. The odd ones between
    // them keep the template's bytes.
    EXPECT_EQ(at(8, 8), Bytes({0x01, t[9], 0x02, t[11], 0x03, t[13], 0x05, t[15]}));

    // Every byte outside the ranges and the date slots is the template's.
    std::vector<bool> patched(out.size(), false);
    // Each entry is a flat list of first and last offsets in pairs, both ends included. Ranges
    // reaching past the output are cut off at its end.
    for (auto ranges : fieldRanges)
        for (size_t i = 0; i + 1 < ranges.size(); i += 2)
            for (int p = ranges[i]; p <= ranges[i + 1] && p < int(out.size()); ++p)
                patched[size_t(p)] = true;
    for (size_t p : {8, 10, 12, 14}) patched[p] = true;
    for (size_t p : EofOffsets) patched[p] = true;
    // Stops at 3300, the template's length, since the padding after it has no template byte to
    // compare with.
    for (size_t i = 0; i < 3300; ++i)
        if (!patched[i]) {
            ASSERT_EQ(out[i], t[i]) << "offset " << i;
        }
}

// The directory is what precedes the last backslash, without that backslash: "C:\TOOL.EXE" gives
// "C:". The answer keeps its full length, but the file has room for 16 characters, so a directory
// of 18 loses its last two there.
TEST_F(TemplateTest, DerivesTheProgramDirectory) {
    struct Case {
        std::string path;  // as the dialogue stores it: 24 characters
        std::string dir;
        Bytes written;  // offsets 1078 to 1093
    } cases[] = {
        {"TOOL.EXE                ", "", Bytes(16, 0)},
        {"C:\\TOOL.EXE             ", "C:", ByteBuilder().text("C:").zeros(14).get()},
        {"C:\\GEOWORKS\\APPS\\X\\Y.EXE", "C:\\GEOWORKS\\APPS\\X",
         testkit::bytesOf("C:\\GEOWORKS\\APPS")},  // 18 characters: 16 reach the file
        {"\\X                      ", "", Bytes(16, 0)},
        {"C:\\TOOLS\\               ", "C:\\TOOLS", ByteBuilder().text("C:\\TOOLS").zeros(8).get()},
        {"A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L\\", "A\\B\\C\\D\\E\\F\\G\\H\\I\\J\\K\\L",
         testkit::bytesOf("A\\B\\C\\D\\E\\F\\G\\H\\")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        image = TemplateImage();
        // 1600 bytes are enough to reach beyond the directory field, which ends at offset 1093.
        ASSERT_TRUE(load(patterned(1600)).ok());
        // "stale" shows whether the directory is really replaced. The icon number is built with a
        // length because the literal "\0" would convert to an empty string.
        LauncherAnswers a{"", "    ", std::string(1, '\0'), "       ", c.path, "stale"};
        patchTemplate(image, a, dos::Date{2026, 12, 31});
        EXPECT_EQ(a.programDir, c.dir);
        Bytes out = save();
        EXPECT_EQ(testkit::slice(out, 1078, 16), c.written);
        EXPECT_EQ(out[12], 12);
        EXPECT_EQ(out[14], 31);
        EXPECT_EQ(testkit::slice(out, 32, 16), Bytes(16, 0));  // an empty name: all zeros
    }
}

// 1000 bytes are saved as 1008, so whatever is patched from offset 1050 on never reaches the file.
// A name of exactly 16 characters fills its field with no zero after it.
TEST_F(TemplateTest, ATemplateShorterThanTheRangesLosesWhatLiesBeyondIt) {
    ASSERT_TRUE(load(patterned(1000)).ok());
    LauncherAnswers a{"SixteenCharsLong", "ICON", "\xFF", "Descrip", std::string(24, 'P'), ""};
    patchTemplate(image, a, dos::Date{2026, 1, 1});
    Bytes out = save();
    ASSERT_EQ(out.size(), 1008u);
    EXPECT_EQ(testkit::slice(out, 32, 16), testkit::bytesOf("SixteenCharsLong"));
    EXPECT_EQ(out[24], 0xFF);
    for (size_t p : {712, 810, 892}) EXPECT_EQ(out[p], 0x1A) << p;  // the later ones are lost
    EXPECT_EQ(testkit::slice(out, 1000, 8), Bytes(8, 0));
}

TEST_F(TemplateTest, ReplacesAnExistingLongerFileCompletely) {
    dir.write("myapp.geo", Bytes(8000, 0xEE));  // found whatever its case, and emptied
    ASSERT_TRUE(load(patterned(100)).ok());
    // Calls saveLauncher directly because save() would read MYAPP.GEO, while the file keeps its
    // existing lower-case name.
    ASSERT_TRUE(saveLauncher(*console, image, lastIndex, "MYAPP   ").ok());
    EXPECT_EQ(dir.read("myapp.geo").size(), 112u);
    EXPECT_FALSE(dir.exists("MYAPP.GEO"));
}

// Trailing blanks are dropped and inner ones kept, and a drive or folder prefix stays in front. If
// nothing follows the last colon or backslash, the result is empty, which marks the name as
// unusable.
TEST_F(TemplateTest, MakesTheUpperCase83Name) {
    struct Case {
        std::string dosName;
        std::string file;
    } cases[] = {
        {"MYAPP   ", "MYAPP.GEO"},  {"myapp   ", "MYAPP.GEO"},  {"ABCDEFGH", "ABCDEFGH.GEO"},
        {"MY APP  ", "MY APP.GEO"}, {"C:NAME  ", "C:NAME.GEO"}, {"sub\\x   ", "SUB\\X.GEO"},
        {"        ", ""},           {"SUB\\    ", ""},          {"C:      ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(launcherFileName(c.dosName), c.file) << c.dosName;
}

TEST_F(TemplateTest, RefusesBadNamesBeforeCreatingAnything) {
    ASSERT_TRUE(load(patterned(64)).ok());
    // A colon is accepted only after a single drive letter, so "AB:C" and "1:NAME" are both
    // refused. The name with a zero byte needs its explicit length, or the string would end at the
    // zero.
    for (const std::string& bad : std::vector<std::string>{
             "A\"B     ", "A+B     ", "A,B     ", "AB:C    ", "A;B     ", "A<B     ", "A=B     ",
             "A>B     ", "A[B     ", "A]B     ", "A|B     ", "A*B     ", "A?B     ", "A.B     ",
             "A\tB     ", std::string("A\0B     ", 8), "1:NAME  ", "        "}) {
        // Either check may be the one that refuses: an all-blank name, for instance, yields an
        // empty file name.
        EXPECT_TRUE(isBadDosName(bad) || launcherFileName(bad).empty()) << bad;
        StepResult r = saveLauncher(*console, image, lastIndex, bad);
        EXPECT_EQ(r.failure, "Bad file name") << bad;
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
    // The last name is split into two literals because B and C are hex digits and would otherwise
    // be read as part of the \xE1 escape.
    for (const std::string& good : std::vector<std::string>{"MYAPP   ", "C:MYAPP ", "SUB\\A   ",
                                                            "\xE1"
                                                            "BC     "})
        EXPECT_FALSE(isBadDosName(good)) << good;
}

TEST_F(TemplateTest, SaveFailuresGiveTheirMessages) {
    ASSERT_TRUE(load(patterned(100)).ok());
    EXPECT_EQ(saveLauncher(*console, image, lastIndex, "NOSUCH\\X").failure, "Path not found");
    ::mkdir(dir.file("MYAPP.GEO").c_str(), 0755);
    EXPECT_EQ(saveLauncher(*console, image, lastIndex, "MYAPP   ").failure,
              "Path/File access error");
    struct Case {
        dos::DosError error;
        const char* message;
    } opens[] = {{dos::DosError::SharingViolation, "Permission denied"},
                 {dos::DosError::TooManyFiles, "Too many files"},
                 {dos::DosError::AccessDenied, "Path/File access error"}};
    // Uses a different name because MYAPP.GEO is a folder by now and would fail by itself.
    for (const auto& c : opens) {
        testkit::FaultsCleared armed;
        dos::fault::failNth(dos::fault::Op::Open, 1, c.error);
        EXPECT_EQ(saveLauncher(*console, image, lastIndex, "OTHER   ").failure, c.message);
    }
}

// The launcher is written as a new file and put in place only when complete: a failed save
// leaves an older launcher byte for byte as it was, a new name absent, and no temporary.
TEST_F(TemplateTest, AFailedSaveLeavesTheOlderLauncherAsItWas) {
    ASSERT_TRUE(load(patterned(100)).ok());
    using dos::fault::Op;
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so a fault is armed only
        // when its case runs, not while the table is built.
        void (*arm)();
        std::string message;
    } cases[] = {
        {"the third write", [] { dos::fault::failNth(Op::Write, 3, dos::DosError::DiskFull); },
         "Disk full"},
        {"a short first write", [] { dos::fault::shortWriteNth(1); }, "Disk full"},
        {"a full disk", [] { dos::fault::limitWrittenBytes(50); }, "Disk full"},
        {"the flush to the disk", [] { dos::fault::failNth(Op::Sync, 1, dos::DosError::IoError); },
         "Path/File access error"},
        {"a name for the new file",
         [] { dos::fault::failNth(Op::Link, 1, dos::DosError::TooManyFiles); }, "Too many files"},
        {"the rename", [] { dos::fault::failNth(Op::Rename, 1, dos::DosError::AccessDenied); },
         "Path/File access error"},
    };
    const Bytes older(300, 0x77);
    for (bool existing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over a launcher" : ""));
            if (existing) dir.write("MYAPP.GEO", older);
            {
                // The inner block ends before the folder is inspected, so the guard covers the
                // failing save and nothing after it.
                testkit::FaultsCleared armed;
                c.arm();
                EXPECT_EQ(saveLauncher(*console, image, lastIndex, "MYAPP   ").failure, c.message);
            }
            if (existing) {
                EXPECT_EQ(dir.read("MYAPP.GEO"), older);
                // The exact listing also proves that no temporary file was left behind.
                EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
                std::remove(dir.file("MYAPP.GEO").c_str());
            } else {
                EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
            }
        }
    }
    // A close that reports an error once the launcher is in place loses nothing.
    dos::fault::failNth(Op::Close, 1, dos::DosError::IoError);
    // All 100 bytes lie below the first restored offset, 712, so the expected file is the plain
    // pattern plus 12 zeros.
    Bytes whole = patterned(100);
    whole.resize(112, 0x00);
    EXPECT_EQ(save(), whole);
}

// Several errors may share a text: AccessDenied and IoError both give "Path/File access error", so
// the message alone does not tell them apart.
TEST(FatalMessageTest, EveryErrorClassHasItsMessage) {
    struct Case {
        dos::DosError error;
        std::string message;
    } cases[] = {
        {dos::DosError::FileNotFound, "File not found"},
        {dos::DosError::PathNotFound, "Path not found"},
        {dos::DosError::SharingViolation, "Permission denied"},
        {dos::DosError::AccessDenied, "Path/File access error"},
        {dos::DosError::IoError, "Path/File access error"},
        {dos::DosError::TooManyFiles, "Too many files"},
        {dos::DosError::BadName, "Bad file name"},
        {dos::DosError::DiskFull, "Disk full"},
        {dos::DosError::NoMemory, "Out of memory"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatalMessage(c.error), c.message);
}

}  // namespace
