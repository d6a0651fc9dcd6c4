// A save must never leave a file that is neither old nor new. These tests end a save where
// no fault injection reaches: the process stops dead at every single file operation in
// turn, is killed with SIGKILL at random moments of a save of a 10 MB file, and meets a
// full disk (a file-size limit, a small tmpfs). After each, the file saved into holds its
// old or its new contents byte for byte, its backup name a complete earlier version, and no
// other file is left but a named temporary of the painter's own pattern. The same holds
// for --import and --export of a PNG picture and for a picture loaded with L and saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dos/fault.h"
#include "dos/keyboard.h"
#include "dos/replace.h"
#include "dos/screen.h"
#include "pxmoor/icon_file.h"
#include "pxmoor/icon_png.h"
#include "pxmoor/painter.h"
#include "pxmoor/painting_grid.h"
#include "testkit/child.h"
#include "testkit/crash_sweep.h"
#include "testkit/disk.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/png_builder.h"
#include "testkit/temp_dir.h"

using namespace pxmoor;
using testkit::Bytes;
using testkit::TempDir;

namespace {

// An application file whose VGA icon is stored unpacked (so every save changes the file),
// padded behind the icon's resource by `padResources` resources of about 64 KB each.
Bytes application(const std::string& token, int seed, int padResources = 0) {
    auto picture = [seed](int x, int y) { return (x + y + seed) % 5 == 0 ? 9 : -1; };
    testkit::GeodeSpec spec = testkit::applicationSpec(
        {{0x10C6, testkit::storedIcon(testkit::StoredKindVga, 48, 30, picture, false)}}, token, 3);
    for (int i = 0; i < padResources; ++i) {
        testkit::GeodeResource r;
        r.chunks.push_back(testkit::GeodeChunk::of(Bytes(65000, uint8_t(seed + i))));
        spec.resources.push_back(r);
    }
    return testkit::buildGeode(spec).bytes;
}

// The three ways a save writes a file.
enum class Flow { SameFile, ExistingFile, NewCopy };

struct Scene {
    Flow flow;
    const char* what;
    std::string target;  // the file the save replaces
    std::string backup;  // its backup name
};
const Scene Scenes[] = {
    {Flow::SameFile, "a save into the same file", "APP.GEO", "APP.bak"},
    {Flow::ExistingFile, "a save into another existing file", "OTHER.GEO", "OTHER.bak"},
    {Flow::NewCopy, "a new copy over an unrelated file", "ABCD.005", "ABCD.bak"},
};

// What the folder holds before a save; `pad` makes the application files large.
struct Files {
    Bytes app, other, appBackup, otherBackup, unrelated;
    explicit Files(int pad = 0)
        : app(application("CRSH", 1, pad)),
          other(application("OTHR", 2, pad)),
          appBackup(Bytes(500, 0xA5)),
          otherBackup(Bytes(400, 0xB6)),
          unrelated(Bytes(9000, 0xC7)) {}
    void writeInto(const std::string& folder) const {
        testkit::writeFile(folder + "/APP.GEO", app);
        testkit::writeFile(folder + "/APP.bak", appBackup);
        testkit::writeFile(folder + "/OTHER.GEO", other);
        testkit::writeFile(folder + "/OTHER.bak", otherBackup);
        testkit::writeFile(folder + "/ABCD.005", unrelated);
    }
    // What the target and its backup held before the save.
    const Bytes& before(Flow f) const {
        return f == Flow::SameFile ? app : f == Flow::ExistingFile ? other : unrelated;
    }
    // The backup before the save; empty: there was none.
    Bytes backupBefore(Flow f) const {
        return f == Flow::SameFile ? appBackup : f == Flow::ExistingFile ? otherBackup : Bytes();
    }
};

// The save a user makes: an icon with one pixel changed, saved by the flow's way; how it
// ended (a new copy that cannot be made at all counts as one that cannot be put in place,
// both being "Can't create new file" to the user).
SaveOutcome save(const std::string& folder, Flow flow) {
    std::unique_ptr<GeodeFile> file = GeodeFile::open(folder + "/APP.GEO");
    Icon icon = loadIcon(*file, findIcon(*file, IconTypeVga));
    icon.setPixel(3, 4, 12);
    if (flow == Flow::ExistingFile) file = GeodeFile::open(folder + "/OTHER.GEO");
    if (flow == Flow::NewCopy && !createNewFile(*file, geosfmt::GeosToken::make("ABCD", 5)))
        return SaveOutcome::CopyNotMade;
    return saveIcon(*file, icon, findIcon(*file, IconTypeVga));
}

// Checks the folder after a save that may have been cut off anywhere; `after` is what the
// target holds once the save is complete. True when the save had got through (new state).
bool checkCutOff(const TempDir& dir, const Files& f, const Scene& s, const Bytes& after,
                 bool temporariesAllowed) {
    const Bytes target = dir.read(s.target);
    const Bytes backup = dir.read(s.backup);
    const bool done = target == after;
    EXPECT_TRUE(done || target == f.before(s.flow)) << "the target is neither old nor new";
    if (done) {
        EXPECT_EQ(backup, f.before(s.flow)) << "a complete save without its backup";
    } else {
        // The backup may already be the file's second name, or still the older one.
        EXPECT_TRUE(backup == f.backupBefore(s.flow) || backup == f.before(s.flow))
            << "the backup holds no complete earlier version";
    }
    // The files the save does not write are untouched.
    if (s.flow != Flow::SameFile) {
        EXPECT_EQ(dir.read("APP.GEO"), f.app);
        EXPECT_EQ(dir.read("APP.bak"), f.appBackup);
    }
    if (s.flow != Flow::ExistingFile) {
        EXPECT_EQ(dir.read("OTHER.GEO"), f.other);
        EXPECT_EQ(dir.read("OTHER.bak"), f.otherBackup);
    }
    for (const std::string& name : dir.list()) {
        const bool known = name == "APP.GEO" || name == "APP.bak" || name == "OTHER.GEO" ||
                           name == "OTHER.bak" || name == "ABCD.005" || name == "ABCD.bak";
        EXPECT_TRUE(known || (temporariesAllowed && testkit::isTemporaryName(name, TempPrefix)))
            << "stray " << name;
    }
    return done;
}

// The target's contents after a clean save of the scene.
Bytes cleanResult(const Files& f, const Scene& s) {
    TempDir dir;
    f.writeInto(dir.path());
    EXPECT_EQ(save(dir.path(), s.flow), SaveOutcome::Saved) << s.what;
    Bytes after = dir.read(s.target);
    EXPECT_NE(after, f.before(s.flow)) << s.what;
    return after;
}

class CrashSafety : public ::testing::Test {
  protected:
    void SetUp() override { dos::fault::reset(); }
    void TearDown() override { dos::fault::reset(); }
};

}  // namespace

