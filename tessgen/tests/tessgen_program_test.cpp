// Runs the built tessgen as a user would: in a folder of its own, answers on standard
// input, and checks what it prints and the launcher file byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tessgen/tests/dialogue_texts.h"
#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::ByteBuilder;
using testkit::Bytes;

namespace {

using namespace dialogue_texts;

const std::vector<size_t> EofOffsets = {712, 810, 892, 1523, 1687, 1883, 2048, 2143, 2899, 3271};

// A template in which nearly every offset holds a different byte, and none holds 0x1A.
Bytes patterned(size_t length) {
    ByteBuilder b;
    b.bytes({0xC7, 0x45, 0xCF, 0x53});
    for (size_t i = 4; i < length; ++i) {
        auto v = uint8_t((i * 13 + 5) % 253);
        b.u8(v == 0x1A ? 0x1C : v);
    }
    return b.get();
}

// The five answer lines of one question cycle and the lines tessgen shows for them.
struct Cycle {
    std::string input;      // what is piped in
    std::string questions;  // the prompts with the echoed answers
    std::string summary;    // the four summary lines
};

Cycle exampleCycle() {
    return {"MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\n",
            Q1 + "MyApp\n" + Q2 + "AB\n" + Q3 + "7\n" + Q4 + "Tool\n" + Q5 + "C:\\APPS\\TOOL.EXE\n",
            "GeoManger Name............MyApp\n"
            "Icon Name, Number.........AB  , 7 \n"
            "Description...............Tool   \n"
            "Drive:\\Path\\FileName.Ext..C:\\APPS\\TOOL.EXE        \n"};
}

// Today's month and day as the test sees them, taken around a run.
struct MonthDay {
    int month, day;
    bool operator==(const MonthDay&) const = default;
};
MonthDay today() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_mon + 1, t.tm_mday};
}

class TessgenProgramTest : public ::testing::Test {
  protected:
    // A run with the answers piped in. Standard error stays empty unless the test checks
    // it itself (`checksErrors`).
    testkit::RunResult run(const std::string& input, testkit::RunOptions options = {},
                           const std::string& program = testkit::binPath("tessgen"),
                           bool checksErrors = false) {
        options.input = input;
        if (options.cwd.empty()) options.cwd = dir.path();
        before_ = today();
        testkit::RunResult r = testkit::runProgram(program, {}, options);
        after_ = today();
        EXPECT_EQ(r.exitCode, exitCodeAfter(r.out)) << r.out << r.err;
        EXPECT_FALSE(r.timedOut);
        if (!checksErrors) {
            EXPECT_EQ(r.err, "");
        }
        return r;
    }
    // The expected launcher: the template with its 0x1A bytes, the patches and the date,
    // padded with zeros to a multiple of 16.
    Bytes launcher(Bytes t, const std::vector<std::pair<size_t, Bytes>>& patches) {
        size_t length = t.size();
        ByteBuilder b;
        b.bytes(t);
        b.padTo((length + 15) / 16 * 16);
        for (size_t p : EofOffsets)
            if (p < b.size()) b.putU8(p, 0x1A);
        b.putU8(8, 0x01).putU8(10, 0x02).putU8(12, uint8_t(after_.month));
        b.putU8(14, uint8_t(after_.day));
        for (const auto& [at, bytes] : patches) b.putBytes(at, bytes);
        return b.get();
    }
    std::vector<std::pair<size_t, Bytes>> examplePatches() {
        Bytes name = ByteBuilder().text("MyApp").zeros(11).get();
        Bytes icon = testkit::bytesOf("AB  ");
        return {{32, name},
                {1456, name},
                {20, icon},
                {256, icon},
                {1236, icon},
                {24, {0x07}},
                {260, {0x07}},
                {1240, {0x07}},
                {244, testkit::bytesOf("Tool   ")},
                {1050, testkit::bytesOf("C:\\APPS\\TOOL.EXE        ")},
                {1078, ByteBuilder().text("C:\\APPS").zeros(9).get()}};
    }
    std::string fullRun(const Cycle& c, const std::string& name) {
        return Title + Title + c.questions + Title + c.summary + Confirm + AskName + name + "\n";
    }

    testkit::TempDir dir;
    MonthDay before_{}, after_{};
};

