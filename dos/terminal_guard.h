// Puts a terminal back when a fatal signal ends the program while the terminal is in a mode
// of the program's own (a key wait, the painter's screen).
#pragma once

#include <csignal>
#include <cstddef>
#include <initializer_list>

namespace dos {

// While it lives, each of the given signals (at most MaxSignals) calls `restore` (and that of
// every guard it is nested in, the newest first), removes the pending temporary files
// (dos::removePendingTemporaries) and ends the program by the signal. A signal the program is
// set to ignore stays ignored and is not guarded. `restore` runs in a signal handler: it may
// only do what is safe there. When the guard ends, the signals are handled as before it.
class TerminalGuard {
  public:
    static constexpr std::size_t MaxSignals = 4;

    TerminalGuard(void (*restore)(), std::initializer_list<int> signals);
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

  private:
    static void onSignal(int sig);

    void (*restore_)();
    int signals_[MaxSignals] = {};
    bool installed_[MaxSignals] = {};
    struct sigaction previous_[MaxSignals] {};
    std::size_t count_ = 0;
    TerminalGuard* outer_;
};

}  // namespace dos