TEST_F(CrashSafety, EndingTheProcessAtAnyFileOperationLeavesOldOrNew) {
    const Files f;
    for (const Scene& s : Scenes) {
        SCOPED_TRACE(s.what);
        const Bytes after = cleanResult(f, s);
        int completeWhenCut = 0;
        const testkit::SweepResult sweep = testkit::sweepCrashPoints({
            .setUp = [&](const TempDir& dir) { f.writeInto(dir.path()); },
            .work =
                [&](const TempDir& dir) { return save(dir.path(), s.flow) == SaveOutcome::Saved; },
            .check =
                [&](const TempDir& dir, bool crashed) {
                    if (!crashed) {
                        // The save ran to its end: the new state, and nothing else left behind.
                        EXPECT_TRUE(checkCutOff(dir, f, s, after, false));
                        return;
                    }
                    if (checkCutOff(dir, f, s, after, true)) ++completeWhenCut;
                },
            .limit = 5000,
        });
        if (::testing::Test::HasFailure()) return;
        EXPECT_TRUE(sweep.finished);
        EXPECT_GT(sweep.crashed, 10);
        // Cut off at the last operations the save is already in place.
        EXPECT_GT(completeWhenCut, 0);
        EXPECT_LT(completeWhenCut, sweep.crashed);
    }
}

namespace {

// An RGBA picture of the VGA icon's size whose pixels differ from the application's icon.
Bytes iconPicture() {
    testkit::PngPicture p{48, 30, testkit::PngRgba, 8, {}};
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const bool red = (x * 3 + y) % 7 == 0;
            p.samples.insert(p.samples.end(),
                             {uint16_t(red ? 170 : 0), 0, 0, uint16_t(red ? 255 : 0)});
        }
    return testkit::makePng(p);
}

// The painter on APP.GEO in the current folder: L loads ICON.PNG, S saves it into the same
// file, Esc and J end the session.
bool paintFromPicture() {
    dos::MemoryScreen screen(80, 50);
    std::vector<dos::keyCode> keys = {'l'};
    for (char c : std::string("ICON.PNG")) keys.push_back(dos::keyCode(uint8_t(c)));
    keys.insert(keys.end(), {dos::KeyReturn, 's', 'y', dos::KeyEsc, 'j'});
    dos::ScriptedKeyboard keyboard(std::move(keys));
    GridExtentCleared extent;
    std::string message;
    if (!startPainterScreen(screen, message)) return false;
    PainterIo console{screen, keyboard};
    return runPainter(console, "APP.GEO") == 0 && keyboard.remaining() == 0;
}

