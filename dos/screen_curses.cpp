#include "dos/screen_curses.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
char cursorResetBytes[64];  // the terminal's "reset cursor style" sequence, or empty
std::size_t cursorResetLength = 0;
bool mouseReportsAsked = false;  // the terminal was asked for mouse reports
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
    curses_ = newterm(useEnvTerm_ ? nullptr : term_.c_str(), out_, in_);
    if (!curses_) {
        const char* t = useEnvTerm_ ? std::getenv("TERM") : term_.c_str();
        message = std::string("Cannot use the terminal (TERM=") + (t ? t : "") + ").";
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
    // A terminal with a mouse key sends mouse reports once asked; the key decoder reads them
    // from the bytes, so curses must not take their start for its own mouse key.
    const char* kmous = tigetstr("kmous");
    const bool hasMouse = kmous && kmous != reinterpret_cast<char*>(-1) && *kmous;
    if (hasMouse) define_key(kmous, 0);

    cursorResetLength = 0;
    const char* se = tigetstr("Se");
    if (se && se != reinterpret_cast<char*>(-1) && std::strlen(se) < sizeof cursorResetBytes) {
        cursorResetLength = std::strlen(se);
        std::memcpy(cursorResetBytes, se, cursorResetLength);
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
    bool ok = MemoryScreen::enterPainterMode(message);  // clears, drawing every cell
    applyCursorShape();
    return ok;
}

void TerminalScreen::restoreTerminal() {
    if (!activeScreen) return;
    activeScreen = nullptr;
    if (mouseReportsAsked && activeFd >= 0) {
        ssize_t n = ::write(activeFd, MouseReportsOff.data(), MouseReportsOff.size());
        (void)n;
        mouseReportsAsked = false;
    }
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
    const char* ss = tigetstr("Ss");
    bool block = cursorShape() == CursorShape::Block;
    if (ss && ss != reinterpret_cast<char*>(-1)) {
        curs_set(1);
        // Sent by refresh() after curses' own output, so that the two never interleave.
        const char* seq = tiparm(ss, block ? 2 : 4);
        pendingCursorStyle_ = seq ? seq : "";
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
    if (curses_ && activeScreen == this) drawCell(column, row, cell);
}

void TerminalScreen::repaint() {
    if (!curses_ || activeScreen != this) return;
    werase(stdscr);
    for (int r = 1; r <= rows(); ++r)
        for (int c = 1; c <= columns(); ++c) drawCell(c, r, cell(c, r));
    clearok(curscr, TRUE);
    refresh();
}

void TerminalScreen::refresh() {
    MemoryScreen::refresh();
    if (!curses_ || activeScreen != this) return;
    if (cursorColumn() <= COLS && cursorRow() <= LINES)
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
