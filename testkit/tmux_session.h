// A program running in a real terminal for a test: a tmux server of its own runs it in one
// pane, keys are sent by tmux's key names, and the pane is read back as text, with its
// colours, or as tmux's status values.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// What a TmuxSession starts, and how.
struct TmuxProgram {
    std::vector<std::string> command;  // the program's path, then its arguments
    std::string cwd;                   // folder to run in; "" = the session's folder
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    std::string shellLine;  // a shell line (such as a ulimit) run just before the program
    std::string term = "xterm-256color";  // TERM inside the pane
    int width = 80;
    int height = 50;
    bool memcheck = true;  // run under memcheck when TESTKIT_VALGRIND asks for it
    std::string name;      // the run as named in a memcheck report; "" = the command
};

// The cursor of the pane, 0-based as tmux gives it.
struct TmuxCursor {
    int x = 0;
    int y = 0;
};

// One tmux server and one session. Everything it makes lies in `folder` (the server's
// socket, its configuration, the start script, the program's standard error and exit
// code), so it goes with the folder; the server is ended with the object, also when an
// assertion left the test early. The escape time is short, so that a lone Escape reaches
// the program soon; a pane whose program ended stays, to be read. Safe to use one session
// per thread: tmux is started with posix_spawn and its output goes through a file, so no
// descriptor is inherited by a server that another thread starts meanwhile.
// Under memcheck every wait is scaled by MemcheckSlowdown, and the report of a program
// that has ended fails the running test.
class TmuxSession {
  public:
    // The session's name, for the -t of a command given to tmux().
    static constexpr const char* Name = "test";

    explicit TmuxSession(std::string folder);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // Starts the program in a new session; false when tmux refused. The program's
    // standard error goes to a file (errors()), its exit code to another (ended()).
    [[nodiscard]] bool start(const TmuxProgram& program);

    struct Result {
        int exitCode = -1;  // tmux's exit code; -1 when it did not run or was killed
        std::string out;    // its standard output
    };
    // Runs one tmux command against this session's server ("display-message", ...).
    Result tmux(const std::vector<std::string>& args) const;

    // Sends tmux key names (Up, M-f, Escape, or "-l" and a literal text) as they are.
    void sendKeys(const std::vector<std::string>& keys) const;
    // Sends one key and waits for what it does to show: for the pane to change (a key
    // that changes nothing gives up after 1.5 s) and then to settle.
    void press(const std::string& key) const;
    // Types a text literally, then waits as press does.
    void type(const std::string& text) const;

    // The pane's text, one line per row; with `colours` with its colour sequences. Once the
    // program has ended, tmux may scroll its last lines away to report the end: a test
    // reads what the program shows while it runs.
    std::string capture(bool colours = false) const;
    // Row `r` (1-based) of the pane's text, "" past the end.
    std::string row(int r) const;
    TmuxCursor cursor() const;
    // A tmux format (such as "#{alternate_on}") as the pane has it, without the newline.
    std::string display(const std::string& format) const;

    // What the pane shows once the cursor and the coloured text have not changed for
    // 150 ms (given up after 10 s).
    struct Screen {
        TmuxCursor cursor;
        std::string coloured;  // capture(true)
    };
    Screen stable() const;
    // Waits until the pane shows anything but blanks, or the program ended; then stable().
    Screen firstScreen() const;

    // Waits until `done` holds or the program has ended (checked every 20 ms); false
    // when `seconds` passed first.
    bool waitFor(const std::function<bool()>& done, int seconds = 20) const;

    // Whether the program has ended (its exit code is written).
    bool ended() const;
    // Waits (up to 10 s) until the program has ended and gives its exit code (128 plus
    // the signal when one ended it), or -1 after the time-out. memcheck's report is read.
    int exitCode();
    // What the program wrote to standard error.
    std::string errors() const;

    // The session's folder, and how much longer its waits are (MemcheckSlowdown under memcheck).
    const std::string& folder() const { return folder_; }
    int slowdown() const { return slow_; }

  private:
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    void sendAndSettle(const std::vector<std::string>& keys) const;
    void checkReport();

    std::string folder_;
    std::string log_;   // memcheck's report of the running program, or ""
    std::string name_;  // the run, as named in that report
    int slow_ = 1;
    bool started_ = false;
};

// A word quoted for sh, whatever it holds.
std::string shellQuoted(const std::string& word);

// Whether tmux can be started here.
bool haveTmux();

}  // namespace testkit
