// pxmoor: paints the icons of a GEOS application file in a terminal.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/cp437.h"
#include "dos/keyboard.h"
#include "dos/path.h"
#include "dos/replace.h"
#include "dos/screen_curses.h"
#include "pxmoor/command_line.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/icon_png.h"
#include "pxmoor/messages.h"
#include "pxmoor/painter.h"

namespace {

void writeText(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// --export and --import: files only, no terminal; 0, or 1 with the reason on standard error.
int runPictureCommand(const pxmoor::CommandLine& line) {
    const std::optional<std::string> geode = dos::nameFromArgument(line.file);
    const std::optional<std::string> picture = dos::nameFromArgument(line.picture);
    if (!geode || !picture) {
        const std::string& bad = geode ? line.picture : line.file;
        writeText(stderr, "pxmoor: " + bad + ": " +
                              std::string(pxmoor::messages::CauseLacksCharacter) + "\n");
        return 1;
    }
    const pxmoor::iconTypeCode type =
        line.iconType == pxmoor::PictureIconType::Mono  ? pxmoor::IconTypeMono
        : line.iconType == pxmoor::PictureIconType::Cga ? pxmoor::IconTypeCga
                                                        : pxmoor::IconTypeVga;
    const pxmoor::PictureCommandResult result = line.action == pxmoor::CommandLineAction::Export
                                                    ? pxmoor::exportIconPng(*geode, *picture, type)
                                                    : pxmoor::importIconPng(*geode, *picture, type);
    if (!result.message.empty()) writeText(stderr, result.message);
    return result.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    dos::prepareProcess();
    // The command line is settled before the terminal is touched.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const pxmoor::CommandLine line = pxmoor::parseCommandLine(args);
    switch (line.action) {
        case pxmoor::CommandLineAction::Help:
            writeText(stdout, pxmoor::helpText());
            return 0;
        case pxmoor::CommandLineAction::Version:
            writeText(stdout, pxmoor::versionText(PXMOOR_VERSION));
            return 0;
        case pxmoor::CommandLineAction::UsageError:
            writeText(stderr, line.error);
            return pxmoor::UsageExitCode;
        case pxmoor::CommandLineAction::Export:
        case pxmoor::CommandLineAction::Import:
            return runPictureCommand(line);
        case pxmoor::CommandLineAction::Paint:
            break;
    }
    // The name as the DOS name the painter works with; one that holds a character DOS
    // names lack is no usable file, told before the terminal is touched.
    const std::optional<std::string> dosName = dos::nameFromArgument(line.file);
    if (!dosName) {
        writeText(stderr, std::string(pxmoor::messages::NoGeosFile) + "\npxmoor: " + line.file +
                              ": " + std::string(pxmoor::messages::CauseLacksCharacter) + "\n");
        return pxmoor::FatalExitCode;
    }
    const std::string name = *dosName;

    dos::TerminalScreen screen;
    dos::TerminalKeyboard keyboard(screen);
    std::string message;
    if (!pxmoor::startPainterScreen(screen, message)) {
        std::fprintf(stderr, "pxmoor: %s\n", message.c_str());
        return 99;
    }
    pxmoor::PainterIo console{screen, keyboard};
    const int result = pxmoor::runPainter(console, name);
    if (result != 0) return result;  // the terminal is restored and the message written already
    pxmoor::endPainterScreen(screen);

    const std::string notice = dos::cp437ToUtf8(std::string(pxmoor::endNotice));
    std::fwrite(notice.data(), 1, notice.size(), stdout);
    std::fflush(stdout);
    return result;
}
