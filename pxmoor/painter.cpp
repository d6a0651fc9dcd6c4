#include "pxmoor/painter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "dos/cp437.h"
#include "dos/file.h"
#include "dos/path.h"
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
    state.typeCode = chosen;
    if (!location.found()) return;
    state.icon = std::move(icon);
    redrawGrid(console.screen, state.icon);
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
    state.icon = std::move(*icon);
    // A picture smaller than the icon it replaces keeps the cursor on it.
    state.cursorX = std::clamp(state.cursorX, 1, std::max<int>(state.icon.width(), 1));
    state.cursorY = std::clamp(state.cursorY, 1, std::max<int>(state.icon.height(), 1));
    redrawGrid(console.screen, state.icon);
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
    state.icon = std::move(icon);
    state.token = token;
    drawFileRow(console.screen, state.file->name());
    drawTokenRow(console.screen, state.token);
    redrawGrid(console.screen, state.icon);
}

// Saves the icon into the state's file and shows what went wrong; false when a new copy
// could not be put in place, the painter then being back on the file it had.
bool saveAndReport(PainterIo& console, PainterState& state) {
    state.file->clearLastError();
    const SaveOutcome outcome =
        saveIcon(*state.file, state.icon, findIcon(*state.file, state.typeCode));
    const std::string_view cause = messages::causeOf(state.file->lastError(), true);
    switch (outcome) {
        case SaveOutcome::Saved:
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

    for (;;) {
        drawColourRow(screen, state.colour, state.penDown);
        if (state.penDown) state.icon.setPixel(state.cursorX, state.cursorY, state.colour);
        drawCell(screen, state.icon, state.cursorX, state.cursorY, CellCursor);
        keyCode key = readKey(console);
        drawCell(screen, state.icon, state.cursorX, state.cursorY, CellNormal);
        if (!runCommand(console, state, key)) break;
    }
    return 0;
}

bool runCommand(PainterIo& console, PainterState& state, keyCode key) {
    dos::Screen& screen = console.screen;
    Icon& icon = state.icon;
    switch (commandForKey(key)) {
        case Command::TogglePen:
            state.penDown = !state.penDown;
            break;
        case Command::Terminate:
            return !askYesNo(console, messages::AskTerminate);
        case Command::Invert:
            invertPoint(icon, state.cursorX, state.cursorY, state.colour);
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
            if (askYesNo(console, messages::AskErase)) {
                eraseIcon(icon);
                redrawGrid(screen, icon);
            }
            break;
        case Command::Adjust:
            adjustToStandardSize(console, icon);
            break;
        case Command::MirrorY:
            mirrorY(screen, icon);
            break;
        case Command::Fill:
            floodFill(screen, icon, state.cursorX, state.cursorY, state.colour);
            break;
        case Command::MirrorX:
            mirrorX(screen, icon);
            break;
        case Command::Move:
            moveMode(console, icon);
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
