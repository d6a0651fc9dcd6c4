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

// + and -: the colours run -1, 0, ..., 15 and round again.
int nextColour(int colour);
int previousColour(int colour);

// The colour a key selects: . for transparent, 0-9 and A-F (either case) for 0-15. Extended
// keys (0x100 and above) never select a colour, whatever their low byte.
std::optional<int> colourForKey(dos::keyCode key);

}  // namespace pxmoor
