#include "testkit/run.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifndef TESTKIT_BIN_DIR
#error "TESTKIT_BIN_DIR must name the folder of the built programs"
#endif

namespace testkit {

int unprivilegedUser() {
    return geteuid() == 0 ? 65534 : -1;
}

std::string binPath(const std::string& name) {
    return std::string(TESTKIT_BIN_DIR) + "/" + name;
}

namespace {

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// TESTKIT_VALGRIND=N checks the first run of our programs and every Nth after it (1: all).
int memcheckEvery() {
    const char* v = std::getenv("TESTKIT_VALGRIND");
    return v ? std::max(0, std::atoi(v)) : 0;
}

// The system's programs (the shell, tmux, image tools) run as they are: only ours are checked.
bool isSystemProgram(const std::string& program) {
    for (const char* dir : {"/bin/", "/sbin/", "/usr/", "/lib/", "/lib32/", "/lib64/"})
        if (program.starts_with(dir)) return true;
    return false;
}

// A new empty file for one run's report, in TESTKIT_VALGRIND_LOGS or the temporary folder.
std::string newLogFile() {
    const char* dir = std::getenv("TESTKIT_VALGRIND_LOGS");
    if (!dir || !*dir) dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string name = std::string(dir) + "/memcheck-XXXXXX.log";
    // valgrind opens it in the program's folder, so a relative name would land there.
    if (name[0] != '/') {
        char here[4096];
        if (!getcwd(here, sizeof here)) return "";
        name = std::string(here) + "/" + name;
    }
    int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return "";
    close(fd);
    return name;
}

// The environment for a child: ours with `extra` set over it (a later pair wins).
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& pair : extra) {
        const std::string& k = pair.first;
        const std::string& v = pair.second;
        auto same = [&k](const std::string& e) {
            return e.size() > k.size() && e.compare(0, k.size(), k) == 0 && e[k.size()] == '=';
        };
        auto at = std::find_if(env.begin(), env.end(), same);
        if (at != env.end())
            *at = k + "=" + v;
        else
            env.push_back(k + "=" + v);
    }
    return env;
}

// `name` found on the PATH of `env` as execvp would, or `name` itself; searched before the
// fork, since the child of a threaded process should only make async-signal-safe calls.
std::string onPath(const std::string& name, const std::vector<std::string>& env) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& e : env)
        if (e.starts_with("PATH=")) path = e.substr(5);
    for (size_t from = 0; from <= path.size();) {
        size_t end = std::min(path.find(':', from), path.size());
        std::string dir = path.substr(from, end - from);
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        from = end + 1;
    }
    return name;
}

// In the child: `fd` becomes descriptor `to`, kept open across exec.
void moveTo(int fd, int to) {
    if (fd == to)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, to);
}

// The program as another user can start it: the build folder may lie below a home that
// only its owner may enter (/root is 0700), so the program's folder (the program and the
// data files beside it) is copied once per test process into a folder anyone may read.
std::string reachableBy(const std::string& program) {
    namespace fs = std::filesystem;
    struct Copies {
        std::mutex lock;
        std::map<std::string, std::string> done;  // program folder -> its copy
        ~Copies() {
            std::error_code ec;
            for (const auto& [from, to] : done) fs::remove_all(to, ec);
        }
    };
    static Copies copies;
    const fs::path path(program);
    const std::string folder = path.parent_path().string();
    std::lock_guard<std::mutex> guard(copies.lock);
    auto found = copies.done.find(folder);
    if (found == copies.done.end()) {
        char pattern[] = "/tmp/testkit-bin-XXXXXX";
        if (!mkdtemp(pattern)) return program;
        std::error_code ec;
        fs::permissions(pattern, fs::perms(0755), ec);
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec))
                fs::copy_file(entry.path(), fs::path(pattern) / entry.path().filename(), ec);
        found = copies.done.emplace(folder, pattern).first;
    }
    return (fs::path(found->second) / path.filename()).string();
}

}  // namespace

std::vector<std::string> memcheckCommand(const std::string& program, std::string& logPath) {
    logPath.clear();
    static std::atomic<long> runs = 0;
    int every = memcheckEvery();
    if (every == 0 || isSystemProgram(program) || runs++ % every != 0) return {program};
    logPath = newLogFile();
    if (logPath.empty()) {
        ADD_FAILURE() << "no file for the memcheck report of " << program << ": "
                      << std::strerror(errno);
        return {program};
    }
    // -q keeps the report empty for a clean run; every kind of leak counts as an error.
    std::vector<std::string> words = {
        "valgrind",          "--tool=memcheck",       "-q",
        "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
        "--vgdb=no",         "--log-file=" + logPath};
    // The suppressions file is one word whatever its path holds, so it has a variable of its own.
    if (const char* file = std::getenv("TESTKIT_VALGRIND_SUPPRESSIONS"); file && *file)
        words.push_back(std::string("--suppressions=") + file);
    if (const char* more = std::getenv("TESTKIT_VALGRIND_OPTIONS")) {
        std::istringstream in(more);
        for (std::string word; in >> word;) words.push_back(word);
    }
    words.push_back(program);
    return words;
}

