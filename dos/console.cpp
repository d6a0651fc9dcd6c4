#include "dos/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "dos/cp437.h"
#include "dos/key_decoder.h"
#include "dos/terminal_guard.h"

namespace dos {

namespace {

static_assert(KeyNoCharacter == LineConsoleNoCharacter);

// Enough raw bytes for MaxLineLength characters of up to four UTF-8 bytes each.
constexpr size_t MaxRawLine = Console::MaxLineLength * 4 + 4;

// The terminal state to put back when a signal ends the program during a key wait.
struct KeyWaitState {
    int fd = -1;
    termios saved{};
};
KeyWaitState keyWait;

void restoreKeyWaitTerminal() {
    if (keyWait.fd >= 0) ::tcsetattr(keyWait.fd, TCSANOW, &keyWait.saved);
}

// Puts the terminal into non-canonical mode without echo for one key, and back again on
// every way out, a fatal signal included.
class KeyMode {
  public:
    explicit KeyMode(int fd) {
        if (::tcgetattr(fd, &keyWait.saved) != 0) return;
        termios raw = keyWait.saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        keyWait.fd = fd;
        guard_.emplace(restoreKeyWaitTerminal,
                       std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP});
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    ~KeyMode() {
        if (!guard_) return;
        ::tcsetattr(keyWait.fd, TCSANOW, &keyWait.saved);
        guard_.reset();
        keyWait.fd = -1;
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

  private:
    std::optional<TerminalGuard> guard_;
};

// Makes sure a terminal edits and echoes the line being read, whatever state it was
// left in, and restores that state afterwards.
class LineMode {
  public:
    explicit LineMode(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_) != 0) return;
        if ((saved_.c_lflag & ICANON) && (saved_.c_lflag & ECHO)) return;
        termios t = saved_;
        t.c_lflag |= tcflag_t(ICANON | ECHO | ECHOE | ECHOK);
        t.c_iflag |= tcflag_t(ICRNL);
        ::tcsetattr(fd, TCSANOW, &t);
        changed_ = true;
    }
    ~LineMode() {
        if (changed_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    LineMode(const LineMode&) = delete;
    LineMode& operator=(const LineMode&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

}  // namespace

void Console::writeRaw(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(out_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a closed or failing console: nothing more can be shown
        done += size_t(w);
    }
}

void Console::clearScreen() {
    if (::isatty(out_)) writeRaw("\x1b[H\x1b[2J");
}

void Console::write(std::string_view text) {
    writeRaw(cp437ToUtf8(std::string(text)));
}

void Console::writeLine(std::string_view text) {
    write(text);
    writeRaw("\n");
}

int Console::readByte() {
    unsigned char c;
    for (;;) {
        ssize_t r = ::read(in_, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

int Console::readByteWithin(int ms) {
    pollfd p{in_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) return -1;
    return readByte();
}

bool Console::readLine(std::string& line) {
    bool terminal = ::isatty(in_);
    std::string raw;
    size_t total = 0;
    bool any = false;
    {
        LineMode mode(in_);
        for (;;) {
            int b = readByte();
            if (b < 0) break;
            any = true;
            if (b == '\n') break;
            ++total;
            if (raw.size() < MaxRawLine) raw += char(b);
        }
    }
    if (!any) return false;
    if (total == raw.size() && !raw.empty() && raw.back() == '\r') raw.pop_back();
    line = utf8ToCp437(raw);
    if (line.size() > MaxLineLength) line.resize(MaxLineLength);
    if (!terminal) writeLine(line);
    return true;
}

int Console::readKey() {
    if (!::isatty(in_)) {
        int b = readByte();
        return b < 0 ? KeyEndOfInput : b;
    }
    KeyMode mode(in_);
    KeyDecoder decoder(SequenceRules::LineConsole);
    for (;;) {
        if (decoder.hasKey()) return decoder.popKey();
        bool waiting = decoder.waiting();
        int b = waiting ? readByteWithin(decoder.timeoutMs()) : readByte();
        if (b >= 0) {
            decoder.feedByte(uint8_t(b));
        } else if (waiting) {
            decoder.inputTimedOut();  // no more of the sequence came, or the input ended
        } else {
            return KeyEndOfInput;
        }
    }
}

void Console::discardTypedKeys() {
    if (::isatty(in_)) ::tcflush(in_, TCIFLUSH);
}

bool Console::inputRedirected() const {
    return !::isatty(in_);
}

bool Console::outputRedirected() const {
    return !::isatty(out_);
}

}  // namespace dos
