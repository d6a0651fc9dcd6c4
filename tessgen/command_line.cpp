/*
 * Decides from the arguments what a run of the program does, and supplies the help and version
 * texts. The parser walks the arguments once and gives back either an action or, at the first bad
 * argument, an error line that replaces whatever was decided before.
 */
#include "tessgen/command_line.h"

namespace tessgen {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            // The first option decides; a wrong argument anywhere is still an error.
            if (result.action == CommandAction::RunDialogue)
                result.action = CommandAction::ShowHelp;
        } else if (options && arg == "--version") {
            if (result.action == CommandAction::RunDialogue)
                result.action = CommandAction::ShowVersion;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // The fresh result drops an earlier ShowHelp or ShowVersion, so "--help -x" is an
            // error. A lone "-" fails the size test and, like an empty argument or a second "--",
            // ends in the branch below.
            return {CommandAction::UsageError,
                    "tessgen: unknown option '" + arg + "' (see tessgen --help)"};
        } else {
            return {CommandAction::UsageError,
                    "tessgen: unexpected argument '" + arg +
                        "' (tessgen takes no file names; see tessgen --help)"};
        }
    }
    return result;
}

std::string helpText() {
    return "Usage: tessgen [--help | --version]\n"
           "Builds a GEOS launcher file for a DOS program: it asks for the launcher's name,\n"
           "icon, description, program path and DOS file name, and fills them into the\n"
           "template TESSGEN.DAT.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this text and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "See man tessgen.\n";
}

std::string versionText() {
    return std::string("tessgen (geostools) ") + TESSGEN_VERSION + "\n";
}

}  // namespace tessgen
