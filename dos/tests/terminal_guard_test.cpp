/*
 * Raises signals under a TerminalGuard in a child process, since most of them are meant to kill
 * it. The restore functions append one letter each to a notes file, and the parent then compares
 * the signal or exit code and the order of the letters.
 */
#include "dos/terminal_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "dos/fault.h"
#include "dos/replace.h"
#include "testkit/child.h"
#include "testkit/temp_dir.h"

namespace {

// The restore functions note themselves in a file the test reads after the child has ended.
int noteFd = -1;
// May run inside a signal handler, so it keeps to write and _exit, which are async-signal-safe.
// Exit code 90 marks a note that could not be written.
void note(char c) {
    if (::write(noteFd, &c, 1) != 1) _exit(90);
}
void restoreInner() {
    note('i');
}
void restoreOuter() {
    note('o');
}

struct GuardRun {
    testkit::ChildResult child;
    std::string notes;
};

template <typename Body>
GuardRun runGuarded(Body body) {
    testkit::TempDir dir;
    // The file must exist beforehand, because the child opens it without O_CREAT.
    dir.writeText("NOTES", "");
    const std::string notes = dir.file("NOTES");
    GuardRun run;
    run.child = testkit::runInChild([&] {
        noteFd = ::open(notes.c_str(), O_WRONLY | O_APPEND);
        if (noteFd < 0) return 91;
        return body();
    });
    testkit::Bytes written = dir.read("NOTES");
    run.notes.assign(written.begin(), written.end());
    return run;
}

TEST(TerminalGuard, ASignalRestoresTheTerminalAndEndsTheProgram) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        GuardRun run = runGuarded([sig] {
            dos::TerminalGuard guard(restoreInner, {SIGINT, SIGQUIT, SIGTERM, SIGHUP});
            ::raise(sig);
            return 0;
        });
        EXPECT_EQ(run.child.signal, sig) << "exit code " << run.child.exitCode;
        EXPECT_EQ(run.notes, "i");
    }
    // A handler installed before the guard (as curses installs its own) does not keep the
    // program alive: it ends by the signal.
    GuardRun caught = runGuarded([] {
        ::signal(SIGTERM, [](int) { _exit(42); });
        // Had this handler run, the child would have exited with 42 instead of ending by SIGTERM.
        dos::TerminalGuard guard(restoreInner, {SIGTERM});
        ::raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(caught.child.signal, SIGTERM) << "exit code " << caught.child.exitCode;
    EXPECT_EQ(caught.notes, "i");
}

TEST(TerminalGuard, ASignalRemovesThePendingTemporaries) {
    testkit::TempDir dir;
    dir.writeText("F.BIN", "old");
    const std::string target = dir.file("F.BIN");
    GuardRun run = runGuarded([&] {
        dos::fault::reset();
        // Forces a temporary that has a name in the directory. An unnamed one would never be
        // listed, and the final check would pass without any removal.
        dos::fault::pretendLacking(dos::fault::Lack::UnnamedFiles);
        dos::Replacement r = dos::Replacement::begin(target);
        if (!r.isOpen()) return 1;
        dos::TerminalGuard guard(restoreInner, {SIGTERM});
        ::raise(SIGTERM);
        // Reached only if the signal did not end the child; 1 above means the replacement never
        // opened.
        return 2;
    });
    EXPECT_EQ(run.child.signal, SIGTERM) << "exit code " << run.child.exitCode;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"F.BIN"});
}

TEST(TerminalGuard, AnIgnoredSignalStaysIgnored) {
    GuardRun run = runGuarded([] {
        ::signal(SIGHUP, SIG_IGN);
        dos::TerminalGuard guard(restoreInner, {SIGINT, SIGHUP});
        ::raise(SIGHUP);
        return 7;
    });
    EXPECT_EQ(run.child.signal, 0);
    EXPECT_EQ(run.child.exitCode, 7);
    // The guard ended normally when the body returned 7, so this also shows that its destructor
    // does not call the restore function.
    EXPECT_EQ(run.notes, "");
}

TEST(TerminalGuard, GivesTheSignalsBackWhenItEnds) {
    GuardRun run = runGuarded([] {
        ::signal(SIGINT, [](int) { _exit(43); });
        { dos::TerminalGuard guard(restoreInner, {SIGINT}); }
        ::raise(SIGINT);
        return 0;
    });
    // Code 43 comes from the handler set before the guard, which is back in place once the guard's
    // block closes.
    EXPECT_EQ(run.child.exitCode, 43);
    EXPECT_EQ(run.notes, "");
}

TEST(TerminalGuard, NestedGuardsRestoreNewestFirst) {
    for (int sig : {SIGTERM, SIGQUIT}) {  // guarded by both, and by the inner one only
        SCOPED_TRACE(sig);
        GuardRun run = runGuarded([sig] {
            dos::TerminalGuard outer(restoreOuter, {SIGINT, SIGTERM});
            dos::TerminalGuard inner(restoreInner, {SIGINT, SIGQUIT, SIGTERM, SIGHUP});
            ::raise(sig);
            return 0;
        });
        EXPECT_EQ(run.child.signal, sig);
        // Even SIGQUIT, which the outer guard does not list, runs both restores, the inner one
        // first.
        EXPECT_EQ(run.notes, "io");
    }
    // Once the inner guard has ended, only the outer one restores.
    GuardRun run = runGuarded([] {
        dos::TerminalGuard outer(restoreOuter, {SIGINT, SIGTERM});
        { dos::TerminalGuard inner(restoreInner, {SIGTERM}); }
        ::raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(run.child.signal, SIGTERM);
    // SIGTERM was listed by both guards, so ending the inner one must hand it back to the outer
    // one, not to the default action.
    EXPECT_EQ(run.notes, "o");
}

}  // namespace
