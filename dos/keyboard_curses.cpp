#include "dos/keyboard_curses.h"

#include <curses.h>

#include <cerrno>
#include <csignal>

#include "dos/keyboard.h"
#include "dos/screen_curses.h"

namespace dos {

keyCode keyForCursesCode(int code) {
    if (code >= KEY_F(1) && code <= KEY_F(12)) return functionKey(unsigned(code - KEY_F0));
    switch (code) {
        case KEY_UP:
            return KeyUp;
        case KEY_DOWN:
            return KeyDown;
        case KEY_LEFT:
            return KeyLeft;
        case KEY_RIGHT:
            return KeyRight;
        case KEY_HOME:
        case KEY_A1:
        case KEY_FIND:
            return KeyHome;
        case KEY_END:
        case KEY_C1:
        case KEY_SELECT:
            return KeyEnd;
        case KEY_PPAGE:
        case KEY_A3:
            return KeyPgUp;
        case KEY_NPAGE:
        case KEY_C3:
            return KeyPgDn;
        case KEY_IC:
            return KeyInsert;
        case KEY_DC:
            return KeyDelete;
        case KEY_BACKSPACE:
            return KeyBackspace;
        case KEY_ENTER:
            return KeyReturn;
        case KEY_BTAB:
            return KeyShiftTab;
        default:
            return 0;  // KEY_B2, KEY_RESIZE, mouse and unknown codes give no key
    }
}

void feedCursesInput(KeyDecoder& decoder, int code) {
    if (code >= 0 && code < 256)
        decoder.feedByte(std::uint8_t(code));
    else
        decoder.feedKey(keyForCursesCode(code));
}

keyCode TerminalKeyboard::readKey() {
    int failures = 0;
    for (;;) {
        if (decoder_.hasKey()) {
            const keyCode key = decoder_.popKey();
            if (screen_.admitsKey(key)) return key;  // not while the window is too small
            continue;
        }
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
        feedCursesInput(decoder_, c);
    }
}

}  // namespace dos
