// The processors this process may run on, and what they allow its threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <thread>

namespace dorvane {

// The processors this process may run on (at least 1).
size_t usableProcessors();

// Threads to work beside the caller's: one fewer than the processors, at most `most`; none
// with one processor, where they would only take turns with the caller.
size_t workerThreads(size_t most);

// Whether a thread that waits for another may spin a while before it sleeps: only with
// processors to spare, where the spinning takes no time from a thread that works.
bool maySpinWaiting();

// For a thread about to sleep until another one wakes it: spins until `ready` comes true or
// `limit` has passed, where processors are to spare, since waking a sleeping thread costs
// far more than the other side usually takes to come. True when `ready` came true.
template <class Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit) {
    if (!maySpinWaiting()) return ready();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + limit;
    for (unsigned i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && Clock::now() >= until) return false;
    }
    return true;
}

// Destroys `what` on a thread of its own, joined when the returned thread object ends: for
// an end that takes a while (joining workers, freeing much memory) while the caller goes
// on. Without a thread to be had, `what` is destroyed at once, on the caller's thread.
template <class T>
std::jthread endAside(std::unique_ptr<T> what) {
    try {
        return std::jthread([w = std::move(what)]() mutable { w.reset(); });
    } catch (const std::exception&) {
        return {};  // `what` has ended with the thread that could not start
    }
}

}  // namespace dorvane
