// The built program's command line as a Linux user meets it: --help, --version, usage
// errors that open nothing, "--", "-" for standard output, and names beyond ASCII.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

using fixtures::ErrorLine;
const std::string& Usage = fixtures::UsageText;

testkit::RunResult dorvane(const testkit::TempDir& dir, const std::vector<std::string>& args) {
    testkit::RunOptions options;
    options.cwd = dir.path();
    return testkit::runProgram(testkit::binPath("dorvane"), args, options);
}

std::string shown(const std::vector<std::string>& args) {
    std::string what;
    for (const auto& a : args) what += "[" + a + "]";
    return what;
}

Bytes background() {
    fixtures::BlockSpec s;
    s.width = 16;
    s.height = 2;
    s.numLines = 2;
    s.rows = {0x01, 0x12, 0x34, 0x01, 0x56, 0x78};
    return fixtures::background(s);
}

Bytes pcx() {
    Bytes p = fixtures::pcxHeader(16, 2, 1, 1, 2).get();
    p.insert(p.end(), {0x12, 0x34, 0x56, 0x78});
    return p;
}

// A folder with a background and a PCX picture, to see that a run touched nothing.
struct Folder {
    testkit::TempDir dir;
    Folder() {
        dir.write("SUNSET.000", background());
        dir.write("SUNSET.PCX", pcx());
        dir.write("OTHER.PCX", pcx());
    }
    void expectUntouched(const std::string& what) const {
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"OTHER.PCX", "SUNSET.000", "SUNSET.PCX"}))
            << what;
        EXPECT_EQ(dir.read("SUNSET.000"), background()) << what;
        EXPECT_EQ(dir.read("SUNSET.PCX"), pcx()) << what;
        EXPECT_EQ(dir.read("OTHER.PCX"), pcx()) << what;
    }
};

}  // namespace

TEST(CommandLineProgram, AnswersHelpAndVersionAndOpensNothing) {
    Folder f;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"SUNSET.000", "NEW.PCX", "--help"},
                                                 {"/I", "-h", "SUNSET.PCX", "NEW.000"}}) {
        auto r = dorvane(f.dir, args);
        EXPECT_EQ(r.exitCode, 0) << shown(args);
        // The designed block first, byte for byte, then the options, and the manual's name.
        EXPECT_EQ(r.out.rfind(Usage, 0), 0u) << r.out;
        for (const char* option : {"/I, -i, -I", "-h, --help", "--version", "--  ", "-    "})
            EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos) << option;
        EXPECT_NE(r.out.find("Converts a GEOS background to a PCX or PNG picture"),
                  std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.size() - 17), "See man dorvane.\n");
        EXPECT_EQ(r.err, "");
        f.expectUntouched(shown(args));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"SUNSET.000", "NEW.PCX", "--version"}}) {
        auto r = dorvane(f.dir, args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "dorvane (" DORVANE_TEST_PROJECT ") " DORVANE_TEST_VERSION "\n");
        EXPECT_EQ(r.err, "");
        f.expectUntouched(shown(args));
    }
}

// Every usage error prints the usage text, says on standard error what was wrong, ends with
// exit code 2, and neither opens nor creates a file.
TEST(CommandLineProgram, UsageErrorsOpenNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, ""},
        {{"SUNSET.000"}, ""},
        // What "dorvane *.PCX" gives: once the second file was overwritten with background data.
        {{"OTHER.PCX", "SUNSET.PCX", "SUNSET.000"},
         "dorvane: 3 file names given; it takes two, the source and the target\n"},
        {{"SUNSET.000", "-o", "x.pcx"}, "dorvane: unknown option '-o'\n"},
        {{"SUNSET.000", "x.pcx", "-v"}, "dorvane: unknown option '-v'\n"},
        {{"--verbose", "SUNSET.000", "x.pcx"}, "dorvane: unknown option '--verbose'\n"},
        {{"-Ix", "SUNSET.000", "x.pcx"}, "dorvane: unknown option '-Ix'\n"},
        {{"SUNSET.000", "-i", "x.pcx"}, "dorvane: option '-i' must come before the file names\n"},
        {{"-", "x.pcx"},
         "dorvane: the source cannot be standard input ('-'): give its file name\n"},
        {{"SUNSET.PCX", "-"},
         "dorvane: a background cannot be written to standard output ('-'): it is written with "
         "seeks, so give a file name\n"},
    };
    Folder f;
    for (const Case& c : cases) {
        auto r = dorvane(f.dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << shown(c.args);
        EXPECT_EQ(r.out, Usage) << shown(c.args);
        EXPECT_EQ(r.err, c.err) << shown(c.args);
        f.expectUntouched(shown(c.args));
    }
}

