#include "pxmoor/painter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "dos/cp437.h"
#include "dos/file.h"
#include "dos/path.h"
#include "pxmoor/file_stream.h"
#include "pxmoor/help_panel.h"
#include "pxmoor/icon_file.h"
#include "pxmoor/icon_png.h"
#include "pxmoor/key_table.h"
#include "pxmoor/messages.h"
#include "pxmoor/painting_grid.h"

namespace pxmoor {

namespace {

constexpr int ScreenBackground = dos::colour::LightGray;
constexpr int ScreenText = dos::colour::Black;

// Row 41 below the colour row: the marker of an icon changed since the last save.
constexpr int ChangedRow = 41;
constexpr int ChangedColour = dos::colour::LightRed;
constexpr std::string_view ChangedMarker = "* changed since last save";

// The confirmation of a save that worked, on the prompt line until the next key: the first
// is followed by the backup's name, the second is for a new file that replaced none.
constexpr std::string_view SavedKeepingBackup = "Saved; previous version kept as ";
constexpr std::string_view SavedWithoutBackup = "Saved";

// The colour legend of the help panel: colour c on row c + 21, from column 52 to the sample
// in column 76; a click anywhere on a row chooses its colour.
constexpr int LegendRowOfColour0 = 21;
constexpr int LegendLastColumn = PanelColumn + 24;

// The picture the history keeps, lent out of the state for one call and given back.
template <class Use>
void withPicture(PainterState& state, Use use) {
    PictureState picture{std::move(state.icon), state.typeCode};
    use(picture);
    state.icon = std::move(picture.icon);
    state.typeCode = picture.typeCode;
}

// A change of the picture for the undo history: begun before, ended after. Running out of
// memory only costs the history.
void beginChange(PainterState& state) {
    EditHistory& history = state.history;
    withPicture(state, [&history](PictureState& p) { (void)history.begin(p); });
}

void endChange(PainterState& state) {
    EditHistory& history = state.history;
    if (!history.changing()) return;
    withPicture(state, [&history](PictureState& p) { history.end(p); });
}

// The icon now on the grid is the file's: the marker compares with it from here on.
void noteStored(PainterState& state) {
    state.storedKnown = copyIcon(state.icon, state.stored);
}

// Paints a pixel under the pen; the first one after the pen went down (or after any other
// command) begins the change that the pen-down stretch makes as one undo step.
void paintUnderPen(PainterState& state, int x, int y) {
    if (!state.history.changing()) beginChange(state);
    state.icon.setPixel(x, y, state.colour);
}

// Keys that go on with a pen-down stretch: they move the cursor or choose a colour.
bool continuesStretch(Command command) {
    switch (command) {
        case Command::CursorMove:
        case Command::NextColour:
        case Command::PreviousColour:
        case Command::Mouse:
        case Command::None:
            return true;
        default:
            return false;
    }
}

void drawChangedRow(PainterIo& console, PainterState& state) {
    const bool changed = iconChanged(state);
    if (changed == state.markerShown) return;
    state.markerShown = changed;
    dos::Screen& s = console.screen;
    s.moveTo(StatusColumn, ChangedRow);
    s.setTextColour(ChangedColour);
    s.setBackground(ScreenBackground);
    s.write(changed ? ChangedMarker : std::string(ChangedMarker.size(), ' '));
}

// Ctrl-Z and Ctrl-Y. The pen comes up: down, it would paint the cell under the cursor at
// once, a change that would drop the redo steps.
void undoOrRedo(PainterIo& console, PainterState& state, bool undo) {
    EditHistory& history = state.history;
    bool done = false;
    withPicture(state, [&](PictureState& p) { done = undo ? history.undo(p) : history.redo(p); });
    if (!done) return;
    state.penDown = false;
    // The icon may have another size again (Alt-R, L of a picture): the cursor stays on it.
    state.cursorX = std::clamp(state.cursorX, 1, std::max<int>(state.icon.width(), 1));
    state.cursorY = std::clamp(state.cursorY, 1, std::max<int>(state.icon.height(), 1));
    redrawGrid(console.screen, state.icon);
}

// A mouse report in the command loop. The left button on a cell of the icon moves the cursor
// there along a straight path, each step as a cursor key makes it, so that with the pen down
// the path is painted and a drag leaves no gaps; on a row of the colour legend it chooses
// that colour. Every other report does nothing.
void followMouse(PainterIo& console, PainterState& state) {
    const dos::MouseEvent e = console.keyboard.lastMouse();
    if (e.button != 0) return;
    if (e.action != dos::MouseAction::Press && e.action != dos::MouseAction::Drag) return;
    const int legendColour = e.row - LegendRowOfColour0;
    if (e.action == dos::MouseAction::Press && legendColour >= -1 && legendColour <= 15 &&
        e.column >= PanelColumn && e.column <= LegendLastColumn) {
        state.colour = legendColour;
        return;
    }
    const CursorPos to{e.column - GridColumnOffset, e.row - GridRowOffset};
    if (to.x < 1 || to.y < 1 || to.x > state.icon.width() || to.y > state.icon.height()) return;
    CursorPath path({state.cursorX, state.cursorY}, to);
    const Icon& icon = state.icon;
    for (CursorPos at; path.next(at);) {
        state.cursorX = at.x;
        state.cursorY = at.y;
        // The last cell is painted by the command loop, as after a cursor key. A cursor left
        // outside a smaller icon starts its way on cells that hold no pixel.
        const bool inside = at.x <= icon.width() && at.y <= icon.height();
        if (state.penDown && inside && !(at == to)) {
            paintUnderPen(state, at.x, at.y);
            drawCell(console.screen, state.icon, at.x, at.y, CellNormal);
        }
    }
}

// While the command loop waits for a key, mouse reports come as keys too; every prompt and
// the move mode read keys only.
class MouseReporting {
  public:
    explicit MouseReporting(dos::Keyboard& keyboard) : keyboard_(keyboard) {
        keyboard_.reportMouse(true);
    }
    ~MouseReporting() { keyboard_.reportMouse(false); }
    MouseReporting(const MouseReporting&) = delete;
    MouseReporting& operator=(const MouseReporting&) = delete;

