#include "dos/console.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "dos/cp437.h"
#include "dos/key_decoder.h"
#include "dos/terminal_guard.h"

namespace dos {

namespace {

static_assert(KeyNoCharacter == LineConsoleNoCharacter);

// Enough raw bytes for MaxLineLength characters of up to four UTF-8 bytes each.
constexpr size_t MaxRawLine = Console::MaxLineLength * 4 + 4;

// The terminal state to put back when a signal ends the program during a key wait or
// while a line is being edited.
struct KeyWaitState {
    int fd = -1;
    termios saved{};
};
KeyWaitState keyWait;
KeyWaitState lineWait;

void restoreKeyWaitTerminal() {
    if (keyWait.fd >= 0) ::tcsetattr(keyWait.fd, TCSANOW, &keyWait.saved);
}

void restoreLineWaitTerminal() {
    if (lineWait.fd >= 0) ::tcsetattr(lineWait.fd, TCSANOW, &lineWait.saved);
}

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The line editor: libedit's readline interface, which keeps one editor (and its history)
// for the whole process. It is made once, on descriptors of its own; a console that edits
// a line puts its terminal behind those descriptors, and a console other than the last one
// starts with an empty history. (Making the editor anew would lose memory inside libedit.)
struct LineEditor {
    const Console* owner = nullptr;
    FILE* in = nullptr;
    FILE* out = nullptr;
    bool standard = false;  // in and out are stdin and stdout themselves
    std::string newest;     // the line kept last, which is not kept twice in a row
};
LineEditor lineEditor;

// The keys that terminals send for Home, End and Delete besides those that libedit takes
// from the terminal's description; Tab inserts nothing (it would list files). Each
// backslash is doubled once more for libedit's own reading of the command.
constexpr const char* EditorBindings[] = {
    "bind \\\\e[1~ ed-move-to-beg",      "bind \\\\e[7~ ed-move-to-beg",
    "bind \\\\e[H ed-move-to-beg",       "bind \\\\eOH ed-move-to-beg",
    "bind \\\\e[4~ ed-move-to-end",      "bind \\\\e[8~ ed-move-to-end",
    "bind \\\\e[F ed-move-to-end",       "bind \\\\eOF ed-move-to-end",
    "bind \\\\e[3~ ed-delete-next-char", "bind ^I ed-unassigned",
};

// A stream over a duplicate of `fd` (closed on exec), or nullptr.
FILE* streamOver(int fd, const char* mode) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* stream = ::fdopen(copy, mode);
    if (!stream) ::close(copy);
    return stream;
}

// Puts `owner`'s descriptors behind the editor, making it on first use; false when that
// fails.
bool bindLineEditor(const Console* owner, int inFd, int outFd) {
    bool standard = inFd == 0 && outFd == 1;
    if (lineEditor.in) {
        if (lineEditor.owner == owner) return true;
        // The standard descriptors are never replaced: another console reads plainly.
        if (lineEditor.standard) return false;
        std::fflush(lineEditor.out);
        if (::dup3(inFd, ::fileno(lineEditor.in), O_CLOEXEC) < 0 ||
            ::dup3(outFd, ::fileno(lineEditor.out), O_CLOEXEC) < 0) {
            lineEditor.owner = nullptr;
            return false;
        }
        ::clear_history();
        lineEditor.owner = owner;
        lineEditor.newest.clear();
        return true;
    }
    // The program's own console edits on stdin and stdout, which need no stream of their
    // own that would stay open at the end.
    FILE* inFile = standard ? stdin : streamOver(inFd, "r");
    FILE* outFile = standard ? stdout : streamOver(outFd, "w");
    if (!inFile || !outFile) {
        if (inFile) std::fclose(inFile);
        if (outFile) std::fclose(outFile);
        return false;
    }
    rl_instream = inFile;
    rl_outstream = outFile;
    rl_catch_signals = 0;  // the console's own guard puts the terminal back on a signal
    rl_inhibit_completion = 1;
    if (::rl_initialize() != 0) {
        rl_instream = rl_outstream = nullptr;
        if (!standard) {
            std::fclose(inFile);
            std::fclose(outFile);
        }
        return false;
    }
    for (const char* binding : EditorBindings) (void)::rl_parse_and_bind(binding);
    lineEditor = {owner, inFile, outFile, standard, {}};
    return true;
}

// Makes the calling thread read and write UTF-8 while it lives, whatever the locale, so
// that the line editor takes a typed character as one and shows it as the terminal does.
class Utf8Locale {
  public:
    Utf8Locale() {
        utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (utf8_) previous_ = ::uselocale(utf8_);
    }
    ~Utf8Locale() {
        if (!utf8_) return;
        ::uselocale(previous_);
        ::freelocale(utf8_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t utf8_ = locale_t(0);
    locale_t previous_ = locale_t(0);
};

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

Console::Console(int inFd, int outFd, int errFd)
    : in_(inFd),
      out_(outFd),
      err_(errFd),
      inTerminal_(::isatty(inFd) == 1),
      outTerminal_(::isatty(outFd) == 1) {}

Console::~Console() {
    // The editor keeps its descriptors; only a later console must not take it as its own.
    if (lineEditor.owner == this) lineEditor.owner = nullptr;
}

void Console::writeRaw(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a closed or failing console: nothing more can be shown
        done += size_t(w);
    }
}

void Console::clearScreen() {
    if (outTerminal_) writeRaw(out_, "\x1b[H\x1b[2J");
}

void Console::write(std::string_view text) {
    writeRaw(out_, cp437ToUtf8(std::string(text)));
}

void Console::writeLine(std::string_view text) {
    write(text);
    writeRaw(out_, "\n");
}

void Console::writeErrorLine(std::string_view text) {
    writeRaw(err_, cp437ToUtf8(std::string(text)) + "\n");
}

bool Console::fillInput() {
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
    size_t had = input_.size();
    size_t want = inTerminal_ ? 1 : InputBlock;
    input_.resize(had + want);
    for (;;) {
        ssize_t r = ::read(in_, input_.data() + had, want);
        if (r < 0 && errno == EINTR) continue;
        input_.resize(had + size_t(r > 0 ? r : 0));
        return r > 0;
    }
}

int Console::peekByte(size_t ahead) {
    while (input_.size() - inputPos_ <= ahead)
        if (!fillInput()) return -1;
    return (unsigned char)input_[inputPos_ + ahead];
}

int Console::readByte() {
    int b = peekByte(0);
    if (b >= 0) ++inputPos_;
    return b;
}

int Console::readByteWithin(int ms) {
    if (inputPos_ < input_.size()) return readByte();
    pollfd p{in_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & (POLLIN | POLLHUP))) return -1;
    return readByte();
}

bool Console::readPlainLine(std::string& raw) {
    if (keyLineEnd_) {
        keyLineEnd_ = false;
        if (peekByte(0) == '\n') {
            inputPos_ += 1;
        } else if (peekByte(0) == '\r' && peekByte(1) == '\n') {
            inputPos_ += 2;
        }
    }
    std::optional<LineMode> mode;
    if (inTerminal_) mode.emplace(in_);
    bool any = false;
    for (;;) {
        if (inputPos_ == input_.size() && !fillInput()) break;
        any = true;
        // What is read is taken up to the line end at once: a long line costs no more
        // than its reading.
        const char* begin = input_.data() + inputPos_;
        size_t available = input_.size() - inputPos_;
        const char* end = static_cast<const char*>(std::memchr(begin, '\n', available));
        size_t length = end ? size_t(end - begin) : available;
        // Control characters are dropped here already, so that they take no room.
        for (size_t i = 0; i < length && raw.size() < MaxRawLine; ++i)
            if (!isControl((unsigned char)begin[i])) raw += begin[i];
        inputPos_ += end ? length + 1 : length;
        if (end) break;
    }
    return any;
}

bool Console::readEditedLine(std::string& raw, std::string_view prompt) {
    if (::tcgetattr(in_, &lineWait.saved) != 0) return readPlainLine(raw);
    lineWait.fd = in_;
    struct Disarm {
        ~Disarm() { lineWait.fd = -1; }
    } disarm;
    TerminalGuard guard(restoreLineWaitTerminal, {SIGINT, SIGQUIT, SIGTERM, SIGHUP});
    // libedit edits only on a terminal that echoes; it gives back the state it found, and
    // LineMode then the caller's.
    LineMode mode(in_);
    Utf8Locale utf8;
    if (!bindLineEditor(this, in_, out_)) {
        write(prompt);
        return readPlainLine(raw);
    }
    std::string shown = cp437ToUtf8(std::string(prompt));
    std::unique_ptr<char, decltype(&std::free)> typed(::readline(shown.c_str()), &std::free);
    if (!typed) return false;
    if (typed.get()[0] != '\0' && lineEditor.newest != typed.get()) {
        (void)::add_history(typed.get());
        lineEditor.newest = typed.get();
    }
    for (const char* c = typed.get(); *c && raw.size() < MaxRawLine; ++c)
        if (!isControl((unsigned char)*c)) raw += *c;
    return true;
}

bool Console::readLine(std::string& line, std::string_view prompt) {
    std::string raw;
    bool read;
    if (inTerminal_ && outTerminal_) {
        read = readEditedLine(raw, prompt);
    } else {
        write(prompt);
        read = readPlainLine(raw);
    }
    if (!read) return false;
    std::string exact;
    lastLineExact_ = utf8ToCp437Exact(raw, exact) != Cp437Mapping::Lacking;
    line.clear();
    // A character whose code page 437 byte is a control byte (a smiling face is 0x01)
    // is dropped too: it would reach the screen as that control byte.
    for (char c : utf8ToCp437(raw))
        if (!isControl((unsigned char)c)) line += c;
    if (line.size() > MaxLineLength) line.resize(MaxLineLength);
    if (!inTerminal_) writeLine(line);
    return true;
}

int Console::readKey() {
    if (!inTerminal_) {
        int b = readByte();
        keyLineEnd_ = b >= 0;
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
    if (!inTerminal_) return;
    input_.clear();
    inputPos_ = 0;
    ::tcflush(in_, TCIFLUSH);
}

bool Console::inputRedirected() const {
    return !inTerminal_;
}

bool Console::outputRedirected() const {
    return !outTerminal_;
}

}  // namespace dos
