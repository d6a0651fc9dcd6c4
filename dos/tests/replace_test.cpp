// The crash-safe replacement of a file: what it replaces (links followed, streams, refusals),
// what it keeps (mode, owner, the backup), and what every failure, crash and signal leaves.
// The cases run with unnamed new files and again through the named-temporary fallback, each
// with and without hard links.
#include "dos/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>

#include "dos/fault.h"
#include "dos/memory_disk.h"
#include "testkit/bytes.h"
#include "testkit/child.h"
#include "testkit/crash_sweep.h"
#include "testkit/disk.h"
#include "testkit/fault_guard.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using dos::DosError;
using dos::Replacement;
using testkit::Bytes;
using testkit::linkText;
using testkit::listFolder;
using testkit::statOf;
namespace fault = dos::fault;

namespace {

constexpr const char* Prefix = "RT";
using Names = std::vector<std::string>;

// How the file system behaves for one run of the cases.
struct Mode {
    const char* name;
    bool lackUnnamed;
    bool lackHardLinks;
};

const Mode Modes[] = {{"Unnamed", false, false},
                      {"Named", true, false},
                      {"UnnamedNoHardLinks", false, true},
                      {"NamedNoHardLinks", true, true}};

void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

// Disarms every fault and turns on the seams of `mode` again.
void arm(const Mode& mode) {
    fault::reset();
    if (mode.lackUnnamed) fault::pretendLacking(fault::Lack::UnnamedFiles);
    if (mode.lackHardLinks) fault::pretendLacking(fault::Lack::HardLinks);
}

// The bytes of a version: they differ from every other version's at nearly every position,
// so that a mix of two shows.
Bytes version(char tag, size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(size_t(tag) * 31 + i * 7 + i / 251);
    return b;
}

// A named temporary: PREFIX, six upper-case hex digits, ".TMP".
bool isTemporary(const std::string& name) {
    return testkit::isTemporaryName(name, Prefix);
}

dos::ReplaceOptions options(bool allowStream = false) {
    dos::ReplaceOptions o;
    o.tempPrefix = Prefix;
    o.allowStream = allowStream;
    return o;
}

// Begins, writes `bytes` in pieces (several writes, so that a write fault can hit the
// middle) and commits with `backup`.
DosError replace(const std::string& target, const Bytes& bytes, const std::string& backup = {},
                 const dos::ReplaceOptions& o = options()) {
    DosError err = DosError::None;
    Replacement r = Replacement::begin(target, o, &err);
    if (!r.isOpen()) return err == DosError::None ? DosError::IoError : err;
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        size_t n = std::min<size_t>(1000, bytes.size() - at);
        if (r.file().write(bytes.data() + at, n) != (long long)n) {
            DosError why = r.file().lastError();
            return why == DosError::None ? DosError::IoError : why;
        }
    }
    return r.commit(backup);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class ReplaceTest : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override { arm(GetParam()); }
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
};

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param.name;
}

// The folder the cases that need no host features replace files in: a host temporary
// folder, or one on a memory disk, so that both are held to the same rules.
class Folder {
  public:
    explicit Folder(bool memory) {
        if (memory) {
            disk_.emplace();
            clear();
        } else {
            host_.emplace();
        }
    }
    std::string file(const std::string& name) const {
        return host_ ? host_->file(name) : "/t/" + name;
    }
    void write(const std::string& name, const Bytes& bytes) const {
        if (host_)
            host_->write(name, bytes);
        else
            disk_->put(file(name), bytes);
    }
    Bytes read(const std::string& name) const {
        return host_ ? host_->read(name) : disk_->get(file(name)).value_or(Bytes{});
    }
    Names list() const { return host_ ? host_->list() : disk_->list("/t").value_or(Names{}); }
    // Removes every file in the folder.
    void clear() {
        if (host_)
            for (const auto& n : host_->list()) ::unlink(host_->file(n).c_str());
        else {
            disk_->clear();
            disk_->makeFolder("/t");
        }
    }

  private:
    std::optional<testkit::TempDir> host_;
    mutable std::optional<dos::MemoryDisk> disk_;
};

using Both = std::tuple<Mode, bool>;  // a mode, and whether on a memory disk

class ReplaceBothTest : public ::testing::TestWithParam<Both> {
  protected:
    void SetUp() override { arm(mode()); }
    Mode mode() const { return std::get<0>(GetParam()); }
    bool memory() const { return std::get<1>(GetParam()); }
    testkit::FaultsCleared faults;
    Folder dir{memory()};
};

