#include <curses.h>

#include <cerrno>
#include <csignal>

#include "dos/keyboard.h"
#include "dos/screen_curses.h"

namespace dos {

keyCode TerminalKeyboard::readKey() {
    int failures = 0;
    for (;;) {
        if (decoder_.hasKey()) return decoder_.popKey();
        if (!screen_.inPainterMode()) return KeyEsc;
        if (!decoder_.waiting()) screen_.refresh();
        wtimeout(stdscr, decoder_.waiting() ? KeyDecoder::EscTimeoutMs : -1);
        errno = 0;
        int c = wgetch(stdscr);
        if (c == ERR) {
            if (decoder_.waiting()) {
                decoder_.inputTimedOut();
                continue;
            }
            if (errno == EINTR) continue;
            // The terminal's input is gone (closed or failing): end as on a hang-up, which
            // restores the terminal. A program that ignores hang-ups (nohup) would otherwise
            // wait for keys forever, so it ends all the same.
            if (++failures >= 3) {
                std::raise(SIGHUP);
                TerminalScreen::restoreTerminal();
                std::signal(SIGHUP, SIG_DFL);
                std::raise(SIGHUP);
                return KeyEsc;
            }
            continue;
        }
        failures = 0;
        if (c == KEY_RESIZE) {
            screen_.repaint();
            continue;
        }
        decoder_.feedCursesKey(c);
    }
}

}  // namespace dos