// A run that writes through a PNG picture, from inside the folder: the file it replaces,
// that file's backup name (empty: none is kept), and the run itself.
struct PictureRun {
    const char* what;
    std::string target;
    std::string backup;
    std::function<bool()> run;
};
const PictureRun PictureRuns[] = {
    {"--import of a picture", "APP.GEO", "APP.bak",
     [] { return importIconPng("APP.GEO", "ICON.PNG", IconTypeVga).exitCode == 0; }},
    {"--export over an existing picture", "OLD.PNG", "",
     [] { return exportIconPng("APP.GEO", "OLD.PNG", IconTypeVga).exitCode == 0; }},
    {"--export to a new picture", "NEW.PNG", "",
     [] { return exportIconPng("APP.GEO", "NEW.PNG", IconTypeVga).exitCode == 0; }},
    {"the painter's L of a picture, then S", "APP.GEO", "APP.bak", paintFromPicture},
};

// Every file of a folder and its bytes.
std::map<std::string, Bytes> contents(const TempDir& dir) {
    std::map<std::string, Bytes> all;
    for (const std::string& name : dir.list()) all[name] = dir.read(name);
    return all;
}

}  // namespace

TEST_F(CrashSafety, EndingAPictureRunAtAnyFileOperationLeavesOldOrNew) {
    const Files f;
    const Bytes picture = iconPicture();
    const Bytes oldPicture = testkit::bytesOf("an older picture, whole or not at all");
    auto setUp = [&](const TempDir& dir) {
        f.writeInto(dir.path());
        dir.write("ICON.PNG", picture);
        dir.write("OLD.PNG", oldPicture);
    };
    for (const PictureRun& r : PictureRuns)
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + (named ? ", through a named temporary" : ""));
            // The clean run: what the folder holds before and after it.
            TempDir clean;
            setUp(clean);
            std::map<std::string, Bytes> before = contents(clean), after;
            {
                testkit::InFolder here(clean.path());
                ASSERT_TRUE(here.entered);
                ASSERT_TRUE(r.run());
            }
            after = contents(clean);
            const Bytes oldTarget = before.count(r.target) ? before.at(r.target) : Bytes();
            ASSERT_NE(after.at(r.target), oldTarget);
            if (!r.backup.empty()) {
                ASSERT_EQ(after.at(r.backup), oldTarget);
            }
            int completeWhenCut = 0;
            const testkit::SweepResult sweep = testkit::sweepCrashPoints({
                .setUp = setUp,
                .work =
                    [&](const TempDir& dir) { return ::chdir(dir.path().c_str()) == 0 && r.run(); },
                .check =
                    [&](const TempDir& dir, bool crashed) {
                        const std::map<std::string, Bytes> now = contents(dir);
                        if (!crashed) {
                            EXPECT_TRUE(now == after) << "the finished run left other files";
                            return;
                        }
                        // Every name holds what it held before or what it holds after, and the
                        // target is new only beside its backup.
                        const auto heldBefore = before.find(r.target);
                        const auto target = now.find(r.target);
                        const bool done =
                            target != now.end() && target->second == after.at(r.target);
                        if (done) ++completeWhenCut;
                        if (!done) {
                            EXPECT_TRUE(heldBefore == before.end()
                                            ? target == now.end()
                                            : target != now.end() &&
                                                  target->second == heldBefore->second)
                                << "the target is neither old nor new";
                        }
                        for (const auto& [name, bytes] : now) {
                            if (testkit::isTemporaryName(name, TempPrefix)) continue;
                            const auto was = before.find(name);
                            const auto will = after.find(name);
                            EXPECT_TRUE((was != before.end() && bytes == was->second) ||
                                        (will != after.end() && bytes == will->second))
                                << "stray or broken " << name;
                            if (done && name == r.backup) {
                                EXPECT_EQ(bytes, after.at(r.backup))
                                    << "a complete run without its backup";
                            }
                        }
                        for (const auto& [name, bytes] : before)
                            EXPECT_TRUE(now.count(name)) << name << " is gone";
                    },
                .limit = 5000,
                // As on a file system without unnamed files, the new file has a name of the
                // painter's pattern from the start.
                .arm =
                    [named](long n) {
                        dos::fault::reset();
                        dos::fault::pretendLacking(dos::fault::Lack::UnnamedFiles, named);
                        dos::fault::crashAt(n);
                    },
            });
            if (::testing::Test::HasFailure()) return;
            EXPECT_TRUE(sweep.finished);
            EXPECT_GT(completeWhenCut, 0);
            EXPECT_LT(completeWhenCut, sweep.crashed);
            std::printf("[ sweep    ] %s%s: %ld crash points\n", r.what,
                        named ? ", through a named temporary" : "", sweep.crashed);
        }
}

