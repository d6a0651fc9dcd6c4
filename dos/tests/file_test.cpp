#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dos/fault.h"
#include "dos/file.h"
#include "testkit/bytes.h"
#include "testkit/temp_dir.h"

using dos::Access;
using dos::Create;
using dos::DosError;
using dos::File;
namespace fault = dos::fault;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { fault::reset(); }
    void TearDown() override { fault::reset(); }
    testkit::TempDir dir;
};

TEST_F(FileTest, OpensReadsWritesAndSeeks) {
    DosError err;
    File f = File::open(dir.file("A.BIN"), dos::AccessReadWrite, Create::Truncate, &err);
    ASSERT_TRUE(f.isOpen()) << dos::describe(err);
    EXPECT_EQ(f.write("abcdef", 6), 6);
    EXPECT_EQ(f.seek(2, dos::Whence::Start), 2);
    char buf[8] = {};
    EXPECT_EQ(f.read(buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_TRUE(f.atEnd());
    EXPECT_EQ(f.size(), 6);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.read(buf, 1), -1);
}

TEST_F(FileTest, FindsTheHostFileWhateverTheCase) {
    dir.writeText("sunset.000", "bg");
    File f = File::open(dir.file("SUNSET.000"), dos::AccessRead, Create::No);
    ASSERT_TRUE(f.isOpen());
    char buf[2];
    EXPECT_EQ(f.read(buf, 2), 2);
}

TEST_F(FileTest, IfMissingKeepsAnExistingFilesBytes) {
    dir.writeText("x", "123456");
    File f = File::open(dir.file("x"), dos::AccessWrite, Create::IfMissing);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(f.write("ab", 2), 2);
    f.close();
    EXPECT_EQ(testkit::textOf(dir.read("x")), "ab3456");
}

TEST_F(FileTest, ReportsDosErrorClasses) {
    ::mkdir(dir.file("folder").c_str(), 0755);
    dir.writeText("there", "x");
    struct Case {
        std::string name;
        Create create;
        DosError want;
    } cases[] = {
        {dir.file("missing"), Create::No, DosError::FileNotFound},
        {dir.file("nodir/file"), Create::Truncate, DosError::PathNotFound},
        {dir.file("there/file"), Create::Truncate, DosError::PathNotFound},
        {dir.file("folder"), Create::No, DosError::AccessDenied},
        {dir.file("folder"), Create::Truncate, DosError::AccessDenied},
        {dir.file("there"), Create::Exclusive, DosError::AccessDenied},
        {"", Create::No, DosError::FileNotFound},
    };
    for (const auto& c : cases) {
        DosError err = DosError::None;
        File f = File::open(c.name, dos::AccessReadWrite, c.create, &err);
        EXPECT_FALSE(f.isOpen()) << c.name;
        EXPECT_EQ(err, c.want) << c.name;
    }
}

TEST_F(FileTest, RenameRefusesAnExistingTargetAndReplaceDoesNot) {
    dir.writeText("a", "A");
    dir.writeText("b", "B");
    EXPECT_EQ(dos::renameFile(dir.file("a"), dir.file("B")), DosError::AccessDenied);
    EXPECT_EQ(dos::replaceFile(dir.file("A"), dir.file("b")), DosError::None);
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_EQ(testkit::textOf(dir.read("b")), "A");
    EXPECT_EQ(dos::renameFile(dir.file("gone"), dir.file("c")), DosError::FileNotFound);
    EXPECT_EQ(dos::removeFile(dir.file("B")), DosError::None);
    EXPECT_EQ(dos::removeFile(dir.file("b")), DosError::FileNotFound);
}

TEST_F(FileTest, InjectedFaultsHitTheNthCall) {
    dir.writeText("a", "data");
    fault::failNth(fault::Op::Open, 2, DosError::SharingViolation);
    DosError err;
    EXPECT_TRUE(File::open(dir.file("a"), dos::AccessRead, Create::No, &err).isOpen());
    EXPECT_FALSE(File::open(dir.file("a"), dos::AccessRead, Create::No, &err).isOpen());
    EXPECT_EQ(err, DosError::SharingViolation);
    EXPECT_TRUE(File::open(dir.file("a"), dos::AccessRead, Create::No, &err).isOpen());
    EXPECT_EQ(fault::count(fault::Op::Open), 3);

    fault::failNth(fault::Op::Rename, 1, DosError::AccessDenied);
    EXPECT_EQ(dos::renameFile(dir.file("a"), dir.file("b")), DosError::AccessDenied);
    EXPECT_TRUE(dir.exists("a"));
}

TEST_F(FileTest, ShortWritesAndFullDisksAreFailures) {
    File f = File::open(dir.file("out"), dos::AccessWrite, Create::Truncate);
    ASSERT_TRUE(f.isOpen());
    fault::shortWriteNth(2);
    EXPECT_EQ(f.write("abcd", 4), 4);
    EXPECT_EQ(f.write("efgh", 4), -1);
    EXPECT_EQ(f.lastError(), DosError::DiskFull);
    f.close();
    EXPECT_EQ(testkit::textOf(dir.read("out")), "abcdef");  // half of the short write landed

    fault::reset();
    fault::limitWrittenBytes(5);
    File g = File::open(dir.file("out2"), dos::AccessWrite, Create::Truncate);
    EXPECT_EQ(g.write("abc", 3), 3);
    EXPECT_EQ(g.write("def", 3), -1);
    EXPECT_EQ(g.write("g", 1), -1);
    g.close();
    EXPECT_EQ(testkit::textOf(dir.read("out2")), "abcde");
}

TEST_F(FileTest, FaultsCanBeArmedFromText) {
    EXPECT_TRUE(fault::armFromText("open=2:pathnotfound,write=1,short=3,limit=100"));
    EXPECT_FALSE(fault::armFromText("bogus=1"));
    EXPECT_FALSE(fault::armFromText("open=x"));
    DosError err;
    EXPECT_TRUE(File::open(dir.file("n"), dos::AccessWrite, Create::Truncate, &err).isOpen());
    EXPECT_FALSE(File::open(dir.file("n"), dos::AccessWrite, Create::Truncate, &err).isOpen());
    EXPECT_EQ(err, DosError::PathNotFound);
}
