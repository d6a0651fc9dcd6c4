// The painter's command loop: it owns the current file and icon from the first load to the
// confirmed end, and runs one command per key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "geosfmt/geos_header.h"
#include "pxmoor/edit_history.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/icon.h"
#include "pxmoor/prompt_line.h"

namespace pxmoor {

// What the command loop keeps from the first load to the confirmed end.
struct PainterState {
    std::unique_ptr<GeodeFile> file;  // every lookup, load and save goes to it
    Icon icon;                        // the icon on the grid
    std::uint16_t typeCode = 0;       // which icon of a file the commands look up
    geosfmt::GeosToken token;         // shown on the icon-name row; the new file's token
    int cursorX = 1;                  // the cell under the cursor, 1-based icon coordinates
    int cursorY = 1;
    int colour = Transparent;  // for the pen, Space and fill
    bool penDown = false;      // while on, the cursor cell is painted before every key
    std::string nameBuffer;    // the command-line name, then what the last "Filename" got
    EditHistory history;       // undo and redo; a pen-down stretch is one open change
    Icon stored;               // the icon as last loaded from or saved into the file
    bool storedKnown = false;  // false when no copy could be kept: the icon counts as changed
    bool confirming = false;   // a save's confirmation is on the prompt line until a key
    bool markerShown = false;  // row 41 shows the marker of a changed icon
};

// The icon differs from the one last loaded or saved (what row 41's marker shows).
bool iconChanged(const PainterState& state);

// Puts `icon` on the grid as the icon of `typeCode`, as one step of the undo history (I and L
// replace the icon through here, and so does every load that brings a whole icon).
// `fromFile`: the icon is the current file's own, so that it is what the marker compares
// with from now on; a picture from elsewhere counts as a change of the file's icon.
void replaceIcon(PainterIo& console, PainterState& state, Icon icon, std::uint16_t typeCode,
                 bool fromFile);

// Enters the painter's screen: full-screen mode, the solid block cursor, the whole screen
// light gray. False, with the reason in `message`, when the terminal cannot be used (for
// one that is too small, the size needed and the size found).
[[nodiscard]] bool startPainterScreen(dos::Screen& screen, std::string& message);
// Leaves it: the normal cursor and the terminal as it was.
void endPainterScreen(dos::Screen& screen);

// The line standard error gets below a fatal message about the file `name` (a DOS name):
// the program, the name as the host spells it, and the cause; empty without a cause.
std::string fatalDetail(const std::string& name, std::string_view cause);

// Draws the help panel, loads the VGA icon of the file `name` and runs the command loop
// until Esc is confirmed; returns 0. A start-up file that cannot be used, or holds no VGA
// icon, leaves the painter through fatalExit and returns its FatalExitCode (99), the screen
// already restored.
[[nodiscard]] int runPainter(PainterIo& console, const std::string& name);

// Acts on one key by the key table; false when it ended the loop (Esc confirmed).
bool runCommand(PainterIo& console, PainterState& state, keyCode key);

// The "4-letter icon-name" dialogue of the save command. Typing ABCD.12 gives the
// characters ABCD and the number 12; ABCD alone keeps the number; ABCDEF.3 gives ABCD and
// 3. Characters after fewer than four typed ones become zero. False (token unchanged) when
// the user cancels with Esc, and when a character DOS names lack was typed (the error is
// shown: the copy cannot be named).
bool askNewToken(PainterIo& console, geosfmt::GeosToken& token);

}  // namespace pxmoor
