/*
 * Runs a program in the one pane of a private tmux server and lets a test drive and read it.
 * start() writes run.sh, which leaves the program's standard error in err.txt and its exit code in
 * rc.txt; that rc.txt exists is what marks the run as ended. Session commands pass through tmux()
 * to spawnTool(), and their output comes back through a file. Waiting is done by polling:
 * snapshots of the cursor and the coloured text are compared until they differ or hold still.
 * start() has to come before keys are sent or the pane is read, and it sets slow_, which stretches
 * the time-outs.
 */
#include "testkit/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "testkit/bytes.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string textOfFile(const std::string& path) {
    return textOf(readFile(path));
}

// Runs `argv` with standard input from /dev/null, standard output into `outPath` and
// standard error dropped, in this environment without TMUX (a test run from inside tmux
// must not talk to the user's server). posix_spawn rather than fork: forking a large
// test process costs much time under the sanitizers, and a sweep does it thousands of
// times. A run still going after 30 s is killed. The exit code, or -1.
int spawnTool(std::vector<std::string> argv, const std::string& outPath) {
    // These pointers lead into the strings of `argv`, which is taken by value so that they are
    // writable and live until the spawn.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TMUX=", 5) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The call returns an error number instead of setting errno; when it is not 0 there is no
    // child to wait for.
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    auto pause = std::chrono::microseconds(100);
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return -1;
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // The killed child is still waited for, otherwise it would remain as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(pause);
        // Short commands are noticed quickly, long ones polled less: the pause doubles from 100 µs
        // through 3.2 ms to 6.4 ms and then stays there.
        if (pause < milliseconds(5)) pause *= 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Inside single quotes sh takes everything literally except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word
// becomes '' and still counts as an argument.
std::string shellQuoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool haveTmux() {
    TempDir dir;
    return spawnTool({"tmux", "-V"}, dir.file("version")) == 0;
}

TmuxSession::TmuxSession(std::string folder) : folder_(std::move(folder)) {
    writeFile(file("tmux.conf"), bytesOf("set -sg escape-time 10\nset -g remain-on-exit on\n"));
}

TmuxSession::~TmuxSession() {
    // A run that ended has its report read; one cut short by the server's end is dropped.
    if (ended()) checkReport();
    if (started_) tmux({"kill-server"});
    // checkReport() empties log_, so a name still held here belongs to a run that had not ended.
    if (!log_.empty()) std::remove(log_.c_str());
}

bool TmuxSession::start(const TmuxProgram& program) {
    if (program.command.empty()) return false;
    // An rc.txt left by an earlier start() would make ended() true at once and give the old exit
    // code.
    std::remove(file("rc.txt").c_str());
    std::remove(file("err.txt").c_str());
    if (!log_.empty()) std::remove(log_.c_str());
    log_.clear();
    std::vector<std::string> words = {program.command[0]};
    if (program.memcheck) words = memcheckCommand(program.command[0], log_);
    // log_ was cleared above, so it is non-empty here only when memcheckCommand() has set it; that
    // decides whether the waits are stretched.
    slow_ = log_.empty() ? 1 : MemcheckSlowdown;
    words.insert(words.end(), program.command.begin() + 1, program.command.end());
    name_ = program.name;
    if (name_.empty())
        for (size_t i = 0; i < program.command.size(); ++i)
            name_ += (i ? " " : "") + program.command[i];

    const std::string cwd = program.cwd.empty() ? folder_ : program.cwd;
    std::string script = "cd " + shellQuoted(cwd) + " || exit 1\n";
    script += "export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=" + shellQuoted(program.term) + "\n";
    for (const auto& [key, value] : program.env)
        script += "export " + shellQuoted(key + "=" + value) + "\n";
    // This line goes in unquoted, since the shell has to interpret it; the program's own words
    // below are each quoted.
    if (!program.shellLine.empty()) script += program.shellLine + "\n";
    for (size_t i = 0; i < words.size(); ++i) script += (i ? " " : "") + shellQuoted(words[i]);
    // Only the program's line is redirected: a complaint from cd or from the shell line shows in
    // the pane, not in errors().
    script += " 2>" + shellQuoted(file("err.txt")) + "\n";
    // The exit code is written whole (a rename), so that a reader never sees half of it. A
    // program ended by a signal ends the shell by the same one, so that the pane reports it.
    script += "rc=$?\necho $rc > " + shellQuoted(file("rc.tmp")) + " && mv " +
              shellQuoted(file("rc.tmp")) + " " + shellQuoted(file("rc.txt")) + "\n";
    // A program ended by signal 11 gives 139, so the shell sends itself signal 11. rc.txt is
    // already in place by then and holds 139.
    script += "if [ $rc -gt 128 ]; then kill -$((rc - 128)) $$; fi\nexit $rc\n";
    writeFile(file("run.sh"), bytesOf(script));
    // Set before the outcome is known, so that the destructor sends kill-server even when
    // new-session fails.
    started_ = true;
    return tmux({"new-session", "-d", "-x", std::to_string(program.width), "-y",
                 std::to_string(program.height), "-s", Name, "sh " + shellQuoted(file("run.sh"))})
               .exitCode == 0;
}

TmuxSession::Result TmuxSession::tmux(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"tmux", "-S", file("tmux.socket"), "-f", file("tmux.conf")};
    all.insert(all.end(), args.begin(), args.end());
    // Each call overwrites this one file, so two threads must not use the same session at once,
    // even through const methods.
    const std::string out = file("tmux.out");
    Result r;
    r.exitCode = spawnTool(all, out);
    r.out = textOfFile(out);
    return r;
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) const {
    std::vector<std::string> command = {"send-keys", "-t", TmuxSession::Name};
    command.insert(command.end(), keys.begin(), keys.end());
    tmux(command);
}

