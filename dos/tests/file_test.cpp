/*
 * Runs file opening, reading, writing, renaming and range copying on real files in a temporary
 * directory, and checks both the bytes left on disk and the DosError reported. Faults are armed in
 * process-wide state ahead of the operation they are to hit, and a reset clears them together with
 * their counts. The copy tests build on the same fixture and run twice, once with the kernel's
 * copy and once with that declared lacking, so both ways must give the same bytes and errors.
 * Where a test changes a limit of the process itself, it does so in a child and judges by the exit
 * code and the file left behind.
 */
#include "dos/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "dos/fault.h"
#include "testkit/bytes.h"
#include "testkit/child.h"
#include "testkit/fault_guard.h"
#include "testkit/temp_dir.h"

using dos::Access;
using dos::Create;
using dos::DosError;
using dos::File;
namespace fault = dos::fault;

// Gives a test its own directory and the guard for the process-wide faults. CopyRangeTest derives
// from it, so a change here reaches the copy tests as well.
class FileTest : public ::testing::Test {
  protected:
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
};

TEST_F(FileTest, OpensReadsWritesAndSeeks) {
    DosError err;
    File f = File::open(dir.file("A.BIN"), dos::AccessReadWrite, Create::Truncate, &err);
    ASSERT_TRUE(f.isOpen()) << dos::describe(err);
    EXPECT_EQ(f.write("abcdef", 6), 6);
    EXPECT_EQ(f.seek(2, dos::Whence::Start), 2);
    // Zeroed so that the four bytes read below are followed by a terminator when compared as a
    // string.
    char buf[8] = {};
    // Six bytes less the two skipped leave four; asking for eight is no failure, and it brings the
    // file to its end.
    EXPECT_EQ(f.read(buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_TRUE(f.atEnd());
    EXPECT_EQ(f.size(), 6);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isOpen());
    // A closed file gives -1, which a caller can tell from the 0 of a file at its end.
    EXPECT_EQ(f.read(buf, 1), -1);
}

// A read at an offset leaves the position where it was, gives fewer bytes only at the end,
// and reports a failure to its caller, not in lastError(); several threads may read at once.
TEST_F(FileTest, ReadsAtAnOffsetWithoutMovingThePosition) {
    File f = File::open(dir.file("A.BIN"), dos::AccessReadWrite, Create::Truncate);
    ASSERT_TRUE(f.isOpen());
    std::vector<uint8_t> bytes(100000);
    // The term i / 251 shifts the pattern as it goes on. With i * 7 alone the bytes would repeat
    // every 256, and a read at an offset wrong by such a multiple would go unnoticed.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(f.write(bytes.data(), bytes.size()), (long long)bytes.size());
    ASSERT_EQ(f.seek(10, dos::Whence::Start), 10);
    DosError error = DosError::None;
    uint8_t buf[16] = {};
    // The file has 100000 bytes, so 10 remain from 99990 although 16 are asked for. Starting
    // beyond the end, as in the next read, gives 0 and not an error.
    EXPECT_EQ(f.readAt(99990, buf, sizeof buf, error), 10);
    EXPECT_TRUE(std::equal(buf, buf + 10, bytes.begin() + 99990));
    EXPECT_EQ(f.readAt(200000, buf, sizeof buf, error), 0);
    EXPECT_EQ(f.tell(), 10);

    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Error and buffer are local to the thread; the readers share just the file, the
            // expected bytes, which nobody changes, and the atomic counter.
            DosError e = DosError::None;
            std::vector<uint8_t> part(4096);
            // Starts at 0, 997, 1994 and 2991 give the threads different, overlapping ranges. The
            // loop stops while a whole part still fits, so any result other than 4096 is wrong.
            for (size_t at = size_t(t) * 997; at + part.size() <= bytes.size(); at += 8191)
                if (f.readAt((long long)at, part.data(), part.size(), e) != 4096 ||
                    !std::equal(part.begin(), part.end(), bytes.begin() + long(at)))
                    ++wrong;
        });
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);

    // The reads above were counted; from zero again, the next readAt is the first read and takes
    // the fault.
    dos::fault::reset();
    dos::fault::failNth(dos::fault::Op::Read, 1, DosError::IoError);
    EXPECT_EQ(f.readAt(0, buf, sizeof buf, error), -1);
    EXPECT_EQ(error, DosError::IoError);
    EXPECT_EQ(f.lastError(), DosError::None);
    // The injected fault is spent by now, so this -1 comes from the negative offset.
    EXPECT_EQ(f.readAt(-1, buf, sizeof buf, error), -1);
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
    // Two bytes are overwritten at the start and the other four stay: the file was neither emptied
    // nor appended to.
    EXPECT_EQ(testkit::textOf(dir.read("x")), "ab3456");
}

