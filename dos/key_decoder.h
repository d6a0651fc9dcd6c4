// Turns terminal input (raw bytes, and keys a terminal library recognised itself) into the
// painter's 16-bit key codes: the character for an ordinary key, 0x100 plus the PC keyboard
// scan code for an extended one; or, for the line console, into single characters. Pure: it
// never reads a terminal itself, so every sequence can be tested and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dos {

// One keystroke: the character (1-255) or 0x100 + scan code.
using keyCode = std::uint16_t;

// Key codes the programs name. Alt-letter codes are 0x100 + the letter's scan code on a
// US keyboard; cursor keys of the numeric pad and of the separate block give the same code.
inline constexpr keyCode KeyBackspace = 0x08;
inline constexpr keyCode KeyTab = 0x09;
inline constexpr keyCode KeyReturn = 0x0D;
inline constexpr keyCode KeyEsc = 0x1B;
inline constexpr keyCode KeySpace = 0x20;
inline constexpr keyCode KeyShiftTab = 0x10F;
inline constexpr keyCode KeyAltR = 0x113;
inline constexpr keyCode KeyAltY = 0x115;
inline constexpr keyCode KeyAltF = 0x121;
inline constexpr keyCode KeyAltX = 0x12D;
inline constexpr keyCode KeyAltV = 0x12F;
inline constexpr keyCode KeyAltM = 0x132;
inline constexpr keyCode KeyF1 = 0x13B;  // F1-F10 are 0x13B-0x144
inline constexpr keyCode KeyF10 = 0x144;
inline constexpr keyCode KeyHome = 0x147;
inline constexpr keyCode KeyUp = 0x148;
inline constexpr keyCode KeyPgUp = 0x149;
inline constexpr keyCode KeyLeft = 0x14B;
inline constexpr keyCode KeyRight = 0x14D;
inline constexpr keyCode KeyEnd = 0x14F;
inline constexpr keyCode KeyDown = 0x150;
inline constexpr keyCode KeyPgDn = 0x151;
inline constexpr keyCode KeyInsert = 0x152;
inline constexpr keyCode KeyDelete = 0x153;
inline constexpr keyCode KeyF11 = 0x185;
inline constexpr keyCode KeyF12 = 0x186;
// Code page 437's 0xE0 (alpha) arrives as this, without its character, as from a BIOS.
inline constexpr keyCode KeyCharE0 = 0x100;
// A typed character that code page 437 lacks (or has only as the glyph of a control code),
// given only while KeyDecoder::reportUnmappable is on; no scan code gives this value.
inline constexpr keyCode KeyUnmappable = 0x1FF;
// A mouse report, given only while KeyDecoder::reportMouse is on; lastMouse() tells what it
// was. No scan code gives this value either.
inline constexpr keyCode KeyMouse = 0x1FE;
// Ctrl and a letter arrive as the control byte itself.
inline constexpr keyCode KeyCtrlY = 0x19;
inline constexpr keyCode KeyCtrlZ = 0x1A;

// What a mouse report says happened.
enum class MouseAction : std::uint8_t {
    Press,      // a button went down
    Drag,       // the mouse moved while a button was held
    Release,    // a button came up
    WheelUp,    // the wheel turned away from the user
    WheelDown,  // and towards the user
    Other,      // a motion without a button, the other wheel directions, buttons 8-11
};

struct MouseEvent {
    MouseAction action = MouseAction::Other;
    int button = -1;  // 0 left, 1 middle, 2 right; -1 where the report does not say
    int column = 0;   // the cell, 1-based as the screen counts (0 for a report without one)
    int row = 0;
    bool operator==(const MouseEvent&) const = default;
};

// What the terminal is sent to report presses, releases and motion while a button is held
// (xterm's modes 1000 and 1002), in the SGR form of mode 1006 that has no limit of 223
// columns; and what turns all three off again.
inline constexpr std::string_view MouseReportsOn = "\033[?1000h\033[?1002h\033[?1006h";
inline constexpr std::string_view MouseReportsOff = "\033[?1006l\033[?1002l\033[?1000l";

// The scan code of letter `c` (either case) on a US keyboard, or 0 for a non-letter.
std::uint8_t letterScanCode(char c);
// The key code of function key Fn for n = 1 ... 12, or 0 for another n.
keyCode functionKey(unsigned n);

// The two ways terminal input is read. Both find where an escape sequence or a UTF-8
// character begins and ends; they differ in what key it gives and in how much input it takes.
enum class SequenceRules {
    // The painter's keys: Esc and a letter is an Alt key, Esc and another byte are two keys,
    // a control byte cuts a sequence short, 0x7F is Backspace and NUL is Ctrl-@.
    Painter,
    // The line console's single key: a byte that starts no UTF-8 character is given as it is
    // (NUL and stray 8-bit bytes included); Esc takes the byte after it, after Esc O one more
    // and after Esc [ up to LineConsoleSequenceMax bytes up to a final byte, whatever they
    // are, and gives LineConsoleNoCharacter, as does a UTF-8 character that is broken or that
    // code page 437 lacks. Every byte ends at most one key, so a key is never read past.
    LineConsole,
};