TEST_F(TessgenProgramTest, WritesTheLauncherFromTheAnswers) {
    Bytes t = patterned(3300);
    dir.write("TESSGEN.DAT", t);
    Cycle c = exampleCycle();
    testkit::RunResult r = run(c.input + "YMYAPP\n");
    EXPECT_EQ(r.out, fullRun(c, "MYAPP") + "\nSaving as: MYAPP   .Geo\n");
    if (!(before_ == after_)) GTEST_SKIP() << "the date changed during the run";
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
    Bytes out = dir.read("MYAPP.GEO");
    ASSERT_EQ(out.size(), 3312u);
    EXPECT_EQ(out, launcher(t, examplePatches())) << testkit::hex(out);
}

TEST_F(TessgenProgramTest, AnNAsksEverythingAgainAndOtherKeysChangeNothing) {
    Bytes t = patterned(1600);
    dir.write("TESSGEN.DAT", t);
    Cycle first = {"First\nOLD\n9\nOld\nD:\\OLD.EXE\n",
                   Q1 + "First\n" + Q2 + "OLD\n" + Q3 + "9\n" + Q4 + "Old\n" + Q5 + "D:\\OLD.EXE\n",
                   "GeoManger Name............First\n"
                   "Icon Name, Number.........OLD , 9 \n"
                   "Description...............Old    \n"
                   "Drive:\\Path\\FileName.Ext..D:\\OLD.EXE" +
                       std::string(14, ' ') + "\n"};
    Cycle second = exampleCycle();
    // Keys other than Y, y, N and n (line ends included) are ignored by the wait.
    testkit::RunResult r = run(first.input + "x \n!n" + second.input + "q\nyMYAPP\n");
    EXPECT_EQ(r.out, Title + Title + first.questions + Title + first.summary + Confirm + Title +
                         second.questions + Title + second.summary + Confirm + AskName +
                         "MYAPP\n\nSaving as: MYAPP   .Geo\n");
    if (!(before_ == after_)) GTEST_SKIP() << "the date changed during the run";
    EXPECT_EQ(dir.read("MYAPP.GEO"), launcher(t, examplePatches()));
}

// From a pipe, Y and N take a line end that directly follows them, as a typed key needs
// none: "N\n" between cycles and "Y\n" before the name read as the keys alone do.
TEST_F(TessgenProgramTest, AKeysLineEndFromAPipeBelongsToTheKey) {
    Bytes t = patterned(1600);
    dir.write("TESSGEN.DAT", t);
    Cycle c = exampleCycle();
    const std::string expected = Title + Title + c.questions + Title + c.summary + Confirm + Title +
                                 c.questions + Title + c.summary + Confirm + AskName +
                                 "MYAPP\n\nSaving as: MYAPP   .Geo\n";
    for (std::string between : {"N\n", "n\r\n", "N"}) {
        for (std::string before : {"Y\n", "y\r\n", "Y"}) {
            SCOPED_TRACE(testing::PrintToString(between + " " + before));
            testkit::TempDir folder;
            folder.write("TESSGEN.DAT", t);
            testkit::RunResult r =
                run(c.input + between + c.input + before + "MYAPP\n", {.cwd = folder.path()});
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(folder.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
        }
    }
}

// The launcher's name is the DOS name upper-cased as DOS does it, written on the host in
// UTF-8; what "Saving as: " shows is the name as typed.
TEST_F(TessgenProgramTest, TheLauncherNameIsUpperCasedAsDosDoesAndWrittenInUtf8) {
    struct Case {
        std::string typed;  // UTF-8
        std::string file;   // the host name, UTF-8
    } cases[] = {
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         "GR\xC3\x9C\xC3\x9F"
         "E.GEO"},  // ü to Ü, ß stays
        {"caf\xC3\xA9", "CAF\xC3\x89.GEO"},
        {"ma\xC3\xB1"
         "ana",
         "MA\xC3\x91"
         "ANA.GEO"},
        {"\xC3\xA4\xC3\xB6\xC3\xA5\xC3\xA6\xC3\xA7",
         "\xC3\x84\xC3\x96\xC3\x85\xC3\x86\xC3\x87.GEO"},
        {"\xCE\xB1"
         "bc",
         "\xCE\xB1"
         "BC.GEO"},  // alpha has no upper case in code page 437
        {"lower", "LOWER.GEO"},
    };
    Cycle c = exampleCycle();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        testkit::TempDir folder;
        folder.write("TESSGEN.DAT", patterned(700));
        testkit::RunResult r = run(c.input + "Y" + k.typed + "\n", {.cwd = folder.path()});
        EXPECT_NE(r.out.find("\nSaving as: " + k.typed), std::string::npos) << r.out;
        std::vector<std::string> files = {k.file, "TESSGEN.DAT"};
        std::sort(files.begin(), files.end());  // as the folder lists them
        EXPECT_EQ(folder.list(), files);
    }
    // An older launcher of the same name in another spelling is replaced, not doubled.
    testkit::TempDir folder;
    folder.write("TESSGEN.DAT", patterned(700));
    folder.write(
        "GR\xC3\x9C\xC3\x9F"
        "E.GEO",
        Bytes(5000, 0x42));
    run(c.input +
            "Ygr\xC3\xBC\xC3\x9F"
            "e\n",
        {.cwd = folder.path()});
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"GR\xC3\x9C\xC3\x9F"
                                                       "E.GEO",
                                                       "TESSGEN.DAT"}));
    EXPECT_EQ(folder
                  .read("GR\xC3\x9C\xC3\x9F"
                        "E.GEO")
                  .size(),
              704u);
}

