/*
 * Runs small functions through runInChild and checks how their end comes back: as an exit code, a
 * signal or a timeout, and under the user id asked for.
 */
#include "testkit/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "testkit/run.h"

using namespace testkit;

TEST(RunInChild, ReportsTheExitCodeOrTheSignalAndKillsAChildThatHangs) {
    ChildResult exited = runInChild([] { return 7; });
    EXPECT_TRUE(exited.started);
    EXPECT_EQ(exited.exitCode, 7);
    EXPECT_EQ(exited.signal, 0);

    ChildResult killed = runInChild([] {
        ::raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    ChildResult hung = runInChild(
        [] {
            // The loop pauses again after a handled signal, so this child ends only when it is
            // killed.
            for (;;) ::pause();
            return 0;
        },
        -1, 1);
    EXPECT_TRUE(hung.timedOut);
}

TEST(RunInChild, BecomesTheUserAsked) {
    int user = unprivilegedUser();
    if (user < 0) GTEST_SKIP() << "needs root to switch users";
    // The child compares its own ids and sends the verdict back as its exit code, 0 for a match.
    ChildResult r = runInChild(
        [user] { return ::getuid() == uid_t(user) && ::getgid() == gid_t(user) ? 0 : 1; }, user);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
}
