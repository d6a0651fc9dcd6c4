// Runs a built program as a user would: given arguments, standard input and folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct RunResult {
    int exitCode = -1;  // the program's exit code; -1 when it was killed or timed out
    int signal = 0;     // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::string input{};                                     // fed to standard input
    std::string cwd{};                                       // folder to run in; "" = current
    std::vector<std::pair<std::string, std::string>> env{};  // added to the environment
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, -1 = none; SIGXFSZ left as it is
    int user = -1;                 // run as this user id (and group id of the same number)
                                   // when the test runs as root; -1 = as the test
    int timeoutSeconds = 30;
};

// A program runs about this many times slower under memcheck: runProgram scales its timeout
// by it, and a test that starts a program itself should scale its waits likewise.
inline constexpr int MemcheckSlowdown = 10;

// Runs `program` with `args`; standard input comes from a pipe, so the program sees that
// its input is redirected. Safe to call from several threads at once: the descriptors it
// opens are closed on exec, so a child started by another thread never holds them.
// With TESTKIT_VALGRIND=1 in the environment every program outside the system folders (/bin,
// /sbin, /usr, /lib*) runs under valgrind's memcheck, with the timeout scaled up; any error
// or leak it reports fails the running GoogleTest test with the report. TESTKIT_VALGRIND=N
// checks only the first and every Nth such run of the test process. TESTKIT_VALGRIND_SUPPRESSIONS
// names a suppressions file (its path may hold spaces); more valgrind options, split at
// spaces (such as --track-origins=yes), come from TESTKIT_VALGRIND_OPTIONS.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A user id without privileges for RunOptions::user (nobody), or -1 when the test does not
// run as root and so cannot switch users.
int unprivilegedUser();

// The path of a program built into build/bin.
std::string binPath(const std::string& name);

// The words that start `program` as runProgram would: valgrind and its options first when
// memcheck is on, for a test that starts a program some other way (e.g. in a terminal).
// Such a run leaves its report in `logPath` (empty when clean); checkMemcheckLog reads it,
// fails the running test if it holds anything, and removes it. Without memcheck the words
// are just `program` and `logPath` is "".
std::vector<std::string> memcheckCommand(const std::string& program, std::string& logPath);
void checkMemcheckLog(const std::string& program, const std::string& logPath);

}  // namespace testkit
