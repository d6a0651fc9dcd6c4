// pxmoor: paints the icons of a GEOS application file in a terminal.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dos/cp437.h"
#include "dos/keyboard.h"
#include "dos/replace.h"
#include "dos/screen_curses.h"
#include "pxmoor/command_line.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/painter.h"

namespace {

void writeText(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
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
        case pxmoor::CommandLineAction::Paint:
            break;
    }
    const std::string name = line.file;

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
