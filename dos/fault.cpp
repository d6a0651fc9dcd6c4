/*
 * Counts the file layer's operations and decides in hit() whether each one must fail, be cut short
 * or end the process. The functions that arm such a fault store it in one shared State under a
 * recursive lock and then call settle(), which recomputes the quiet flag. While that flag is set,
 * hit() only raises atomic counters and takes no lock. An allowed environment is read once, by the
 * first call that finds it unread. The operation counters run on when a fault is armed and go back
 * to zero only in reset().
 */
#include "dos/fault.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "dos/backend.h"

namespace dos::fault {

namespace {

// Count has to stay the last enumerator: its value sizes the counters and the name table.
constexpr int OpCount = int(Op::Count);

// Matches when the count of `op` is exactly `nth`. A rule stays listed after it fired but cannot
// fire again, since counts only grow until reset() clears both.
struct Rule {
    Op op;
    long nth;
    DosError error;
};

struct State {
    bool envAllowed = false;
    bool envRead = false;
    // Atomic because hit() raises them without the lock while quiet. Calls made before a fault is
    // armed count too: after 5 writes, a rule for write 3 has missed its turn and one for write 6
    // hits the next write.
    std::atomic<long> counts[OpCount] = {};
    std::atomic<long> total = 0;
    long crashAt = 0;  // 0: none
    long allocations = 0;
    long failAllocation = 0;  // 0: none
    std::vector<Rule> rules;
    long shortWrite = 0;       // 0: none
    long long byteLimit = -1;  // -1: none
    long long bytesWritten = 0;
    // Sized by the last enumerator of Lack, so a feature added after KernelCopy must move this
    // bound.
    bool lacking[int(Lack::KernelCopy) + 1] = {};
};

constexpr struct {
    const char* name;
    Lack feature;
} LackNames[] = {{"unnamed", Lack::UnnamedFiles},
                 {"hardlinks", Lack::HardLinks},
                 {"kernelcopy", Lack::KernelCopy}};

State& state() {
    // Built on first use, so that an initialiser running before main, as in fault_env.cpp, finds
    // it ready whatever the order of initialisation.
    static State s;
    return s;
}

// The state is shared by every thread: a picture may be read on one while the target is
// written on another. Recursive, since arming from the environment happens inside a call.
std::recursive_mutex& stateLock() {
    static std::recursive_mutex m;
    return m;
}
using Guard = std::lock_guard<std::recursive_mutex>;

// True while nothing is armed and nothing is left to read from the environment: a call then
// only counts, without the lock (a fuzz target makes tens of thousands of calls an input).
std::atomic<bool> quiet{true};

// Called under the lock after every change of what is armed.
void settle() {
    // An allowed but unread environment counts as armed, which sends the next hit() down the
    // locked path where it is read. Lacking features and failing allocations are left out, because
    // lacking() and allocationFails() look at the state themselves.
    const State& s = state();
    quiet.store(s.rules.empty() && s.shortWrite == 0 && s.byteLimit < 0 && s.crashAt == 0 &&
                    (s.envRead || !s.envAllowed),
                std::memory_order_release);
}

// Set while a memory disk is installed: reaching the crash point calls it instead of ending.
void (*crashHandler)() = nullptr;

// A program under test arms its faults from the environment once, at its first file call.
void readEnvironmentOnce() {
    State& s = state();
    if (s.envRead || !s.envAllowed) return;
    s.envRead = true;
    if (const char* text = std::getenv("DOSLAYER_FAULTS")) armFromText(text);
    settle();
}

bool parseError(const std::string& name, DosError& out) {
    static const struct {
        const char* name;
        DosError error;
    } names[] = {{"notfound", DosError::FileNotFound}, {"pathnotfound", DosError::PathNotFound},
                 {"denied", DosError::AccessDenied},   {"sharing", DosError::SharingViolation},
                 {"toomany", DosError::TooManyFiles},  {"full", DosError::DiskFull},
                 {"badname", DosError::BadName},       {"io", DosError::IoError}};
    for (const auto& n : names)
        if (name == n.name) {
            out = n.error;
            return true;
        }
    return false;
}

// The error of an item that names none: "write=2" reports DiskFull, "close=1" reports IoError.
DosError defaultError(Op op) {
    switch (op) {
        case Op::Open:
            return DosError::FileNotFound;
        case Op::Write:
            return DosError::DiskFull;
        case Op::Rename:
        case Op::Remove:
        case Op::Link:
            return DosError::AccessDenied;
        default:
            return DosError::IoError;
    }
}

}  // namespace

void failNth(Op op, long nth, DosError error) {
    Guard guard(stateLock());
    // Rules from the environment thus come first in the list, and hit() takes the first match.
    readEnvironmentOnce();
    state().rules.push_back({op, nth, error});
    settle();
}

void shortWriteNth(long nth) {
    Guard guard(stateLock());
    readEnvironmentOnce();
    state().shortWrite = nth;
    settle();
}

void limitWrittenBytes(long long bytes) {
    Guard guard(stateLock());
    // Read before the limit is stored, so that a limit from the environment cannot overwrite this
    // one later.
    readEnvironmentOnce();
    state().byteLimit = bytes;
    state().bytesWritten = 0;
    settle();
}

void crashAt(long nth) {
    Guard guard(stateLock());
    readEnvironmentOnce();
    state().crashAt = nth;
    settle();
}

long totalCount() {
    Guard guard(stateLock());
    return state().total;
}

void pretendLacking(Lack feature, bool lacking) {
    Guard guard(stateLock());
    readEnvironmentOnce();
    state().lacking[int(feature)] = lacking;
}

bool lacking(Lack feature) {
    Guard guard(stateLock());
    readEnvironmentOnce();
    return state().lacking[int(feature)];
}

void failAllocationNth(long nth) {
    Guard guard(stateLock());
    state().failAllocation = nth;
    // Allocations are numbered from this call on, and only while a failure is armed.
    state().allocations = 0;
}

bool allocationFails() {
    Guard guard(stateLock());
    State& s = state();
    // Equality makes just one allocation fail; later ones count past the number and succeed.
    return s.failAllocation != 0 && ++s.allocations == s.failAllocation;
}

void allowEnvironment() {
    Guard guard(stateLock());
    state().envAllowed = true;
    settle();
}

void reset() {
    Guard guard(stateLock());
    State& s = state();
    s.envRead = true;  // an explicit reset also overrides the environment
    for (std::atomic<long>& c : s.counts) c = 0;
    s.total = 0;
    s.crashAt = 0;
    s.allocations = 0;
    s.failAllocation = 0;
    s.rules.clear();
    s.shortWrite = 0;
    s.byteLimit = -1;
    s.bytesWritten = 0;
    for (bool& l : s.lacking) l = false;
    settle();
}

long count(Op op) {
    Guard guard(stateLock());
    return state().counts[int(op)];
}

const char* opName(Op op) {
    // In the order of Op. A missing entry would be a null pointer, which armFromText() would
    // compare with a string.
    static const char* const names[OpCount] = {"open",   "read",  "write", "seek", "rename",
                                               "remove", "close", "link",  "sync"};
    return names[int(op)];
}

// Handles the items one by one. An unreadable item makes the result false but does not stop the
// later ones from being armed.
bool armFromText(const std::string& text) {
    Guard guard(stateLock());
    size_t pos = 0;
    bool ok = true;
    // The last item ends at text.size(), which puts pos one past it and ends the loop: "read=1"
    // has end 6, then pos 7.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            ok = false;
            continue;
        }
        std::string key = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        if (key == "lack") {
            bool known = false;
            for (const auto& l : LackNames)
                if (value == l.name) {
                    state().lacking[int(l.feature)] = known = true;
                }
            if (!known) ok = false;
            continue;
        }
        std::string errName;
        size_t colon = value.find(':');
        if (colon != std::string::npos) {
            errName = value.substr(colon + 1);
            value = value.substr(0, colon);
        }
        char* stop = nullptr;
        long long n = std::strtoll(value.c_str(), &stop, 10);
        // An empty value needs its own test, since strtoll stops at the terminator there as it
        // does after a good number. "3x" fails because the stop is at the x.
        if (value.empty() || *stop != '\0' || n < 0) {
            ok = false;
            continue;
        }
        if (key == "short") {
            state().shortWrite = long(n);
            continue;
        }
        if (key == "crash") {
            state().crashAt = long(n);
            continue;
        }
        if (key == "limit") {
            state().byteLimit = n;
            state().bytesWritten = 0;
            continue;
        }
        int op = -1;
        for (int i = 0; i < OpCount; ++i)
            if (key == opName(Op(i))) op = i;
        if (op < 0) {
            ok = false;
            continue;
        }
        DosError err = defaultError(Op(op));
        // An unknown error name leaves `err` at the default, and the rule is still armed.
        if (!errName.empty() && !parseError(errName, err)) ok = false;
        state().rules.push_back({Op(op), long(n), err});
    }
    settle();
    return ok;
}

}  // namespace dos::fault

