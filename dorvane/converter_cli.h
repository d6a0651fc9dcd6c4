// The converter's command line: the /I option, the two file names, the direction, the
// Linux options (--help, --version, --), and the texts and exit codes of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvane {

enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

extern const char* const UsageText;  // the usage block, its leading empty line included
extern const char* const ErrorLine;  // the one failure message, without its line end
extern const char* const HelpText;   // the usage block, then the options explained
// "dorvane (PROJECT) VERSION" and a line end, from the build.
std::string versionText();

// The name that stands for standard output as the second name.
inline constexpr const char* StandardOutputName = "-";

struct CommandLine {
    bool help = false;     // -h or --help: the help text, nothing else
    bool version = false;  // --version
    // A usage error: only the usage text is printed, and `problem` (when not empty) on
    // standard error. Fewer than two names have no problem line.
    bool usage = false;
    std::string problem;
    uint8_t monoXor = 0xFF;
    std::string first;  // the names as typed
    std::string second;
    bool pcxToBackground = false;  // ".PCX" occurs in the first name, upper-cased as DOS does
    bool pngSource = false;        // the first name ends in ".PNG", any case: a PNG is read
    bool pngPicture = false;       // the picture's name (the second) ends in ".PNG", any case
    // --nearest: colours are chosen without spreading the error; --mono: the background is
    // monochrome whatever the picture's colours.
    bool nearest = false;
    bool mono = false;
    // A picture is made into a background (the other way a background into a picture).
    bool toBackground() const { return pcxToBackground || pngSource; }
    bool toStandardOutput = false;  // the second name is "-"
};

// Reads the arguments that follow the program name. "/I" (any case, further characters
// ignored) counts only as the first argument, and so do "-i" and "-I" (exactly those).
// Before "--", any other argument that begins with "-" and is longer than "-" is an option:
// -h, --help and --version are answered, --nearest and --mono taken (only where a picture
// is made into a background), anything else is a usage error. More than two names are a
// usage error too.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// One run of the program: parses the arguments, converts, and appends what the program
// prints to `out` (standard output; nothing on success) and `err` (standard error: one
// line naming the file and the cause of a failure). Returns the exit code.
int runConverter(const std::vector<std::string>& args, std::string& out, std::string& err);
// The same, with standard error's text dropped.
int runConverter(const std::vector<std::string>& args, std::string& out);

}  // namespace dorvane