std::string bothName(const ::testing::TestParamInfo<Both>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) ? "Memory" : "Host");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Modes, ReplaceTest, ::testing::ValuesIn(Modes), modeName);
INSTANTIATE_TEST_SUITE_P(Modes, ReplaceBothTest,
                         ::testing::Combine(::testing::ValuesIn(Modes), ::testing::Bool()),
                         bothName);

TEST_P(ReplaceTest, ReplacesTheFileALinkNamesInItsOwnFolderAndKeepsTheLinks) {
    const Bytes oldBytes = version('o', 3000), newBytes = version('n', 2500);
    struct Link {
        std::string name, text;  // text "@ABS" stands for the absolute path of far/REAL.BIN
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        std::string target;  // the name the replacement is given
        std::string real;    // the file in far/ that must hold the new bytes
    };
    const Case cases[] = {
        {"relative", {{"LINK", "far/REAL.BIN"}}, "LINK", "REAL.BIN"},
        {"absolute", {{"LINK", "@ABS"}}, "LINK", "REAL.BIN"},
        {"chain", {{"LINK", "mid/HOP"}, {"mid/HOP", "../far/REAL.BIN"}}, "LINK", "REAL.BIN"},
        {"relative to the link's folder", {{"mid/HOP", "../far/REAL.BIN"}}, "mid/HOP", "REAL.BIN"},
        {"dangling", {{"LINK", "far/NEW.BIN"}}, "LINK", "NEW.BIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir d;
        ASSERT_EQ(::mkdir(d.file("far").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(d.file("mid").c_str(), 0755), 0);
        d.write("far/REAL.BIN", oldBytes);
        auto textOf = [&](const Link& l) {
            return l.text == "@ABS" ? d.file("far/REAL.BIN") : l.text;
        };
        for (const Link& l : c.links)
            ASSERT_EQ(::symlink(textOf(l).c_str(), d.file(l.name).c_str()), 0);

        DosError err = DosError::None;
        Replacement r = Replacement::begin(d.file(c.target), options(), &err);
        ASSERT_TRUE(r.isOpen()) << dos::describe(err);
        // The real file's own host path, in its own folder.
        const std::string& real = r.targetPath();
        EXPECT_EQ(real.substr(real.rfind('/') + 1), c.real);
        EXPECT_EQ(statOf(real.substr(0, real.rfind('/'))).st_ino, statOf(d.file("far")).st_ino);
        EXPECT_EQ(r.targetExisted(), c.real == "REAL.BIN");
        ASSERT_EQ(r.file().write(newBytes.data(), newBytes.size()), (long long)newBytes.size());
        ASSERT_EQ(r.commit(), DosError::None);

        EXPECT_EQ(d.read("far/" + c.real), newBytes);
        if (c.real != "REAL.BIN") {
            EXPECT_EQ(d.read("far/REAL.BIN"), oldBytes);
        }
        for (const Link& l : c.links) {
            EXPECT_EQ(linkText(d.file(l.name)), textOf(l)) << l.name << " is no longer that link";
        }
        // The new file lies in the real file's folder, and nothing else is left anywhere.
        EXPECT_EQ(listFolder(d.file("far")),
                  (c.real == "REAL.BIN" ? Names{"REAL.BIN"} : Names{"NEW.BIN", "REAL.BIN"}));
        Names top = {"far", "mid"};
        Names mid;
        for (const Link& l : c.links)
            (l.name.starts_with("mid/") ? mid : top).push_back(l.name.substr(l.name.find('/') + 1));
        std::sort(top.begin(), top.end());
        std::sort(mid.begin(), mid.end());
        EXPECT_EQ(d.list(), top);
        EXPECT_EQ(listFolder(d.file("mid")), mid);
    }
}

TEST_P(ReplaceTest, ALinkLoopFailsCleanly) {
    ASSERT_EQ(::symlink("B", dir.file("A").c_str()), 0);
    ASSERT_EQ(::symlink("A", dir.file("B").c_str()), 0);
    ASSERT_EQ(::symlink("SELF", dir.file("SELF").c_str()), 0);
    for (const char* name : {"A", "SELF"}) {
        DosError err = DosError::None;
        Replacement r = Replacement::begin(dir.file(name), options(), &err);
        EXPECT_FALSE(r.isOpen()) << name;
        EXPECT_EQ(err, DosError::AccessDenied) << name;
    }
    EXPECT_EQ(dir.list(), (Names{"A", "B", "SELF"}));
    EXPECT_EQ(linkText(dir.file("A")), "B");
}

TEST_P(ReplaceTest, KeepsTheModeOwnerAndGroupOfTheFileItReplaces) {
    const bool root = ::geteuid() == 0;
    for (mode_t mode : {0600, 0755, 0640, 0604}) {
        SCOPED_TRACE(mode);
        dir.write("F.BIN", version('o', 100));
        ASSERT_EQ(::chmod(dir.file("F.BIN").c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(dir.file("F.BIN").c_str(), 65534, 65534), 0);
        }
        dir.write("F.BAK", version('b', 10));
        ASSERT_EQ(replace(dir.file("F.BIN"), version('n', 200), dir.file("F.BAK")), DosError::None);
        struct stat st = statOf(dir.file("F.BIN"));
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
        // The backup, a link or a copy, is the previous file with its mode and owner.
        struct stat b = statOf(dir.file("F.BAK"));
        EXPECT_EQ(b.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(b.st_uid, 65534u);
        }
        EXPECT_EQ(dir.read("F.BAK"), version('o', 100));
    }
}

TEST_P(ReplaceTest, ANewFileGetsTheUsualModeUnderTheUmask) {
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        mode_t before = ::umask(mask);
        DosError err = replace(dir.file("NEW.BIN"), version('n', 10), dir.file("NEW.BAK"));
        ::umask(before);
        ASSERT_EQ(err, DosError::None);
        EXPECT_EQ(statOf(dir.file("NEW.BIN")).st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(dir.list(), Names{"NEW.BIN"});  // no backup of a file that was not there
        ASSERT_EQ(::unlink(dir.file("NEW.BIN").c_str()), 0);

        // A file removed while its replacement was pending comes back as a new file.
        dir.write("GONE.BIN", version('o', 10));
        ASSERT_EQ(::chmod(dir.file("GONE.BIN").c_str(), 0600), 0);
        Replacement r = Replacement::begin(dir.file("GONE.BIN"), options());
        ASSERT_TRUE(r.isOpen());
        ASSERT_EQ(::unlink(dir.file("GONE.BIN").c_str()), 0);
        ::umask(mask);
        err = r.commit();
        ::umask(before);
        ASSERT_EQ(err, DosError::None);
        EXPECT_EQ(statOf(dir.file("GONE.BIN")).st_mode & 07777, 0666 & ~mask);
        ASSERT_EQ(::unlink(dir.file("GONE.BIN").c_str()), 0);
    }
}

// Refusals run as root (which the permission bits do not stop) and as a user without
// privileges, in a child process.
TEST_P(ReplaceTest, RefusesReadOnlyTargetsAndOnesTheCallerMayNotWrite) {
    const Mode mode = GetParam();
    const int nobody = testkit::unprivilegedUser();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string file;
        mode_t mode;
        bool ownedByNobody;
        bool asNobody;
    };
    const Case cases[] = {
        {"read-only, as root", "shared/RO.BIN", 0444, false, false},
        {"no bits at all, as root", "shared/NONE.BIN", 0000, false, false},
        {"read-only and the user's own", "shared/MINE.BIN", 0444, true, true},
        {"another user's file", "shared/THEIRS.BIN", 0644, false, true},
        {"in a folder the user may not write", "closed/OPEN.BIN", 0666, false, true},
    };
    const Bytes oldBytes = version('o', 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && nobody < 0) continue;  // switching users needs root
        dir.write(c.file, oldBytes);
        ASSERT_EQ(::chmod(dir.file(c.file).c_str(), c.mode), 0);
        if (c.ownedByNobody) {
            ASSERT_EQ(::chown(dir.file(c.file).c_str(), uid_t(nobody), gid_t(nobody)), 0);
        }
        Names shared = listFolder(dir.file("shared")), closed = listFolder(dir.file("closed"));
        const std::string target = dir.file(c.file);
        auto attempt = [&mode, target] {
            arm(mode);
            DosError err = DosError::None;
            Replacement r = Replacement::begin(target, options(), &err);
            if (r.isOpen()) return 100 + int(r.commit());
            return int(err);
        };
        int result = -1;
        if (c.asNobody) {
            testkit::ChildResult child = testkit::runInChild(attempt, nobody);
            ASSERT_TRUE(child.started);
            result = child.exitCode;
        } else {
            result = attempt();
        }
        EXPECT_EQ(result, int(DosError::AccessDenied));
        EXPECT_EQ(dir.read(c.file), oldBytes);
        EXPECT_EQ(statOf(dir.file(c.file)).st_mode & 07777, c.mode);
        EXPECT_EQ(listFolder(dir.file("shared")), shared);
        EXPECT_EQ(listFolder(dir.file("closed")), closed);
    }
    if (nobody < 0) GTEST_SKIP() << "the cases as an unprivileged user need root";
}