namespace dos::detail {

void setCrashHandler(void (*handler)()) {
    std::lock_guard<std::recursive_mutex> guard(fault::stateLock());
    fault::crashHandler = handler;
}

}  // namespace dos::detail

namespace dos::fault {

// The crash point is tested first, then the rules, the short write and the byte limit; the first
// that applies decides. `allowed` is set on every path that returns.
bool hit(Op op, DosError& error, long long size, long long* allowed) {
    if (quiet.load(std::memory_order_acquire)) {
        state().counts[int(op)].fetch_add(1, std::memory_order_relaxed);
        state().total.fetch_add(1, std::memory_order_relaxed);
        if (allowed) *allowed = size;
        return false;
    }
    Guard guard(stateLock());
    readEnvironmentOnce();
    State& s = state();
    long n = ++s.counts[int(op)];
    if (++s.total == s.crashAt) {
        // _exit runs no exit handlers and flushes no stdio buffers, unlike exit.
        if (!crashHandler) ::_exit(CrashExitCode);
        // A memory disk keeps the images of this moment and fails every call from now on.
        crashHandler();
        error = DosError::IoError;
        if (allowed) *allowed = 0;
        return true;
    }
    if (allowed) *allowed = size;
    for (const Rule& r : s.rules)
        if (r.op == op && r.nth == n) {
            error = r.error;
            if (allowed) *allowed = 0;
            return true;
        }
    if (op == Op::Write) {
        if (s.shortWrite == n) {
            error = DosError::DiskFull;
            if (allowed) *allowed = size / 2;
            return true;
        }
        if (s.byteLimit >= 0) {
            // With a limit of 4096 and 4000 bytes written, a write of 200 finds room for 96: it
            // may store those and then fails. The total is then 4096, so the next write that has
            // any bytes gets 0.
            long long room = s.byteLimit - s.bytesWritten;
            if (room < 0) room = 0;
            if (size > room) {
                s.bytesWritten += room;
                error = DosError::DiskFull;
                if (allowed) *allowed = room;
                return true;
            }
            s.bytesWritten += size;
        }
    }
    return false;
}

}  // namespace dos::fault
