// The colour text screen on a real terminal: curses sets the terminal up and reads its keys;
// the cells live in the MemoryScreen it derives from, and refresh() sends the terminal the
// cells that differ from what it shows (so a resized terminal is repainted from them).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos/key_decoder.h"
#include "dos/screen.h"

struct screen;  // curses' SCREEN

namespace dos {

class TerminalGuard;

class TerminalScreen : public MemoryScreen {
  public:
    static constexpr int MinColumns = 80;
    static constexpr int MinRows = 42;

    // The terminal of standard input and output.
    TerminalScreen();
    // Another terminal: output to `out`, input from `in`, terminal type `term` (nullptr:
    // $TERM). Lets a benchmark count the bytes a drawing sends.
    TerminalScreen(std::FILE* out, std::FILE* in, const char* term = nullptr);
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Starts curses: a UTF-8 locale (C.UTF-8 when the current one is not), raw keys, 16
    // colours where the terminal has them. Refuses, before sending it anything, a terminal
    // type without cursor addressing or without colours (at least 8), and then a terminal
    // smaller than 80 x 42. From here until leavePainterMode the terminal is restored
    // however the program ends: by leavePainterMode, exit(), or SIGINT, SIGTERM, SIGHUP or
    // SIGQUIT; the cursor shape goes back to the terminal's own. A terminal that has a mouse
    // is asked for mouse reports, and told to stop on each of these ways out.
    [[nodiscard]] bool enterPainterMode(std::string& message) override;
    void leavePainterMode() override;
    void setCursorShape(CursorShape shape) override;
    void refresh() override;

    // Draws every cell again; called when the terminal was resized. A terminal smaller than
    // 80 x 42 shows one centred notice asking for a larger window instead, until a repaint
    // finds it large enough again.
    void repaint();
    // True while that notice is shown.
    bool tooSmall() const { return tooSmall_; }
    // Whether a key read from the terminal goes to the program: every key, but while the
    // notice is shown only Esc and the key after it (the answer to what Esc asks).
    bool admitsKey(keyCode key);
    // True when the terminal shows 16 text colours; otherwise bright ones are bold.
    bool hasSixteenColours() const { return sixteen_; }

    // Puts the terminal of the active screen back as it was; safe to call more than once.
    // Used on every way out, including signals.
    static void restoreTerminal();

  private:
    // The terminal's sequences the cells are sent with.
    struct Capabilities {
        std::string plain;       // sgr0: every attribute off
        std::string bold;        // for the bright colours of an 8-colour terminal
        std::string clear;       // the whole screen blank, the cursor at the top left
        std::string address;     // cup, with row and column
        std::string foreground;  // setaf
        std::string background;  // setab
        std::string left;        // one column to the left
        std::string right;       // cuf: columns to the right
        std::string returnKey;   // cr: to the first column
        std::string down;        // cud1: one row down
        std::string home;        // the cursor to the top left
        bool lastCellScrolls = false;
    };

    void cellChanged(int column, int row, const Cell& cell) override;
    void applyCursorShape();
    void loadCapabilities();
    // The bytes that make the terminal show the cells (or the notice), the cursor last.
    std::string flushCells();
    void addCell(std::string& out, int column, int row, const Cell& cell);
    void addCursorMove(std::string& out, int column, int row);
    void addAttributes(std::string& out, const Cell& cell);
    void addSizeNotice(std::string& out);
    void addGapCells(std::string& out, int column, int row);
    // What a cell asks of the terminal: colour numbers and, with 8 colours, bold.
    struct TerminalColours {
        int foreground = 0;
        int background = 0;
        bool bold = false;
    };
    TerminalColours coloursOf(const Cell& cell) const;
    bool sameAttributes(const Cell& cell) const;

    std::FILE* out_;
    std::FILE* in_;
    std::string term_;
    bool useEnvTerm_;
    ::screen* curses_ = nullptr;  // set while in painter mode
    bool sixteen_ = false;
    bool colours_ = false;
    bool utf8_ = false;
    bool tooSmall_ = false;  // the notice is shown instead of the cells
    bool afterEsc_ = false;  // the last key admitted was Esc
    Capabilities caps_;
    // What the terminal shows, shownWidth_ cells a row, 0-based; invalid after a resize and
    // at the start, when the next refresh clears and sends everything.
    std::vector<Cell> shown_;
    int shownWidth_ = 0;
    bool shownValid_ = false;
    int termColumn_ = -1;  // the terminal's cursor, 0-based; -1 when not known
    int termRow_ = -1;
    bool attributesKnown_ = false;  // the three below are what the terminal has
    int termForeground_ = -1;
    int termBackground_ = -1;
    bool termBold_ = false;
    std::string pendingCursorStyle_;              // cursor style sequence for the next refresh
    std::unique_ptr<TerminalGuard> signalGuard_;  // while this screen is the active one
};

}  // namespace dos
