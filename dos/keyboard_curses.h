// How curses' input reaches the key decoder: getch results below 256 are the terminal's
// bytes, the others are keys curses recognised from its terminal description.
#pragma once

#include "dos/key_decoder.h"

namespace dos {

// The key code of a curses key (KEY_UP, KEY_F(1), ...), or 0 for one that gives no key.
keyCode keyForCursesCode(int code);

// Feeds one getch result (not ERR) to `decoder`.
void feedCursesInput(KeyDecoder& decoder, int code);

}  // namespace dos
