/*
 * Runs the stream and file functions of pxmoor against real files in temporary folders and checks
 * both their return codes and what is left on disk. The typical path is that a generated byte
 * pattern is written, one operation runs, and the file is compared byte for byte with an
 * expectation pieced together from the same pattern. Comparing the whole folder listing as well
 * catches stray backups and leftover working files. The splice and naming tests are driven by
 * tables and take a new folder for each row, so that no row sees the files of another. Fault
 * settings are shared by the process and have to be cleared between tests.
 */
#include "pxmoor/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "dos/fault.h"
#include "dos/path.h"
#include "testkit/bytes.h"
#include "testkit/disk.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using testkit::Bytes;
using testkit::TempDir;

namespace {

// The `i >> 8` term keeps the pattern from repeating every 256 bytes: with seed 1, index 0 gives 1
// and index 256 gives 2. Data misplaced by a whole number of 256-byte blocks therefore still shows
// up in files of up to 50000 bytes.
Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The end is clamped to the size, so callers may pass a generous `n` to mean "the rest". `from` is
// not clamped and must not exceed the size; equal to it gives an empty result.
Bytes sub(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + n)));
}

class FileStreamTest : public ::testing::Test {
  protected:
    // Cleared before as well as after, because a fault set elsewhere in the process would
    // otherwise fail this test's file operations.
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }
    TempDir dir;
};

}  // namespace

TEST_F(FileStreamTest, OpeningMissingFilesFailsForReadingAndCreatesForWriting) {
    FileStream r(dir.file("none.geo"), ModeRead);
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(dir.exists("none.geo"));

    FileStream w(dir.file("new.geo"), ModeWrite);
    EXPECT_FALSE(w.failed());
    EXPECT_TRUE(dir.exists("new.geo"));
    EXPECT_EQ(w.write("abc", 3), 3);
    EXPECT_EQ(w.read(nullptr, 0), 0);
    char c;
    EXPECT_EQ(w.read(&c, 1), -1);  // write only
    EXPECT_EQ(w.close(), 0);
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(dir.read("new.geo"), testkit::bytesOf("abc"));

    FileStream rw(dir.file("rw.geo"), ModeRead | ModeWrite);
    EXPECT_FALSE(rw.failed());
    EXPECT_EQ(rw.write("xy", 2), 2);
    // The write left the position at 2; without going back to 0 the read would start behind the
    // data.
    EXPECT_EQ(rw.seek(0, SeekStart), 0);
    char back[2];
    EXPECT_EQ(rw.read(back, 2), 2);
    EXPECT_EQ(std::string(back, 2), "xy");
}

TEST_F(FileStreamTest, AClosedStreamTransfersNothing) {
    FileStream s;
    char buf[4] = {};
    EXPECT_TRUE(s.failed());
    // A closed stream reports 0 bytes here, unlike the -1 that an open, write-only stream gives
    // for the same request.
    EXPECT_EQ(s.read(buf, 4), 0);
    EXPECT_EQ(s.write(buf, 4), 0);
    EXPECT_EQ(s.seek(0, SeekStart), -1);
    EXPECT_NE(s.atEnd(), 0);
    EXPECT_EQ(s.copyTo(dir.file("copy")), -1);
    EXPECT_FALSE(dir.exists("copy"));

    dir.write("a", {1, 2});
    s.reopen(dir.file("missing"), ModeRead);
    EXPECT_TRUE(s.failed());
    s.reopen(dir.file("a"), ModeRead);
    EXPECT_FALSE(s.failed());
}