TEST_P(ReplaceTest, TheUserReplacesAFileOfTheirsInAFolderOfTheirs) {
    const int nobody = testkit::unprivilegedUser();
    if (nobody < 0) GTEST_SKIP() << "needs root to switch users";
    const Mode mode = GetParam();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.file("home").c_str(), uid_t(nobody), gid_t(nobody)), 0);
    dir.write("home/F.BIN", version('o', 700));
    dir.write("home/F.BAK", version('b', 70));
    for (const char* f : {"home/F.BIN", "home/F.BAK"}) {
        ASSERT_EQ(::chown(dir.file(f).c_str(), uid_t(nobody), gid_t(nobody)), 0);
        ASSERT_EQ(::chmod(dir.file(f).c_str(), 0600), 0);
    }
    const std::string target = dir.file("home/F.BIN"), backup = dir.file("home/F.BAK");
    testkit::ChildResult child = testkit::runInChild(
        [&] {
            arm(mode);
            return int(replace(target, version('n', 900), backup));
        },
        nobody);
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.exitCode, int(DosError::None));
    EXPECT_EQ(dir.read("home/F.BIN"), version('n', 900));
    EXPECT_EQ(dir.read("home/F.BAK"), version('o', 700));
    EXPECT_EQ(statOf(target).st_uid, uid_t(nobody));
    EXPECT_EQ(statOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(listFolder(dir.file("home")), (Names{"F.BAK", "F.BIN"}));
}

