/*
 * Checks how DOS paths are split, joined, compared and turned into host paths. Plain names are
 * code page 437 bytes, while the host's entries are in UTF-8; resolvePath goes from one to the
 * other and finds existing entries without regard to case. A name marked by hostName skips that
 * conversion and keeps its bytes. nameFromArgument chooses between the two forms for text from the
 * host, and displayName turns either back into code page 437. The tests that look up files build
 * them in a temporary folder first.
 */
#include "dos/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dos/cp437.h"
#include "testkit/temp_dir.h"

using dos::PathParts;

// Both kinds of slash separate, and the last one ends the folder part. The extension starts at the
// last dot of the name itself, so the dot in "a/b.c/name" does not count, nor does one that begins
// the name, as in ".profile". The four parts put together again give the path.
TEST(SplitPath, FollowsDosRules) {
    struct Case {
        const char* path;
        PathParts want;
    } cases[] = {
        {"C:\\PICS\\SUNSET.PCX", {"C:", "\\PICS\\", "SUNSET", ".PCX"}},
        {"SUNSET.000", {"", "", "SUNSET", ".000"}},
        {"a/b.c/name", {"", "a/b.c/", "name", ""}},
        {"archive.tar.gz", {"", "", "archive.tar", ".gz"}},
        {"d:file", {"d:", "", "file", ""}},
        {"/abs/x.geo", {"", "/abs/", "x", ".geo"}},
        {".profile", {"", "", ".profile", ""}},
        {"dir\\", {"", "dir\\", "", ""}},
        {"", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        PathParts p = dos::splitPath(c.path);
        EXPECT_EQ(p.drive, c.want.drive) << c.path;
        EXPECT_EQ(p.dir, c.want.dir) << c.path;
        EXPECT_EQ(p.base, c.want.base) << c.path;
        EXPECT_EQ(p.ext, c.want.ext) << c.path;
    }
}

TEST(JoinPath, RebuildsWhatWasSplitAndFillsSeparators) {
    for (const char* path : {"C:\\PICS\\SUNSET.PCX", "x.geo", "a/b/c.d", "d:f"})
        EXPECT_EQ(dos::joinPath(dos::splitPath(path)), path);
    // The folder lacks its separator and the extension its dot, so both are filled in, the
    // separator as a backslash. An extension that brings its dot, as below, gets no second one.
    EXPECT_EQ(dos::joinPath({"", "dir", "name", "bak"}), "dir\\name.bak");
    EXPECT_EQ(dos::joinPath({"", "", "APP", ".$$$"}), "APP.$$$");
}

TEST(ResolvePath, MatchesExistingComponentsWithoutRegardToCase) {
    testkit::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("Pics").c_str(), 0755), 0);
    dir.writeText("Pics/sunset.000", "x");
    std::string root = dir.path();
    EXPECT_EQ(dos::resolvePath(root + "/PICS/SUNSET.000"), root + "/Pics/sunset.000");
    EXPECT_EQ(dos::resolvePath(root + "\\pics\\Sunset.000"), root + "/Pics/sunset.000");
    // The drive letter is dropped, since the host has a single tree.
    EXPECT_EQ(dos::resolvePath("C:" + root + "/PICS/SUNSET.000"), root + "/Pics/sunset.000");
    // A new file keeps the spelling it was given; so does everything below a missing folder.
    EXPECT_EQ(dos::resolvePath(root + "/PICS/NEW.PCX"), root + "/Pics/NEW.PCX");
    EXPECT_EQ(dos::resolvePath(root + "/NOPE/SUNSET.000"), root + "/NOPE/SUNSET.000");
}

TEST(ResolvePath, PrefersAnExactMatch) {
    testkit::TempDir dir;
    // Two names that differ just in case need a temporary folder on a case-sensitive file system.
    dir.writeText("app.geo", "lower");
    dir.writeText("APP.GEO", "upper");
    EXPECT_EQ(dos::resolvePath(dir.file("APP.GEO")), dir.file("APP.GEO"));
    // APP.GEO sorts ahead of app.geo, so this holds just because the exact spelling is tried
    // before the sorted order.
    EXPECT_EQ(dos::resolvePath(dir.file("app.geo")), dir.file("app.geo"));
    EXPECT_EQ(dos::resolvePath(dir.file("App.Geo")), dir.file("APP.GEO"));  // first sorted
}

