// The key decoder meets arbitrary terminal input: it must never crash, hang or give a key
// outside the 16-bit key code ranges, and a timeout must always bring it back to rest.
// A third decoder reports the mouse: its reports must name a known action and button and
// cells within the capped range, and the decoders that do not report it never give one.
// A second decoder under the line console's rules reads the same bytes (curses keys never
// reach the console): it gives a character or "no character", and at most one per input.
// Byte 0xFE is an escape of this harness: 0xFE 0x00 is a pause (timeout), 0xFE 0xFE the
// byte 0xFE itself, and 0xFE n any other curses key code KEY_MIN + n.
#include <curses.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dos/key_decoder.h"
#include "dos/keyboard_curses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dos::KeyDecoder d;
    dos::KeyDecoder line(dos::SequenceRules::LineConsole);
    dos::KeyDecoder mouse;
    mouse.reportMouse(true);
    auto drainLine = [&] {
        int n = 0;
        while (line.hasKey()) {
            if (line.popKey() > dos::LineConsoleNoCharacter) std::abort();
            if (++n > 1) std::abort();
        }
    };
    auto drain = [&] {
        int n = 0;
        while (d.hasKey()) {
            dos::keyCode k = d.popKey();
            if (k == 0 || k > 0x1FF || k == dos::KeyMouse) std::abort();
            if (++n > 4) std::abort();
        }
        n = 0;
        while (mouse.hasKey()) {
            dos::keyCode k = mouse.popKey();
            if (k == 0 || k > 0x1FF) std::abort();
            if (++n > 4) std::abort();
            if (k != dos::KeyMouse) continue;
            const dos::MouseEvent& e = mouse.lastMouse();
            if (int(e.action) > int(dos::MouseAction::Other)) std::abort();
            if (e.button < -1 || e.button > 2) std::abort();
            if (e.column < 0 || e.column > 9999 || e.row < 0 || e.row > 9999) std::abort();
        }
    };
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            uint8_t n = data[++i];
            if (n == 0) {
                if (d.waiting()) d.inputTimedOut();
                if (line.waiting()) line.inputTimedOut();
                if (mouse.waiting()) mouse.inputTimedOut();
            } else if (n == 0xFE) {
                d.feedByte(0xFE);
                line.feedByte(0xFE);
                mouse.feedByte(0xFE);
            } else {
                dos::feedCursesInput(d, KEY_MIN + n);
                dos::feedCursesInput(mouse, KEY_MIN + n);
            }
        } else {
            d.feedByte(data[i]);
            line.feedByte(data[i]);
            mouse.feedByte(data[i]);
        }
        drain();
        drainLine();
    }
    d.inputTimedOut();
    mouse.inputTimedOut();
    drain();
    if (d.waiting() || mouse.waiting()) std::abort();
    line.inputTimedOut();
    drainLine();
    if (line.waiting()) std::abort();
    return 0;
}
