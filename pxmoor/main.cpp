// pxmoor: paints the icons of a GEOS application file in a terminal.
#include <cstdio>
#include <string>

#include "dos/cp437.h"
#include "dos/keyboard.h"
#include "dos/replace.h"
#include "dos/screen_curses.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/painter.h"

int main(int argc, char** argv) {
    dos::prepareProcess();
    // The usage line comes before the terminal is touched.
    if (argc != 2) {
        std::fputs("Syntax: PXMOOR <dateiname>\n", stderr);
        return 1;
    }
    const std::string name = argv[1];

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
