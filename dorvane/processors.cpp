/*
 * Counts the processors from the affinity mask, falling back to the library's count, and derives
 * thread limits from that.
 */
#include "dorvane/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace dorvane {

size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return size_t(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

size_t workerThreads(size_t most) {
    const size_t processors = usableProcessors();
    return processors >= 2 ? std::min(processors - 1, most) : 0;
}

bool maySpinWaiting() {
    // Decided at the first call; a later affinity change is not noticed.
    static const bool spare = usableProcessors() >= 4;
    return spare;
}

}  // namespace dorvane
