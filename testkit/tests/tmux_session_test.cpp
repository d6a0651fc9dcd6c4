#include "testkit/tmux_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "testkit/temp_dir.h"

namespace {

// A folder whose name a shell would split or end early, for the session's files and the
// program's own folder.
std::string awkwardFolder(const testkit::TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    return path;
}

// `script` run by sh in a 40 x 10 pane.
testkit::TmuxProgram shellRunning(const std::string& script) {
    testkit::TmuxProgram program;
    program.command = {"/bin/sh", "-c", script};
    program.width = 40;
    program.height = 10;
    return program;
}

// The pane is read while the program waits for a key: once it has ended, tmux may
// scroll its last lines away to report the end.
TEST(TmuxSession, RunsAProgramInFoldersWithSpacesAndQuotesAndGivesItsEnd) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    const std::string home = awkwardFolder(dir, "session's files $HOME");
    const std::string work = awkwardFolder(dir, "work \"dir\" `x`");
    testkit::TmuxSession s(home);
    testkit::TmuxProgram program =
        shellRunning("pwd; printf '%s|\\n' \"$WORD\"; echo wrong >&2; read x; exit 3");
    program.cwd = work;
    program.width = 200;  // room for the whole folder name in one row
    program.env = {{"WORD", "it's a \"word\" $HOME"}};
    ASSERT_TRUE(s.start(program));
    ASSERT_TRUE(s.waitFor([&] { return s.row(2) != ""; }));
    EXPECT_EQ(s.row(1), work) << s.capture();
    EXPECT_EQ(s.row(2), "it's a \"word\" $HOME|") << s.capture();
    EXPECT_FALSE(s.ended());
    s.sendKeys({"Enter"});
    EXPECT_EQ(s.exitCode(), 3);
    EXPECT_TRUE(s.ended());
    EXPECT_EQ(s.errors(), "wrong\n");
}

TEST(TmuxSession, AShellLineRunsBeforeTheProgramAndTermIsSet) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    testkit::TmuxSession s(dir.path());
    testkit::TmuxProgram program = shellRunning("echo \"$TERM $(ulimit -f)\"; read x");
    program.term = "screen";
    program.shellLine = "ulimit -f 7";
    ASSERT_TRUE(s.start(program));
    ASSERT_TRUE(s.waitFor([&] { return s.row(1) != ""; }));
    EXPECT_EQ(s.row(1), "screen 7");
    s.sendKeys({"Enter"});
    EXPECT_EQ(s.exitCode(), 0);
}

TEST(TmuxSession, TypedKeysReachTheProgramAndTheScreenIsReadWithColoursAndCursor) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    testkit::TmuxSession s(dir.path());
    ASSERT_TRUE(s.start(shellRunning(
        "printf '\\033[31mred\\033[0m> '; read a; printf 'got %s\\n' \"$a\"; read b; exit 0")));
    testkit::TmuxSession::Screen first = s.firstScreen();
    EXPECT_NE(first.coloured.find("\x1B[31mred"), std::string::npos) << first.coloured;
    EXPECT_EQ(first.cursor.x, 5);
    EXPECT_EQ(first.cursor.y, 0);
    EXPECT_EQ(s.row(1), "red>");
    s.type("one two");
    // The shell answers in its own time: the row is waited for, not taken as it is.
    EXPECT_TRUE(s.waitFor([&] { return s.row(1) == "red> one two"; })) << s.capture();
    EXPECT_EQ(s.cursor().x, 12);
    s.press("Enter");
    EXPECT_TRUE(s.waitFor([&] { return s.row(2) == "got one two"; })) << s.capture();
    EXPECT_FALSE(s.ended());
    s.sendKeys({"-l", "x"});
    s.sendKeys({"Enter"});
    EXPECT_EQ(s.exitCode(), 0);
    // The exit code is written just before the program ends; tmux marks the pane dead a
    // moment later.
    bool dead = false;
    for (int i = 0; i < 500 && !dead; ++i) {
        dead = s.display("#{pane_dead}") == "1";
        if (!dead) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(dead);
}

TEST(TmuxSession, AProgramEndedByASignalEndsThePaneByIt) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    testkit::TempDir dir;
    testkit::TmuxSession s(dir.path());
    ASSERT_TRUE(s.start(shellRunning("kill -TERM $$")));
    EXPECT_EQ(s.exitCode(), 128 + 15);
    for (int i = 0; i < 100 && s.display("#{pane_dead_signal}").empty(); ++i)
        s.tmux({"run-shell", "true"});
    EXPECT_EQ(s.display("#{pane_dead} #{pane_dead_signal}"), "1 15");
}

TEST(TmuxSession, ShellQuotingKeepsEveryWordWhole) {
    EXPECT_EQ(testkit::shellQuoted(""), "''");
    EXPECT_EQ(testkit::shellQuoted("a b"), "'a b'");
    EXPECT_EQ(testkit::shellQuoted("it's"), "'it'\\''s'");
}

}  // namespace