TEST(UpperAscii, ChangesOnlyAsciiLetters) {
    // 0x84 is a small letter in code page 437 and must stay, and the z behind it must still be
    // changed.
    EXPECT_EQ(dos::upperAscii("pic.pcx\x84z"), "PIC.PCX\x84Z");
}

// The literals are split after \xE1 because a hex escape takes in every hex digit that follows,
// and the e of the name is one.
TEST(UpperDos, UpperCasesTheLettersDosDoes) {
    // ü é ä å ç æ ö ñ and their capitals; ß (0xE1), á (0xA0) and the capitals stay.
    EXPECT_EQ(dos::upperDos("gr\x81\xE1"
                            "e.geo"),
              "GR\x9A\xE1"
              "E.GEO");
    // No single offset links the pairs: 0x81 to 0x9A is 0x19 further on, 0x82 to 0x90 just 0x0E.
    EXPECT_EQ(dos::upperDos("\x81\x82\x84\x86\x87\x91\x94\xA4"),
              "\x9A\x90\x8E\x8F\x80\x92\x99\xA5");
    // '{' comes right after 'z' and '@' right before 'A', so they catch a range of letters that is
    // one too wide.
    EXPECT_EQ(dos::upperDos("\x9A\x90\xA0\xE1 z{@"), "\x9A\x90\xA0\xE1 Z{@");
    EXPECT_TRUE(dos::equalsIgnoreCase("x.Bak", "X.BAK"));
    EXPECT_TRUE(
        dos::equalsIgnoreCase("gr\x81\xE1"
                              "e",
                              "GR\x9A\xE1"
                              "E"));
    EXPECT_FALSE(dos::equalsIgnoreCase("x.bak", "x.bat"));
    EXPECT_FALSE(dos::equalsIgnoreCase("\xA0", "A"));  // á is not a
}

// There are three outcomes: a code page 437 name, a marked host name, or nullopt for a refusal. In
// /tmp/日/x.geo just the folder cannot be converted, so the whole path is passed on as a host name;
// with 日 in the file's own name it is refused.
TEST(NameFromArgument, MapsUtf8OntoCodePage437OrRefuses) {
    // The mark alone, which the expected values put in front of the host's bytes.
    const std::string host = dos::hostName("");
    struct Case {
        std::string argument;
        std::optional<std::string> want;
    } cases[] = {
        {"SUNSET.000", "SUNSET.000"},
        {"", ""},
        {"Gr\xC3\xBC\xC3\x9F"
         "e.GEO",
         "Gr\x81\xE1"
         "e.GEO"},                                                      // Grüße
        {"dir/\xC3\xA9t\xC3\xA9.pcx", "dir/\x82t\x82.pcx"},             // été
        {"\xE2\x82\xAC.PCX", std::nullopt},                             // € is not there
        {"\xE6\x97\xA5.GEO", std::nullopt},                             // nor 日
        {"\xE2\x98\xBA.GEO", std::nullopt},                             // ☺ only as byte 1
        {"/tmp/\xE6\x97\xA5/x\xE6\x97\xA5.geo", std::nullopt},          // the file's own name
        {"/tmp/\xE6\x97\xA5/x.geo", host + "/tmp/\xE6\x97\xA5/x.geo"},  // folders are the host's
        {"\xFF\xFE.PCX", host + "\xFF\xFE.PCX"},                        // no UTF-8: as it is
        {"ab\xC3", host + "ab\xC3"},                                    // cut short
        {"\xC0\x80", host + "\xC0\x80"},                                // overlong NUL
    };
    for (const auto& c : cases) EXPECT_EQ(dos::nameFromArgument(c.argument), c.want) << c.argument;
}

