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
char cursorResetBytes[64];  // the terminal's "reset cursor style" sequence, or empty
std::size_t cursorResetLength = 0;
bool exitHookInstalled = false;

// DOS colour number 0-7 to curses colour.
constexpr short cursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair numbers. With 16 colours: 1 + bg * 16 + fg covers all 128 combinations. With 8 only
// pairs 1-63 exist, so the 64 combinations are rotated to put black on lightgray (the
// default colours, pair 0) at 0.
short pairFor(int fg, int bg, bool sixteen) {
    if (sixteen) return short(1 + bg * 16 + fg);
    return short((bg * 8 + (fg & 7) + 8) % 64);
}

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

    colours_ = has_colors();
    if (colours_) {
        start_color();
        sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 129;
        // With 16 colours every cell has a pair of its own, so pair 0 can be the terminal's
        // own colours: curses then ends each update with a plain attribute reset instead of
        // setting black on light gray, and sets nothing again for the next cell. With 8,
        // pair 0 is black on light gray itself.
        if (!sixteen_ || assume_default_colors(-1, -1) != OK)
            assume_default_colors(COLOR_BLACK, COLOR_WHITE);
        if (sixteen_) {
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 16; ++fg)
                    init_pair(pairFor(fg, bg, true), short(cursesColour[fg & 7] + (fg & 8)),
                              cursesColour[bg]);
        } else {
            for (int p = 1; p < 64 && p < COLOR_PAIRS; ++p) {
                int index = (p + 56) % 64;
                init_pair(short(p), cursesColour[index % 8], cursesColour[index / 8]);
            }
        }
    }
    raw();  // not cbreak: Ctrl-C must not kill a save half-way, XON/XOFF must not eat keys
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    for (const ExtraKey& k : extraKeys)
        if (key_defined(k.sequence) == 0) define_key(k.sequence, k.code);

    // The way back to the terminal's own cursor shape is style 0; the reset that terminal
    // descriptions give (Se) sets a steady block, which is not necessarily the user's.
    cursorResetLength = 0;
    const std::string reset = cursorStyleSequence(0);
    if (reset.size() < sizeof cursorResetBytes) {
        cursorResetLength = reset.size();
        std::memcpy(cursorResetBytes, reset.data(), cursorResetLength);
    }
    activeScreen = this;
    activeFd = fileno(out_);
    signalGuard_ = std::make_unique<TerminalGuard>(
        restoreTerminal, std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
    if (!exitHookInstalled) {
        std::atexit(onExit);
        exitHookInstalled = true;
    }

    resize(COLS, LINES);
    bool ok = MemoryScreen::enterPainterMode(message);  // clears, drawing every cell
    applyCursorShape();
    return ok;
}

void TerminalScreen::restoreTerminal() {
    if (!activeScreen) return;
    activeScreen = nullptr;
    endwin();
    if (cursorResetLength > 0 && activeFd >= 0) {
        ssize_t n = ::write(activeFd, cursorResetBytes, cursorResetLength);
        (void)n;  // nothing more can be done on the way out
    }
}

void TerminalScreen::leavePainterMode() {
    if (!curses_) return;
    if (activeScreen == this) {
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
        // Sent by refresh() after curses' own output, so that the two never interleave.
        pendingCursorStyle_ = std::move(seq);
    } else {
        curs_set(block ? 2 : 1);
    }
}

void TerminalScreen::drawCell(int column, int row, const Cell& cell) {
    if (column > COLS || row > LINES) return;
    char32_t glyph = cell.ch == 0 ? U' ' : cp437ToUnicode(cell.ch);
    if (!utf8_ && glyph > 0x7E) glyph = U'?';
    wchar_t text[2] = {wchar_t(glyph), 0};
    attr_t attr = A_NORMAL;
    short pair = 0;
    if (colours_) {
        pair = pairFor(cell.fg, cell.bg, sixteen_);
        if (!sixteen_ && cell.fg >= 8) attr |= A_BOLD;
    } else {
        if (cell.fg >= 8) attr |= A_BOLD;
    }
    cchar_t cc;
    if (setcchar(&cc, text, attr, pair, nullptr) == ERR) {
        wchar_t fallback[2] = {L'?', 0};
        setcchar(&cc, fallback, attr, pair, nullptr);
    }
    mvwadd_wch(stdscr, row - 1, column - 1, &cc);
}

void TerminalScreen::cellChanged(int column, int row, const Cell& cell) {
    // While the notice is up the cells change only in memory; growing shows them.
    if (curses_ && activeScreen == this && !tooSmall_) drawCell(column, row, cell);
}

void TerminalScreen::repaint() {
    if (!curses_ || activeScreen != this) return;
    tooSmall_ = COLS < MinColumns || LINES < MinRows;
    werase(stdscr);
    if (tooSmall_) {
        drawSizeNotice();
    } else {
        // What lies beyond the cells (a window grown past its size at the start) is blank
        // light gray, as the whole screen was before anything was drawn.
        const Cell blank{' ', colour::Black, colour::LightGray};
        for (int r = 1; r <= LINES; ++r)
            for (int c = 1; c <= COLS; ++c)
                drawCell(c, r, r <= rows() && c <= columns() ? cell(c, r) : blank);
    }
    clearok(curscr, TRUE);
    refresh();
}

void TerminalScreen::drawSizeNotice() {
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
        mvwaddnstr(stdscr, top + i, std::max(0, (COLS - shown) / 2), text.c_str(), shown);
    }
}

bool TerminalScreen::admitsKey(keyCode key) {
    const bool admitted = !tooSmall_ || key == KeyEsc || afterEsc_;
    if (admitted) afterEsc_ = key == KeyEsc;
    return admitted;
}

void TerminalScreen::refresh() {
    MemoryScreen::refresh();
    if (!curses_ || activeScreen != this) return;
    if (!tooSmall_ && cursorColumn() <= COLS && cursorRow() <= LINES)
        wmove(stdscr, cursorRow() - 1, cursorColumn() - 1);
    wrefresh(stdscr);
    if (!pendingCursorStyle_.empty()) {
        std::fflush(out_);
        ssize_t n = ::write(fileno(out_), pendingCursorStyle_.data(), pendingCursorStyle_.size());
        (void)n;  // a lost cursor style is no reason to stop
        pendingCursorStyle_.clear();
    }
}

}  // namespace dos
