// How the launcher file is written: as a new file that replaces one of that name only when
// complete, so a save that ends at any moment leaves the older launcher or the new one;
// a symlink's file is replaced and the link stays; mode and owner are kept; a read-only
// file, another user's file, a FIFO, a device and a folder are refused; and a template that
// is not a regular file fails at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/console.h"
#include "tessgen/launcher_template.h"
#include "tessgen/tests/dialogue_texts.h"
#include "testkit/bytes.h"
#include "testkit/child.h"
#include "testkit/crash_sweep.h"
#include "testkit/disk.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::ByteBuilder;
using testkit::Bytes;
using testkit::linkText;
using testkit::listFolder;
using testkit::statOf;

namespace {

using dialogue_texts::exitCodeAfter;
using dialogue_texts::Location;
const std::string AccessError = "Path/File access error";
const std::string Answers = "MyApp\nAB\n7\nTool\nC:\\APPS\\TOOL.EXE\nY";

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

// The month and day bytes may differ between two runs around midnight.
Bytes withoutDate(Bytes b) {
    for (size_t at : {12u, 14u})
        if (at < b.size()) b[at] = 0;
    return b;
}

// The built tessgen in `dir`, answering the questions and naming the launcher `dosName`.
testkit::RunResult runTessgen(const std::string& dir, const std::string& dosName,
                              testkit::RunOptions options = {}) {
    options.cwd = dir;
    options.input = Answers + dosName + "\n";
    options.timeoutSeconds = 10;
    testkit::RunResult r = testkit::runProgram(testkit::binPath("tessgen"), {}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, exitCodeAfter(r.out));
    EXPECT_EQ(r.err, "");
    return r;
}

bool endsInReport(const testkit::RunResult& r, const std::string& message) {
    return r.out.ends_with(".Geo\n\n" + message + Location);
}

// What a plain save of the template writes, without its date.
Bytes plainLauncher(const Bytes& templ) {
    testkit::TempDir dir;
    dir.write("TESSGEN.DAT", templ);
    testkit::RunResult r = runTessgen(dir.path(), "MYAPP");
    EXPECT_TRUE(r.out.ends_with("Saving as: MYAPP   .Geo\n")) << r.out;
    return withoutDate(dir.read("MYAPP.GEO"));
}

}  // namespace

// For every n, a child process saves the launcher over an older one and ends at once before
// its nth file operation; the sweep stops at the first n that the save outlives.
TEST(LauncherFile, ASaveEndedAtAnyMomentLeavesTheOlderOrTheNewLauncher) {
    tessgen::TemplateImage image;
    int lastIndex = -1;
    const Bytes templ = patterned(700);
    ASSERT_TRUE(tessgen::loadTemplateBytes(image, templ, lastIndex));
    tessgen::restoreEofBytes(image);
    const int sink = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(sink, 0);
    auto save = [&](const std::string& folder) {
        if (::chdir(folder.c_str()) != 0) return false;
        dos::Console console(-1, sink);
        return tessgen::saveLauncher(console, image, lastIndex, "MYAPP   ").ok();
    };

    Bytes fresh;
    {
        testkit::TempDir dir;
        const testkit::ChildResult child =
            testkit::runInChild([&] { return save(dir.path()) ? 0 : 1; });
        ASSERT_TRUE(child.started && !child.timedOut);
        ASSERT_EQ(child.exitCode, 0);
        fresh = dir.read("MYAPP.GEO");
        ASSERT_EQ(fresh.size(), 704u);
    }
    const Bytes older(2000, 0x6B);
    int sawOlder = 0, sawNew = 0, sawTemporary = 0;
    const testkit::SweepResult sweep = testkit::sweepCrashPoints({
        .setUp = [&](const testkit::TempDir& dir) { dir.write("MYAPP.GEO", older); },
        .work = [&](const testkit::TempDir& dir) { return save(dir.path()); },
        .check =
            [&](const testkit::TempDir& dir, bool crashed) {
                if (!crashed) {
                    EXPECT_EQ(dir.list(), std::vector<std::string>{"MYAPP.GEO"});
                    EXPECT_EQ(dir.read("MYAPP.GEO"), fresh);
                    return;
                }
                const Bytes now = dir.read("MYAPP.GEO");
                if (now == older) {
                    ++sawOlder;
                } else {
                    EXPECT_EQ(now, fresh)
                        << "the launcher is neither the older one nor the new one";
                    ++sawNew;
                }
                for (const std::string& name : dir.list()) {
                    if (name == "MYAPP.GEO") continue;
                    if (testkit::isTemporaryName(name, "TG")) {
                        ++sawTemporary;
                        if (testkit::hasUnnamedFiles(dir.path())) {
                            EXPECT_EQ(dir.read(name), fresh)
                                << name << " is not the finished launcher";
                        }
                        continue;
                    }
                    ADD_FAILURE() << "stray file " << name;
                }
                EXPECT_LE(dir.list().size(), 2u);
            },
        .limit = 999,
    });
    ::close(sink);
    EXPECT_TRUE(sweep.finished);
    EXPECT_GT(sawOlder, 0);
    EXPECT_GT(sawNew, 0);
    if (testkit::hasUnnamedFiles(testkit::TempDir().path())) {
        EXPECT_GT(sawTemporary, 0);  // the moment between naming the new file and the rename
    }
}