TEST_F(TessgenProgramTest, ACommaAnswerIsRejectedAndAnOutOfRangeNumberAskedAgain) {
    Bytes t = patterned(1500);
    dir.write("TESSGEN.DAT", t);
    testkit::RunResult r =
        run("Main, Street\n\"Main, Street\"\nAB\n-1\n256\n255.00000001\nTool\nTOOL.EXE\nY"
            "lower\n");
    std::string questions = Q1 + "Main, Street\nRedo from start\n" + Q1 + "\"Main, Street\"\n" +
                            Q2 + "AB\n" + Q3 + "-1\nOut of Range, Please Re-Enter\n" + Q3 +
                            "256\nOut of Range, Please Re-Enter\n" + Q3 + "255.00000001\n" + Q4 +
                            "Tool\n" + Q5 + "TOOL.EXE\n";
    std::string summary =
        "GeoManger Name............Main, Street\n"
        "Icon Name, Number.........AB  , 255 \n"
        "Description...............Tool   \n"
        "Drive:\\Path\\FileName.Ext..TOOL.EXE" +
        std::string(16, ' ') + "\n";
    EXPECT_EQ(r.out, fullRun({"", questions, summary}, "lower") + "\nSaving as: lower   .Geo\n");
    if (!(before_ == after_)) GTEST_SKIP() << "the date changed during the run";
    Bytes name = ByteBuilder().text("Main, Street").zeros(4).get();
    Bytes icon = testkit::bytesOf("AB  ");
    Bytes out = dir.read("LOWER.GEO");  // the name is upper-cased
    EXPECT_EQ(out, launcher(t, {{32, name},
                                {1456, name},
                                {20, icon},
                                {256, icon},
                                {1236, icon},
                                {24, {0xFF}},
                                {260, {0xFF}},
                                {1240, {0xFF}},
                                {244, testkit::bytesOf("Tool   ")},
                                {1050, testkit::bytesOf("TOOL.EXE" + std::string(16, ' '))},
                                {1078, Bytes(16, 0)}}));
}