TEST(NameFromArgument, EveryPrintableCodePage437ByteComesBackAsItself) {
    // Counting in an int lets the loop end after 0xFF. The slashes are among the bytes, so a few
    // of these names have a folder part and must come back unchanged too.
    for (int b = 0x20; b <= 0xFF; ++b) {
        // 0x7F is a control code, like those below 0x20.
        if (b == 0x7F) continue;
        std::string name = "N" + std::string(1, char(b)) + ".GEO";
        EXPECT_EQ(dos::nameFromArgument(dos::cp437ToUtf8(name)), name) << b;
    }
}

TEST(ResolvePath, WritesAndFindsNamesInUtf8) {
    testkit::TempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(::mkdir(dir.file("Bl\xC3\xBCten").c_str(), 0755), 0);  // Blüten
    dir.writeText(
        "Bl\xC3\xBCten/Gr\xC3\xBC\xC3\x9F"
        "e.GEO",
        "x");
    // 0xFF cannot occur in UTF-8, so the temporary folder's file system has to accept names of
    // arbitrary bytes.
    dir.writeText("\xFF.pcx", "not UTF-8");
    const std::string found = root +
                              "/Bl\xC3\xBCten/Gr\xC3\xBC\xC3\x9F"
                              "e.GEO";
    EXPECT_EQ(dos::resolvePath(root + "/Bl\x81ten/Gr\x81\xE1"
                                      "e.GEO"),
              found);
    EXPECT_EQ(dos::resolvePath(root + "/BL\x9ATEN/GR\x9A\xE1"
                                      "E.GEO"),
              found);
    // A new file is made in UTF-8 with the spelling given.
    EXPECT_EQ(dos::resolvePath(root + "/N\x84.PCX"), root + "/N\xC3\xA4.PCX");
    // A host entry that is not UTF-8 matches no DOS name; a host name is used as it is.
    EXPECT_EQ(dos::resolvePath(root + "/\xFF.PCX"), root + "/\xC2\xA0.PCX");
    // Marked as a host name, the raw byte reaches the file that the plain name above could not:
    // there 0xFF meant the no-break space and became C2 A0.
    EXPECT_EQ(dos::resolvePath(dos::hostName(root + "/\xFF.pcx")), root + "/\xFF.pcx");
    // Without the mark, the two bytes of the ü would be read as two code page 437 characters and
    // converted a second time.
    EXPECT_EQ(dos::resolvePath(dos::hostName(found)), found);
}

TEST(DisplayName, ShowsHostNamesInCodePage437) {
    EXPECT_EQ(dos::displayName("Gr\x81\xE1"
                               "e.GEO"),
              "Gr\x81\xE1"
              "e.GEO");
    EXPECT_EQ(dos::displayName(dos::hostName("/d/Gr\xC3\xBC\xC3\x9F"
                                             "e.GEO")),
              "/d/Gr\x81\xE1"
              "e.GEO");
    // A character with no place in the code page becomes one question mark, not one for each of
    // its three bytes.
    EXPECT_EQ(dos::displayName(dos::hostName("/\xE6\x97\xA5/a")), "/?/a");
    EXPECT_FALSE(dos::isHostName("a"));
    EXPECT_TRUE(dos::isHostName(dos::hostName("a")));
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgramsFile) {
    // The folder's name comes from the host and may hold characters that code page 437 lacks, so
    // it has to carry the mark.
    ASSERT_TRUE(dos::isHostName(dos::programFolder()));
    std::string folder = dos::resolvePath(dos::programFolder());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    // Callers add "/" and a name, as the stat below does.
    EXPECT_NE(folder.back(), '/');
    struct stat self {
    }, found{};
    // stat follows this Linux link to the running program's file.
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    // Relies on the test program being called dos_tests.
    ASSERT_EQ(::stat((folder + "/dos_tests").c_str(), &found), 0) << folder;
    // Comparing the files rather than their paths holds even if links lead to the folder. Inode
    // numbers are unique within one device, so the device has to match as well.
    EXPECT_EQ(self.st_ino, found.st_ino);
    EXPECT_EQ(self.st_dev, found.st_dev);
}