void checkMemcheckLog(const std::string& program, const std::string& logPath) {
    if (logPath.empty()) return;
    std::ifstream in(logPath, std::ios::binary);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(logPath.c_str());
    if (!report.empty()) ADD_FAILURE() << "memcheck reports on " << program << ":\n" << report;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    RunResult result;
    std::string logPath;
    const std::string started = options.user >= 0 ? reachableBy(program) : program;
    // valgrind writes small files of its own as it starts (its stand-in for
    // /proc/self/cmdline), so under a file size limit of 0 it dies of SIGXFSZ before the
    // program runs: such a run goes unchecked.
    std::vector<std::string> command = options.fileSizeLimit == 0
                                           ? std::vector<std::string>{started}
                                           : memcheckCommand(started, logPath);
    // A run armed to crash ends at once as a kill -9 would, its memory still held by design:
    // its leaks are not looked for, its memory errors still are.
    for (const auto& [name, value] : options.env)
        if (!logPath.empty() && name == "DOSLAYER_FAULTS" &&
            value.find("crash=") != std::string::npos)
            command.insert(command.end() - 1, "--leak-check=no");
    // The report is written by the program's user, who must be able to open it.
    if (!logPath.empty() && options.user >= 0 &&
        chown(logPath.c_str(), uid_t(options.user), gid_t(options.user)) != 0)
        ADD_FAILURE() << "cannot give the memcheck report " << logPath << " to user "
                      << options.user << ": " << std::strerror(errno);
    int timeoutSeconds = options.timeoutSeconds * (logPath.empty() ? 1 : MemcheckSlowdown);
    // Everything the child needs is made here: after a fork in a threaded process it may
    // only make async-signal-safe calls (no allocation, no setenv).
    std::vector<std::string> env = childEnvironment(options.env);
    std::vector<char*> argv, envp;
    for (const auto& w : command) argv.push_back(const_cast<char*>(w.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Only valgrind is looked up on the PATH; a program is started by its own path.
    const std::string executable = logPath.empty() ? started : onPath(command[0], env);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto giveUp = [&] {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        if (!logPath.empty()) std::remove(logPath.c_str());
        return result;
    };
    // Close-on-exec, so that a program another thread starts meanwhile inherits no pipe end
    // (a write end held there would keep this run's reader from ever seeing the end).
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        return giveUp();

    pid_t pid = fork();
    if (pid < 0) return giveUp();
    if (pid == 0) {
        // The other pipe ends close themselves on exec.
        moveTo(inPipe[0], 0);
        moveTo(outPipe[1], 1);
        moveTo(errPipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.fileSizeLimit >= 0) {
            // SIGXFSZ keeps its default action: the program must ignore it itself.
            rlimit rl{rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (options.user >= 0) {
            gid_t group = gid_t(options.user);
            if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(uid_t(options.user)) != 0)
                _exit(125);
        }
        execve(executable.c_str(), argv.data(), envp.data());
        if (!logPath.empty()) {
            const char why[] = "testkit: cannot start valgrind\n";
            ssize_t n = write(2, why, sizeof why - 1);
            (void)n;
        }
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    bool inOpen = true;
    if (options.input.empty()) {
        close(inPipe[1]);
        inOpen = false;
    }
    bool outOpen = true, errOpen = true;
    double deadline = nowSeconds() + timeoutSeconds;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inOpen) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        double left = deadline - nowSeconds();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        int r = poll(fds, nfds_t(n), int(left * 1000) + 1);
        if (r < 0 && errno != EINTR) break;
        char buf[65536];
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, size_t(got));
            else if (got == 0 || errno != EINTR)
                open = false;
        };
        drain(outIdx, outPipe[0], result.out, outOpen);
        drain(errIdx, errPipe[0], result.err, errOpen);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w =
                write(inPipe[1], options.input.data() + written, options.input.size() - written);
            if (w > 0) written += size_t(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
            if (written >= options.input.size()) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
    }
    if (inOpen) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = -1;
    }
    if (!logPath.empty()) {
        std::string run = program;
        for (const auto& a : args) run += " " + a;
        checkMemcheckLog(run, logPath);
    }
    return result;
}

}  // namespace testkit
