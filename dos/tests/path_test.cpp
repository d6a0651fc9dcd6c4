#include "dos/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/temp_dir.h"

using dos::PathParts;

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
    EXPECT_EQ(dos::resolvePath("C:" + root + "/PICS/SUNSET.000"), root + "/Pics/sunset.000");
    // A new file keeps the spelling it was given; so does everything below a missing folder.
    EXPECT_EQ(dos::resolvePath(root + "/PICS/NEW.PCX"), root + "/Pics/NEW.PCX");
    EXPECT_EQ(dos::resolvePath(root + "/NOPE/SUNSET.000"), root + "/NOPE/SUNSET.000");
}

TEST(ResolvePath, PrefersAnExactMatch) {
    testkit::TempDir dir;
    dir.writeText("app.geo", "lower");
    dir.writeText("APP.GEO", "upper");
    EXPECT_EQ(dos::resolvePath(dir.file("APP.GEO")), dir.file("APP.GEO"));
    EXPECT_EQ(dos::resolvePath(dir.file("app.geo")), dir.file("app.geo"));
    EXPECT_EQ(dos::resolvePath(dir.file("App.Geo")), dir.file("APP.GEO"));  // first sorted
}

TEST(UpperAscii, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(dos::upperAscii("pic.pcx\x84z"), "PIC.PCX\x84Z");
    EXPECT_TRUE(dos::equalsIgnoreCase("x.Bak", "X.BAK"));
    EXPECT_FALSE(dos::equalsIgnoreCase("x.bak", "x.bat"));
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgramsFile) {
    std::string folder = dos::programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_NE(folder.back(), '/');
    struct stat self {
    }, found{};
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(::stat((folder + "/dos_tests").c_str(), &found), 0) << folder;
    EXPECT_EQ(self.st_ino, found.st_ino);
    EXPECT_EQ(self.st_dev, found.st_dev);
}
