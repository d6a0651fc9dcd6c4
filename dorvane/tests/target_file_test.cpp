// How the built converter treats the files it is given: a target is replaced whole, as the
// file a symlink names, with its mode and owner, unless it is read-only or not the user's
// to write; a PCX goes straight into a FIFO or device; sources that are not regular files
// fail at once; and a full disk leaves an older target as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "testkit/disk.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;
using testkit::linkText;
using testkit::listFolder;
using testkit::statOf;

namespace {

using fixtures::ErrorLine;

testkit::RunResult dorvane(const testkit::TempDir& dir, const std::vector<std::string>& args,
                           testkit::RunOptions options = {}) {
    options.cwd = dir.path();
    return testkit::runProgram(testkit::binPath("dorvane"), args, options);
}

// One direction of the converter, with a picture to convert.
struct Direction {
    std::string what;
    std::string source;  // the source's name
    std::string ext;     // the target's extension
    Bytes bytes;
};

std::vector<Direction> directions() {
    return {{"background to PCX", "BG.000", ".PCX", fixtures::chainedBackground()},
            {"PCX to background", "PIC.PCX", ".000", fixtures::loosePcx()}};
}

// What the conversion writes into a plain new file called `target` (a background's long
// name comes from the target's name).
Bytes expectedOutput(const Direction& d, const std::string& target) {
    testkit::TempDir dir;
    dir.write(d.source, d.bytes);
    auto r = dorvane(dir, {d.source, target});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return dir.read(target);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

mode_t currentUmask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

}  // namespace

TEST(TargetFile, ASymlinkTargetReplacesTheFileItNamesAndStaysALink) {
    struct Case {
        std::string what;
        bool absolute;  // LINK names the file by its full path
        bool chain;     // LINK names MID, which names the file
        bool present;   // the file exists before
    } cases[] = {{"relative", false, false, true},
                 {"absolute", true, false, true},
                 {"chain of two", false, true, true},
                 {"to a file not made yet", false, false, false}};
    for (const Direction& d : directions()) {
        const std::string link = "LINK" + d.ext, mid = "MID" + d.ext, real = "REAL" + d.ext;
        const Bytes fresh = expectedOutput(d, link);
        for (const Case& c : cases) {
            SCOPED_TRACE(d.what + ", " + c.what);
            testkit::TempDir dir;
            dir.write(d.source, d.bytes);
            ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
            if (c.present) dir.writeText("SUB/" + real, "older picture");
            const std::string realText = c.absolute ? dir.file("SUB/" + real) : "SUB/" + real;
            if (c.chain) {
                ASSERT_EQ(::symlink(realText.c_str(), dir.file(mid).c_str()), 0);
                ASSERT_EQ(::symlink(mid.c_str(), dir.file(link).c_str()), 0);
            } else {
                ASSERT_EQ(::symlink(realText.c_str(), dir.file(link).c_str()), 0);
            }
            auto r = dorvane(dir, {d.source, link});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_TRUE(S_ISLNK(statOf(dir.file(link)).st_mode));
            EXPECT_EQ(linkText(dir.file(link)), c.chain ? mid : realText);
            if (c.chain) {
                EXPECT_EQ(linkText(dir.file(mid)), realText);
            }
            EXPECT_EQ(dir.read("SUB/" + real), fresh);
            std::vector<std::string> top = {d.source, link, "SUB"};
            if (c.chain) top.push_back(mid);
            EXPECT_EQ(dir.list(), sorted(top));
            EXPECT_EQ(listFolder(dir.file("SUB")), std::vector<std::string>{real});  // no temporary
            struct stat st = statOf(dir.file("SUB/" + real));
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
        }
    }
}

TEST(TargetFile, TheReplacedFileKeepsItsModeAndOwner) {
    for (const Direction& d : directions()) {
        const std::string target = "OUT" + d.ext;
        for (mode_t mode : {mode_t(0600), mode_t(0755), mode_t(0640), mode_t(0666)}) {
            SCOPED_TRACE(d.what + ", mode " + std::to_string(mode));
            testkit::TempDir dir;
            dir.write(d.source, d.bytes);
            dir.writeText(target, "older");
            ASSERT_EQ(::chmod(dir.file(target).c_str(), mode), 0);
            const bool root = ::geteuid() == 0;
            if (root) {
                ASSERT_EQ(::chown(dir.file(target).c_str(), 65534, 65534), 0);
            }
            auto r = dorvane(dir, {d.source, target});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            struct stat st = statOf(dir.file(target));
            EXPECT_EQ(st.st_mode & 07777, mode);
            if (root) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
            EXPECT_NE(testkit::textOf(dir.read(target)), "older");
            EXPECT_EQ(dir.list(), sorted({d.source, target}));
        }
        // A new file gets the usual mode under the umask.
        testkit::TempDir dir;
        dir.write(d.source, d.bytes);
        ASSERT_EQ(dorvane(dir, {d.source, target}).exitCode, 0);
        EXPECT_EQ(statOf(dir.file(target)).st_mode & 07777, 0666 & ~currentUmask());
    }
}

// A target without a write permission bit is read-only and refused also for root, who could
// write it regardless; it keeps its bytes and mode.
TEST(TargetFile, AReadOnlyTargetIsRefusedAndLeftAsItIs) {
    for (const Direction& d : directions()) {
        const std::string target = "OUT" + d.ext;
        for (mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0555), mode_t(0000)}) {
            SCOPED_TRACE(d.what + ", mode " + std::to_string(mode));
            testkit::TempDir dir;
            dir.write(d.source, d.bytes);
            dir.writeText(target, "keep me");
            ASSERT_EQ(::chmod(dir.file(target).c_str(), mode), 0);
            auto r = dorvane(dir, {d.source, target});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, ErrorLine);
            ::chmod(dir.file(target).c_str(), 0644);  // so that the test may read it back
            EXPECT_EQ(testkit::textOf(dir.read(target)), "keep me");
            EXPECT_EQ(dir.list(), sorted({d.source, target}));
        }
    }
}