TEST(LauncherFile, ASymlinkedLauncherReplacesTheFileItNamesAndStaysALink) {
    const Bytes templ = patterned(900);
    const Bytes fresh = plainLauncher(templ);
    struct Case {
        std::string what;
        bool absolute, chain, present;
    } cases[] = {{"relative", false, false, true},
                 {"absolute", true, false, true},
                 {"chain of two", false, true, true},
                 {"to a file not made yet", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", templ);
        ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
        if (c.present) dir.write("SUB/REAL.GEO", Bytes(3000, 0x11));
        const std::string real = c.absolute ? dir.file("SUB/REAL.GEO") : "SUB/REAL.GEO";
        if (c.chain) {
            ASSERT_EQ(::symlink(real.c_str(), dir.file("MID.GEO").c_str()), 0);
            ASSERT_EQ(::symlink("MID.GEO", dir.file("MYAPP.GEO").c_str()), 0);
        } else {
            ASSERT_EQ(::symlink(real.c_str(), dir.file("MYAPP.GEO").c_str()), 0);
        }
        testkit::RunResult r = runTessgen(dir.path(), "MYAPP");
        EXPECT_TRUE(r.out.ends_with("Saving as: MYAPP   .Geo\n")) << r.out;
        EXPECT_TRUE(S_ISLNK(statOf(dir.file("MYAPP.GEO")).st_mode));
        EXPECT_EQ(linkText(dir.file("MYAPP.GEO")), c.chain ? "MID.GEO" : real);
        EXPECT_EQ(withoutDate(dir.read("SUB/REAL.GEO")), fresh);
        EXPECT_EQ(listFolder(dir.file("SUB")), std::vector<std::string>{"REAL.GEO"});
        std::vector<std::string> top = {"MYAPP.GEO", "SUB", "TESSGEN.DAT"};
        if (c.chain) top.insert(top.begin(), "MID.GEO");
        EXPECT_EQ(dir.list(), top);
    }
}

TEST(LauncherFile, AReplacedLauncherKeepsItsModeAndOwner) {
    const bool root = ::geteuid() == 0;
    for (mode_t mode : {mode_t(0600), mode_t(0755), mode_t(0640)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", patterned(500));
        dir.write("MYAPP.GEO", Bytes(100, 0x11));
        ASSERT_EQ(::chmod(dir.file("MYAPP.GEO").c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(dir.file("MYAPP.GEO").c_str(), 65534, 65534), 0);
        }
        testkit::RunResult r = runTessgen(dir.path(), "MYAPP");
        EXPECT_TRUE(r.out.ends_with("Saving as: MYAPP   .Geo\n")) << r.out;
        struct stat st = statOf(dir.file("MYAPP.GEO"));
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_size, 512);
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
}

// Refused with the access error, and left as they are: a read-only launcher (also for root),
// a FIFO (never opened: no hang), a device and a folder of the launcher's name.
TEST(LauncherFile, ALauncherNameThatCannotBeReplacedIsRefused) {
    struct Case {
        std::string what;
        void (*make)(const std::string& path);
        mode_t type;
    } cases[] = {
        {"read-only",
         [](const std::string& p) {
             testkit::writeFile(p, Bytes(64, 0x22));
             ::chmod(p.c_str(), 0444);
         },
         S_IFREG},
        {"read-only, executable",
         [](const std::string& p) {
             testkit::writeFile(p, Bytes(64, 0x22));
             ::chmod(p.c_str(), 0555);
         },
         S_IFREG},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, S_IFIFO},
        {"a device", [](const std::string& p) { ::symlink("/dev/null", p.c_str()); }, S_IFLNK},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        dir.write("TESSGEN.DAT", patterned(500));
        const std::string path = dir.file("MYAPP.GEO");
        c.make(path);
        testkit::RunResult r = runTessgen(dir.path(), "MYAPP");
        EXPECT_TRUE(endsInReport(r, AccessError)) << r.out;
        EXPECT_EQ(statOf(path).st_mode & S_IFMT, c.type);
        if (c.type == S_IFREG) {
            ::chmod(path.c_str(), 0644);
            EXPECT_EQ(testkit::readFile(path), Bytes(64, 0x22));
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
    }
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
}

// As a user without privileges, in a folder everyone may write: root's launcher and the
// user's own read-only one are refused, the user's own writable one is replaced.
TEST(LauncherFile, AnUnprivilegedUserReplacesOnlyALauncherItMayWrite) {
    const int user = testkit::unprivilegedUser();
    if (user < 0) GTEST_SKIP() << "needs root to run tessgen as another user";
    struct Case {
        std::string what;
        int owner;
        mode_t mode;
        bool replaced;
    } cases[] = {{"root's launcher", 0, 0644, false},
                 {"the user's read-only launcher", user, 0444, false},
                 {"the user's launcher", user, 0644, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        dir.write("TESSGEN.DAT", patterned(500));
        ASSERT_EQ(::chmod(dir.file("TESSGEN.DAT").c_str(), 0444), 0);
        dir.write("MYAPP.GEO", Bytes(64, 0x33));
        ASSERT_EQ(::chown(dir.file("MYAPP.GEO").c_str(), uid_t(c.owner), gid_t(c.owner)), 0);
        ASSERT_EQ(::chmod(dir.file("MYAPP.GEO").c_str(), c.mode), 0);
        testkit::RunResult r = runTessgen(dir.path(), "MYAPP", {.user = user});
        struct stat st = statOf(dir.file("MYAPP.GEO"));
        EXPECT_EQ(st.st_uid, uid_t(c.owner));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.replaced) {
            EXPECT_TRUE(r.out.ends_with("Saving as: MYAPP   .Geo\n")) << r.out;
            EXPECT_EQ(st.st_size, 512);
        } else {
            EXPECT_TRUE(endsInReport(r, AccessError)) << r.out;
            EXPECT_EQ(dir.read("MYAPP.GEO"), Bytes(64, 0x33));
        }
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
    }
}

// A TESSGEN.DAT in the current folder that is a FIFO, a device or a folder fails at once with
// the access error below the title; the search does not pass over it to the template beside
// the program.
TEST(LauncherFile, ATemplateThatIsNotAFileFailsAtOnce) {
    using dialogue_texts::Title;
    ASSERT_TRUE(testkit::fileExists(testkit::binPath("TESSGEN.DAT")));
    struct Case {
        std::string what;
        void (*make)(const std::string& path);
    } cases[] = {
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
        {"a device", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir dir;
        c.make(dir.file("TESSGEN.DAT"));
        testkit::RunResult r = runTessgen(dir.path(), "MYAPP");
        EXPECT_EQ(r.out, Title + "\n" + AccessError + Location);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"TESSGEN.DAT"});
    }
}

// A disk with no room for the new launcher: "Disk full", and the older launcher on it stays.
TEST(LauncherFile, AFullDiskKeepsTheOlderLauncher) {
    testkit::TempDir dir;
    testkit::SmallDisk disk(dir.file("DISK"), "8k");
    if (!disk.mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    const std::string folder = dir.file("DISK");
    testkit::writeFile(folder + "/TESSGEN.DAT", patterned(4000));
    const Bytes older(3000, 0x44);
    testkit::writeFile(folder + "/MYAPP.GEO", older);
    testkit::RunResult r = runTessgen(folder, "MYAPP");
    EXPECT_TRUE(endsInReport(r, "Disk full")) << r.out;
    EXPECT_EQ(testkit::readFile(folder + "/MYAPP.GEO"), older);
    EXPECT_EQ(listFolder(folder), (std::vector<std::string>{"MYAPP.GEO", "TESSGEN.DAT"}));
}
