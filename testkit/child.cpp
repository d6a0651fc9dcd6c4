/*
 * Runs a callback in a forked process and turns the way it ended into a ChildResult. The parent
 * polls instead of blocking in waitpid, so that it can enforce the time limit itself.
 */
#include "testkit/child.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace testkit {

ChildResult runInChild(const std::function<int()>& body, int user, int timeoutSeconds) {
    ChildResult result;
    pid_t pid = ::fork();
    if (pid < 0) {
        result.started = false;
        return result;
    }
    if (pid == 0) {
        if (user >= 0) {
            // The groups change before the user, since giving up root first would take away the
            // right to change them.
            gid_t group = gid_t(user);
            if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(uid_t(user)) != 0)
                ::_exit(ChildCannotSwitchUser);
        }
        ::_exit(body());
    }
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    for (;;) {
        // With WNOHANG a child that is still running gives 0, which falls through to the clock
        // check.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            result.started = false;
            return result;
        }
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed =
            double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
        if (elapsed >= timeoutSeconds) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            return result;
        }
        timespec pause{0, 1000000};  // 1 ms
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        // When a user was asked for, a body that itself returns 125 is also reported as not
        // started.
        if (user >= 0 && result.exitCode == ChildCannotSwitchUser) result.started = false;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace testkit
