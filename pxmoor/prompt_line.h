// The painter's prompt line: every question, message and error is shown on one screen row,
// and every key is read through readKey. The functions keep no state; all but showMessage
// leave the row blank when they return.
#pragma once

#include <span>
#include <string_view>

#include "dos/keyboard.h"
#include "dos/screen.h"

namespace pxmoor {

using dos::keyCode;

// The row of all prompts; each one starts at promptColumn.
inline constexpr int promptRow = 42;
inline constexpr int promptColumn = 2;
// The most characters askLine accepts; its buffer needs one byte more for the zero.
inline constexpr int promptLineMax = 60;

// Where the painter shows and reads: one screen and one keyboard, held by the program.
struct PainterIo {
    dos::Screen& screen;
    dos::Keyboard& keyboard;
};

// Waits for one key.
keyCode readKey(PainterIo& console);

// Blanks the prompt row from column 2 to the screen's last column with background 7, the
// text colour unchanged.
void clearPromptLine(PainterIo& console);

// Shows `text` black on light gray and returns at once; the row is not cleared.
void showMessage(PainterIo& console, std::string_view text);

// Shows " text ! " white on red, waits for a key (any key, which is then discarded) and
// clears the row. A `cause` (why it failed, when that is known) follows on the same row,
// in the same colours, cut where the row ends.
void reportError(PainterIo& console, std::string_view text, std::string_view cause = {});

// Shows "question (Y/N)? " blue on light gray and reads one key: Y, y, J or j answer yes,
// every other key no. The row is cleared.
bool askYesNo(PainterIo& console, std::string_view question);

// Shows "question: " blue on light gray and returns the next key. The row is cleared.
keyCode askKey(PainterIo& console, std::string_view question);

// Shows "prompt: " and lets the user type up to 60 characters (fewer when `buffer` is
// smaller than 61 bytes) after it: Backspace removes the last one, Return accepts (true),
// Esc cancels (false). Either way `buffer` holds the typed text with a terminating zero
// and the row is cleared, with what a line longer than the row put at the start of the
// next one. The line starts empty whatever the buffer held.
bool askLine(PainterIo& console, std::string_view prompt, std::span<char> buffer);

// askLine for a name. While it runs the keyboard gives the characters code page 437
// lacks instead of dropping them: each one takes its place on the line as a white-on-red
// blank (a DEL byte in `buffer`) and makes the name unusable, `lacking` true, until
// Backspace removes it again. Code page 437's alpha, which arrives as KeyCharE0, is taken
// as that character. Otherwise as askLine.
bool askName(PainterIo& console, std::string_view prompt, std::span<char> buffer, bool& lacking);

// The exit code of a program ended by an error it cannot go on from.
inline constexpr int FatalExitCode = 99;

// Leaves the painter on such an error: the screen leaves painter mode (the terminal is
// restored, the normal underline cursor back) and "message\n" goes to standard error. The
// result is FatalExitCode, for the caller to return up to main, so that what the painter
// holds is freed on the way out rather than left behind by an exit().
// A `detail` line (the file and the cause) follows the message when one is given.
[[nodiscard]] int fatalExit(PainterIo& console, std::string_view message,
                            std::string_view detail = {});

}  // namespace pxmoor
