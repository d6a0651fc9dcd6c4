#include "testkit/crash_sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/child.h"

using namespace testkit;

namespace {

constexpr int Crashed = 86;

// A stand-in for the file layer's crash point: the process ends before its nth step.
long stepsLeft = 0;
void step() {
    if (--stepsLeft == 0) ::_exit(Crashed);
}

// Work of `steps` steps, each of which leaves one more file in the folder.
bool writeFiles(const TempDir& dir, int steps) {
    for (int i = 1; i <= steps; ++i) {
        step();
        dir.writeText(std::to_string(i), "");
    }
    return true;
}

}  // namespace

TEST(SweepCrashPoints, EndsTheWorkBeforeEachStepInTurnUntilItOutlivesOne) {
    std::vector<size_t> filesLeft;
    std::vector<bool> crashes;
    const SweepResult result = sweepCrashPoints({
        .setUp = [](const TempDir& dir) { dir.writeText("START", ""); },
        .work = [](const TempDir& dir) { return writeFiles(dir, 4); },
        .check =
            [&](const TempDir& dir, bool crashed) {
                filesLeft.push_back(dir.list().size());
                crashes.push_back(crashed);
            },
        .arm = [](long n) { stepsLeft = n; },
        .crashExitCode = Crashed,
    });
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.crashed, 4);
    // Each round starts afresh from the set-up folder.
    EXPECT_EQ(filesLeft, (std::vector<size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(crashes, (std::vector<bool>{true, true, true, true, false}));
}

TEST(SweepCrashPoints, StopsAtTheLimit) {
    int rounds = 0;
    const SweepResult result = sweepCrashPoints({
        .work = [](const TempDir& dir) { return writeFiles(dir, 10); },
        .check = [&](const TempDir&, bool) { ++rounds; },
        .limit = 3,
        .arm = [](long n) { stepsLeft = n; },
        .crashExitCode = Crashed,
    });
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.crashed, 3);
    EXPECT_EQ(rounds, 3);
}

TEST(SweepCrashPoints, FailsAndStopsWhenTheWorkFailsOrACheckDoes) {
    int rounds = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            const SweepResult r = sweepCrashPoints({
                .work = [](const TempDir&) { return false; },
                .check = [&](const TempDir&, bool) { ++rounds; },
                .arm = [](long) {},
                .crashExitCode = Crashed,
            });
            EXPECT_FALSE(r.finished);
        },
        "the work failed before its crash point");
    EXPECT_EQ(rounds, 0);

    // A failed check is a real failure of the running test, so this one runs in a child of
    // its own, whose failures are not this test's; it reports the rounds the sweep made.
    const ChildResult child = runInChild([] {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        int checks = 0;
        const SweepResult r = sweepCrashPoints({
            .work = [](const TempDir& dir) { return writeFiles(dir, 10); },
            .check =
                [&](const TempDir&, bool) {
                    ++checks;
                    ADD_FAILURE() << "a check that fails";
                },
            .arm = [](long n) { stepsLeft = n; },
            .crashExitCode = Crashed,
        });
        return r.crashed == 1 && !r.finished ? checks : 100;
    });
    EXPECT_EQ(child.exitCode, 1) << "the sweep went on after a failed check";

    EXPECT_NONFATAL_FAILURE(
        {
            const SweepResult r = sweepCrashPoints({
                .work =
                    [](const TempDir&) {
                        ::abort();
                        return true;
                    },
                .check = [&](const TempDir&, bool) { ++rounds; },
                .arm = [](long) {},
                .crashExitCode = Crashed,
            });
            EXPECT_EQ(r.crashed, 0);
        },
        "ended by a signal");
    EXPECT_EQ(rounds, 0);
}