// Every failed save ends in the fatal report with its message, and changes nothing: an
// older launcher of the name keeps its bytes, a new name stays absent, no temporary is left.
// A bad file name is the exception: it is asked for again (here the input then ends).
TEST_F(TessgenProgramTest, SaveFailuresEndInTheFatalReport) {
    struct Case {
        std::string what;
        std::string dosName;    // typed
        std::string shownName;  // 8 characters, as "Saving as: " shows it
        std::string message;
        std::string faults;  // DOSLAYER_FAULTS
        long long sizeLimit;
    } cases[] = {
        {"a point", "MY.APP", "MY.APP  ", "Bad file name", "", -1},
        {"a wildcard", "A*", "A*      ", "Bad file name", "", -1},
        {"a missing folder", "NOSUCH\\X", "NOSUCH\\X", "Path not found", "", -1},
        {"a folder of that name", "FOLDER", "FOLDER  ", "Path/File access error", "", -1},
        {"a write that fails", "MYAPP", "MYAPP   ", "Disk full", "write=1", -1},
        {"a short write", "MYAPP", "MYAPP   ", "Disk full", "short=5", -1},
        {"a full disk", "MYAPP", "MYAPP   ", "Disk full", "", 1000},
        {"a flush that fails", "MYAPP", "MYAPP   ", "Path/File access error", "sync=1", -1},
        {"a rename that fails", "MYAPP", "MYAPP   ", "Path/File access error", "rename=1", -1},
        {"a locked file", "MYAPP", "MYAPP   ", "Permission denied", "open=2:sharing", -1},
        {"a full folder", "MYAPP", "MYAPP   ", "Too many files", "open=2:toomany", -1},
        {"a refused open", "MYAPP", "MYAPP   ", "Path/File access error", "open=2:denied", -1},
    };
    const Bytes older(5000, 0x42);  // longer than the new launcher
    for (const auto& c : cases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(c.what + std::string(existing ? ", over an older launcher" : ""));
            testkit::TempDir folder;
            folder.write("TESSGEN.DAT", patterned(3300));
            ::mkdir(folder.file("FOLDER.GEO").c_str(), 0755);
            if (existing) folder.write("MYAPP.GEO", older);
            testkit::RunOptions options{.cwd = folder.path(), .fileSizeLimit = c.sizeLimit};
            if (!c.faults.empty()) options.env = {{"DOSLAYER_FAULTS", c.faults}};
            Cycle cycle = exampleCycle();
            testkit::RunResult r = run(cycle.input + "Y" + c.dosName + "\n", options);
            EXPECT_EQ(r.signal, 0);
            std::string report = "\n" + c.message + Location;
            if (c.message == "Bad file name")
                report = BadName + AskName.substr(2) + "\nInput past end" + Location;
            EXPECT_EQ(r.out, fullRun(cycle, c.dosName) + "\nSaving as: " + c.shownName + ".Geo\n" +
                                 report);
            EXPECT_EQ(r.exitCode, 1);
            std::vector<std::string> expected = {"FOLDER.GEO", "TESSGEN.DAT"};
            if (existing) expected.insert(expected.begin() + 1, "MYAPP.GEO");
            EXPECT_EQ(folder.list(), expected);
            if (existing) {
                EXPECT_EQ(folder.read("MYAPP.GEO"), older);
            }
        }
    }
}

