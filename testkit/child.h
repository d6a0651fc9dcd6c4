// Runs a piece of the test in a forked child process: for code that must end the process
// (a crash point, a signal), or run as another user, without ending the test itself.
#pragma once

#include <functional>

namespace testkit {

struct ChildResult {
    int exitCode = -1;  // the child's exit code; -1 when a signal ended it or it timed out
    int signal = 0;     // the signal that ended it, or 0
    bool timedOut = false;
    bool started = true;  // false when the fork (or the change of user) failed
};

// Forks, runs `body` in the child and ends the child with its result as the exit code
// (_exit: no atexit handlers, no flush of the parent's buffers). With `user` >= 0 the child
// first becomes that user id (and the group id of the same number, no other groups). A
// child still running after `timeoutSeconds` is killed. The body must not use GoogleTest's
// assertions: its only report is the exit code.
ChildResult runInChild(const std::function<int()>& body, int user = -1, int timeoutSeconds = 30);

// The exit code a child uses when it could not become the user asked for.
inline constexpr int ChildCannotSwitchUser = 125;

}  // namespace testkit
