/*
 * Live guards form a linked stack, from innermost through outer_, which the shared signal handler
 * walks to undo terminal modes before raising the signal again with its default action.
 */
#include "dos/terminal_guard.h"

#include "dos/replace.h"

namespace dos {

namespace {

TerminalGuard* innermost = nullptr;

}  // namespace

void TerminalGuard::onSignal(int sig) {
    // Every terminal mode still in force is undone, the newest first.
    for (TerminalGuard* guard = innermost; guard; guard = guard->outer_) guard->restore_();
    innermost = nullptr;
    removePendingTemporaries();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

TerminalGuard::TerminalGuard(void (*restore)(), std::initializer_list<int> signals)
    : restore_(restore), outer_(innermost) {
    // Linked before the handlers are installed, so a signal arriving midway already finds this
    // guard.
    innermost = this;
    for (int sig : signals) {
        if (count_ == MaxSignals) break;
        std::size_t i = count_++;
        signals_[i] = sig;
        struct sigaction before {};
        // A skipped signal keeps its slot with installed_ false, so the destructor leaves it
        // alone.
        if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        installed_[i] = ::sigaction(sig, &action, &previous_[i]) == 0;
    }
}

TerminalGuard::~TerminalGuard() {
    // In a nested guard the handler put back may be onSignal itself.
    for (std::size_t i = 0; i < count_; ++i)
        if (installed_[i]) ::sigaction(signals_[i], &previous_[i], nullptr);
    if (innermost == this) innermost = outer_;
}

}  // namespace dos
