/*
 * Repeats a piece of work in child processes, moving the crash point one file operation further
 * each round, until a round finishes or something fails. The parent prepares and checks the
 * folder, and the child's exit code alone decides how the round is judged.
 */
#include "testkit/crash_sweep.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/child.h"

namespace testkit {

namespace {

// The failures the running test has recorded so far, so that a round can tell its own.
int failuresSoFar() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is nothing to count.
    if (!test) return 0;
    const ::testing::TestResult* result = test->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) ++failed;
    return failed;
}

}  // namespace

SweepResult sweepCrashPoints(const CrashSweep& sweep) {
    SweepResult result;
    for (long n = 1; n <= sweep.limit; ++n) {
        SCOPED_TRACE("crash before file operation " + std::to_string(n));
        const int failuresBefore = failuresSoFar();
        TempDir dir;
        sweep.setUp(dir);
        if (failuresSoFar() > failuresBefore) break;
        // Arming happens in the child, after the set-up, so the set-up's own file operations are
        // not counted and the parent's fault state stays untouched.
        const ChildResult child = runInChild([&] {
            sweep.arm(n);
            return sweep.work(dir) ? 0 : 1;
        });
        if (!child.started || child.timedOut || child.signal != 0) {
            ADD_FAILURE() << "the child "
                          << (!child.started   ? "did not start"
                              : child.timedOut ? "hung"
                                               : "ended by a signal")
                          << " (signal " << child.signal << ")";
            break;
        }
        // Under the default arm, work with three file operations crashes for n = 1, 2 and 3 and
        // gets here with n = 4, leaving crashed at 3.
        if (child.exitCode == 0) {
            result.finished = true;
            sweep.check(dir, false);
            break;
        }
        if (child.exitCode != sweep.crashExitCode) {
            ADD_FAILURE() << "the work failed before its crash point (exit code " << child.exitCode
                          << ")";
            break;
        }
        ++result.crashed;
        sweep.check(dir, true);
        if (failuresSoFar() > failuresBefore) break;
    }
    return result;
}

}  // namespace testkit
