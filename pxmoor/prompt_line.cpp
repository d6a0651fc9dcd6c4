#include "pxmoor/prompt_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pxmoor {

namespace {

// Colours of the prompt row.
constexpr int QuestionText = dos::colour::Blue;  // also the typed text
constexpr int MessageText = dos::colour::Black;
constexpr int ErrorText = dos::colour::White;
constexpr int ErrorBackground = dos::colour::Red;
constexpr int RowBackground = dos::colour::LightGray;
constexpr int ClearWidth = 77;  // columns 2-78

void startPrompt(PainterIo& c, int text, int background) {
    c.screen.moveTo(promptColumn, promptRow);
    c.screen.setTextColour(text);
    c.screen.setBackground(background);
}

}  // namespace

keyCode readKey(PainterIo& console) {
    return console.keyboard.readKey();
}

void clearPromptLine(PainterIo& console) {
    console.screen.moveTo(promptColumn, promptRow);
    console.screen.setBackground(RowBackground);
    console.screen.write(std::string(ClearWidth, ' '));
}

void showMessage(PainterIo& console, std::string_view text) {
    startPrompt(console, MessageText, RowBackground);
    console.screen.write(text);
}

void reportError(PainterIo& console, std::string_view text) {
    startPrompt(console, ErrorText, ErrorBackground);
    console.screen.write(" ");
    console.screen.write(text);
    console.screen.write(" ! ");
    readKey(console);  // whichever key it is, it only dismisses the error
    clearPromptLine(console);
}

bool askYesNo(PainterIo& console, std::string_view question) {
    startPrompt(console, QuestionText, RowBackground);
    console.screen.write(question);
    console.screen.write(" (Y/N)? ");
    keyCode key = readKey(console);
    clearPromptLine(console);
    return key == 'J' || key == 'j' || key == 'Y' || key == 'y';
}

keyCode askKey(PainterIo& console, std::string_view question) {
    startPrompt(console, QuestionText, RowBackground);
    console.screen.write(question);
    console.screen.write(": ");
    keyCode key = readKey(console);
    clearPromptLine(console);
    return key;
}

bool askLine(PainterIo& console, std::string_view prompt, std::span<char> buffer) {
    dos::Screen& s = console.screen;
    startPrompt(console, QuestionText, RowBackground);
    s.write(prompt);
    s.write(": ");
    const int start = s.cursorColumn();
    // A buffer shorter than 61 bytes takes fewer characters rather than overflowing.
    int limit = promptLineMax;
    if (buffer.empty())
        limit = 0;
    else if (buffer.size() - 1 < std::size_t(limit))
        limit = int(buffer.size() - 1);
    int count = 0;
    bool accepted = false;
    for (;;) {
        s.moveTo(start + count, promptRow);
        keyCode key = readKey(console);
        if (key == dos::KeyBackspace) {
            if (count > 0) {
                --count;
                s.moveTo(start + count, promptRow);
                s.putChar(' ');
            }
        } else if (key == dos::KeyReturn) {
            accepted = true;
            break;
        } else if (key == dos::KeyEsc) {
            break;
        } else if (key >= 0x20 && key <= 0xFF) {
            if (count < limit) {
                buffer[std::size_t(count)] = char(key);
                s.putChar(std::uint8_t(key));
                ++count;
            }
        }
        // Other control characters and extended keys are ignored.
    }
    if (!buffer.empty()) buffer[std::size_t(count)] = '\0';
    clearPromptLine(console);
    return accepted;
}

int fatalExit(PainterIo& console, std::string_view message) {
    console.screen.setCursorShape(dos::CursorShape::Underline);
    console.screen.leavePainterMode();
    std::string line(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return FatalExitCode;
}

}  // namespace pxmoor