TEST(CommandLineProgram, DoubleDashEndsTheOptions) {
    testkit::TempDir dir;
    dir.write("-x.000", background());
    auto r = dorvane(dir, {"-i", "--", "-x.000", "-y.pcx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read("-y.pcx"))),
              testkit::hex({0x12, 0x34, 0x56, 0x78}));
    r = dorvane(dir, {"--", "-y.pcx", "--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fixtures::parseBackground(dir.read("--help")).rows.size(), 2u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"--help", "-x.000", "-y.pcx"}));
}

TEST(CommandLineProgram, DashWritesThePcxToStandardOutput) {
    testkit::TempDir dir;
    dir.write("SUNSET.000", background());
    ASSERT_EQ(dorvane(dir, {"SUNSET.000", "FILE.PCX"}).exitCode, 0);
    const Bytes expected = dir.read("FILE.PCX");
    auto r = dorvane(dir, {"SUNSET.000", "-"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(testkit::bytesOf(r.out), expected);
    EXPECT_EQ(r.err, "");
    r = dorvane(dir, {"-i", "SUNSET.000", "-"});
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(testkit::bytesOf(r.out))),
              testkit::hex({0x12, 0x34, 0x56, 0x78}));
    // On a failure the picture's channel gets no text: both lines go to standard error.
    r = dorvane(dir, {"MISSING.000", "-"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ErrorLine + "dorvane: MISSING.000: no such file\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"FILE.PCX", "SUNSET.000"}));
}

// A file that standard output is redirected to is written where it stands, as every tool
// writes it: `>>` keeps what the file held, and the file stays the same file.
TEST(CommandLineProgram, DashWritesIntoTheFileStandardOutputIsRedirectedTo) {
    testkit::TempDir dir;
    dir.write("SUNSET.000", background());
    ASSERT_EQ(dorvane(dir, {"SUNSET.000", "FILE.PCX"}).exitCode, 0);
    const Bytes expected = dir.read("FILE.PCX");
    dir.writeText("LOG", "earlier\n");
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("LOG").c_str(), &before), 0);
    for (const char* how : {"\"$0\" SUNSET.000 - >>LOG", "\"$0\" SUNSET.000 /dev/stdout >>LOG"}) {
        testkit::RunOptions options;
        options.cwd = dir.path();
        auto r = testkit::runProgram("/bin/sh", {"-c", how, testkit::binPath("dorvane")}, options);
        EXPECT_EQ(r.exitCode, 0) << how << r.err;
    }
    Bytes want = testkit::bytesOf("earlier\n");
    want.insert(want.end(), expected.begin(), expected.end());
    want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(dir.read("LOG"), want);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("LOG").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"FILE.PCX", "LOG", "SUNSET.000"}));
}