TEST_F(CrashSafety, KillingASaveOfATenMegabyteFileAtRandomMomentsLeavesOldOrNew) {
    const Files f(160);  // about 10 MB
    ASSERT_GT(f.app.size(), 10'000'000u);
    const Scene& s = Scenes[0];
    const Bytes after = cleanResult(f, s);

    // How long a whole save takes here, as a child (the same work the killed ones do).
    auto startSave = [&](const std::string& folder) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(save(folder, s.flow) == SaveOutcome::Saved ? 0 : 1);
        }
        return pid;
    };
    long long longest = 0;
    for (int i = 0; i < 3; ++i) {
        TempDir dir;
        f.writeInto(dir.path());
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = startSave(dir.path());
        int status = 0;
        ::waitpid(pid, &status, 0);
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        longest = std::max(longest, us);
    }

    // A random moment in each twentieth of the measured time, so that the kills spread over
    // the whole save: its start, the copy, the flush and the renames.
    constexpr int Rounds = 20;
    std::mt19937 rng(std::random_device{}());
    std::uniform_real_distribution<double> within(0.0, 1.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int killed = 0, killedOld = 0, killedNew = 0;
    for (int round = 0; round < Rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        const long long wait = (long long)(double(longest) * (round + within(rng)) / Rounds);
        SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(wait) +
                     " us");
        TempDir dir;
        f.writeInto(dir.path());
        const pid_t pid = startSave(dir.path());
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool wasKilled = WIFSIGNALED(status);
        if (!wasKilled) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // A kill leaves no named temporary where the file system has unnamed files, except
        // in the moment between linking the new file in and renaming it.
        const bool isNew = checkCutOff(dir, f, s, after, true);
        if (wasKilled) {
            ++killed;
            ++(isNew ? killedNew : killedOld);
        }
        if (::testing::Test::HasFailure()) return;
    }
    // The delays fall within a save: some kills must have met it unfinished.
    EXPECT_GT(killed, 0);
    EXPECT_GT(killedOld, 0);
    std::printf("[ soak     ] save %lld us; %d kills: %d old, %d new\n", longest, killed, killedOld,
                killedNew);
}

TEST_F(CrashSafety, AFileSizeLimitFailsTheSaveAndChangesNothing) {
    const Files f;
    for (const Scene& s : Scenes) {
        const long long size = (long long)f.before(Flow::SameFile).size();
        for (long long limit : {0LL, 1LL, size / 2, size - 1}) {
            SCOPED_TRACE(std::string(s.what) + ", limit " + std::to_string(limit));
            TempDir dir;
            f.writeInto(dir.path());
            const testkit::ChildResult child = testkit::runInChild([&] {
                dos::prepareProcess();  // as the program does: a short write, not SIGXFSZ
                struct rlimit rl {
                    rlim_t(limit), rlim_t(limit)
                };
                if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
                const SaveOutcome outcome = save(dir.path(), s.flow);
                const SaveOutcome expected =
                    s.flow == Flow::NewCopy ? SaveOutcome::CopyNotMade : SaveOutcome::IconNotSaved;
                return outcome == expected ? 0 : outcome == SaveOutcome::Saved ? 1 : 2;
            });
            ASSERT_TRUE(child.started && !child.timedOut);
            ASSERT_EQ(child.signal, 0) << "ended by signal " << child.signal;
            EXPECT_EQ(child.exitCode, 0) << "the save did not report its failure";
            EXPECT_EQ(dir.read(s.target), f.before(s.flow));
            EXPECT_EQ(dir.read(s.backup), f.backupBefore(s.flow));
            EXPECT_FALSE(checkCutOff(dir, f, s, Bytes{1}, false));
            if (s.flow == Flow::NewCopy) {
                EXPECT_FALSE(dir.exists("ABCD.bak"));
            }
        }
    }
}

TEST_F(CrashSafety, AFullFileSystemFailsTheSaveAndChangesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir holder;
    // 160 KB: the files fit, a second copy of an application file does not.
    testkit::SmallDisk disk(holder.file("disk"), "160k");
    if (!disk.mounted)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(disk.error);
    const std::string& mountPoint = disk.path;

    const Files f(1);  // about 66 KB each
    for (const Scene& s : Scenes) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove_all(mountPoint + "/work");
        const std::string folder = mountPoint + "/work";
        std::filesystem::create_directory(folder);
        f.writeInto(folder);
        const SaveOutcome outcome = save(folder, s.flow);
        EXPECT_EQ(outcome,
                  s.flow == Flow::NewCopy ? SaveOutcome::CopyNotMade : SaveOutcome::IconNotSaved)
            << int(outcome);
        EXPECT_EQ(testkit::readFile(folder + "/" + s.target), f.before(s.flow));
        EXPECT_EQ(testkit::readFile(folder + "/" + s.backup), f.backupBefore(s.flow));
        EXPECT_EQ(
            testkit::listFolder(folder),
            (std::vector<std::string>{"ABCD.005", "APP.GEO", "APP.bak", "OTHER.GEO", "OTHER.bak"}));
    }
}