TEST_F(FileTest, ReportsDosErrorClasses) {
    ::mkdir(dir.file("folder").c_str(), 0755);
    dir.writeText("there", "x");
    // A missing last component is FileNotFound, while a parent that is missing, or is a plain file
    // as in "there/file", is PathNotFound. A folder is refused as AccessDenied whatever the mode,
    // and so is an exclusive create of a name already taken.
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
        // Set anew for each case, so that an error left from the one before cannot satisfy the
        // check.
        DosError err = DosError::None;
        File f = File::open(c.name, dos::AccessReadWrite, c.create, &err);
        EXPECT_FALSE(f.isOpen()) << c.name;
        EXPECT_EQ(err, c.want) << c.name;
    }
}

TEST_F(FileTest, RenameRefusesAnExistingTargetAndReplaceDoesNot) {
    dir.writeText("a", "A");
    dir.writeText("b", "B");
    // The target is asked for as "B" while the directory holds "b": the search for an existing
    // target ignores case too, and both files stay as they are.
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
    // The failed open counts like the two that succeeded.
    EXPECT_EQ(fault::count(fault::Op::Open), 3);

    fault::failNth(fault::Op::Rename, 1, DosError::AccessDenied);
    EXPECT_EQ(dos::renameFile(dir.file("a"), dir.file("b")), DosError::AccessDenied);
    // The fault takes the place of the rename, so the source is still under its old name.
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
    // "abcd" is whole, then half of "efgh" follows: 4 + 2 = 6 bytes. The call still returns -1, so
    // a caller cannot take the failure to mean that nothing was written.
    EXPECT_EQ(testkit::textOf(dir.read("out")), "abcdef");  // half of the short write landed

    fault::reset();
    // The limit is a budget over successive writes. "abc" leaves 2 of the 5 bytes, "def" lands as
    // "de" and fails, and "g" finds nothing left.
    fault::limitWrittenBytes(5);
    File g = File::open(dir.file("out2"), dos::AccessWrite, Create::Truncate);
    EXPECT_EQ(g.write("abc", 3), 3);
    EXPECT_EQ(g.write("def", 3), -1);
    EXPECT_EQ(g.write("g", 1), -1);
    g.close();
    EXPECT_EQ(testkit::textOf(dir.read("out2")), "abcde");
}

// The writeback thread only tells the disk to start: the bytes, their order, a seek back
// and a move of the open file to another owner while it runs change nothing.
TEST_F(FileTest, StartingWritebackEarlyKeepsEveryByte) {
    File f = File::open(dir.file("big"), dos::AccessReadWrite, Create::Truncate);
    ASSERT_TRUE(f.isOpen());
    f.startWritebackEvery(4096);
    std::vector<uint8_t> expected;
    for (int chunk = 0; chunk < 64; ++chunk) {
        // Chunks grow from 3000 to 4071 bytes, so none reaches 4096 by itself and the writeback
        // points fall at changing places inside them.
        std::vector<uint8_t> bytes(3000 + 17 * size_t(chunk));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + size_t(chunk));
        ASSERT_EQ(f.write(bytes.data(), bytes.size()), (long long)bytes.size());
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        if (chunk == 20) {
            // Moved away and back after chunk 20; the remaining 43 chunks go through the same
            // object again and must continue where it stopped.
            File moved = std::move(f);
            f = std::move(moved);
        }
    }
    ASSERT_EQ(f.seek(10, dos::Whence::Start), 10);
    ASSERT_EQ(f.write("head", 4), 4);
    // The expected bytes are patched at 10 to 13 as the file was. The size does not change, which
    // the seek to the end below relies on.
    std::copy_n("head", 4, expected.begin() + 10);
    EXPECT_TRUE(f.sync());
    ASSERT_EQ(f.seek(0, dos::Whence::End), (long long)expected.size());
    ASSERT_EQ(f.write("tail", 4), 4);  // written after the sync: the thread starts again
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_TRUE(f.close());
    EXPECT_EQ(dir.read("big"), expected);
}

