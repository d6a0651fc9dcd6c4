/*
 * Turns key codes into commands, cursor moves and colours, and walks the cells between two cursor
 * positions. A key that commandForKey answers with None may still select a colour through
 * colourForKey, and one answered with CursorMove has its direction worked out by moveCursor. Apart
 * from CursorPath, which remembers how far it has come, nothing here keeps state.
 */
#include "pxmoor/key_table.h"

#include "pxmoor/colour_table.h"

namespace pxmoor {

Command commandForKey(dos::keyCode key) {
    switch (key) {
        case dos::KeyReturn:
            return Command::TogglePen;
        case dos::KeyEsc:
            return Command::Terminate;
        case dos::KeySpace:
            return Command::Invert;
        case '+':
            return Command::NextColour;
        case '-':
            return Command::PreviousColour;
        case 'I':
        case 'i':
            return Command::ChooseType;
        case 'L':
        case 'l':
            return Command::LoadIcon;
        case 'S':
        case 's':
            return Command::Save;
        case 'X':
        case 'x':
            return Command::Erase;
        case dos::KeyAltR:
            return Command::Adjust;
        case dos::KeyAltY:
            return Command::MirrorY;
        case dos::KeyAltF:
            return Command::Fill;
        case dos::KeyAltX:
            return Command::MirrorX;
        case dos::KeyAltV:
        case dos::KeyAltM:
            return Command::Move;
        case dos::KeyHome:
        case dos::KeyUp:
        case dos::KeyPgUp:
        case dos::KeyLeft:
        case dos::KeyRight:
        case dos::KeyEnd:
        case dos::KeyDown:
        case dos::KeyPgDn:
            return Command::CursorMove;
        case dos::KeyCtrlZ:
            return Command::Undo;
        case dos::KeyCtrlY:
            return Command::Redo;
        case dos::KeyMouse:
            return Command::Mouse;
        default:
            return Command::None;
    }
}

// The key becomes a step in x and y, which is applied once the limits allow it. Cells count from
// 1: on an icon 32 wide, PgUp at x = 32, y = 5 stays put although y alone could move.
CursorPos moveCursor(CursorPos at, dos::keyCode key, int width, int height) {
    int dx = 0;
    int dy = 0;
    switch (key) {
        case dos::KeyHome:
            dx = -1, dy = -1;
            break;
        case dos::KeyUp:
            dy = -1;
            break;
        case dos::KeyPgUp:
            dx = 1, dy = -1;
            break;
        case dos::KeyLeft:
            dx = -1;
            break;
        case dos::KeyRight:
            dx = 1;
            break;
        case dos::KeyEnd:
            dx = -1, dy = 1;
            break;
        case dos::KeyDown:
            dy = 1;
            break;
        case dos::KeyPgDn:
            dx = 1, dy = 1;
            break;
        default:
            return at;
    }
    // Each direction has its own limit; a diagonal needs both.
    if (dx < 0 && !(at.x > 1)) return at;
    if (dx > 0 && !(at.x < width)) return at;
    if (dy < 0 && !(at.y > 1)) return at;
    if (dy > 0 && !(at.y < height)) return at;
    return {at.x + dx, at.y + dy};
}

namespace {

// -1, 0 or 1: the direction from a to b.
int direction(int a, int b) {
    // Comparing instead of subtracting cannot overflow; from 3 to 7 gives 1 - 0 = 1.
    return (b > a) - (b < a);
}

}  // namespace

// error_ is computed from dx_ and dy_, so it must stay declared after them in the class.
CursorPath::CursorPath(CursorPos from, CursorPos to)
    : at_(from),
      to_(to),
      dx_(to.x > from.x ? to.x - from.x : from.x - to.x),
      dy_(to.y > from.y ? to.y - from.y : from.y - to.y),
      stepX_(direction(from.x, to.x)),
      stepY_(direction(from.y, to.y)),
      error_(dx_ - dy_) {}

// Bresenham's line: the error term decides, step by step, whether x, y or both move.
bool CursorPath::next(CursorPos& cell) {
    // Tested before the step, so equal ends give no cell at all, and `cell` is left alone when the
    // path is over.
    if (at_ == to_) return false;
    // Taken once, so both tests see the error from before this step. From (1,1) to (4,2) the error
    // starts at 3 - 1 = 2, and the cells are (2,1), (3,2) and (4,2).
    const int twice = 2 * error_;
    if (twice > -dy_) {
        error_ -= dy_;
        at_.x += stepX_;
    }
    if (twice < dx_) {
        error_ += dx_;
        at_.y += stepY_;
    }
    cell = at_;
    return true;
}

int nextColour(int colour) {
    // 15 goes to -1, which is transparent, and from there to 0.
    return colour >= 15 ? -1 : colour + 1;
}

int previousColour(int colour) {
    return colour <= -1 ? 15 : colour - 1;
}

std::optional<int> colourForKey(dos::keyCode key) {
    // Must come before the narrowing to char, which would turn 0x141 into 'A'.
    if (key >= 0x100) return std::nullopt;
    char ch = char(key);
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    std::size_t index = colourKeys.find(ch);
    if (index == std::string_view::npos || ch == '\0') return std::nullopt;
    // The table starts with the transparent key, so positions are one ahead of colours: 'b'
    // becomes 'B', found at 12, which gives 11.
    return int(index) - 1;
}

}  // namespace pxmoor