TEST_F(TessgenProgramTest, ATemplateThatCannotBeUsedEndsTheProgramBelowTheTitle) {
    struct Case {
        std::string what;
        Bytes file;
        std::string env;
        std::string message;
    } cases[] = {
        {"too long", patterned(4497), "", "TESSGEN.DAT is longer than 4496 bytes"},
        {"a read that fails", patterned(3300), "read=1", "Path/File access error"},
        {"locked", patterned(3300), "open=1:sharing", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir folder;
        folder.write("TESSGEN.DAT", c.file);
        testkit::RunOptions options{.cwd = folder.path()};
        if (!c.env.empty()) options.env = {{"DOSLAYER_FAULTS", c.env}};
        testkit::RunResult r = run(exampleCycle().input + "YMYAPP\n", options);
        EXPECT_EQ(r.out, Title + "\n" + c.message + Location);
        EXPECT_EQ(folder.list(), std::vector<std::string>{"TESSGEN.DAT"});
    }
}

TEST_F(TessgenProgramTest, InputThatEndsEarlyEndsTheProgram) {
    dir.write("TESSGEN.DAT", patterned(3300));
    for (std::string input :
         {std::string("MyApp\nAB\n"), exampleCycle().input + "xx", exampleCycle().input + "Y"}) {
        testkit::RunResult r = run(input);
        EXPECT_TRUE(r.out.ends_with("\nInput past end" + Location)) << r.out;
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
}

// Copies the built tessgen into `folder`, so that what lies beside it is the test's choice.
std::string copyProgram(const std::string& folder) {
    std::string to = folder + "/tessgen";
    testkit::writeFile(to, testkit::readFile(testkit::binPath("tessgen")));
    ::chmod(to.c_str(), 0755);
    return to;
}

TEST_F(TessgenProgramTest, WithoutATemplateAnywhereItReportsFileNotFound) {
#ifdef TESSGEN_DATA_DIR
    if (testkit::fileExists(std::string(TESSGEN_DATA_DIR) + "/TESSGEN.DAT"))
        GTEST_SKIP() << "an installed template exists on this machine";
#endif
    // The program lies in a folder whose name is UTF-8, shown as such on standard error.
    const std::string bin = dir.file("bin \xC3\xA4");
    ::mkdir(bin.c_str(), 0755);
    ::mkdir(dir.file("work").c_str(), 0755);
    std::string program = copyProgram(bin);
    testkit::RunResult r =
        run(exampleCycle().input + "YMYAPP\n", {.cwd = dir.file("work")}, program, true);
    EXPECT_EQ(r.out, Title + "\nFile not found" + Location);
    EXPECT_EQ(r.exitCode, 1);
    std::string places = "the current folder, " + bin + ", " + bin + "/../share/geostools";
#ifdef TESSGEN_DATA_DIR
    places += std::string(" or ") + TESSGEN_DATA_DIR;
#endif
    EXPECT_EQ(r.err, "tessgen: TESSGEN.DAT not found in " + places + "\n");
    EXPECT_FALSE(dir.exists("work/MYAPP.GEO"));
}

TEST_F(TessgenProgramTest, FindsTheTemplateHereFirstThenBesideItselfThenInItsShareFolder) {
    Cycle c = exampleCycle();
    std::string input = c.input + "YMYAPP\n";
    Bytes built = testkit::readFile(testkit::binPath("TESSGEN.DAT"));
    ASSERT_FALSE(built.empty());

    // An empty folder: the template beside the built program is used.
    testkit::TempDir empty;
    run(input, {.cwd = empty.path()});
    EXPECT_EQ(empty.read("MYAPP.GEO").size(), (built.size() + 15) / 16 * 16);
    EXPECT_EQ(testkit::slice(empty.read("MYAPP.GEO"), 1456, 5), testkit::bytesOf("MyApp"));

    // A template in the current folder wins over the one beside the program.
    dir.write("TESSGEN.DAT", patterned(160));
    run(input);
    EXPECT_EQ(dir.read("MYAPP.GEO").size(), 160u);

    // An installed layout: PREFIX/bin/tessgen and PREFIX/share/geostools/TESSGEN.DAT.
    testkit::TempDir prefix;
    for (const char* d : {"bin", "share", "share/geostools", "work"})
        ::mkdir(prefix.file(d).c_str(), 0755);
    prefix.write("share/geostools/TESSGEN.DAT", patterned(480));
    std::string program = copyProgram(prefix.file("bin"));
    run(input, {.cwd = prefix.file("work")}, program);
    EXPECT_EQ(prefix.read("work/MYAPP.GEO").size(), 480u);
}

TEST(TemplateFileTest, TheBuiltTemplateIsALauncherShapedGeosFile) {
    Bytes t = testkit::readFile(testkit::binPath("TESSGEN.DAT"));
    ASSERT_GE(t.size(), 3272u);  // every 0x1A position lies inside
    ASSERT_LE(t.size(), 4496u);
    EXPECT_EQ(testkit::slice(t, 0, 4), Bytes({0xC7, 0x45, 0xCF, 0x53}));
    EXPECT_NE(testkit::u16At(t, 4), 1) << "an application, not a VM data file";
    for (size_t i = 0; i < t.size(); ++i) ASSERT_NE(t[i], 0x1A) << "offset " << i;
    // The token and its copies, the long name and its copy, and text in every answer range.
    std::string token = testkit::textOf(testkit::slice(t, 20, 4));
    EXPECT_EQ(testkit::textOf(testkit::slice(t, 256, 4)), token);
    EXPECT_EQ(testkit::textOf(testkit::slice(t, 1236, 4)), token);
    EXPECT_EQ(testkit::slice(t, 32, 16), testkit::slice(t, 1456, 16));
    EXPECT_NE(t[32], 0);
    for (size_t at : {244u, 1050u, 1078u}) EXPECT_GE(t[at], 0x20) << at;
    // The resource count words and the size table that follows the two tables they count.
    uint16_t n = testkit::u16At(t, 208);
    EXPECT_GT(n, 0);
    size_t sizes = 288 + 14 * size_t(testkit::u16At(t, 210)) + 4 * size_t(testkit::u16At(t, 212));
    for (size_t i = 0; i < n; ++i) {
        uint32_t position = testkit::u32At(t, sizes + 2 * n + 4 * i);
        EXPECT_LE(position + testkit::u16At(t, sizes + 2 * i), t.size()) << "resource " << i;
    }
}

}  // namespace