TEST_F(FileStreamTest, WritingDoesNotTruncateAndSeeksFromStartOrCurrent) {
    dir.write("f", pattern(10));
    FileStream s(dir.file("f"), ModeWrite);
    EXPECT_EQ(s.write("AB", 2), 2);
    EXPECT_EQ(s.write("", 0), 0);
    // The position is 2 after "AB", so moving on by 3 puts the 'C' at index 5.
    EXPECT_EQ(s.seek(3, SeekCurrent), 0);
    EXPECT_EQ(s.write("C", 1), 1);
    // A target in front of the file gives 1, distinct from the -1 of a closed stream.
    EXPECT_EQ(s.seek(-1, SeekStart), 1);
    EXPECT_EQ(s.close(), 0);
    Bytes want = pattern(10);
    want[0] = 'A';
    want[1] = 'B';
    want[5] = 'C';
    EXPECT_EQ(dir.read("f"), want);

    FileStream r(dir.file("f"), ModeRead);
    uint8_t buf[16];
    EXPECT_EQ(r.atEnd(), 0);
    EXPECT_EQ(r.read(buf, 16), 10);
    EXPECT_NE(r.atEnd(), 0);
    EXPECT_EQ(r.read(buf, 16), 0);
    EXPECT_EQ(r.seek(100, SeekStart), 0);  // beyond the end is allowed, and is at end
    EXPECT_NE(r.atEnd(), 0);
}

TEST_F(FileStreamTest, CopyToReplacesTheDestinationWholeAndFailsWithoutTouchingIt) {
    const Bytes src = pattern(40000);
    dir.write("src", src);
    dir.write("long", pattern(50000, 9));
    FileStream s(dir.file("src"), ModeRead);
    ASSERT_EQ(s.copyTo(dir.file("copy")), 0);
    EXPECT_EQ(dir.read("copy"), src);
    EXPECT_NE(s.atEnd(), 0);  // left at its end, still open
    EXPECT_FALSE(s.failed());

    // A longer file of that name keeps no tail behind the copy, and gets no backup.
    ASSERT_EQ(s.copyTo(dir.file("long")), 0);
    // The first copy left the stream at its end, so finding all 40000 bytes here also shows that
    // copyTo starts from the beginning whatever the position.
    EXPECT_EQ(dir.read("long"), src);

    EXPECT_EQ(s.copyTo(dir.file("nofolder/copy")), -1);
    EXPECT_EQ(s.copyTo(dir.path()), -1);  // a folder cannot be written
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"copy", "long", "src"}));

    // A failure part way leaves the destination as it was.
    dir.write("long", pattern(50000, 9));
    // Half of the 40000 source bytes, so the failure comes after writing has begun.
    dos::fault::limitWrittenBytes(20000);
    EXPECT_EQ(s.copyTo(dir.file("long")), -1);
    dos::fault::reset();
    EXPECT_EQ(dir.read("long"), pattern(50000, 9));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"copy", "long", "src"}));
}

TEST_F(FileStreamTest, RemoveAndRenameReportZeroOrMinusOne) {
    dir.write("a", {1});
    dir.write("b", {2});
    EXPECT_EQ(renameFile(dir.file("a"), dir.file("b")), -1);  // an existing name is refused
    EXPECT_EQ(renameFile(dir.file("a"), dir.file("c")), 0);
    EXPECT_EQ(removeFile(dir.file("c")), 0);
    EXPECT_EQ(removeFile(dir.file("c")), -1);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"b"});
}

namespace {

// One row of the splice table. "remove 16 in the middle" has pos 40 and delta -16 on 100 bytes:
// the first 40 stay, no zeros are added and the rest resumes at 56, which leaves 84 bytes.
struct SpliceCase {
    const char* what;
    size_t length;  // of the original file
    int32_t pos;
    // Positive inserts that many zero bytes at `pos`; negative removes bytes from `pos` on,
    // stopping at the end of the file. At pos 90 of 100, -50 removes just 10.
    int32_t delta;
    int result;
    // The expected file: head of the original, then zeros, then the original from `from`.
    size_t head;
    size_t zeros;
    size_t from;
};

}  // namespace