TEST_P(ReplaceTest, WritesIntoAFifoOnlyWhenStreamsAreAllowed) {
    ::alarm(20);  // a regression that waits on the FIFO fails instead of hanging
    const std::string fifo = dir.file("PIPE");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    {
        DosError err = DosError::None;
        Replacement r = Replacement::begin(fifo, options(false), &err);
        EXPECT_FALSE(r.isOpen());
        EXPECT_EQ(err, DosError::AccessDenied);
    }
    const Bytes data = version('s', 200000);  // more than a pipe holds
    Bytes received;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        uint8_t buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            received.insert(received.end(), buf, buf + n);
        ::close(fd);
    });
    DosError err = DosError::None;
    Replacement r = Replacement::begin(fifo, options(true), &err);
    ASSERT_TRUE(r.isOpen()) << dos::describe(err);
    EXPECT_TRUE(r.streaming());
    EXPECT_EQ(r.file().write(data.data(), data.size()), (long long)data.size());
    EXPECT_EQ(r.commit(dir.file("PIPE.BAK")), DosError::None);
    reader.join();
    ::alarm(0);
    EXPECT_EQ(received, data);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(dir.list(), Names{"PIPE"});
}

TEST_P(ReplaceTest, RefusesAFolderAndADeviceAndWritesADeviceOnlyAsAStream) {
    ASSERT_EQ(::mkdir(dir.file("FOLDER").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("FOLDER", dir.file("TOFOLDER").c_str()), 0);
    for (bool stream : {false, true})
        for (const char* name : {"FOLDER", "TOFOLDER"}) {
            DosError err = DosError::None;
            Replacement r = Replacement::begin(dir.file(name), options(stream), &err);
            EXPECT_FALSE(r.isOpen()) << name;
            EXPECT_EQ(err, DosError::AccessDenied) << name;
        }
    // A null device of our own, so that a fault here cannot harm the system's.
    if (::mknod(dir.file("NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    if (int fd = ::open(dir.file("NULL").c_str(), O_WRONLY); fd >= 0)
        ::close(fd);
    else
        GTEST_SKIP() << "devices cannot be opened in this folder";
    {
        DosError err = DosError::None;
        Replacement r = Replacement::begin(dir.file("NULL"), options(false), &err);
        EXPECT_FALSE(r.isOpen());
        EXPECT_EQ(err, DosError::AccessDenied);
    }
    DosError err = DosError::None;
    Replacement r = Replacement::begin(dir.file("NULL"), options(true), &err);
    ASSERT_TRUE(r.isOpen()) << dos::describe(err);
    EXPECT_TRUE(r.streaming());
    EXPECT_EQ(r.file().write("abc", 3), 3);
    EXPECT_EQ(r.commit(), DosError::None);
    EXPECT_TRUE(S_ISCHR(statOf(dir.file("NULL")).st_mode));
    EXPECT_EQ(dir.list(), (Names{"FOLDER", "NULL", "TOFOLDER"}));
    EXPECT_TRUE(listFolder(dir.file("FOLDER")).empty());
}

// /dev/stdout leads through a link of /proc to a pipe: written into as a stream, refused
// otherwise, and the link itself is never touched.
TEST(ReplaceStreams, StandardOutputAsAPipeIsAStream) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    testkit::ChildResult child = testkit::runInChild([&] {
        fault::reset();
        ::close(fds[0]);
        if (::dup2(fds[1], 1) < 0) return 1;
        DosError err = DosError::None;
        if (Replacement::begin("/dev/stdout", options(false), &err).isOpen() ||
            err != DosError::AccessDenied)
            return 2;
        Replacement r = Replacement::begin("/dev/stdout", options(true), &err);
        if (!r.isOpen() || !r.streaming()) return 3;
        if (r.file().write("to the pipe", 11) != 11) return 4;
        return int(r.commit());
    });
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(fds[0]);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(got, "to the pipe");
    struct stat st;
    ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A named temporary holding the new contents of an existing file is readable by its owner
// alone until the commit; one for a new file has the new file's mode from the start.
TEST(ReplaceNamed, PendingContentsOfAnExistingFileAreTheOwnersAlone) {
    testkit::TempDir dir;
    testkit::FaultsCleared faults;
    fault::pretendLacking(fault::Lack::UnnamedFiles);
    dir.write("F.BIN", version('o', 10));
    ASSERT_EQ(::chmod(dir.file("F.BIN").c_str(), 0644), 0);
    const mode_t before = ::umask(022);
    for (const char* name : {"F.BIN", "NEW.BIN"}) {
        SCOPED_TRACE(name);
        Replacement r = Replacement::begin(dir.file(name), options());
        ASSERT_TRUE(r.isOpen());
        Names temps = dir.list();
        temps.erase(std::remove_if(temps.begin(), temps.end(),
                                   [](const std::string& n) { return !isTemporary(n); }),
                    temps.end());
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(statOf(dir.file(temps[0])).st_mode & 07777,
                  std::string(name) == "F.BIN" ? 0600u : 0644u);
        ASSERT_EQ(r.commit(), DosError::None);
        EXPECT_EQ(statOf(dir.file(name)).st_mode & 07777, 0644u);
    }
    ::umask(before);
}

TEST_P(ReplaceTest, TheBackupIsThePreviousFileAndIsRenewedByEachCommit) {
    const Mode mode = GetParam();
    const std::string target = dir.file("APP.GEO"), backup = dir.file("APP.BAK");
    dir.write("APP.GEO", version('1', 4000));
    const ino_t first = statOf(target).st_ino;

    ASSERT_EQ(replace(target, version('2', 3000), backup), DosError::None);
    EXPECT_EQ(dir.read("APP.GEO"), version('2', 3000));
    EXPECT_EQ(dir.read("APP.BAK"), version('1', 4000));
    // With hard links the backup is the previous file itself, else a copy of it.
    EXPECT_EQ(statOf(backup).st_ino == first, !mode.lackHardLinks);
    const ino_t second = statOf(target).st_ino;

    ASSERT_EQ(replace(target, version('3', 5000), backup), DosError::None);
    EXPECT_EQ(dir.read("APP.GEO"), version('3', 5000));
    EXPECT_EQ(dir.read("APP.BAK"), version('2', 3000));
    EXPECT_EQ(statOf(backup).st_ino == second, !mode.lackHardLinks);
    EXPECT_EQ(dir.list(), (Names{"APP.BAK", "APP.GEO"}));

    // A backup name that is the current file already stays that file.
    ASSERT_EQ(::unlink(backup.c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), backup.c_str()), 0);
    const ino_t third = statOf(target).st_ino;
    ASSERT_EQ(replace(target, version('4', 10), backup), DosError::None);
    EXPECT_EQ(dir.read("APP.GEO"), version('4', 10));
    EXPECT_EQ(dir.read("APP.BAK"), version('3', 5000));
    EXPECT_EQ(statOf(backup).st_ino, third);
    EXPECT_EQ(statOf(backup).st_nlink, 1u);
    EXPECT_EQ(dir.list(), (Names{"APP.BAK", "APP.GEO"}));
}

TEST_P(ReplaceTest, AnOlderBackupOfAnyKindIsReplacedAndAFolderIsRefused) {
    const std::string target = dir.file("APP.GEO"), backup = dir.file("APP.BAK");
    dir.write("APP.GEO", version('1', 100));
    // A link as the backup is replaced by the backup, not followed.
    dir.write("ELSE", version('e', 50));
    ASSERT_EQ(::symlink("ELSE", backup.c_str()), 0);
    ASSERT_EQ(replace(target, version('2', 100), backup), DosError::None);
    EXPECT_FALSE(S_ISLNK(statOf(backup).st_mode));
    EXPECT_EQ(dir.read("APP.BAK"), version('1', 100));
    EXPECT_EQ(dir.read("ELSE"), version('e', 50));

    ASSERT_EQ(::unlink(backup.c_str()), 0);
    ASSERT_EQ(::mkdir(backup.c_str(), 0755), 0);
    EXPECT_EQ(replace(target, version('3', 100), backup), DosError::AccessDenied);
    EXPECT_EQ(dir.read("APP.GEO"), version('2', 100));
    EXPECT_EQ(dir.list(), (Names{"APP.BAK", "APP.GEO", "ELSE"}));
    EXPECT_TRUE(listFolder(backup).empty());
}

TEST_P(ReplaceBothTest, AnAbandonedOrFailedReplacementLeavesNothing) {
    const Mode mode = this->mode();
    dir.write("F.BIN", version('o', 100));
    auto pendingNames = [&] {
        Names extra;
        for (const auto& n : dir.list())
            if (n != "F.BIN") extra.push_back(n);
        return extra;
    };
    {
        Replacement r = Replacement::begin(dir.file("F.BIN"), options());
        ASSERT_TRUE(r.isOpen());
        ASSERT_EQ(r.file().write("new", 3), 3);
        // The new contents have a name only where the file system has no unnamed files.
        Names extra = pendingNames();
        if (mode.lackUnnamed) {
            ASSERT_EQ(extra.size(), 1u);
            EXPECT_TRUE(isTemporary(extra[0])) << extra[0];
        } else {
            EXPECT_TRUE(extra.empty());
        }
        r.abandon();
        EXPECT_TRUE(pendingNames().empty());
    }
    {
        Replacement r = Replacement::begin(dir.file("F.BIN"), options());
        ASSERT_TRUE(r.isOpen());
        // Moved on, then dropped by the destructor.
        Replacement moved = std::move(r);
        EXPECT_FALSE(r.isOpen());
        ASSERT_EQ(moved.file().write("new", 3), 3);
    }
    EXPECT_TRUE(pendingNames().empty());
    {
        Replacement r = Replacement::begin(dir.file("F.BIN"), options());
        ASSERT_TRUE(r.isOpen());
        fault::failNth(fault::Op::Sync, 1, DosError::IoError);
        EXPECT_EQ(r.commit(), DosError::IoError);
        EXPECT_FALSE(r.isOpen());
        EXPECT_EQ(r.commit(), DosError::IoError);  // nothing left to commit
    }
    EXPECT_TRUE(pendingNames().empty());
    EXPECT_EQ(dir.read("F.BIN"), version('o', 100));
}

TEST_P(ReplaceBothTest, ReportsAMissingFolderOrName) {
    struct Case {
        std::string name;
        DosError want;
    } cases[] = {{"", DosError::FileNotFound}, {dir.file("NODIR/F.BIN"), DosError::PathNotFound}};
    for (const Case& c : cases) {
        DosError err = DosError::None;
        EXPECT_FALSE(Replacement::begin(c.name, options(), &err).isOpen());
        EXPECT_EQ(err, c.want) << c.name;
    }
    EXPECT_TRUE(dir.list().empty());
}

namespace {

// A starting state of a sweep: which of the target and the older backup exist.
struct Start {
    const char* what;
    bool target;
    bool backup;
    bool backupIsLink;  // the older backup is a symlink to OLDER, which holds its bytes
};
const Start Starts[] = {{"target and older backup", true, true, false},
                        {"target and a link as the older backup", true, true, true},
                        {"target without a backup", true, false, false},
                        {"no target yet", false, false, false}};

const Bytes OlderBytes = version('b', 2100);
const Bytes OldBytes = version('o', 3300);
const Bytes NewBytes = version('n', 4700);

template <class Place>
void prepare(Place& d, const Start& s) {
    if constexpr (std::is_same_v<Place, Folder>)
        d.clear();
    else
        for (const auto& n : d.list()) ::unlink(d.file(n).c_str());
    if (s.target) d.write("APP.GEO", OldBytes);
    if (s.backup && s.backupIsLink) {
        d.write("OLDER", OlderBytes);
        ASSERT_EQ(::symlink("OLDER", d.file("APP.BAK").c_str()), 0);
    } else if (s.backup) {
        d.write("APP.BAK", OlderBytes);
    }
}

Names startNames(const Start& s) {
    Names n;
    if (s.backup) n.push_back("APP.BAK");
    if (s.target) n.push_back("APP.GEO");
    if (s.backupIsLink) n.push_back("OLDER");
    return n;
}

// The names after a replacement that completed.
Names endNames(const Start& s) {
    Names n = s.target ? Names{"APP.BAK", "APP.GEO"} : Names{"APP.GEO"};
    if (s.backupIsLink) n.push_back("OLDER");
    return n;
}

}  // namespace

// Every operation's nth call fails in turn (and short writes and byte limits): a failure
// leaves the target and the older backup byte for byte as they were and no entry more; a
// fault the replacement survives leaves the new file and the previous one as its backup.
TEST_P(ReplaceBothTest, AFailureAtAnyStepChangesNothingTheOlderBackupIncluded) {
    const Mode mode = this->mode();
    for (const Start& s : Starts) {
        if (s.backupIsLink && memory()) continue;  // the memory disk holds no links
        SCOPED_TRACE(s.what);
        ASSERT_NO_FATAL_FAILURE(prepare(dir, s));
        // How often each operation is called by a replacement that succeeds.
        arm(mode);
        ASSERT_EQ(replace(dir.file("APP.GEO"), NewBytes, dir.file("APP.BAK")), DosError::None);
        long calls[int(fault::Op::Count)];
        for (fault::Op op : fault::AllOps) calls[int(op)] = fault::count(op);

        struct Fault {
            std::string what;
            std::function<void()> arm;
        };
        std::vector<Fault> faults;
        for (fault::Op op : fault::AllOps)
            for (long n = 1; n <= calls[int(op)] + 1; ++n)
                faults.push_back({std::string(fault::opName(op)) + "=" + std::to_string(n),
                                  [op, n] { fault::failNth(op, n, DosError::IoError); }});
        for (long n = 1; n <= calls[int(fault::Op::Write)] + 1; ++n)
            faults.push_back({"short=" + std::to_string(n), [n] { fault::shortWriteNth(n); }});
        for (long long limit : {0LL, 1LL, 999LL, 1000LL, 2500LL, (long long)NewBytes.size() - 1,
                                (long long)NewBytes.size(), (long long)NewBytes.size() + 2000})
            faults.push_back(
                {"limit=" + std::to_string(limit), [limit] { fault::limitWrittenBytes(limit); }});

        for (const Fault& f : faults) {
            SCOPED_TRACE(f.what);
            ASSERT_NO_FATAL_FAILURE(prepare(dir, s));
            arm(mode);
            f.arm();
            DosError err = replace(dir.file("APP.GEO"), NewBytes, dir.file("APP.BAK"));
            fault::reset();
            if (err != DosError::None) {
                EXPECT_EQ(dir.list(), startNames(s));
                EXPECT_EQ(dir.read("APP.GEO"), s.target ? OldBytes : Bytes{});
                EXPECT_EQ(dir.read("APP.BAK"), s.backup ? OlderBytes : Bytes{});
                if (s.backupIsLink) {
                    EXPECT_EQ(linkText(dir.file("APP.BAK")), "OLDER");
                }
            } else {
                EXPECT_EQ(dir.read("APP.GEO"), NewBytes);
                EXPECT_EQ(dir.read("APP.BAK"), s.target ? OldBytes : Bytes{});
                EXPECT_EQ(dir.list(), endNames(s));
            }
            if (s.backupIsLink) {
                EXPECT_EQ(dir.read("OLDER"), OlderBytes);
            }
        }
    }
}

// The process ends at the nth file operation, for every n, as a kill -9 would end it: the
// target holds the old or the new bytes, the backup the older backup or the old bytes, and
// nothing else remains but named temporaries.
TEST_P(ReplaceTest, ACrashAtAnyStepLeavesCompleteVersions) {
    const Mode mode = GetParam();
    for (const Start& s : Starts) {
        SCOPED_TRACE(s.what);
        const testkit::SweepResult sweep = testkit::sweepCrashPoints({
            .setUp = [&](const testkit::TempDir& d) { prepare(d, s); },
            .work =
                [&](const testkit::TempDir& d) {
                    return replace(d.file("APP.GEO"), NewBytes, d.file("APP.BAK")) ==
                           DosError::None;
                },
            .check =
                [&](const testkit::TempDir& d, bool crashed) {
                    if (!crashed) {
                        EXPECT_EQ(d.read("APP.GEO"), NewBytes);
                        EXPECT_EQ(d.read("APP.BAK"), s.target ? OldBytes : Bytes{});
                        EXPECT_EQ(d.list(), endNames(s));
                        return;
                    }
                    const std::string target = d.file("APP.GEO"), backup = d.file("APP.BAK");
                    const Bytes t = d.read("APP.GEO"), b = d.read("APP.BAK");
                    if (s.target)
                        EXPECT_TRUE(t == OldBytes || t == NewBytes)
                            << "target of " << t.size() << " bytes";
                    else
                        EXPECT_TRUE(!exists(target) || t == NewBytes)
                            << "target of " << t.size() << " bytes";
                    if (s.backup)
                        EXPECT_TRUE(b == OlderBytes || b == OldBytes)
                            << "backup of " << b.size() << " bytes";
                    else if (s.target)
                        EXPECT_TRUE(!exists(backup) || b == OldBytes)
                            << "backup of " << b.size() << " bytes";
                    else
                        EXPECT_FALSE(exists(backup));
                    // Named temporaries may remain after a crash, nothing else.
                    Names names = d.list();
                    names.erase(std::remove_if(names.begin(), names.end(), isTemporary),
                                names.end());
                    Names allowed = {"APP.BAK", "APP.GEO", "OLDER"};
                    if (s.backupIsLink) {
                        EXPECT_EQ(d.read("OLDER"), OlderBytes);
                    }
                    for (const auto& name : names)
                        EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
                            << name;
                },
            .limit = 199,
            .arm =
                [&](long n) {
                    arm(mode);
                    fault::crashAt(n);
                },
        });
        EXPECT_TRUE(sweep.finished) << "the replacement never completed";
    }
}

// After dos::prepareProcess() a pending named temporary is removed when the program is
// ended by SIGINT, SIGTERM or SIGHUP; a signal it was started to ignore stays ignored.
TEST(ReplaceSignals, ACleanedSignalRemovesThePendingNamedTemporary) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        testkit::TempDir dir;
        dir.write("F.BIN", version('o', 100));
        const std::string target = dir.file("F.BIN");
        const std::string folder = dir.path();
        testkit::ChildResult child = testkit::runInChild([&] {
            fault::reset();
            fault::pretendLacking(fault::Lack::UnnamedFiles);
            dos::prepareProcess();
            Replacement r = Replacement::begin(target, options());
            if (!r.isOpen() || r.file().write("partial", 7) != 7) return 1;
            if (listFolder(folder).size() != 2) return 2;  // the temporary is there
            ::raise(sig);
            return 3;
        });
        ASSERT_TRUE(child.started);
        EXPECT_EQ(child.signal, sig) << "exit code " << child.exitCode;
        EXPECT_EQ(dir.list(), Names{"F.BIN"});
        EXPECT_EQ(dir.read("F.BIN"), version('o', 100));
    }
    // Ignored before (as under nohup): the signal does not end the program.
    testkit::ChildResult child = testkit::runInChild([] {
        ::signal(SIGHUP, SIG_IGN);
        dos::prepareProcess();
        ::raise(SIGHUP);
        return 0;
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, 0);
}

TEST(ReplaceSignals, AFileSizeLimitIsAShortWriteAfterPrepareProcess) {
    testkit::TempDir dir;
    dir.write("F.BIN", version('o', 100));
    const std::string target = dir.file("F.BIN");
    testkit::ChildResult child = testkit::runInChild([&] {
        fault::reset();
        dos::prepareProcess();
        struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        return int(replace(target, version('n', 10000)));
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exitCode, int(DosError::DiskFull));
    EXPECT_EQ(dir.read("F.BIN"), version('o', 100));
    EXPECT_EQ(dir.list(), Names{"F.BIN"});
}