// Run as a user without privileges in a folder everyone may write: a target that user may
// not write is refused, one of the user's own is replaced; a read-only source converts.
TEST(TargetFile, AnUnprivilegedUserReplacesOnlyWhatItMayWrite) {
    const int user = testkit::unprivilegedUser();
    if (user < 0) GTEST_SKIP() << "needs root to run the converter as another user";
    struct Case {
        std::string what;
        int owner;
        mode_t mode;
        bool replaced;
        std::string cause;  // on standard error after "dorvane: OUT.xxx: "
    } cases[] = {{"root's file", 0, 0644, false, "permission denied"},
                 {"the user's read-only file", user, 0444, false, "read-only file"},
                 {"the user's file", user, 0640, true, ""}};
    for (const Direction& d : directions()) {
        const std::string target = "OUT" + d.ext;
        const Bytes fresh = expectedOutput(d, target);
        for (const Case& c : cases) {
            SCOPED_TRACE(d.what + ", " + c.what);
            testkit::TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            dir.write(d.source, d.bytes);
            ASSERT_EQ(::chmod(dir.file(d.source).c_str(), 0444), 0);  // root's, read-only
            dir.writeText(target, "older");
            ASSERT_EQ(::chown(dir.file(target).c_str(), uid_t(c.owner), gid_t(c.owner)), 0);
            ASSERT_EQ(::chmod(dir.file(target).c_str(), c.mode), 0);
            testkit::RunOptions options;
            options.user = user;
            auto r = dorvane(dir, {d.source, target}, options);
            EXPECT_EQ(r.exitCode, c.replaced ? 0 : 1) << r.out << r.err;
            EXPECT_EQ(r.out, c.replaced ? "" : ErrorLine);
            EXPECT_EQ(r.err, c.replaced ? "" : "dorvane: " + target + ": " + c.cause + "\n");
            struct stat st = statOf(dir.file(target));
            EXPECT_EQ(st.st_uid, uid_t(c.owner));
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            if (c.replaced) {
                EXPECT_EQ(dir.read(target), fresh);
            } else {
                EXPECT_EQ(testkit::textOf(dir.read(target)), "older");
            }
            EXPECT_EQ(dir.read(d.source), d.bytes);
            EXPECT_EQ(dir.list(), sorted({d.source, target}));
        }
        // A new target, from a read-only source that is not the user's.
        testkit::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        dir.write(d.source, d.bytes);
        ASSERT_EQ(::chmod(dir.file(d.source).c_str(), 0444), 0);
        testkit::RunOptions options;
        options.user = user;
        auto r = dorvane(dir, {d.source, target}, options);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(dir.read(target), fresh);
        EXPECT_EQ(statOf(dir.file(target)).st_uid, uid_t(user));
    }
}

