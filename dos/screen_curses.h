// The colour text screen on a real terminal, through curses. The cells live in the
// MemoryScreen it derives from (so a resized terminal is repainted from them); each change
// is drawn into curses' screen and sent to the terminal at refresh().
#pragma once

#include <cstdio>
#include <memory>
#include <string>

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
    // colours where the terminal has them. Refuses a terminal smaller than 80 x 42. From
    // here until leavePainterMode the terminal is restored however the program ends: by
    // leavePainterMode, exit(), or SIGINT, SIGTERM or SIGHUP.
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
    void cellChanged(int column, int row, const Cell& cell) override;
    void applyCursorShape();
    void drawCell(int column, int row, const Cell& cell);
    void drawSizeNotice();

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
    std::string pendingCursorStyle_;              // cursor style sequence for the next refresh
    std::unique_ptr<TerminalGuard> signalGuard_;  // while this screen is the active one
};

}  // namespace dos
