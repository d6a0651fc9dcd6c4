// The processors this process may run on, and what they allow its threads.
#pragma once

#include <cstddef>

namespace dorvane {

// The processors this process may run on (at least 1).
size_t usableProcessors();

// Whether a thread that waits for another may spin a while before it sleeps: only with
// processors to spare, where the spinning takes no time from a thread that works.
bool maySpinWaiting();

}  // namespace dorvane
