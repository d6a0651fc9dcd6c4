// The painter's key table as pure functions: which command a key starts, how the cursor
// keys move the cursor, and which colour a key selects. The command loop acts on these.
#pragma once

#include <optional>

#include "dos/key_decoder.h"

namespace pxmoor {

enum class Command {
    None,  // not a command: the key may select a colour
    TogglePen,
    Terminate,
    Invert,
    NextColour,
    PreviousColour,
    ChooseType,
    LoadIcon,
    Save,
    Erase,
    Adjust,
    MirrorY,
    Fill,
    MirrorX,
    Move,
    CursorMove,
    Undo,   // Ctrl-Z
    Redo,   // Ctrl-Y
    Mouse,  // a mouse report: the keyboard's lastMouse() tells what it was
};

Command commandForKey(dos::keyCode key);

// The cursor after a cursor key (Home, Up, PgUp, Left, Right, End, Down, PgDn) on an icon
// of width x height. Moves never wrap, and a diagonal move that is blocked in one direction
// does not move at all. Any other key leaves the cursor where it is.
struct CursorPos {
    int x;
    int y;
    bool operator==(const CursorPos&) const = default;
};
CursorPos moveCursor(CursorPos at, dos::keyCode key, int width, int height);

// The cells of a straight path from one cell to another, one step (straight or diagonal)
// at a time, `from` not included and `to` last: the way the cursor follows the mouse, so
// that two mouse reports far apart are joined without a gap.
class CursorPath {
  public:
    CursorPath(CursorPos from, CursorPos to);
    // The next cell; false once `to` was given.
    bool next(CursorPos& cell);

  private:
    CursorPos at_;
    CursorPos to_;
    int dx_, dy_;        // the distances, both not negative
    int stepX_, stepY_;  // -1, 0 or 1
    int error_;
};

// + and -: the colours run -1, 0, ..., 15 and round again.
int nextColour(int colour);
int previousColour(int colour);

// The colour a key selects: . for transparent, 0-9 and A-F (either case) for 0-15. Extended
// keys (0x100 and above) never select a colour, whatever their low byte.
std::optional<int> colourForKey(dos::keyCode key);

}  // namespace pxmoor
