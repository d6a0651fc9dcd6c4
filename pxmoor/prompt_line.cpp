#include "pxmoor/prompt_line.h"

#include <algorithm>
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
constexpr int ClearWidth = 77;  // the longest error shown: columns 2-78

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
    dos::Screen& s = console.screen;
    s.moveTo(promptColumn, promptRow);
    s.setBackground(RowBackground);
    // To the last column whatever the terminal's width, so that nothing a long entry
    // showed is left behind.
    s.write(std::string(std::size_t(std::max(s.columns() - promptColumn + 1, 0)), ' '));
}

void showMessage(PainterIo& console, std::string_view text) {
    startPrompt(console, MessageText, RowBackground);
    console.screen.write(text);
}

void reportError(PainterIo& console, std::string_view text, std::string_view cause) {
    startPrompt(console, ErrorText, ErrorBackground);
    std::string shown = " " + std::string(text) + " ! ";
    if (!cause.empty()) {
        shown += cause;
        shown += ' ';
        // Whatever lies beyond the row would be left behind when the row is cleared.
        if (shown.size() > std::size_t(ClearWidth)) shown.resize(std::size_t(ClearWidth));
    }
    console.screen.write(shown);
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

namespace {

// Stands in a name's buffer for a typed character it cannot hold; DOS names never hold it.
constexpr char LackingMark = 0x7F;

// Turns the keyboard's reporting of characters code page 437 lacks on for a name being
// typed, and off again however the prompt ends.
class ReportingUnmappable {
  public:
    explicit ReportingUnmappable(dos::Keyboard& keyboard) : keyboard_(keyboard) {
        keyboard_.reportUnmappable(true);
    }
    ~ReportingUnmappable() { keyboard_.reportUnmappable(false); }
    ReportingUnmappable(const ReportingUnmappable&) = delete;
    ReportingUnmappable& operator=(const ReportingUnmappable&) = delete;

  private:
    dos::Keyboard& keyboard_;
};

// The line editor of askLine and askName; `name` makes it take what askName takes.
bool editLine(PainterIo& console, std::string_view prompt, std::span<char> buffer, bool name) {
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
    int typedMost = 0;  // the longest the line was, for what it spilled over the row's end
    bool accepted = false;
    for (;;) {
        s.moveTo(start + count, promptRow);
        typedMost = std::max(typedMost, count);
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
        } else if (name && key == dos::KeyUnmappable) {
            if (count < limit) {
                buffer[std::size_t(count)] = LackingMark;
                s.setTextColour(ErrorText);
                s.setBackground(ErrorBackground);
                s.putChar(' ');
                s.setTextColour(QuestionText);
                s.setBackground(RowBackground);
                ++count;
            }
        } else if ((key >= 0x20 && key <= 0xFF) || (name && key == dos::KeyCharE0)) {
            if (count < limit) {
                const std::uint8_t c = key == dos::KeyCharE0 ? 0xE0 : std::uint8_t(key);
                buffer[std::size_t(count)] = char(c);
                s.putChar(c);
                ++count;
            }
        }
        // Other control characters and extended keys are ignored.
    }
    if (!buffer.empty()) buffer[std::size_t(count)] = '\0';
    // A long entry after a long prompt runs past the last column onto the start of the
    // next row; what it left there goes too.
    const int spilled = start + typedMost - 1 - s.columns();
    if (spilled > 0 && promptRow < s.rows()) {
        s.moveTo(1, promptRow + 1);
        s.setBackground(RowBackground);
        s.write(std::string(std::size_t(spilled), ' '));
    }
    clearPromptLine(console);
    return accepted;
}

}  // namespace

bool askLine(PainterIo& console, std::string_view prompt, std::span<char> buffer) {
    return editLine(console, prompt, buffer, false);
}

bool askName(PainterIo& console, std::string_view prompt, std::span<char> buffer, bool& lacking) {
    bool accepted = false;
    {
        ReportingUnmappable reporting(console.keyboard);
        accepted = editLine(console, prompt, buffer, true);
    }
    lacking = false;
    for (char c : buffer) {
        if (c == '\0') break;
        if (c == LackingMark) lacking = true;
    }
    return accepted;
}

int fatalExit(PainterIo& console, std::string_view message, std::string_view detail) {
    console.screen.setCursorShape(dos::CursorShape::Underline);
    console.screen.leavePainterMode();
    std::string line(message);
    line += '\n';
    if (!detail.empty()) {
        line += detail;
        line += '\n';
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return FatalExitCode;
}

}  // namespace pxmoor
