// A conversion that ends at any moment, as after a kill -9 or a power cut, leaves the
// target's name holding a complete file, the old one or the new one byte for byte, and no
// stray file but one: the finished new file under its temporary name DVxxxxxx.TMP, for the
// moment between naming it and renaming it over the target. SIGINT, SIGTERM and SIGHUP
// leave not even that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dorvane/converter_cli.h"
#include "dos/fault.h"
#include "fixtures.h"
#include "testkit/crash_sweep.h"
#include "testkit/disk.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

using testkit::Bytes;

namespace {

struct Seen {
    int oldTarget = 0, newTarget = 0, noTarget = 0, temporary = 0;
};

// Checks the folder after a conversion that ended at an unknown moment: the source intact,
// the target old or new (or absent when there was none), and at most one temporary file,
// holding the whole new file when the file system has unnamed files. `temporaryAllowed` is
// false after a signal that removes it.
void checkInvariant(const testkit::TempDir& dir, const std::string& source,
                    const Bytes& sourceBytes, const std::string& target, const Bytes* old,
                    const Bytes& fresh, bool temporaryAllowed, Seen& seen) {
    EXPECT_EQ(dir.read(source), sourceBytes);
    bool sawTarget = false;
    int temporaries = 0;
    for (const std::string& name : dir.list()) {
        if (name == source) continue;
        if (name == target) {
            sawTarget = true;
            Bytes now = dir.read(target);
            if (old && now == *old) {
                ++seen.oldTarget;
            } else {
                EXPECT_EQ(now, fresh) << "the target is neither the old file nor the new one";
                ++seen.newTarget;
            }
            continue;
        }
        if (temporaryAllowed && testkit::isTemporaryName(name, "DV")) {
            ++temporaries;
            if (testkit::hasUnnamedFiles(dir.path())) {
                EXPECT_EQ(dir.read(name), fresh) << name << " is not the finished file";
            }
            continue;
        }
        ADD_FAILURE() << "stray file " << name;
    }
    EXPECT_LE(temporaries, 1);
    seen.temporary += temporaries;
    if (!sawTarget) {
        EXPECT_EQ(old, nullptr) << "the old target is gone";
        ++seen.noTarget;
    }
}

struct Conversion {
    std::string what;
    std::string source;
    std::string target;
    Bytes bytes;
};

// The clean result of a conversion, in process.
Bytes convertOnce(const Conversion& c) {
    testkit::TempDir dir;
    dir.write(c.source, c.bytes);
    std::string out;
    testkit::InFolder here(dir.path());
    EXPECT_TRUE(here.entered);
    dos::fault::reset();
    EXPECT_EQ(dorvane::runConverter({c.source, c.target}, out), 0) << c.what << out;
    return testkit::readFile(c.target);
}

}  // namespace