TEST_F(FileStreamTest, SpliceInsertsOrRemovesAndKeepsTheBackup) {
    const SpliceCase cases[] = {
        {"insert 16 at 0", 100, 0, 16, 0, 0, 16, 0},
        {"insert in the middle", 100, 40, 5, 0, 40, 5, 40},
        {"insert across blocks", 40000, 20000, 20000, 0, 20000, 20000, 20000},
        {"insert just before the end", 100, 99, 3, 0, 99, 3, 99},
        {"remove 16 in the middle", 100, 40, -16, 0, 40, 0, 56},
        {"remove more than follows", 100, 90, -50, 0, 90, 0, 100},
        {"delta 0 rewrites unchanged", 40000, 123, 0, 0, 123, 0, 123},
        {"insert at 0 into an empty file", 0, 0, 16, 0, 0, 16, 0},
    };
    for (const SpliceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const Bytes old = pattern(c.length);
        d.write("APP.GEO", old);
        d.write("APP.bak", {0xEE});  // an earlier backup, replaced
        ASSERT_EQ(spliceFile(d.file("APP.GEO"), c.pos, c.delta, true), c.result);
        EXPECT_EQ(d.read("APP.GEO"),
                  concat({sub(old, 0, c.head), Bytes(c.zeros, 0), sub(old, c.from, old.size())}));
        // The backup holds the complete file from before the splice, even for delta 0, where the
        // contents do not change.
        EXPECT_EQ(d.read("APP.bak"), old);
        EXPECT_EQ(d.list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));
    }
}

TEST_F(FileStreamTest, SpliceAtOrBeyondTheEndFailsAndLeavesTheFileWhole) {
    // Position 100 is the first one refused for a 100-byte file, while 99 is accepted in the table
    // above. The empty file is the exception, since it does take an insert at 0.
    for (int32_t pos : {100, 101, 5000, -1}) {
        SCOPED_TRACE(pos);
        TempDir d;
        const Bytes old = pattern(100);
        d.write("APP.GEO", old);
        d.write("APP.bak", {0xEE});
        EXPECT_EQ(spliceFile(d.file("APP.GEO"), pos, 16, true), -1);
        EXPECT_EQ(d.read("APP.GEO"), old);
        EXPECT_EQ(d.read("APP.bak"), Bytes{0xEE});
        EXPECT_EQ(d.list(), (std::vector<std::string>{"APP.GEO", "APP.bak"}));
    }
}