// What SequenceRules::LineConsole gives besides the characters 0 to 255.
inline constexpr keyCode LineConsoleNoCharacter = 0x100;
inline constexpr std::size_t LineConsoleSequenceMax = 32;

// Feed it what the terminal delivers, in order; take the finished keys with popKey().
// A lone Esc cannot be told from the start of an escape sequence or an Alt combination
// until a short time has passed: while waiting() is true the caller reads with a timeout of
// timeoutMs() and calls inputTimedOut() when nothing arrived. Input that forms no key (an
// unknown escape sequence, a broken UTF-8 sequence, a character code page 437 lacks) is
// swallowed as one ignored key and produces nothing (the line console's rules give
// LineConsoleNoCharacter for it instead, and reportUnmappable KeyUnmappable for the last).
class KeyDecoder {
  public:
    static constexpr int EscTimeoutMs = 25;
    // The line console gives the rest of a sequence longer to arrive.
    static constexpr int LineConsoleTimeoutMs = 100;

    KeyDecoder() = default;
    explicit KeyDecoder(SequenceRules rules) : rules_(rules) {}

    int timeoutMs() const {
        return rules_ == SequenceRules::Painter ? EscTimeoutMs : LineConsoleTimeoutMs;
    }

    // While on, a whole UTF-8 character that code page 437 lacks gives KeyUnmappable
    // rather than nothing, so that a name being typed is not silently shortened (painter
    // rules only; off at first).
    void reportUnmappable(bool on) { reportUnmappable_ = on; }
    // While on, a mouse report (SGR: Esc [ < b ; x ; y M or m; the older Esc [ M and three
    // bytes) gives KeyMouse; while off it is swallowed like an unknown sequence (painter
    // rules only; off at first). Turned off, it also drops the reports still waiting to be
    // taken, so that whatever reads keys next never gets one.
    void reportMouse(bool on);

    // One byte as the terminal sent it.
    void feedByte(std::uint8_t byte);
    // A key the terminal library recognised itself (0: one that gives no key; painter only). A
    // pending Esc is given out first; an unfinished sequence or character is dropped.
    void feedKey(keyCode key);
    // No input came within timeoutMs() while waiting() was true.
    void inputTimedOut();

    // True while a decision waits for more input (after Esc, inside an escape sequence or
    // inside a UTF-8 character).
    bool waiting() const { return state_ != State::Ground; }
    bool hasKey() const { return count_ > 0; }
    // The oldest finished key; 0 when there is none (and, under the line console's rules,
    // for a typed NUL).
    keyCode popKey();
    // The report of the KeyMouse popKey gave last.
    const MouseEvent& lastMouse() const { return lastMouse_; }

  private:
    enum class State { Ground, Esc, Csi, CsiLinux, Ss3, Utf8, SgrMouse, LegacyMouse };

    void emit(keyCode key);
    void emitMouse(unsigned report, bool released, int column, int row);
    void sgrMouseByte(std::uint8_t byte);
    void push(keyCode key, const MouseEvent& event = {});
    void lineConsoleByte(std::uint8_t byte);
    bool startCharacter(std::uint8_t byte);
    int finishedCharacter() const;
    void ground(std::uint8_t byte);
    void csiFinal(std::uint8_t final);
    void ss3Final(std::uint8_t final);
    void resetSequence();

    SequenceRules rules_ = SequenceRules::Painter;
    bool reportUnmappable_ = false;
    bool reportMouse_ = false;
    State state_ = State::Ground;
    // Escape sequence being read: its first two numeric parameters (capped), how many were
    // seen, and whether anything but digits and ';' appeared.
    unsigned params_[2] = {0, 0};
    std::size_t paramCount_ = 0;
    bool oddSequence_ = false;
    std::size_t seqBytes_ = 0;  // bytes after the introducer
    // UTF-8 character being read: its bytes so far and how many it has in all.
    std::uint8_t utf8Bytes_[4] = {};
    int utf8Have_ = 0;
    int utf8Length_ = 0;
    // Mouse report being read: the SGR form's three numbers (capped) and how many began, or
    // the older form's bytes.
    unsigned mouseParams_[3] = {0, 0, 0};
    std::size_t mouseParamCount_ = 0;
    std::uint8_t legacyBytes_[3] = {};
    int legacyHave_ = 0;
    // Finished keys not yet taken: one input gives at most two (Esc and the key after it),
    // with the report of each KeyMouse in the slot beside it.
    keyCode queue_[4] = {};
    MouseEvent events_[4] = {};
    MouseEvent lastMouse_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace dos
