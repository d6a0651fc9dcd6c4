// The line-oriented DOS console: plain text lines out, answer lines and single keys in.
// Texts are code page 437 on the program's side and UTF-8 on the host's side.
#pragma once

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

    // A console over standard input and standard output.
    Console() : Console(0, 1) {}
    // A console over the given descriptors (for tests: pipes, files, a pseudo-terminal).
    Console(int inFd, int outFd) : in_(inFd), out_(outFd) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Clears the screen and puts the cursor at the top left corner; nothing happens when
    // standard output is not a terminal, so a transcript holds no control sequences.
    void clearScreen();
    // Writes a code page 437 text as UTF-8 (byte 225 shows as a sharp s).
    void write(std::string_view text);
    // Writes the text and a line end.
    void writeLine(std::string_view text = {});

    // Reads one line up to Enter (or the end of the input) with the terminal's own line
    // editing and echo. Typed UTF-8 becomes code page 437 (a character it lacks becomes
    // '?'), a carriage return before the line end is dropped, and at most MaxLineLength
    // characters are kept. When the input is not a terminal the kept text is echoed, so
    // a piped dialogue reads like a typed one. False when the input has ended before any
    // character of a line.
    [[nodiscard]] bool readLine(std::string& line);

    // Reads one key without echo. On a terminal: the typed character (code page 437),
    // KeyNoCharacter for a cursor or function key (its whole escape sequence is consumed)
    // or KeyEndOfInput. From a pipe or file: the next byte as it is, or KeyEndOfInput.
    [[nodiscard]] int readKey();

    // Throws away keys typed but not yet read (terminal only).
    void discardTypedKeys();

    bool inputRedirected() const;
    bool outputRedirected() const;

  private:
    int readByte();              // the next byte, or -1 at the end of the input
    int readByteWithin(int ms);  // the next byte if it arrives within ms, else -1
    void writeRaw(std::string_view bytes);

    int in_;
    int out_;
};

}  // namespace dos
