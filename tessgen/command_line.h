// tessgen's command line: it takes no file names, only --help (-h) and --version.
#pragma once

#include <string>
#include <vector>

namespace tessgen {

// What the command line asks for.
enum class CommandAction {
    RunDialogue,  // no arguments (or only "--"): the launcher dialogue
    ShowHelp,     // --help or -h: the usage text on standard output, exit code 0
    ShowVersion,  // --version: the version line on standard output, exit code 0
    UsageError,   // anything else: one line on standard error, exit code 2
};

struct CommandLine {
    CommandAction action = CommandAction::RunDialogue;
    std::string error;  // for UsageError: the line for standard error, without its line end
};

// The exit code of a wrong command line.
constexpr int ExitUsage = 2;

// Reads the arguments after the program's name. "--" ends the options; since tessgen takes
// no file names, any argument after it is an error too.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text for --help, its lines ended by line ends.
std::string helpText();
// The version line for --version, with its line end.
std::string versionText();

}  // namespace tessgen