// A PCX is written into a FIFO as it is made (more than a pipe holds, so the reader at the
// other end must take it while it comes); a background, which needs seeks, is refused at once.
TEST(TargetFile, APcxGoesIntoAFifoAndABackgroundIsRefusedOne) {
    const Direction toPcx{"background to PCX", "BIG.000", ".PCX",
                          fixtures::colourBackground(640, 480)};
    const Bytes fresh = expectedOutput(toPcx, "OUT.PCX");
    ASSERT_GT(fresh.size(), 100000u);

    testkit::TempDir dir;
    dir.write(toPcx.source, toPcx.bytes);
    const std::string fifo = dir.file("OUT.PCX");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Bytes received;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);  // waits for the converter
        if (fd < 0) return;
        uint8_t buf[8192];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            received.insert(received.end(), buf, buf + n);
        ::close(fd);
    });
    auto r = dorvane(dir, {toPcx.source, "OUT.PCX"});
    // Should the converter never open the FIFO, a writer that comes and goes frees the reader.
    int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    reader.join();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(received, fresh);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(dir.list(), sorted({toPcx.source, "OUT.PCX"}));

    testkit::TempDir other;
    other.write("PIC.PCX", fixtures::loosePcx());
    ASSERT_EQ(::mkfifo(other.file("OUT.000").c_str(), 0644), 0);
    testkit::RunOptions quick;
    quick.timeoutSeconds = 10;
    r = dorvane(other, {"PIC.PCX", "OUT.000"}, quick);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ErrorLine);
    EXPECT_EQ(r.err, "dorvane: OUT.000: not a regular file (a background is written with seeks)\n");
    EXPECT_TRUE(S_ISFIFO(statOf(other.file("OUT.000")).st_mode));
    EXPECT_EQ(other.list(), sorted({"PIC.PCX", "OUT.000"}));
}