namespace {

// The cursor line and the coloured pane, compared whole to see a change.
std::string snapshotOf(const TmuxSession& s) {
    return s.tmux({"display-message", "-p", "-t", TmuxSession::Name, "#{cursor_x} #{cursor_y}"})
               .out +
           s.capture(true);
}

// Splits a snapshot at its first newline: "5 3\nabc" gives x 5, y 3 and the text abc. A cursor
// line that can't be read leaves 0, 0.
TmuxSession::Screen screenOf(const std::string& snapshot) {
    TmuxSession::Screen screen;
    size_t nl = snapshot.find('\n');
    std::sscanf(snapshot.substr(0, nl).c_str(), "%d %d", &screen.cursor.x, &screen.cursor.y);
    if (nl != std::string::npos) screen.coloured = snapshot.substr(nl + 1);
    return screen;
}

}  // namespace

void TmuxSession::sendAndSettle(const std::vector<std::string>& keys) const {
    // Taken before the keys go out; a quick reaction would otherwise already be in it, and the
    // loop would wait in vain for a change.
    const std::string before = snapshotOf(*this);
    sendKeys(keys);
    const auto deadline = Clock::now() + milliseconds(1500) * slow_;
    while (Clock::now() < deadline && snapshotOf(*this) == before)
        std::this_thread::sleep_for(milliseconds(10));
    // The first change seen may be a half-drawn screen, hence the second wait.
    stable();
}

void TmuxSession::press(const std::string& key) const {
    sendAndSettle({key});
}

void TmuxSession::type(const std::string& text) const {
    // With -l tmux sends the characters themselves, so the text "Up" is typed as two letters and
    // not as the arrow key.
    sendAndSettle({"-l", text});
}

std::string TmuxSession::capture(bool colours) const {
    if (colours) return tmux({"capture-pane", "-e", "-p", "-t", TmuxSession::Name}).out;
    return tmux({"capture-pane", "-p", "-t", TmuxSession::Name}).out;
}

// Counts from 1, so an `r` of 0 or less matches no row and gives "" too.
std::string TmuxSession::row(int r) const {
    std::istringstream pane(capture());
    std::string line;
    for (int i = 1; std::getline(pane, line); ++i)
        if (i == r) return line;
    return "";
}

TmuxCursor TmuxSession::cursor() const {
    return screenOf(
               tmux({"display-message", "-p", "-t", TmuxSession::Name, "#{cursor_x} #{cursor_y}"})
                   .out +
               "\n")
        .cursor;
}

std::string TmuxSession::display(const std::string& format) const {
    std::string out = tmux({"display-message", "-p", "-t", TmuxSession::Name, format}).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TmuxSession::Screen TmuxSession::stable() const {
    std::string last = snapshotOf(*this);
    auto since = Clock::now();
    const auto deadline = since + std::chrono::seconds(10) * slow_;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(15));
        std::string now = snapshotOf(*this);
        if (now != last) {
            last = now;
            // Each change restarts the quiet period. A pane that keeps changing runs to the
            // deadline, and its last snapshot is returned with nothing to tell it from a settled
            // one.
            since = Clock::now();
        } else if (Clock::now() - since >= milliseconds(150)) {
            break;
        }
    }
    return screenOf(last);
}

TmuxSession::Screen TmuxSession::firstScreen() const {
    for (int i = 0; i < 1000 * slow_ && !ended(); ++i) {
        if (capture().find_first_not_of(" \n") != std::string::npos) break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return stable();
}

bool TmuxSession::waitFor(const std::function<bool()>& done, int seconds) const {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds) * slow_;
    while (Clock::now() < deadline) {
        // True can also mean that the program ended with `done` still false, so a caller that
        // relies on the condition has to check it again.
        if (done() || ended()) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

bool TmuxSession::ended() const {
    // The script moves rc.txt into place complete, so once it exists exitCode() can read the whole
    // number.
    return fileExists(file("rc.txt"));
}

int TmuxSession::exitCode() {
    for (int i = 0; i < 1000 * slow_; ++i) {
        if (ended()) {
            checkReport();
            return std::atoi(textOfFile(file("rc.txt")).c_str());
        }
        tmux({"run-shell", "true"});  // lets the server go on with the pane's end
        std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
}

std::string TmuxSession::errors() const {
    return textOfFile(file("err.txt"));
}

void TmuxSession::checkReport() {
    checkMemcheckLog(name_, log_);
    // Forgetting the path keeps exitCode() and the destructor from handing over the same report
    // twice.
    log_.clear();
}

}  // namespace testkit
