// The line-oriented DOS console: plain text lines out, answer lines and single keys in.
// Texts are code page 437 on the program's side and UTF-8 on the host's side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dos {

// What readKey returns besides the character bytes 0 to 255.
constexpr int KeyEndOfInput = -1;      // the input has ended (a pipe that is exhausted)
constexpr int KeyNoCharacter = 0x100;  // a key that produces no character: cursor, function

class Console {
  public:
    // The most characters an answer line keeps; the rest of a longer line is dropped.
    static constexpr size_t MaxLineLength = 255;

    // A console over standard input, standard output and standard error.
    Console() : Console(0, 1, 2) {}
    // A console over the given descriptors (for tests: pipes, files, a pseudo-terminal).
    Console(int inFd, int outFd, int errFd = 2);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Clears the screen and puts the cursor at the top left corner; nothing happens when
    // standard output is not a terminal, so a transcript holds no control sequences.
    void clearScreen();
    // Writes a code page 437 text as UTF-8 (byte 225 shows as a sharp s).
    void write(std::string_view text);
    // Writes the text and a line end.
    void writeLine(std::string_view text = {});
    // Writes a code page 437 text and a line end to standard error, as UTF-8.
    void writeErrorLine(std::string_view text);

    // Shows `prompt` (code page 437) and reads one line up to Enter or the end of the
    // input. When input and output are a terminal the line is typed in a line editor
    // (cursor keys, Home, End, Delete, earlier lines with Up); otherwise it is read as it
    // comes, and echoed when the input is not a terminal, so a piped dialogue reads like a
    // typed one. Typed UTF-8 becomes code page 437 (a character it lacks becomes '?'),
    // control characters are dropped (the DOS line end, a tab, an escape sequence's Esc,
    // a character whose code page 437 byte is a control byte), and at most MaxLineLength
    // characters are kept. False when the input has ended before any character of a line.
    [[nodiscard]] bool readLine(std::string& line, std::string_view prompt = {});
    // Whether every character of the last line read had its own code page 437 byte: false
    // when one was replaced by '?' or dropped as a control character's glyph.
    bool lastLineExact() const { return lastLineExact_; }

    // Reads one key without echo. On a terminal: the typed character (code page 437),
    // KeyNoCharacter for a cursor or function key (its whole escape sequence is consumed)
    // or KeyEndOfInput. From a pipe or file: the next byte as it is, or KeyEndOfInput; a
    // line end that directly follows that byte belongs to the key, so the next readLine
    // skips it ("N\n" then answers reads like a typed N).
    [[nodiscard]] int readKey();

    // Throws away keys typed but not yet read (terminal only).
    void discardTypedKeys();

    bool inputRedirected() const;
    bool outputRedirected() const;

  private:
    // Pipes and files are read in blocks of this size; a terminal byte by byte, since the
    // line editor reads the terminal itself and must find every byte not yet taken.
    static constexpr size_t InputBlock = 64 * 1024;

    int peekByte(size_t ahead);  // the byte `ahead` places on, or -1 at the end
    int readByte();              // the next byte, or -1 at the end of the input
    int readByteWithin(int ms);  // the next byte if it arrives within ms, else -1
    bool fillInput();            // reads more input into the buffer; false at the end
    bool readEditedLine(std::string& raw, std::string_view prompt);
    bool readPlainLine(std::string& raw);
    void writeRaw(int fd, std::string_view bytes);

    int in_;
    int out_;
    int err_;
    bool inTerminal_;            // in_ is a terminal
    bool outTerminal_;           // out_ is a terminal
    std::string input_;          // bytes read but not yet taken (pipes and files)
    size_t inputPos_ = 0;        // the first byte of input_ not yet taken
    bool keyLineEnd_ = false;    // a line end next in the input belongs to the last key
    bool lastLineExact_ = true;  // see lastLineExact
};

}  // namespace dos