// Names in UTF-8 become code page 437 inside: they are found and made in UTF-8, and the
// long name inside a background is their DOS upper-case form.
TEST(CommandLineProgram, TakesNamesBeyondAscii) {
    testkit::TempDir dir;
    dir.write("Grüße.000", background());
    auto r = dorvane(dir, {"Grüße.000", "Grüße.PCX"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    r = dorvane(dir, {"GRÜßE.pcx", "größe.000"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Grüße.000", "Grüße.PCX", "größe.000"}));
    const Bytes made = dir.read("größe.000");
    // GRÖßE in code page 437: Ö is 0x99, ß (0xE1) has no upper case.
    EXPECT_EQ(testkit::hex(testkit::slice(made, 32, 6)),
              testkit::hex({'G', 'R', 0x99, 0xE1, 'E', 0}));
    EXPECT_EQ(fixtures::parseBackground(made).rows.size(), 2u);
    // ß is not SS: no such file, and the name is shown as typed.
    r = dorvane(dir, {"GRÜSSE.PCX", "x.000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ErrorLine);
    EXPECT_EQ(r.err, "dorvane: GRÜSSE.PCX: no such file\n");
    dir.writeText("Grüße.txt", "some text");
    r = dorvane(dir, {"Grüße.txt", "x.pcx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dorvane: Grüße.txt: not a GEOS background\n");
}

// A character that code page 437 lacks makes a bad name, caught before anything is opened;
// a name that is not UTF-8 is opened as the bytes it is.
TEST(CommandLineProgram, RefusesNamesDosCannotHoldAndOpensOtherBytesAsTheyAre) {
    testkit::TempDir dir;
    dir.write("SUNSET.000", background());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"SUNSET.000", "日本.PCX"},
         "dorvane: 日本.PCX: the name holds a character that DOS file names cannot have\n"},
        {{"€.PCX", "x.000"},
         "dorvane: €.PCX: the name holds a character that DOS file names cannot have\n"},
        // Both names are checked first: Ω is in code page 437, € is not.
        {{"MISSING.000", "Ω€.pcx"},
         "dorvane: Ω€.pcx: the name holds a character that DOS file names cannot have\n"},
    };
    for (const Case& c : cases) {
        auto r = dorvane(dir, c.args);
        EXPECT_EQ(r.exitCode, 1) << shown(c.args);
        EXPECT_EQ(r.out, ErrorLine) << shown(c.args);
        EXPECT_EQ(r.err, c.err) << shown(c.args);
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"SUNSET.000"});

    // Latin-1 bytes: not UTF-8, so a host name of exactly these bytes, both ways.
    const std::string latin1Pcx =
                          "Gr\xFC\xDF"
                          "e.PCX",
                      latin1Bg =
                          "gr\xF6\xDF"
                          "e.000";
    auto r = dorvane(dir, {"/I", "SUNSET.000", latin1Pcx});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testkit::hex(fixtures::pcxDecode(dir.read(latin1Pcx))),
              testkit::hex({0x12, 0x34, 0x56, 0x78}));
    r = dorvane(dir, {latin1Pcx, latin1Bg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixtures::parseBackground(dir.read(latin1Bg)).rows.size(), 2u);
    std::vector<std::string> expected = {"SUNSET.000", latin1Pcx, latin1Bg};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
    // Standard error names such a file with the bytes typed.
    r = dorvane(dir, {"gr\xF6\xDF"
                      "e.PCX",
                      "x.000"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "dorvane: gr\xF6\xDF"
              "e.PCX: no such file\n");

    // Only the file's own name must be a DOS name: a folder may hold any character. Such a
    // path is the host's, taken byte for byte (so in its exact spelling).
    testkit::TempDir other;
    ASSERT_EQ(::mkdir(other.file("日本").c_str(), 0755), 0);
    other.write("日本/SUNSET.000", background());
    r = dorvane(other, {"日本/SUNSET.000", "日本/Grüße.pcx"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = dorvane(other, {"日本/Grüße.pcx", "日本/back.000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fixtures::parseBackground(other.read("日本/back.000")).rows.size(), 2u);
    r = dorvane(other, {"日本/missing.000", "x.pcx"});
    EXPECT_EQ(r.err, "dorvane: 日本/missing.000: no such file\n");
    r = dorvane(other, {"日本/SUNSET.000", "日本/€.pcx"});
    EXPECT_EQ(r.err,
              "dorvane: 日本/€.pcx: the name holds a character that DOS file names cannot have\n");
}
