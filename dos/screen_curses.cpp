#include "dos/screen_curses.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "dos/cp437.h"
#include "dos/key_decoder.h"
#include "dos/terminal_guard.h"

// term.h defines macros named after terminal capabilities; none of them are used here.
#undef columns
#undef lines

namespace dos {

namespace {

// The screen in painter mode (at most one) and what a signal handler needs to restore the
// terminal without calling into anything that allocates.
TerminalScreen* activeScreen = nullptr;
int activeFd = -1;
// What the way out sends: plain attributes, the cursor where curses believes it (top left),
// then (after curses' own end) the terminal's own cursor shape.
char restoreBytes[128];
std::size_t restoreLength = 0;     // the bytes before curses' end
std::size_t styleResetLength = 0;  // the cursor shape's, after them
bool mouseReportsAsked = false;    // the terminal was asked for mouse reports
bool exitHookInstalled = false;

// DOS colour number 0-7 to curses colour.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void onExit() {
    TerminalScreen::restoreTerminal();
}

bool codesetIsUtf8() {
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Sequences some terminals send for Home and End that their terminfo entry may lack.
struct ExtraKey {
    const char* sequence;
    int code;
};
constexpr ExtraKey extraKeys[] = {{"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[H", KEY_HOME},
                                  {"\033[F", KEY_END},   {"\033OH", KEY_HOME}, {"\033OF", KEY_END},
                                  {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END}};

enum class Suitability { Suits, Lacking, Unknown };

// Whether the terminal type `term` (nullptr: $TERM) has what the painter draws with: cursor
// addressing and at least 8 colours (the bright 8 are then bold).
Suitability terminalSuits(const char* term, int fd) {
    int status = 0;
    if (setupterm(term, fd, &status) != OK || status != 1) return Suitability::Unknown;
    const char* cup = tigetstr("cup");
    const bool addressing = cup && cup != reinterpret_cast<char*>(-1) && *cup;
    const bool colours = tigetnum("colors") >= 8;
    del_curterm(cur_term);
    return addressing && colours ? Suitability::Suits : Suitability::Lacking;
}

// A cursor style sequence for `style` (0 the terminal's own shape, 2 a steady block, 4 a
// steady underline), or none when the terminal cannot set the style.
std::string cursorStyleSequence(int style) {
    const char* ss = tigetstr("Ss");
    if (!ss || ss == reinterpret_cast<char*>(-1)) return {};
    const char* seq = tiparm(ss, style);
    return seq ? seq : "";
}

}  // namespace

TerminalScreen::TerminalScreen() : TerminalScreen(stdout, stdin, nullptr) {}

TerminalScreen::TerminalScreen(std::FILE* out, std::FILE* in, const char* term)
    : MemoryScreen(MinColumns, MinRows),
      out_(out),
      in_(in),
      term_(term ? term : ""),
      useEnvTerm_(term == nullptr) {}

TerminalScreen::~TerminalScreen() {
    leavePainterMode();
}

bool TerminalScreen::enterPainterMode(std::string& message) {
    if (curses_) return true;
    if (activeScreen) {
        message = "Another screen uses the terminal.";
        return false;
    }
    // Code page 437 glyphs need a UTF-8 locale; C.UTF-8 is the one every system has.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");  // numbers the programs print keep their plain form
    if (!codesetIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
    utf8_ = codesetIsUtf8();

    std::fflush(out_);
    const char* t = useEnvTerm_ ? std::getenv("TERM") : term_.c_str();
    const std::string termName = t ? t : "";
    // A terminal that cannot place the cursor or show colours would get garbage: it is
    // refused from its description alone, before a byte is sent to it.
    switch (terminalSuits(useEnvTerm_ ? nullptr : term_.c_str(), fileno(out_))) {
        case Suitability::Suits:
            break;
        case Suitability::Unknown:
            message = "Cannot use the terminal (TERM=" + termName + ").";
            return false;
        case Suitability::Lacking:
            message = "The terminal (TERM=" + termName +
                      ") cannot show the painter: it needs a terminal that places the cursor "
                      "anywhere and shows 16 colours (8 with bold bright ones will do), such "
                      "as TERM=xterm-256color.";
            return false;
    }
    curses_ = newterm(useEnvTerm_ ? nullptr : term_.c_str(), out_, in_);
    if (!curses_) {
        message = "Cannot use the terminal (TERM=" + termName + ").";
        return false;
    }
    set_term(curses_);
    if (COLS < MinColumns || LINES < MinRows) {
        message = "The terminal must have at least " + std::to_string(MinColumns) +
                  " columns and " + std::to_string(MinRows) + " rows; it has " +
                  std::to_string(COLS) + " columns and " + std::to_string(LINES) + " rows.";
        endwin();
        delscreen(curses_);
        curses_ = nullptr;
        return false;
    }

    // Curses reads the keys; the cells are sent by this screen itself (flushCells), which
    // knows what the terminal shows and sends only the cells that differ, leaving the
    // attributes as the last cell had them. Curses' own update would end every refresh by
    // resetting the attributes, and takes rows that look alike for a scrolled picture (a
    // cursor moving down a plain area): tens to hundreds of bytes for what two cells say.
    colours_ = has_colors();
    sixteen_ = colours_ && tigetnum("colors") >= 16;
    raw();  // not cbreak: Ctrl-C must not kill a save half-way, XON/XOFF must not eat keys
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    for (const ExtraKey& k : extraKeys)
        if (key_defined(k.sequence) == 0) define_key(k.sequence, k.code);
    // A terminal with a mouse key sends mouse reports once asked; the key decoder reads them
    // from the bytes, so curses must not take their start for its own mouse key.
    const char* kmous = tigetstr("kmous");
    const bool hasMouse = kmous && kmous != reinterpret_cast<char*>(-1) && *kmous;
    if (hasMouse) define_key(kmous, 0);
    loadCapabilities();
    // Curses' first update: the full screen, the keypad mode, a cleared screen. stdscr is
    // never drawn into afterwards, so curses sends nothing more of its own while keys are read.
    wrefresh(stdscr);

    // The way back to the terminal's own cursor shape is style 0; the reset that terminal
    // descriptions give (Se) sets a steady block, which is not necessarily the user's. Plain
    // attributes and the place curses believes the cursor at go first.
    restoreLength = styleResetLength = 0;
    const std::string style = cursorStyleSequence(0);
    const std::string reset = caps_.plain + caps_.home + style;
    if (reset.size() < sizeof restoreBytes) {
        restoreLength = reset.size() - style.size();
        styleResetLength = style.size();
        std::memcpy(restoreBytes, reset.data(), reset.size());
    }
    activeScreen = this;
    activeFd = fileno(out_);
    mouseReportsAsked = false;
    if (hasMouse) {
        std::fflush(out_);
        mouseReportsAsked = ::write(activeFd, MouseReportsOn.data(), MouseReportsOn.size()) > 0;
    }
    signalGuard_ = std::make_unique<TerminalGuard>(
        restoreTerminal, std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT});
    if (!exitHookInstalled) {
        std::atexit(onExit);
        exitHookInstalled = true;
    }

    resize(COLS, LINES);
    shownValid_ = false;
    bool ok = MemoryScreen::enterPainterMode(message);  // clears every cell
    applyCursorShape();
    return ok;
}

void TerminalScreen::loadCapabilities() {
    auto text = [](const char* name) -> std::string {
        const char* s = tigetstr(name);
        return s && s != reinterpret_cast<char*>(-1) ? s : "";
    };
    caps_.plain = text("sgr0");
    caps_.bold = text("bold");
    caps_.clear = text("clear");
    caps_.address = text("cup");
    caps_.foreground = text("setaf");
    caps_.background = text("setab");
    caps_.left = text("cub1");
    caps_.right = text("cuf");
    caps_.returnKey = text("cr");
    // Down one row, where that does not scroll or return as well: a line feed on a terminal
    // whose output adds a carriage return is still one row down at the same column here.
    caps_.down = text("cud1");
    const char* home = tigetstr("home");
    caps_.home = home && home != reinterpret_cast<char*>(-1) ? home : "";
    if (caps_.home.empty() && !caps_.address.empty()) {
        const char* at = tiparm(caps_.address.c_str(), 0, 0);
        caps_.home = at ? at : "";
    }
    // A terminal that wraps at once after its last column would scroll when its last cell is
    // written; one with the "newline glitch" waits for the next character.
    caps_.lastCellScrolls = tigetflag("am") == 1 && tigetflag("xenl") != 1;
}

void TerminalScreen::restoreTerminal() {
    if (!activeScreen) return;
    activeScreen = nullptr;
    if (mouseReportsAsked && activeFd >= 0) {
        ssize_t n = ::write(activeFd, MouseReportsOff.data(), MouseReportsOff.size());
        (void)n;
        mouseReportsAsked = false;
    }
    if (restoreLength > 0 && activeFd >= 0) {
        ssize_t n = ::write(activeFd, restoreBytes, restoreLength);
        (void)n;  // nothing more can be done on the way out
    }
    endwin();
    if (styleResetLength > 0 && activeFd >= 0) {
        ssize_t n = ::write(activeFd, restoreBytes + restoreLength, styleResetLength);
        (void)n;
    }
}

void TerminalScreen::leavePainterMode() {
    if (!curses_) return;
    if (activeScreen == this) {
        std::fflush(out_);
        restoreTerminal();
        signalGuard_.reset();
    }
    delscreen(curses_);
    curses_ = nullptr;
    pendingCursorStyle_.clear();
    MemoryScreen::leavePainterMode();
}

void TerminalScreen::setCursorShape(CursorShape shape) {
    MemoryScreen::setCursorShape(shape);
    applyCursorShape();
}

void TerminalScreen::applyCursorShape() {
    if (!curses_ || activeScreen != this) return;
    // Cursor style 2 is a steady block, 4 a steady underline; without that capability the
    // "very visible" cursor stands in for the block.
    bool block = cursorShape() == CursorShape::Block;
    if (std::string seq = cursorStyleSequence(block ? 2 : 4); !seq.empty()) {
        curs_set(1);
        // Sent by refresh() after the cells, so that the two never interleave.
        pendingCursorStyle_ = std::move(seq);
    } else {
        curs_set(block ? 2 : 1);
    }
}

void TerminalScreen::cellChanged(int /*column*/, int /*row*/, const Cell& /*cell*/) {
    // The cells are compared with what the terminal shows at the next refresh.
}

void TerminalScreen::repaint() {
    if (!curses_ || activeScreen != this) return;
    // Curses has taken the new size; its own update of the resized stdscr goes first, then
    // every cell is sent again.
    wrefresh(stdscr);
    tooSmall_ = COLS < MinColumns || LINES < MinRows;
    shownValid_ = false;
    refresh();
}

void TerminalScreen::addSizeNotice(std::string& out) {
    const std::string lines[] = {
        "pxmoor needs a window of at least " + std::to_string(MinColumns) + " x " +
            std::to_string(MinRows) + ";",
        "this one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
        "Make the window larger to go on.",
        "(Esc, then Y, ends pxmoor.)",
    };
    const int count = int(std::size(lines));
    const int top = std::max(0, (LINES - count) / 2);
    for (int i = 0; i < count && top + i < LINES; ++i) {
        const std::string& text = lines[i];
        const int shown = std::min(int(text.size()), COLS);
        addCursorMove(out, std::max(0, (COLS - shown) / 2), top + i);
        out.append(text, 0, std::size_t(shown));
    }
    termColumn_ = -1;  // wherever the last line ended
}

bool TerminalScreen::admitsKey(keyCode key) {
    const bool admitted = !tooSmall_ || key == KeyEsc || afterEsc_;
    if (admitted) afterEsc_ = key == KeyEsc;
    return admitted;
}

void TerminalScreen::addCursorMove(std::string& out, int column, int row) {
    if (termRow_ == row && termColumn_ == column) return;
    // The shortest of: one column back, a few columns on, the start of the next row (and on
    // from there), or the address itself.
    const char* at = tiparm(caps_.address.c_str(), row, column);
    std::string best = at ? at : "";
    auto consider = [&best](std::string way) {
        if (!way.empty() && way.size() < best.size()) best = std::move(way);
    };
    auto forward = [this](int n) -> std::string {
        if (n == 0) return "";
        const char* s = caps_.right.empty() ? nullptr : tiparm(caps_.right.c_str(), n);
        return s ? s : "";
    };
    if (termRow_ == row && termColumn_ == column + 1) consider(caps_.left);
    if (termRow_ == row && termColumn_ >= 0 && termColumn_ < column) {
        const std::string on = forward(column - termColumn_);
        if (!on.empty()) consider(on);
    }
    if (termRow_ >= 0 && termRow_ + 1 == row && !caps_.returnKey.empty() && !caps_.down.empty()) {
        const std::string on = forward(column);
        if (column == 0 || !on.empty()) consider(caps_.returnKey + caps_.down + on);
    }
    out += best;
    termColumn_ = column;
    termRow_ = row;
}

TerminalScreen::TerminalColours TerminalScreen::coloursOf(const Cell& cell) const {
    TerminalColours t;
    t.foreground = sixteen_ ? cursesColour[cell.fg & 7] + (cell.fg & 8) : cursesColour[cell.fg & 7];
    t.background = cursesColour[cell.bg & 7];
    t.bold = !sixteen_ && cell.fg >= 8;
    return t;
}

bool TerminalScreen::sameAttributes(const Cell& cell) const {
    const TerminalColours t = coloursOf(cell);
    return attributesKnown_ && t.bold == termBold_ &&
           (!colours_ || (t.foreground == termForeground_ && t.background == termBackground_));
}

void TerminalScreen::addAttributes(std::string& out, const Cell& cell) {
    const TerminalColours t = coloursOf(cell);
    const int fg = t.foreground, bg = t.background;
    const bool bold = t.bold;
    // Bold can only be switched off with everything else.
    if (!attributesKnown_ || (termBold_ && !bold)) {
        out += caps_.plain;
        termForeground_ = termBackground_ = -1;
        termBold_ = false;
        attributesKnown_ = true;
    }
    if (bold && !termBold_) {
        out += caps_.bold;
        termBold_ = true;
    }
    if (colours_ && fg != termForeground_) {
        if (const char* s = tiparm(caps_.foreground.c_str(), fg)) out += s;
        termForeground_ = fg;
    }
    if (colours_ && bg != termBackground_) {
        if (const char* s = tiparm(caps_.background.c_str(), bg)) out += s;
        termBackground_ = bg;
    }
}

void TerminalScreen::addCell(std::string& out, int column, int row, const Cell& cell) {
    addCursorMove(out, column, row);
    addAttributes(out, cell);
    char32_t glyph = cell.ch == 0 ? U' ' : cp437ToUnicode(cell.ch);
    if (!utf8_ && glyph > 0x7E) glyph = U'?';
    appendUtf8(out, glyph);
    // Past the last column the terminal's cursor is wherever its wrapping put it.
    termColumn_ = column + 1 < COLS ? column + 1 : -1;
}

// A short gap of unchanged cells before the next changed one on the same row is written
// again rather than skipped, when that is no longer than moving over it and needs no other
// attributes: it costs no more, and a text stays whole in the stream.
void TerminalScreen::addGapCells(std::string& out, int column, int row) {
    if (termRow_ != row || termColumn_ < 0 || termColumn_ >= column || !attributesKnown_) return;
    const int gap = column - termColumn_;
    const char* move = caps_.right.empty() ? nullptr : tiparm(caps_.right.c_str(), gap);
    const std::size_t moveCost = move ? std::strlen(move) : 8;
    std::string cells;
    for (int c = termColumn_; c < column; ++c) {
        const Cell& shown = shown_[std::size_t(row) * std::size_t(shownWidth_) + std::size_t(c)];
        if (!sameAttributes(shown)) return;
        char32_t g = shown.ch == 0 ? U' ' : cp437ToUnicode(shown.ch);
        if (!utf8_ && g > 0x7E) g = U'?';
        appendUtf8(cells, g);
        if (cells.size() > moveCost) return;
    }
    out += cells;
    termColumn_ = column;
}

std::string TerminalScreen::flushCells() {
    std::string out;
    const int width = COLS, height = LINES;
    if (!shownValid_ || shownWidth_ != width ||
        shown_.size() != std::size_t(width) * std::size_t(height)) {
        // Everything anew: a cleared screen, no cell known.
        attributesKnown_ = false;
        out += caps_.plain;
        out += caps_.clear;
        attributesKnown_ = true;
        termForeground_ = termBackground_ = -1;
        termBold_ = false;
        termColumn_ = termRow_ = 0;
        shown_.assign(std::size_t(width) * std::size_t(height), Cell{0, 0xFF, 0xFF});
        shownWidth_ = width;
        shownValid_ = true;
        if (tooSmall_) {
            addSizeNotice(out);
            return out;
        }
    }
    if (tooSmall_) return out;
    // What lies beyond the cells (a window grown past its size at the start) is blank light
    // gray, as the whole screen was before anything was drawn.
    const Cell blank{' ', colour::Black, colour::LightGray};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const Cell want = r < rows() && c < columns() ? cell(c + 1, r + 1) : blank;
            Cell& shown = shown_[std::size_t(r) * std::size_t(shownWidth_) + std::size_t(c)];
            if (shown == want) continue;
            if (caps_.lastCellScrolls && r == height - 1 && c == width - 1) continue;
            addGapCells(out, c, r);
            addCell(out, c, r, want);
            shown = want;
        }
    if (cursorColumn() <= width && cursorRow() <= height)
        addCursorMove(out, cursorColumn() - 1, cursorRow() - 1);
    return out;
}

void TerminalScreen::refresh() {
    MemoryScreen::refresh();
    if (!curses_ || activeScreen != this) return;
    std::string out = flushCells();
    out += pendingCursorStyle_;
    pendingCursorStyle_.clear();
    if (out.empty()) return;
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);  // a lost byte is no reason to stop: the next refresh goes on
}

}  // namespace dos
