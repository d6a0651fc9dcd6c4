// The converter's command line: the /I option, the two file names, the direction, and the
// texts and exit codes of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvane {

enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

extern const char* const UsageText;  // the usage block, its leading empty line included
extern const char* const ErrorLine;  // the one failure message, without its line end

struct CommandLine {
    bool usage = false;  // fewer than two file names: only the usage text is printed
    uint8_t monoXor = 0xFF;
    std::string first;  // the names, upper-cased (ASCII letters only)
    std::string second;
    bool pcxToBackground = false;  // ".PCX" occurs in the first name
};

// Reads the arguments that follow the program name. "/I" or "-I" (any case, further
// characters ignored) counts only as the first argument; names beyond two are ignored.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// One run of the program: parses the arguments, converts, and appends what the program
// prints to `out` (nothing on success). Returns the exit code.
int runConverter(const std::vector<std::string>& args, std::string& out);

}  // namespace dorvane