// A character device takes a PCX as it comes and is never replaced.
TEST(TargetFile, APcxGoesIntoADeviceOrStandardOutput) {
    const Direction d = directions()[0];
    testkit::TempDir dir;
    dir.write(d.source, d.bytes);
    ASSERT_EQ(::symlink("/dev/null", dir.file("NULL.PCX").c_str()), 0);
    auto r = dorvane(dir, {d.source, "NULL.PCX"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
    EXPECT_EQ(linkText(dir.file("NULL.PCX")), "/dev/null");

    // A background cannot be written into one, nor into standard output.
    dir.write("PIC.PCX", fixtures::loosePcx());
    ASSERT_EQ(::symlink("/dev/null", dir.file("NULL.000").c_str()), 0);
    for (const char* target : {"NULL.000", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        r = dorvane(dir, {"PIC.PCX", target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, ErrorLine);
        EXPECT_EQ(r.err, std::string("dorvane: ") + target +
                             ": not a regular file (a background is written with seeks)\n");
    }
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
    EXPECT_TRUE(S_ISLNK(statOf("/dev/stdout").st_mode));
    EXPECT_EQ(dir.list(), sorted({d.source, "NULL.000", "NULL.PCX", "PIC.PCX"}));
}

// Standard output that is a pipe is named by /proc/self/fd/1, whose link text ("pipe:[N]")
// is no path: the PCX must go into the pipe, not into a file made beside that link.
TEST(TargetFile, APcxGoesIntoStandardOutputWhenItIsAPipe) {
    const Direction d = directions()[0];
    const Bytes fresh = expectedOutput(d, "OUT.PCX");
    testkit::TempDir dir;
    dir.write(d.source, d.bytes);
    auto r = dorvane(dir, {d.source, "/dev/stdout"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(testkit::bytesOf(r.out), fresh);
    EXPECT_TRUE(S_ISLNK(statOf("/dev/stdout").st_mode));
    EXPECT_EQ(dir.list(), std::vector<std::string>{d.source});
}

// A source that is a FIFO (no writer ever comes), a device that never ends or a folder fails
// at once like a malformed file, and creates nothing.
TEST(TargetFile, ASourceThatIsNotAFileFailsAtOnce) {
    for (const Direction& d : directions()) {
        for (const char* kind : {"fifo", "device", "folder"}) {
            SCOPED_TRACE(d.what + ", " + kind);
            testkit::TempDir dir;
            const std::string source = dir.file(d.source);
            if (std::string(kind) == "fifo") {
                ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
            } else if (std::string(kind) == "device") {
                ASSERT_EQ(::symlink("/dev/zero", source.c_str()), 0);
            } else {
                ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
            }
            testkit::RunOptions quick;
            quick.timeoutSeconds = 10;
            auto r = dorvane(dir, {d.source, "OUT" + d.ext}, quick);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, ErrorLine);
            EXPECT_EQ(r.err,
                      "dorvane: " + d.source + ": " +
                          (std::string(kind) == "folder" ? "is a folder" : "not a regular file") +
                          "\n");
            EXPECT_EQ(dir.list(), std::vector<std::string>{d.source});
        }
    }
}

// A file-size limit is a full disk: the converter reports it (it does not die of SIGXFSZ),
// and the older target keeps its bytes.
TEST(TargetFile, AFileSizeLimitFailsTheConversionAndKeepsTheOlderTarget) {
    const std::vector<Direction> big = {
        {"background to PCX", "BIG.000", ".PCX", fixtures::colourBackground(640, 480)},
        {"PCX to background", "BIG.PCX", ".000", fixtures::colourPcx(640, 480)}};
    for (const Direction& d : big) {
        for (long long limit : {0LL, 100LL, 4096LL, 60000LL}) {
            SCOPED_TRACE(d.what + ", limit " + std::to_string(limit));
            testkit::TempDir dir;
            dir.write(d.source, d.bytes);
            const std::string target = "OUT" + d.ext;
            dir.writeText(target, "older");
            testkit::RunOptions options;
            options.fileSizeLimit = limit;
            auto r = dorvane(dir, {d.source, target}, options);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, ErrorLine);
            EXPECT_EQ(r.err, "dorvane: " + target + ": disk full\n");
            EXPECT_EQ(testkit::textOf(dir.read(target)), "older");
            EXPECT_EQ(dir.list(), sorted({d.source, target}));
        }
    }
}

// A disk that fills up during the conversion: the older target on it keeps its bytes, and
// the space the new file took is free again.
TEST(TargetFile, AFullDiskKeepsTheOlderTarget) {
    const std::vector<Direction> big = {
        {"background to PCX", "BIG.000", ".PCX", fixtures::colourBackground(640, 480)},
        {"PCX to background", "BIG.PCX", ".000", fixtures::colourPcx(640, 480)}};
    for (const Direction& d : big) {
        SCOPED_TRACE(d.what);
        testkit::TempDir dir;
        dir.write(d.source, d.bytes);
        testkit::SmallDisk disk(dir.file("DISK"), "64k");
        if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
        const std::string target = "DISK/OUT" + d.ext;
        const Bytes older(20000, 0x5A);
        dir.write(target, older);
        auto r = dorvane(dir, {d.source, target});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, ErrorLine);
        EXPECT_EQ(r.err, "dorvane: " + target + ": disk full\n");
        EXPECT_EQ(dir.read(target), older);
        EXPECT_EQ(listFolder(disk.path), std::vector<std::string>{"OUT" + d.ext});
        // Nothing else on the disk: the new file's space is back.
        dir.write("DISK/FILLER", Bytes(40000, 1));
        EXPECT_EQ(dir.read("DISK/FILLER").size(), 40000u);
    }
}