// For every n, a child process converts and ends at once before its nth file operation;
// the sweep stops at the first n that the conversion outlives.
TEST(CrashSweep, EveryCrashPointLeavesTheOldOrTheNewTarget) {
    const Conversion conversions[] = {
        {"background to PCX", "BG.000", "OUT.PCX", fixtures::chainedBackground()},
        {"PCX to background", "PIC.PCX", "OUT.000", fixtures::loosePcx()},
        {"8-bit PCX to background", "VGA.PCX", "OUT.000", fixtures::eightBitPcx()},
        {"colour background to PNG", "BG.000", "OUT.PNG", fixtures::colourBackground(40, 12)},
        {"monochrome background to PNG", "BG.000", "OUT.PNG", fixtures::chainedBackground()},
        {"PNG photo to background", "PHOTO.PNG", "OUT.000", fixtures::photoPng()},
        {"black and white PNG to background", "BW.PNG", "OUT.000", fixtures::blackAndWhitePng()},
    };
    const Bytes previous = testkit::bytesOf("the previous target, whole or not at all");
    for (const Conversion& c : conversions) {
        const Bytes fresh = convertOnce(c);
        ASSERT_FALSE(fresh.empty());
        for (bool existing : {true, false}) {
            SCOPED_TRACE(c.what + (existing ? ", over an existing target" : ", a new target"));
            Seen seen;
            const testkit::SweepResult sweep = testkit::sweepCrashPoints({
                .setUp =
                    [&](const testkit::TempDir& dir) {
                        dir.write(c.source, c.bytes);
                        if (existing) dir.write(c.target, previous);
                    },
                .work =
                    [&](const testkit::TempDir& dir) {
                        if (::chdir(dir.path().c_str()) != 0) return false;
                        std::string out;
                        return dorvane::runConverter({c.source, c.target}, out) == 0;
                    },
                .check =
                    [&](const testkit::TempDir& dir, bool crashed) {
                        if (!crashed) {
                            // Past the last operation: the conversion is done.
                            EXPECT_EQ(dir.list().size(), 2u);
                            EXPECT_EQ(dir.read(c.target), fresh);
                            return;
                        }
                        checkInvariant(dir, c.source, c.bytes, c.target,
                                       existing ? &previous : nullptr, fresh, true, seen);
                    },
            });
            EXPECT_TRUE(sweep.finished);
            std::printf("[ sweep    ] %s%s: %ld crash points\n", c.what.c_str(),
                        existing ? ", over an existing target" : "", sweep.crashed);
            // The sweep reaches both sides of the rename, and the moment just before it.
            EXPECT_GT(existing ? seen.oldTarget : seen.noTarget, 0);
            EXPECT_GT(seen.newTarget, 0);
            if (testkit::hasUnnamedFiles(testkit::TempDir().path())) {
                EXPECT_GT(seen.temporary, 0);
            }
        }
    }
}

namespace {

// Starts the built converter in `dir` with its output thrown away.
pid_t startConverter(const std::string& dir, const std::vector<std::string>& args) {
    const std::string program = testkit::binPath("dorvane");
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

// The built converter on a large picture, stopped by a signal at random moments of its run:
// SIGKILL leaves the target old or new and at most the finished temporary file; SIGINT,
// SIGTERM and SIGHUP leave no temporary file at all. Bounded to 20 rounds and 20 seconds.
TEST(KillSoak, ConversionsStoppedAtRandomMomentsLeaveAWholeTarget) {
    const Conversion conversions[] = {
        {"background to PCX", "BIG.000", "BIG.PCX", fixtures::colourBackground(4000, 3000)},
        {"PCX to background", "BIG.PCX", "BIG.000", fixtures::colourPcx(4000, 3000)},
    };
    const int signals[] = {SIGKILL, SIGKILL, SIGTERM, SIGKILL, SIGINT, SIGKILL, SIGHUP};
    const Bytes previous = testkit::bytesOf("an older picture");
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::seconds(20);
    std::mt19937 rng(20261221);
    int round = 0;
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.what);
        // A clean run gives the new file and how long a conversion takes.
        testkit::TempDir clean;
        clean.write(c.source, c.bytes);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = startConverter(clean.path(), {c.source, c.target});
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0);
        const Bytes fresh = clean.read(c.target);
        ASSERT_GT(fresh.size(), 1000000u);

        Seen seen;
        for (int i = 0; i < 10 && std::chrono::steady_clock::now() - start < budget; ++i) {
            const int sig = signals[size_t(round++) % std::size(signals)];
            SCOPED_TRACE("round " + std::to_string(i) + ", signal " + std::to_string(sig));
            testkit::TempDir dir;
            dir.write(c.source, c.bytes);
            dir.write(c.target, previous);
            // Anywhere in the run, a little beyond its usual end included.
            std::uniform_int_distribution<long long> when(0, took.count() * 11 / 10 + 1);
            pid = startConverter(dir.path(), {c.source, c.target});
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
            ::kill(pid, sig);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            } else {
                EXPECT_EQ(WTERMSIG(status), sig);
            }
            checkInvariant(dir, c.source, c.bytes, c.target, &previous, fresh, sig == SIGKILL,
                           seen);
        }
        EXPECT_EQ(seen.noTarget, 0);
    }
}
