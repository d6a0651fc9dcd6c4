#include "pxmoor/command_line.h"

#include <utility>

namespace pxmoor {

namespace {

CommandLine usageError(std::string text) {
    CommandLine line;
    line.error = std::move(text);
    return line;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string_view> args) {
    std::size_t count = 0;
    std::string_view first;
    bool optionsEnded = false;
    for (std::string_view arg : args) {
        if (!optionsEnded && !arg.empty() && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") return {CommandLineAction::Help, {}, {}};
            if (arg == "--version") return {CommandLineAction::Version, {}, {}};
            return usageError("pxmoor: unknown option '" + std::string(arg) +
                              "'\nTry 'pxmoor --help' for more information.\n");
        }
        if (count++ == 0) first = arg;
    }
    if (count != 1) return usageError(std::string(SyntaxLine));
    return {CommandLineAction::Paint, std::string(first), {}};
}

std::string_view helpText() {
    return "Usage: pxmoor [OPTION]... FILE\n"
           "Paints the icons of the GEOS application FILE with the keyboard, in a terminal\n"
           "of at least 80 columns and 42 rows.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "  --             end of the options: a FILE beginning with '-' follows\n"
           "\n"
           "Exit status: 0 after the painter ended, 2 for a wrong command line, 99 when\n"
           "FILE or the terminal cannot be used.\n"
           "See man pxmoor for the keys and the screen.\n";
}

std::string versionText(std::string_view version) {
    return "pxmoor (geostools) " + std::string(version) + "\n";
}

}  // namespace pxmoor
