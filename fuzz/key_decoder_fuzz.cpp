// The key decoder meets arbitrary terminal input: it must never crash, hang or give a key
// outside the 16-bit key code ranges, and a timeout must always bring it back to rest.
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
            if (k == 0 || k > 0x1FF) std::abort();
            if (++n > 4) std::abort();
        }
    };
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            uint8_t n = data[++i];
            if (n == 0) {
                if (d.waiting()) d.inputTimedOut();
                if (line.waiting()) line.inputTimedOut();
            } else if (n == 0xFE) {
                d.feedByte(0xFE);
                line.feedByte(0xFE);
            } else {
                dos::feedCursesInput(d, KEY_MIN + n);
            }
        } else {
            d.feedByte(data[i]);
            line.feedByte(data[i]);
        }
        drain();
        drainLine();
    }
    d.inputTimedOut();
    drain();
    if (d.waiting()) std::abort();
    line.inputTimedOut();
    drainLine();
    if (line.waiting()) std::abort();
    return 0;
}