  private:
    dos::Keyboard& keyboard_;
};

// The backup a save of `file` just made, as its name is shown (the folder is the file's).
std::string backupShown(const GeodeFile& file) {
    const std::string backup =
        dos::resolvePath(backupName(dosNameOfHostPath(file.hostPath()), true));
    const dos::PathParts parts = dos::splitPath(dos::displayName(dos::hostName(backup)));
    return parts.base + parts.ext;
}

// The number after the point: leading white space, one optional sign, then digits up to
// the first other character, in 32-bit arithmetic that wraps; the low 16 bits are kept.
std::uint16_t tokenNumberOf(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + std::uint32_t(*text++ - '0');
    if (negative) value = 0u - value;
    return std::uint16_t(value & 0xFFFFu);
}

// Why the file `name` cannot be used: the file layer's reason, or that it is no GEOS file
// when it opened (or gave no reason).
std::string_view unusableCause(const GeodeFile* file, const std::string& name) {
    if (!file) return messages::CauseNoMemory;
    const dos::DosError error = file->lastError();
    if (error == dos::DosError::None) return messages::CauseNotGeos;
    if (error == dos::DosError::AccessDenied && dos::isDirectory(name))
        return messages::CauseFolder;
    return messages::causeOf(error, false);
}

// Asks for a file name; the typed text goes into the state's name buffer. False after Esc,
// and after a name with a character DOS names lack, which is reported.
bool askFileName(PainterIo& console, PainterState& state) {
    std::array<char, promptLineMax + 1> text{};
    bool lacking = false;
    bool accepted = askName(console, messages::AskFileName, text, lacking);
    state.nameBuffer = text.data();
    if (accepted && lacking) {
        reportError(console, messages::NoGeosFile, messages::CauseLacksCharacter);
        return false;
    }
    return accepted;
}

// Opens the file named in the name buffer; null, after the error was shown, when it is
// missing or no GEOS file.
std::unique_ptr<GeodeFile> openOther(PainterIo& console, const PainterState& state) {
    std::unique_ptr<GeodeFile> other = GeodeFile::open(state.nameBuffer);
    if (!other || !other->isGeos()) {
        const std::string_view cause = unusableCause(other.get(), state.nameBuffer);
        other.reset();
        reportError(console, messages::NoGeosFile, cause);
    }
    return other;
}

void showFileAndToken(PainterIo& console, PainterState& state) {
    drawFileRow(console.screen, state.file->name());
    state.token = readFileToken(*state.file);
    drawTokenRow(console.screen, state.token);
}

void chooseIconType(PainterIo& console, PainterState& state) {
    iconTypeCode chosen = 0;
    switch (askKey(console, messages::AskIconType)) {
        case 'V':
        case 'v':
            chosen = IconTypeVga;
            break;
        case 'M':
        case 'm':
            chosen = IconTypeMono;
            break;
        case 'C':
        case 'c':
            chosen = IconTypeCga;
            break;
        default:
            return;
    }
    const unsigned long errorsBefore = state.file->readErrors();
    state.file->clearLastError();
    const IconLocation location = findIcon(*state.file, chosen);
    Icon icon;
    if (location.found()) icon = loadIcon(*state.file, location);
    // A failed read would pass for "no icon of this type" or put an icon of zeros on the
    // grid: the file is reported as unusable, and the type stays as it was.
    if (state.file->readErrors() != errorsBefore) {
        reportError(console, messages::NoGeosFile,
                    messages::causeOf(state.file->lastError(), false));
        return;
    }
    // The type stays chosen even when this file lacks it: the next load or save looks for it.
    if (!location.found()) {
        state.typeCode = chosen;
        return;
    }
    replaceIcon(console, state, std::move(icon), chosen, true);
}

// L with a PNG picture's name: the picture becomes the icon on the grid (file and token
// stay), as icon_png reads it for the current icon's kind.
void loadPicture(PainterIo& console, PainterState& state) {
    std::string why;
    std::optional<Icon> icon = loadIconPng(state.nameBuffer, state.icon, why);
    if (!icon) {
        reportError(console, messages::CantLoadPicture, why);
        return;
    }
    // A picture smaller than the icon it replaces keeps the cursor on it.
    state.cursorX = std::clamp(state.cursorX, 1, std::max<int>(icon->width(), 1));
    state.cursorY = std::clamp(state.cursorY, 1, std::max<int>(icon->height(), 1));
    // One step of the history, and a change since the last save.
    replaceIcon(console, state, std::move(*icon), state.typeCode, false);
}

void loadFromOtherFile(PainterIo& console, PainterState& state) {
    if (!askFileName(console, state)) return;
    if (namesPngPicture(state.nameBuffer)) return loadPicture(console, state);
    std::unique_ptr<GeodeFile> other = openOther(console, state);
    if (!other) return;
    const IconLocation location = findIcon(*other, state.typeCode);
    Icon icon;
    geosfmt::GeosToken token;
    if (location.found()) {
        icon = loadIcon(*other, location);
        token = readFileToken(*other);
    }
    // Everything is read from the other file before it becomes current, so that a read that
    // failed leaves the current file, the grid and the status rows as they were.
    if (other->readErrors() != 0) {
        reportError(console, messages::NoGeosFile, messages::causeOf(other->lastError(), false));
        return;
    }
    if (!location.found()) return;  // the other file is closed again, nothing changes
    state.file = std::move(other);
    state.token = token;
    drawFileRow(console.screen, state.file->name());
    drawTokenRow(console.screen, state.token);
    replaceIcon(console, state, std::move(icon), state.typeCode, true);
}

// Saves the icon into the state's file and shows what went wrong; false when a new copy
// could not be put in place, the painter then being back on the file it had.
bool saveAndReport(PainterIo& console, PainterState& state) {
    state.file->clearLastError();
    const IconLocation location = findIcon(*state.file, state.typeCode);
    // A new copy keeps an earlier version only when it replaces a file of its name.
    const bool replacing = !state.file->copyPending() || dos::fileExists(state.file->name());
    const SaveOutcome outcome = saveIcon(*state.file, state.icon, location);
    const std::string_view cause = messages::causeOf(state.file->lastError(), true);
    switch (outcome) {
        case SaveOutcome::Saved:
            // A file that lacks the icon's type gets nothing written: no confirmation then.
            if (location.resource == 0) break;
            noteStored(state);
            showMessage(console, replacing
                                     ? std::string(SavedKeepingBackup) + backupShown(*state.file)
                                     : std::string(SavedWithoutBackup));
            state.confirming = true;
            break;
        case SaveOutcome::IconNotSaved:
            reportError(console, messages::CantSaveIcon, cause);
            break;
        case SaveOutcome::CopyNotMade:
            reportError(console, messages::CantCreateFile, cause);
            return false;
    }
    return true;
}

void save(PainterIo& console, PainterState& state) {
    if (askYesNo(console, messages::AskSaveSame)) {
        (void)saveAndReport(console, state);
        return;
    }
    if (askYesNo(console, messages::AskSaveExisting)) {
        if (!askFileName(console, state)) return;
        std::unique_ptr<GeodeFile> other = openOther(console, state);
        if (!other) return;
        state.file = std::move(other);
        // The icon is compared with this file's from now on: until it is saved there, it
        // counts as changed.
        state.storedKnown = false;
        (void)saveAndReport(console, state);
        showFileAndToken(console, state);
        return;
    }
    geosfmt::GeosToken token = state.token;
    if (!askNewToken(console, token)) return;
    state.file->clearLastError();
    if (!createNewFile(*state.file, token)) {
        const std::string_view cause = tokenGivesValidName(token)
                                           ? messages::causeOf(state.file->lastError(), true)
                                           : messages::CauseBadName;
        reportError(console, messages::CantCreateFile, cause);
        return;
    }
    // The copy and its icon go in place together; a copy that cannot leaves the painter on
    // the file it had, its rows as they are.
    if (!saveAndReport(console, state)) return;
    state.token = token;
    drawFileRow(console.screen, state.file->name());
    drawTokenRow(console.screen, state.token);
}

}  // namespace

bool iconChanged(const PainterState& state) {
    return !state.storedKnown || !sameIcon(state.icon, state.stored);
}

void replaceIcon(PainterIo& console, PainterState& state, Icon icon, std::uint16_t typeCode,
                 bool fromFile) {
    beginChange(state);
    state.icon = std::move(icon);
    state.typeCode = typeCode;
    endChange(state);
    redrawGrid(console.screen, state.icon);
    if (fromFile) noteStored(state);
}

std::string fatalDetail(const std::string& name, std::string_view cause) {
    if (cause.empty()) return {};
    return "pxmoor: " + dos::cp437ToUtf8(dos::displayName(name)) + ": " + std::string(cause);
}

bool startPainterScreen(dos::Screen& screen, std::string& message) {
    if (!screen.enterPainterMode(message)) return false;
    screen.setCursorShape(dos::CursorShape::Block);
    screen.setBackground(ScreenBackground);
    screen.setTextColour(ScreenText);
    screen.clearScreen();
    return true;
}

void endPainterScreen(dos::Screen& screen) {
    screen.setCursorShape(dos::CursorShape::Underline);
    screen.leavePainterMode();
}

int runPainter(PainterIo& console, const std::string& name) {
    dos::Screen& screen = console.screen;
    PainterState state;
    state.nameBuffer = name;
    state.typeCode = IconTypeVga;
    drawHelpPanel(screen);
    state.file = GeodeFile::open(state.nameBuffer);
    if (!state.file || !state.file->isGeos())
        return fatalExit(console, messages::NoGeosFile,
                         fatalDetail(name, unusableCause(state.file.get(), name)));
    drawFileRow(screen, state.file->name());
    // A start-up file that cannot be read is no usable file: its icon list, token or icon
    // would be zeros standing in for the bytes that failed.
    auto unreadable = [&] {
        return fatalExit(console, messages::NoGeosFile,
                         fatalDetail(name, messages::causeOf(state.file->lastError(), false)));
    };
    IconLocation location = findIcon(*state.file, state.typeCode);
    if (location.unreadable) return unreadable();
    if (location.resource == 0) return fatalExit(console, messages::IconNotFound);
    state.token = readFileToken(*state.file);
    drawTokenRow(screen, state.token);
    state.icon = loadIcon(*state.file, location);
    if (state.file->readErrors() != 0) return unreadable();
    redrawGrid(screen, state.icon);
    noteStored(state);

    for (;;) {
        drawColourRow(screen, state.colour, state.penDown);
        if (state.penDown) paintUnderPen(state, state.cursorX, state.cursorY);
        drawChangedRow(console, state);
        drawCell(screen, state.icon, state.cursorX, state.cursorY, CellCursor);
        keyCode key = 0;
        {
            MouseReporting mouse(console.keyboard);
            key = readKey(console);
        }
        if (state.confirming) {
            clearPromptLine(console);
            state.confirming = false;
        }
        drawCell(screen, state.icon, state.cursorX, state.cursorY, CellNormal);
        if (!runCommand(console, state, key)) break;
    }
    return 0;
}

bool runCommand(PainterIo& console, PainterState& state, keyCode key) {
    dos::Screen& screen = console.screen;
    Icon& icon = state.icon;
    const Command command = commandForKey(key);
    if (!continuesStretch(command)) endChange(state);
    // The commands that change the picture in place are one undo step each.
    auto change = [&state](auto&& edit) {
        beginChange(state);
        edit();
        endChange(state);
    };
    switch (command) {
        case Command::TogglePen:
            state.penDown = !state.penDown;
            break;
        case Command::Terminate:
            return !askYesNo(console, messages::AskTerminate);
        case Command::Invert:
            change([&] { invertPoint(icon, state.cursorX, state.cursorY, state.colour); });
            break;
        case Command::NextColour:
            state.colour = nextColour(state.colour);
            break;
        case Command::PreviousColour:
            state.colour = previousColour(state.colour);
            break;
        case Command::ChooseType:
            chooseIconType(console, state);
            break;
        case Command::LoadIcon:
            loadFromOtherFile(console, state);
            break;
        case Command::Save:
            save(console, state);
            break;
        case Command::Erase:
            change([&] {
                if (askYesNo(console, messages::AskErase)) {
                    eraseIcon(icon);
                    redrawGrid(screen, icon);
                }
            });
            break;
        case Command::Adjust:
            change([&] { adjustToStandardSize(console, icon); });
            break;
        case Command::MirrorY:
            change([&] { mirrorY(screen, icon); });
            break;
        case Command::Fill:
            change([&] { floodFill(screen, icon, state.cursorX, state.cursorY, state.colour); });
            break;
        case Command::MirrorX:
            change([&] { mirrorX(screen, icon); });
            break;
        case Command::Move:
            change([&] { moveMode(console, icon); });  // the whole move is one step
            break;
        case Command::Undo:
        case Command::Redo:
            undoOrRedo(console, state, command == Command::Undo);
            break;
        case Command::Mouse:
            followMouse(console, state);
            break;
        case Command::CursorMove: {
            CursorPos to =
                moveCursor({state.cursorX, state.cursorY}, key, icon.width(), icon.height());
            state.cursorX = to.x;
            state.cursorY = to.y;
            break;
        }
        case Command::None:
            if (std::optional<int> colour = colourForKey(key)) state.colour = *colour;
            break;
    }
    return true;
}

bool askNewToken(PainterIo& console, geosfmt::GeosToken& token) {
    std::array<char, promptLineMax + 1> text{};
    bool lacking = false;
    if (!askName(console, messages::AskToken, text, lacking)) return false;
    // The characters name the copy: one that DOS names lack would be lost from both.
    if (lacking) {
        reportError(console, messages::CantCreateFile, messages::CauseLacksCharacter);
        return false;
    }
    if (char* point = std::strchr(text.data(), '.')) {
        *point = '\0';
        token.number = tokenNumberOf(point + 1);
    }
    std::size_t length = std::strlen(text.data());
    for (std::size_t i = 0; i < token.chars.size(); ++i)
        token.chars[i] = i < length ? text[i] : '\0';
    return true;
}

}  // namespace pxmoor