TEST_F(FileTest, FaultsCanBeArmedFromText) {
    // One text arms several faults, with or without an error name. Just the open is set off in
    // this test; the others show that their keys are accepted.
    EXPECT_TRUE(fault::armFromText("open=2:pathnotfound,write=1,short=3,limit=100"));
    EXPECT_FALSE(fault::armFromText("bogus=1"));
    EXPECT_FALSE(fault::armFromText("open=x"));
    DosError err;
    EXPECT_TRUE(File::open(dir.file("n"), dos::AccessWrite, Create::Truncate, &err).isOpen());
    // Fails as armed although two refused texts came in between and the first open has already
    // created the file.
    EXPECT_FALSE(File::open(dir.file("n"), dos::AccessWrite, Create::Truncate, &err).isOpen());
    EXPECT_EQ(err, DosError::PathNotFound);
}

// Anything but a regular file is refused at once, never waited on: the alarm ends the test
// process if an open blocks.
TEST_F(FileTest, RefusesAFifoADeviceAndAFolderAtOnce) {
    ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0666), 0);
    // The relative target is resolved beside the link, so opening TOPIPE leads to the FIFO: the
    // check has to look through links.
    ASSERT_EQ(::symlink("PIPE", dir.file("TOPIPE").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("FOLDER").c_str(), 0755), 0);
    ::alarm(20);
    // Each name is tried with three access modes and two ways of creating, 24 opens in all.
    // Opening a FIFO for reading alone or writing alone normally waits for the other end, which is
    // where a missing check would hang.
    for (const std::string& name :
         {dir.file("PIPE"), dir.file("TOPIPE"), std::string("/dev/null"), dir.file("FOLDER")})
        for (unsigned access : {unsigned(dos::AccessRead), unsigned(dos::AccessWrite),
                                unsigned(dos::AccessReadWrite)})
            for (Create create : {Create::No, Create::IfMissing}) {
                DosError err = DosError::None;
                File f = File::open(name, access, create, &err);
                EXPECT_FALSE(f.isOpen()) << name << " access " << access;
                EXPECT_EQ(err, DosError::AccessDenied) << name << " access " << access;
            }
    ::alarm(0);
    struct stat st;
    // lstat does not follow links, so this proves that the name still holds the FIFO itself and
    // that no open put a regular file in its place.
    ASSERT_EQ(::lstat(dir.file("PIPE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A FIFO named as a source is not even opened: a writer waiting on it is not let through.
TEST_F(FileTest, DoesNotOpenAFifoItRefuses) {
    const std::string fifo = dir.file("PIPE");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Atomic because the writer thread sets it while this thread reads it.
    std::atomic<bool> writerThrough{false};
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
        writerThrough = true;
        if (fd >= 0) ::close(fd);
    });
    ::alarm(20);
    ::usleep(100000);  // the writer waits in its open by now
    DosError err = DosError::None;
    EXPECT_FALSE(File::open(fifo, dos::AccessRead, Create::No, &err).isOpen());
    EXPECT_EQ(err, DosError::AccessDenied);
    ::usleep(100000);
    // Opening the FIFO for reading even for a moment would have completed the writer's open and
    // set the flag.
    EXPECT_FALSE(writerThrough);
    // This read end pairs with the waiting writer. It has to come before the join, which would
    // otherwise wait for a thread that cannot finish.
    int fd = ::open(fifo.c_str(), O_RDONLY);  // lets the writer go
    writer.join();
    ::alarm(0);
    if (fd >= 0) ::close(fd);
}

namespace {

// Bytes whose value depends on the 256-byte block as well as on the place in it: b[0] is 0 and
// b[256] is 1. Data copied from a neighbouring block therefore differs; the pattern repeats only
// after 65536 bytes.
testkit::Bytes pattern(size_t n) {
    testkit::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + i / 256);
    return b;
}

}  // namespace