TEST_F(FileStreamTest, SpliceChoosesTheBackupNameAndKeepsTheHostSpelling) {
    struct NameCase {
        const char* file;    // on disk
        const char* given;   // as passed
        const char* backup;  // expected on disk
        bool keep;
    } cases[] = {
        {"APP.GEO", "APP.GEO", "APP.bak", true}, {"app.geo", "APP.GEO", "app.bak", true},
        {"X.BAK", "X.BAK", "X.$$$", true},       {"x.bak", "X.BAK", "x.$$$", true},
        {"x.Bak", "x.Bak", "x.$$$", true},       {"NOEXT", "noext", "NOEXT.bak", true},
        {"app.geo", "app.geo", "", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir d;
        const Bytes old = pattern(64);
        d.write(c.file, old);
        ASSERT_EQ(spliceFile(d.file(c.given), 8, 16, c.keep), 0);
        std::vector<std::string> want = {c.file};
        // An empty name marks the row that keeps no backup, where the file itself must be the only
        // entry.
        if (*c.backup) {
            want.push_back(c.backup);
            EXPECT_EQ(d.read(c.backup), old);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(d.list(), want);
        EXPECT_EQ(d.read(c.file).size(), 80u);
    }
}

TEST_F(FileStreamTest, NamesBeyondAsciiKeepTheirHostSpellingAndTheirBackups) {
    struct NameCase {
        const char* what;
        std::string file;       // on disk (UTF-8, or bytes that are not)
        // The literals are split after \xE1 because a hex escape takes in every hex digit that
        // follows, and the "e" or "E" of the name would become part of it.
        std::string given;      // as passed, relative to the folder: code page 437
        bool host;              // `given` is a host path (hostName of it is passed)
        std::string oldBackup;  // an older backup already on disk, or ""
        std::string backup;     // expected on disk
    } cases[] = {
        {"UTF-8 name", "Grüße.geo",
         "Gr\x81\xE1"
         "e.geo",
         false, "", "Grüße.bak"},
        {"other case", "grüße.geo",
         "GR\x9A\xE1"
         "E.GEO",
         false, "", "grüße.bak"},
        {"older backup in capitals", "grüße.geo",
         "gr\x81\xE1"
         "e.geo",
         false, "GRÜßE.BAK", "GRÜßE.BAK"},
        {"folder code page 437 lacks", "a€/x.geo", "a€/x.geo", true, "", "a€/x.bak"},
        {"not UTF-8", "icon\xFF.geo", "icon\xFF.geo", true, "", "icon\xFF.bak"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::size_t slash = c.file.find('/');
        const std::string folder =
            slash == std::string::npos ? d.path() : d.file(c.file.substr(0, slash));
        if (slash != std::string::npos) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        const Bytes old = pattern(64);
        d.write(c.file, old);
        // Must exist before the splice: the backup then has to land in this file under its
        // existing spelling, not beside it as a second name differing only in case.
        if (!c.oldBackup.empty()) d.write(c.oldBackup, Bytes(5, 1));
        // Names that code page 437 cannot express go through hostName; the others are passed as
        // raw code page bytes, where \x81 is ü, \x9A is Ü and \xE1 is ß.
        const std::string given =
            c.host ? dos::hostName(d.file(c.given)) : d.path() + "/" + c.given;
        ASSERT_EQ(spliceFile(given, 8, 16, true), 0);
        EXPECT_EQ(d.read(c.backup), old);
        EXPECT_EQ(d.read(c.file).size(), 80u);
        // Lists the file's own folder, which for the "a€/x.geo" row is the subfolder.
        EXPECT_EQ(testkit::listFolder(folder).size(), 2u);  // the file and its one backup
    }
}

TEST(DosNameOfHostPath, IsTheCodePageFormWhereItMapsBackElseAHostName) {
    const struct {
        std::string host;
        std::string dos;
    } cases[] = {
        {"/tmp/x/app.geo", "/tmp/x/app.geo"},
        {"/tmp/Grüße.geo",
         "/tmp/Gr\x81\xE1"
         "e.geo"},
        {"rel/ABCD.012", "rel/ABCD.012"},
        {"/tmp/a€/x.geo", dos::hostName("/tmp/a€/x.geo")},
        {"/tmp/icon\xFF.geo", dos::hostName("/tmp/icon\xFF.geo")},
        {"/tmp/a\\b.geo", dos::hostName("/tmp/a\\b.geo")},  // a DOS separator
        {"c:x.geo", dos::hostName("c:x.geo")},              // a DOS drive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dosNameOfHostPath(c.host), c.dos) << c.host;
        // Both forms must lead back to exactly the same host path. A backslash or a leading "c:"
        // would be read as DOS syntax, so those paths need the hostName form although all their
        // characters are plain ASCII.
        EXPECT_EQ(dos::resolvePath(dosNameOfHostPath(c.host)), c.host) << c.host;
    }
}

TEST_F(FileStreamTest, SpliceWithoutABackupLeavesNoOtherFile) {
    // Not even a file named like the backup it would have had: none is made.
    dir.write("X.$$$", pattern(10));
    ASSERT_EQ(spliceFile(dir.file("X.$$$"), 0, 16, false), 0);
    EXPECT_EQ(dir.read("X.$$$"), concat({Bytes(16, 0), pattern(10)}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{"X.$$$"});
}

TEST_F(FileStreamTest, ASecondSpliceReplacesTheBackup) {
    const Bytes v1 = pattern(50);
    dir.write("APP.GEO", v1);
    ASSERT_EQ(spliceFile(dir.file("APP.GEO"), 0, 16, true), 0);
    const Bytes v2 = dir.read("APP.GEO");
    ASSERT_EQ(spliceFile(dir.file("APP.GEO"), 10, -16, true), 0);
    EXPECT_EQ(dir.read("APP.bak"), v2);
    // v2 is 66 bytes, 16 zeros and then v1. Removing 16 at 10 keeps bytes 0 to 9 and 26 to 65, so
    // the file is back to 50 bytes but now begins with ten zeros. The backup is v2, as just one
    // earlier version is kept.
    EXPECT_EQ(dir.read("APP.GEO"), concat({sub(v2, 0, 10), sub(v2, 26, 100)}));
}
