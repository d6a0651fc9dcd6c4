// How far a piece of work makes memory grow: it runs in a child process, so the peak is its
// own whatever the tests before it used.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace peak_memory {

// The resident memory of this process now, in KB.
inline long residentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The KB by which the peak of resident memory rose while `work` ran; -1 when the child
// could not be run or did not report.
inline long growthKilobytes(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        close(fds[0]);
        long base = residentKilobytes();
        work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        long growth = usage.ru_maxrss - base;
        _exit(write(fds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != ssize_t(sizeof growth)) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}

}  // namespace peak_memory