// copyRange in the kernel and through its buffer: exactly n bytes from the current
// positions, fewer only where the source ends, and the faults of a write.
class CopyRangeTest : public FileTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { arm(); }
    void arm() {
        // The reset clears the declared seam along with the faults, so the buffered run has to
        // declare it again each time. Otherwise it would quietly test the kernel's copy.
        fault::reset();
        if (GetParam()) fault::pretendLacking(fault::Lack::KernelCopy);
    }
    // Copies n bytes of the source from `from`, into a destination holding `lead` bytes.
    long long copy(const testkit::Bytes& src, long long from, long long n, size_t lead,
                   testkit::Bytes& out, DosError* error = nullptr) {
        dir.write("SRC", src);
        // The filler stands before the place of the copy, so a write at the wrong position shows
        // up in the bytes read back.
        dir.write("DST", testkit::Bytes(lead, 0xEE));
        File a = File::open(dir.file("SRC"), dos::AccessRead, Create::No);
        File b = File::open(dir.file("DST"), dos::AccessReadWrite, Create::No);
        EXPECT_TRUE(a.isOpen() && b.isOpen());
        EXPECT_EQ(a.seek(from, dos::Whence::Start), from);
        EXPECT_EQ(b.seek(0, dos::Whence::End), (long long)lead);
        long long got = dos::copyRange(a, b, n);
        // Failures are read from the destination, and before it is closed.
        if (error) *error = b.lastError();
        // Both positions must move by the bytes really copied, not by n. After a failure they are
        // left unchecked.
        if (got >= 0) {
            EXPECT_EQ(a.tell(), from + got);
            EXPECT_EQ(b.tell(), (long long)lead + got);
        }
        a.close();
        b.close();
        out = dir.read("DST");
        return got;
    }
};

INSTANTIATE_TEST_SUITE_P(Ways, CopyRangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // Puts the way of copying into the test name, so that a failure tells
                             // which of the two it was.
                             return i.param ? std::string("Buffered") : std::string("Kernel");
                         });

TEST_P(CopyRangeTest, CopiesExactlyNBytesOrWhatIsLeftOfTheSource) {
    const testkit::Bytes src = pattern(3 * 1024 * 1024 + 77);  // more than one buffer
    const long long size = (long long)src.size();
    // The result is the smaller of n and what lies behind from: size - 10 with n 1000 gives 10,
    // and from equal to size gives 0. A lead above 0 starts the destination's position behind
    // existing bytes.
    struct Case {
        long long from, n;
        size_t lead;
        long long want;
    } cases[] = {
        {0, 0, 5, 0},           {0, 1, 0, 1},           {0, size, 0, size},
        {1000, 5000, 3, 5000},  {size - 10, 10, 0, 10}, {size - 10, 1000, 7, 10},
        {0, size + 5, 0, size}, {size, 100, 0, 0},      {12345, size, 100, size - 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " n " << c.n);
        testkit::Bytes out;
        ASSERT_EQ(copy(src, c.from, c.n, c.lead, out), c.want);
        testkit::Bytes want(c.lead, 0xEE);
        want.insert(want.end(), src.begin() + c.from, src.begin() + c.from + c.want);
        EXPECT_TRUE(out == want) << out.size() << " bytes instead of " << want.size();
    }
}

