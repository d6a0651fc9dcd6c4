/*
 * Checks the disk helpers against real files in a TempDir: folder listing, a size-limited mount
 * and the reading of symlinks, besides the matching of temporary names. The mount needs rights the
 * test may lack, so that test skips itself when the disk says it is not mounted.
 */
#include "testkit/disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit/temp_dir.h"

using namespace testkit;

TEST(TemporaryName, IsThePrefixSixUpperCaseHexDigitsAndTmp) {
    struct Case {
        const char* name;
        bool temporary;
    } cases[] = {
        {"DV1A2B3C.TMP", true},
        {"DV000000.TMP", true},
        {"DVFFFFFF.TMP", true},
        {"DV1a2b3c.TMP", false},  // lower-case digits are not the programs' own
        {"DV1A2B3G.TMP", false},
        {"DV1A2B3C.tmp", false},
        {"TG1A2B3C.TMP", false},
        {"DV1A2B3.TMP", false},
        {"DV1A2B3CD.TMP", false},
        {"DV1A2B3CTMP", false},
        {"", false},
    };
    // Exactly six digits must follow the prefix: DV1A2B3.TMP fails for having five and
    // DV1A2B3CD.TMP for having seven.
    for (const Case& c : cases) EXPECT_EQ(isTemporaryName(c.name, "DV"), c.temporary) << c.name;
    EXPECT_TRUE(isTemporaryName("RTABCDEF.TMP", "RT"));
    EXPECT_TRUE(isTemporaryName("LONG123456.TMP", "LONG"));
}

TEST(ListFolder, GivesTheSortedEntriesOfAnyFolder) {
    TempDir dir;
    dir.writeText("b", "");
    dir.writeText("A", "");
    dir.writeText(".hidden", "");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    dir.writeText("sub/inner", "");
    // Byte order puts the dot (0x2E) before A (0x41) and b (0x62); sub/inner is absent because the
    // listing does not descend.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{".hidden", "A", "b", "sub"}));
    EXPECT_EQ(listFolder(dir.file("sub")), std::vector<std::string>{"inner"});
    EXPECT_TRUE(listFolder(dir.file("missing")).empty());
}

TEST(SmallDisk, IsFullAtItsSizeAndGoneAfterwards) {
    TempDir dir;
    const std::string folder = dir.file("DISK");
    {
        // The disk lives only in this block, so that the check after it sees the folder once the
        // destructor has run.
        SmallDisk disk(folder, "16k");
        if (!disk.mounted) {
            EXPECT_NE(disk.error, 0);
            GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
        }
        EXPECT_EQ(disk.path, folder);
        dir.write("DISK/SMALL", Bytes(8000, 1));
        EXPECT_EQ(dir.read("DISK/SMALL").size(), 8000u);
        // 40000 bytes exceed the whole 16k (16384) even without SMALL, so writeFile throws.
        EXPECT_ANY_THROW(dir.write("DISK/LARGE", Bytes(40000, 2)));  // a short write
    }
    EXPECT_TRUE(listFolder(folder).empty());  // unmounted: the folder beneath is empty
}

TEST(StatOfAndLinkText, DescribeASymlinkItself) {
    TempDir dir;
    dir.writeText("REAL", "x");
    ASSERT_EQ(::symlink("REAL", dir.file("LINK").c_str()), 0);
    EXPECT_TRUE(S_ISLNK(statOf(dir.file("LINK")).st_mode));
    EXPECT_TRUE(S_ISREG(statOf(dir.file("REAL")).st_mode));
    EXPECT_EQ(linkText(dir.file("LINK")), "REAL");
    EXPECT_EQ(linkText(dir.file("REAL")), "");
}
