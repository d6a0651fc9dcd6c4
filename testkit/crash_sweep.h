// Ends a piece of work at each of its file operations in turn, as a kill -9 or a power cut
// would, and lets the test check what every such end leaves on disk.
#pragma once

#include <functional>

#include "dos/fault.h"
#include "testkit/temp_dir.h"

namespace testkit {

// One sweep. For n = 1, 2, ... up to `limit`, each round gets a fresh folder: `setUp` readies
// it in the test's process, then a child process arms its faults with `arm(n)` and runs
// `work` there; `check` looks at the folder afterwards. `crashed` is false for the round whose
// work outlived its crash point, which is the last one.
struct CrashSweep {
    std::function<void(const TempDir&)> setUp = [](const TempDir&) {};
    // True when the work succeeded. Runs in the child: no GoogleTest assertions here.
    std::function<bool(const TempDir&)> work;
    std::function<void(const TempDir&, bool crashed)> check;
    long limit = 10000;
    // By default the only fault is the end of the process before its nth file operation. The
    // default is built where a sweep is written, so only a test that links dos may keep it.
    std::function<void(long n)> arm = [](long n) {
        dos::fault::reset();
        dos::fault::crashAt(n);
    };
    int crashExitCode = dos::fault::CrashExitCode;
};

struct SweepResult {
    bool finished = false;  // a round's work outlived its crash point
    long crashed = 0;       // the rounds that ended at their crash point
};

// Runs the sweep. It stops after the first round the work outlives, at the limit, or after
// the first round that fails the test: a failed check, a child that did not end either by
// its crash or with success, or one that ended by a signal or hung.
SweepResult sweepCrashPoints(const CrashSweep& sweep);

}  // namespace testkit
