// Runs a built program as a user would: given arguments, standard input and folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testkit {

struct RunResult {
    int exitCode = -1;     // the program's exit code; -1 when it was killed or timed out
    int signal = 0;        // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;       // standard output
    std::string err;       // standard error
};

struct RunOptions {
    std::string input;                                       // fed to standard input
    std::string cwd;                                         // folder to run in; "" = current
    std::vector<std::pair<std::string, std::string>> env;    // added to the environment
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1 = none
    int timeoutSeconds = 30;
};

// Runs `program` with `args`; standard input comes from a pipe, so the program sees that
// its input is redirected.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The path of a program built into build/bin.
std::string binPath(const std::string& name);

}  // namespace testkit