TEST_P(CopyRangeTest, AWriteFaultCopiesWhatFitsThenReportsAFullDisk) {
    const testkit::Bytes src = pattern(200000);
    struct Case {
        const char* what;
        // Kept as a function and called in the loop, because a fault armed while the table is
        // built would be wiped by the reset in arm().
        std::function<void()> arm;
        size_t landed;  // bytes in the destination afterwards
        DosError error;
    } cases[] = {
        {"limit", [] { fault::limitWrittenBytes(70001); }, 70001, DosError::DiskFull},
        {"limit of nothing", [] { fault::limitWrittenBytes(0); }, 0, DosError::DiskFull},
        {"short write", [] { fault::shortWriteNth(1); }, 100000, DosError::DiskFull},
        {"failed write", [] { fault::failNth(fault::Op::Write, 1, DosError::IoError); }, 0,
         DosError::IoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // First the reset and the way of copying, then the fault of the case; the other order
        // would lose the fault.
        arm();
        c.arm();
        testkit::Bytes out;
        DosError err = DosError::None;
        EXPECT_EQ(copy(src, 0, (long long)src.size(), 0, out, &err), -1);
        EXPECT_EQ(err, c.error);
        EXPECT_TRUE(out == testkit::slice(src, 0, c.landed)) << out.size() << " bytes";
    }
    // A limit the copy fits in is no fault, and asking for more than the source holds
    // uses up only the bytes copied.
    arm();
    fault::limitWrittenBytes((long long)src.size() + 10);
    testkit::Bytes out;
    // Asks for 800000 bytes and copies the 200000 there are, leaving 10 of the 200010 allowed.
    EXPECT_EQ(copy(src, 0, (long long)src.size() * 4, 0, out), (long long)src.size());
    EXPECT_TRUE(out == src);
    File f = File::open(dir.file("DST"), dos::AccessWrite, Create::IfMissing);
    ASSERT_TRUE(f.isOpen());
    // These ten bytes use up the rest exactly and the next one fails. They overwrite the start of
    // the file, so the limit counts bytes written and not file size.
    EXPECT_EQ(f.write("0123456789", 10), 10);
    EXPECT_EQ(f.write("!", 1), -1);
}

TEST_P(CopyRangeTest, ARealFileSizeLimitIsAFullDisk) {
    const testkit::Bytes src = pattern(50000);
    dir.write("SRC", src);
    const std::string from = dir.file("SRC"), to = dir.file("DST");
    const bool buffered = GetParam();
    // Done in a child because the limit lowered here, hard limit included, would stay with the
    // test process and hit later tests. The child's reset clears the seam, hence its own
    // declaration of it.
    testkit::ChildResult child = testkit::runInChild([&] {
        fault::reset();
        if (buffered) fault::pretendLacking(fault::Lack::KernelCopy);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond 20000 bytes returns an error; by default the signal
        // would end the child.
        struct rlimit limit = {20000, 20000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        File a = File::open(from, dos::AccessRead, Create::No);
        File b = File::open(to, dos::AccessWrite, Create::Truncate);
        if (dos::copyRange(a, b, 50000) != -1) return 2;
        // Exit codes 1 to 3 tell a limit that could not be set, a copy that did not fail and a
        // wrong error apart.
        return b.lastError() == DosError::DiskFull ? 0 : 3;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_TRUE(dir.read("DST") == testkit::slice(src, 0, 20000));
}

// The buffer of the read/write form is the one allocation copyRange makes: without it the
// copy fails as out of memory, with nothing written.
TEST_P(CopyRangeTest, AnUnavailableBufferFailsTheCopy) {
    if (!GetParam()) GTEST_SKIP() << "the kernel's copy needs no buffer";
    fault::failAllocationNth(1);
    testkit::Bytes out;
    DosError error = DosError::None;
    EXPECT_EQ(copy(pattern(5000), 0, 5000, 3, out, &error), -1);
    EXPECT_EQ(error, DosError::NoMemory);
    // The three filler bytes alone are left: the copy failed before its first write.
    EXPECT_EQ(out, testkit::Bytes(3, 0xEE));
}
