// tessgen: asks a few questions and writes a GEOS launcher file from the template
// TESSGEN.DAT. It takes no file names; --help and --version are answered before anything
// is opened or shown.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "dos/console.h"
#include "dos/replace.h"
#include "tessgen/command_line.h"
#include "tessgen/launcher_dialogue.h"

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t w = ::write(fd, text.data(), text.size());
        if (w <= 0) return;
        text.remove_prefix(size_t(w));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    tessgen::CommandLine command = tessgen::parseCommandLine(args);
    switch (command.action) {
        case tessgen::CommandAction::ShowHelp:
            writeAll(1, tessgen::helpText());
            return 0;
        case tessgen::CommandAction::ShowVersion:
            writeAll(1, tessgen::versionText());
            return 0;
        case tessgen::CommandAction::UsageError:
            writeAll(2, command.error + "\n");
            return tessgen::ExitUsage;
        case tessgen::CommandAction::RunDialogue:
            break;
    }
    dos::prepareProcess();
    dos::Console console;
    return tessgen::runLauncherBuilder(console);
}
