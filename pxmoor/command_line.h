// What pxmoor's command line asks for, decided before the terminal is touched: paint one
// file, write one of its icons as a PNG picture or put a picture into it, show the help or
// the version, or refuse the line with the text for standard error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pxmoor {

enum class CommandLineAction {
    Paint,       // `file` is the one file name given
    Help,        // --help or -h: helpText() on standard output, exit code 0
    Version,     // --version: the version line on standard output, exit code 0
    UsageError,  // `error` on standard error, exit code UsageExitCode
    Export,      // --export: the icon of `file` into the PNG `picture`, no terminal
    Import,      // --import: the PNG `picture` into `file` as the icon, no terminal
};

// Which icon of the file --export and --import work on (--type; VGA when not given).
enum class PictureIconType { Vga, Mono, Cga };

struct CommandLine {
    CommandLineAction action = CommandLineAction::UsageError;
    std::string file;     // Paint, Export, Import: the application file as given (host bytes)
    std::string error;    // UsageError: the whole text for standard error
    std::string picture;  // Export, Import: the PNG file as given (host bytes)
    PictureIconType iconType = PictureIconType::Vga;  // Export, Import
};

// The exit code of every command line pxmoor refuses, as other Linux tools have it.
inline constexpr int UsageExitCode = 2;

// The usage line for a command line without exactly one file name.
inline constexpr std::string_view SyntaxLine = "Syntax: PXMOOR <dateiname>\n";

// Reads the arguments after the program's name, left to right: --help, -h and --version
// act at once; --export and --import (one of them) ask for two names, the application
// file and the picture, and --type vga|mono|cga (or --type=...) goes with them; any other
// argument that begins with '-' (a lone '-' too) is an unknown option; "--" ends the
// options, so that a file named "-x" can still be given. Painting with not exactly one
// file name gives the designed syntax line.
CommandLine parseCommandLine(std::span<const std::string_view> args);

// The text of --help: usage, options, what the program does, where the manual is.
std::string_view helpText();

// The text of --version for the project version `version`.
std::string versionText(std::string_view version);

}  // namespace pxmoor
