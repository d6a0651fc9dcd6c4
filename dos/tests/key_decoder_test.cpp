/*
 * Checks how terminal bytes and curses key codes become DOS-style key codes, and how mouse reports
 * and characters outside code page 437 are treated. The helpers play the part of a keyboard loop:
 * they feed one input, take the keys that are ready, and call the timeout when a pause or the end
 * of input finds the decoder still waiting. Most tests compare the resulting key list with an
 * expected one, while a few drive a decoder directly to see its state between steps. A second
 * helper runs the line console's rules and also records how much input each key took, so that both
 * sets of rules can be compared on the same input.
 */
#include "dos/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dos/keyboard_curses.h"

namespace {

using dos::keyCode;

// Being negative, it cannot collide with a byte or a curses key code. The helpers act on it
// themselves and never pass it to the decoder.
constexpr int Pause = -1;  // no input for longer than the Esc timeout

// Feeds `input` (0-255 bytes, curses key codes, Pause) and collects every key, the way the
// terminal keyboard does: a pause while the decoder waits times it out, and so does the
// silence after the last input.
std::vector<keyCode> decode(const std::vector<int>& input) {
    // A new decoder for each call, so a half-finished sequence cannot leak from one case into the
    // next.
    dos::KeyDecoder d;
    std::vector<keyCode> keys;
    // One input can complete several keys, such as Esc and '1' when the '1' shows that no Alt
    // letter is coming, so the queue is emptied in a loop.
    auto drain = [&] {
        while (d.hasKey()) keys.push_back(d.popKey());
    };
    for (int in : input) {
        if (in == Pause) {
            // A pause matters only in the middle of something: after a plain 'a' nothing is
            // pending and the timeout is not called.
            if (d.waiting()) d.inputTimedOut();
        } else {
            dos::feedCursesInput(d, in);
        }
        drain();
    }
    // Without this last timeout a lone Esc at the end of the input would stay pending and the
    // result would lack it.
    if (d.waiting()) d.inputTimedOut();
    drain();
    return keys;
}

// The loop goes through unsigned char because a plain char may be signed: 0xC3 would turn into a
// negative number, and 0xFF into -1, which is Pause. A literal passed here ends at its first NUL,
// so inputs with a 0x00 byte are written as lists instead.
std::vector<int> bytes(const std::string& s) {
    std::vector<int> out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

struct KeyCase {
    const char* name;
    std::vector<int> input;
    // Codes below 0x100 are characters in code page 437. Other keys are mostly 0x100 plus the scan
    // code, so Home with scan code 0x47 is 0x147.
    keyCode expected;
};

// Every key the painter's command loop acts on, in each form a terminal delivers it.
const std::vector<KeyCase> painterKeys = {
    {"Return", {0x0D}, 0x0D},
    {"Return (keypad Enter key)", {KEY_ENTER}, 0x0D},
    {"Return (keypad, application mode)", bytes("\x1BOM"), 0x0D},
    {"Esc alone", {0x1B}, 0x1B},
    {"Esc alone, then a pause", {0x1B, Pause}, 0x1B},
    {"Space", {' '}, 0x20},
    {"+", {'+'}, 0x2B},
    {"+ (keypad, application mode)", bytes("\x1BOk"), 0x2B},
    {"-", {'-'}, 0x2D},
    {"- (keypad, application mode)", bytes("\x1BOm"), 0x2D},
    {"I", {'I'}, 0x49},
    {"i", {'i'}, 0x69},
    {"L", {'L'}, 0x4C},
    {"l", {'l'}, 0x6C},
    {"S", {'S'}, 0x53},
    {"s", {'s'}, 0x73},
    {"X", {'X'}, 0x58},
    {"x", {'x'}, 0x78},
    {"Alt-R", bytes("\x1Br"), 0x113},
    {"Alt-Y", bytes("\x1By"), 0x115},
    {"Alt-F",
     bytes("\x1B"
           "f"),
     0x121},
    {"Alt-X", bytes("\x1Bx"), 0x12D},
    {"Alt-V", bytes("\x1Bv"), 0x12F},
    {"Alt-M", bytes("\x1Bm"), 0x132},
    {"Alt-Shift-F",
     bytes("\x1B"
           "F"),
     0x121},
    {"Home (curses)", {KEY_HOME}, 0x147},
    {"Home (keypad 7)", {KEY_A1}, 0x147},
    {"Home (find key)", {KEY_FIND}, 0x147},
    {"Home ESC[1~", bytes("\x1B[1~"), 0x147},
    {"Home ESC[7~", bytes("\x1B[7~"), 0x147},
    {"Home ESC[H", bytes("\x1B[H"), 0x147},
    {"Home ESC O H", bytes("\x1BOH"), 0x147},
    {"Up (curses)", {KEY_UP}, 0x148},
    {"Up ESC O A", bytes("\x1BOA"), 0x148},
    {"Up ESC[A", bytes("\x1B[A"), 0x148},
    {"PgUp (curses)", {KEY_PPAGE}, 0x149},
    {"PgUp (keypad 9)", {KEY_A3}, 0x149},
    {"PgUp ESC[5~", bytes("\x1B[5~"), 0x149},
    {"Left (curses)", {KEY_LEFT}, 0x14B},
    {"Left ESC O D", bytes("\x1BOD"), 0x14B},
    {"Left ESC[D", bytes("\x1B[D"), 0x14B},
    {"Right (curses)", {KEY_RIGHT}, 0x14D},
    {"Right ESC O C", bytes("\x1BOC"), 0x14D},
    {"Right ESC[C", bytes("\x1B[C"), 0x14D},
    {"End (curses)", {KEY_END}, 0x14F},
    {"End (keypad 1)", {KEY_C1}, 0x14F},
    {"End (select key)", {KEY_SELECT}, 0x14F},
    {"End ESC[4~", bytes("\x1B[4~"), 0x14F},
    {"End ESC[8~", bytes("\x1B[8~"), 0x14F},
    {"End ESC[F", bytes("\x1B[F"), 0x14F},
    {"End ESC O F", bytes("\x1BOF"), 0x14F},
    {"Down (curses)", {KEY_DOWN}, 0x150},
    {"Down ESC O B", bytes("\x1BOB"), 0x150},
    {"Down ESC[B", bytes("\x1B[B"), 0x150},
    {"PgDn (curses)", {KEY_NPAGE}, 0x151},
    {"PgDn (keypad 3)", {KEY_C3}, 0x151},
    {"PgDn ESC[6~", bytes("\x1B[6~"), 0x151},
    {"colour .", {'.'}, 0x2E},
    {"Backspace 0x7F", {0x7F}, 0x08},
    {"Backspace Ctrl-H", {0x08}, 0x08},
    {"Backspace (curses)", {KEY_BACKSPACE}, 0x08},
    {"Tab", {0x09}, 0x09},
    {"Ctrl-Z (undo)", {0x1A}, 0x1A},
    {"Ctrl-Y (redo)", {0x19}, 0x19},
    {"Ctrl-A", {0x01}, 0x01},
    {"Insert", bytes("\x1B[2~"), 0x152},
    {"Delete", {KEY_DC}, 0x153},
    {"F11", bytes("\x1B[23~"), 0x185},
    {"F12", {KEY_F(12)}, 0x186},
    {"sharp s typed in UTF-8", bytes("\xC3\x9F"), 0xE1},
    {"a umlaut typed in UTF-8", bytes("\xC3\xA4"), 0x84},
    {"box corner typed in UTF-8", bytes("\xE2\x94\x8C"), 0xDA},
    {"no-break space typed in UTF-8", bytes("\xC2\xA0"), 0xFF},
    {"alpha (code 0xE0) arrives without its character", bytes("\xCE\xB1"), 0x100},
};

TEST(KeyDecoder, DecodesEveryKeyOfThePainter) {
    for (const KeyCase& c : painterKeys) {
        std::vector<keyCode> keys = decode(c.input);
        // ASSERT rather than EXPECT, since keys[0] below would read past the end of an empty list.
        // It also catches sequences that leave stray extra keys behind.
        ASSERT_EQ(keys.size(), 1u) << c.name;
        EXPECT_EQ(keys[0], c.expected) << c.name << std::hex << " got 0x" << keys[0];
    }
}

TEST(KeyDecoder, DecodesColourDigitsAndLettersAsThemselves) {
    for (char c : std::string("0123456789ABCDEFabcdef")) {
        // The braces make a list holding the one character, not a vector of that length.
        std::vector<keyCode> keys = decode({c});
        ASSERT_EQ(keys.size(), 1u) << c;
        EXPECT_EQ(keys[0], keyCode(c));
    }
}

TEST(KeyDecoder, GivesEveryAltLetterItsUsKeyboardScanCode) {
    // The three letter rows of a US keyboard and the scan code of each row's first key.
    const struct {
        const char* letters;
        // Scan codes run on without a gap along a letter row, so the first one is enough to work
        // out the rest.
        int firstScan;
    } rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    int seen = 0;
    for (const auto& row : rows) {
        for (int i = 0; row.letters[i]; ++i) {
            char upper = row.letters[i];
            char lower = char(upper - 'A' + 'a');
            // For example, X is at index 1 of the row starting at 0x2C, which gives 0x100 + 0x2C +
            // 1 = 0x12D, the Alt-X of the table above.
            keyCode expected = keyCode(0x100 + row.firstScan + i);
            EXPECT_EQ(decode({0x1B, lower}), std::vector<keyCode>{expected}) << lower;
            EXPECT_EQ(decode({0x1B, upper}), std::vector<keyCode>{expected}) << upper;
            // The lookup gives the bare scan code, without the 0x100 that marks a key code.
            EXPECT_EQ(dos::letterScanCode(lower), expected - 0x100);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 26);  // the rows above really hold the whole alphabet
    // 0 stands for "not a letter"; no letter has that scan code.
    EXPECT_EQ(dos::letterScanCode('1'), 0);
}

TEST(KeyDecoder, DecodesF1ToF10InEveryForm) {
    // The numbers have a gap: F5 is 15 but F6 is 17, so they cannot be computed by counting up
    // from F1.
    const char* vt[] = {"\x1BOP",   "\x1BOQ",   "\x1BOR",   "\x1BOS",   "\x1B[15~",
                        "\x1B[17~", "\x1B[18~", "\x1B[19~", "\x1B[20~", "\x1B[21~"};
    const char* vt220[] = {"\x1B[11~", "\x1B[12~", "\x1B[13~", "\x1B[14~", "\x1B[15~"};
    const char* linuxConsole[] = {"\x1B[[A", "\x1B[[B", "\x1B[[C", "\x1B[[D", "\x1B[[E"};
    for (int n = 1; n <= 10; ++n) {
        // F1 is 0x13B and F10 is 0x144. F11 and F12 do not continue this run (they are 0x185 and
        // 0x186), which is why the loop stops at 10.
        std::vector<keyCode> expected{keyCode(0x13A + n)};
        EXPECT_EQ(decode({KEY_F(n)}), expected) << "curses F" << n;
        EXPECT_EQ(decode(bytes(vt[n - 1])), expected) << "sequence F" << n;
        // The two extra tables hold only F1 to F5, so this check also keeps the index within them.
        if (n <= 5) {
            EXPECT_EQ(decode(bytes(vt220[n - 1])), expected) << "vt220 F" << n;
            EXPECT_EQ(decode(bytes(linuxConsole[n - 1])), expected) << "linux F" << n;
        }
    }
}

TEST(KeyDecoder, TellsALoneEscFromAnAltLetterByTheTimeout) {
    using V = std::vector<keyCode>;
    EXPECT_EQ(decode({0x1B, Pause, 'x'}), (V{0x1B, 'x'}));  // Esc, then x typed later
    EXPECT_EQ(decode({0x1B, 'x'}), (V{0x12D}));             // at once: Alt-X
    // The second Esc proves that the first stood alone, and then waits in its turn until the final
    // timeout releases it. In the next case it is joined by 'f' instead and becomes Alt-F.
    EXPECT_EQ(decode({0x1B, 0x1B}), (V{0x1B, 0x1B}));
    EXPECT_EQ(decode({0x1B, 0x1B, 'f'}), (V{0x1B, 0x121}));
    EXPECT_EQ(decode({0x1B, '1'}), (V{0x1B, '1'}));  // not a letter: pushed back
    EXPECT_EQ(decode({0x1B, 0x0D}), (V{0x1B, 0x0D}));
    EXPECT_EQ(decode({0x1B, 0x7F}), (V{0x1B, 0x08}));
    EXPECT_EQ(decode({0x1B, KEY_UP}), (V{0x1B, 0x148}));  // a curses key after Esc
    // The byte after Esc may open a UTF-8 character: Esc is given as a key, and 0xC3 still pairs
    // with 0x9F to make the sharp s.
    EXPECT_EQ(decode(bytes("\x1B\xC3\x9F")), (V{0x1B, 0xE1}));
    // Both 'O' and '[' can open a sequence, so the decoder has to keep waiting after them, and
    // only the pause settles that Alt was meant. The codes are again 0x100 plus the scan code:
    // 0x18 for O and 0x1A for '['.
    EXPECT_EQ(decode({0x1B, 'O', Pause}), (V{0x118}));  // Alt-O, not a sequence
    EXPECT_EQ(decode({0x1B, '[', Pause}), (V{0x11A}));  // Alt-[

    // Done by hand because decode() hides the state in between: after Esc the decoder must report
    // that it is waiting while it has no key to give.
    dos::KeyDecoder d;
    d.feedByte(0x1B);
    EXPECT_TRUE(d.waiting());
    EXPECT_FALSE(d.hasKey());
    d.inputTimedOut();
    EXPECT_FALSE(d.waiting());
    EXPECT_EQ(d.popKey(), 0x1B);
    EXPECT_EQ(dos::KeyDecoder::EscTimeoutMs, 25);
}

TEST(KeyDecoder, SwallowsUnknownSequencesAsOneIgnoredKey) {
    using V = std::vector<keyCode>;
    const char* unknown[] = {
        "\x1B[200~",                   // start of a bracketed paste
        "\x1B[1;5A",                   // Ctrl-Up
        "\x1B[1;2H",                   // Shift-Home
        "\x1B[99~",                    // no such key
        "\x1B[?25h",                   // a private sequence
        "\x1B[E",                      // keypad 5
        "\x1B[x",                      // an unknown final byte
        "\x1BO2P",                     // Shift-F1
        "\x1BOz",                      // an unknown SS3 key
        "\x1B[[Z",                     // an unknown Linux console key
        "\x1B[1;2;3;4A",               // too many parameters
        "\x1B[99999999999999999999~",  // a huge parameter
    };
    for (const char* seq : unknown) {
        std::vector<int> in = bytes(seq);
        // The 'a' shows where the swallowing stops. If a sequence ended too early, its remaining
        // bytes would come out as keys; if it ended too late, the 'a' would be lost.
        in.push_back('a');
        // The message skips the leading Esc, so that printing a failure does not send a live
        // escape sequence to the terminal.
        EXPECT_EQ(decode(in), (V{'a'})) << seq + 1;
    }
    // Curses codes that have no DOS key here give an empty result, not a placeholder key. A resize
    // in particular must not look like typing.
    EXPECT_TRUE(decode({KEY_B2}).empty());
    EXPECT_TRUE(decode({KEY_RESIZE}).empty());
    EXPECT_TRUE(decode({KEY_MOUSE}).empty());
}

TEST(KeyDecoder, DropsBrokenOrUnmappableCharacters) {
    using V = std::vector<keyCode>;
    // The literal is split because a hex escape takes as many hex digits as follow: "\xACa" would
    // be read as one oversized escape.
    EXPECT_EQ(decode(bytes("\xE2\x82\xAC"
                           "a")),
              (V{'a'}));  // the euro sign has no code
    // 'a' is not a continuation byte, so the unfinished character is dropped and the 'a' is then
    // decoded afresh.
    EXPECT_EQ(decode(bytes("\xC3"
                           "a")),
              (V{'a'}));  // a lead byte without its tail
    EXPECT_EQ(decode(bytes("\x80\xBF\xFF\xC0\xC1"
                           "a")),
              (V{'a'}));  // never valid bytes
    EXPECT_EQ(decode(bytes("\xC0\xAF"
                           "a")),
              (V{'a'}));  // an overlong '/'
    // These three bytes would encode U+D800, half of a UTF-16 pair, which UTF-8 does not allow.
    EXPECT_EQ(decode(bytes("\xED\xA0\x80"
                           "a")),
              (V{'a'}));  // a surrogate
    // Code page 437 draws this smiley for 0x01, but a typed smiley must not act as a control key.
    EXPECT_EQ(decode(bytes("\xE2\x98\xBA"
                           "a")),
              (V{'a'}));                              // the glyph of 0x01 is no Ctrl-A
    EXPECT_EQ(decode(bytes("\xE2\x94")), V{});        // cut short by the timeout
    EXPECT_EQ(decode({0xE2, KEY_LEFT}), (V{0x14B}));  // cut short by a curses key
    // Unlike a bare Esc [, which a pause turns into Alt-[, a sequence that already holds a
    // parameter gives nothing when it is cut short.
    EXPECT_EQ(decode(bytes("\x1B[1")), V{});          // a sequence cut short
    EXPECT_EQ(decode(bytes("\x1B[1\x1B"
                           "x")),
              (V{0x12D}));                              // Esc restarts a sequence
    EXPECT_EQ(decode(bytes("\x1B[1\x0D")), (V{0x0D}));  // a control cuts it short
    // 0x100 plus 3, the scan code of the '2' key. A plain 0 would not show which key was pressed.
    EXPECT_EQ(decode({0x00}), (V{0x103}));              // NUL is Ctrl-2
}

TEST(KeyDecoder, ReportsUnmappableCharactersOnlyWhenAsked) {
    using V = std::vector<keyCode>;
    // Unlike decode(), this feeds bytes without going through curses, and takes the keys only at
    // the end, so the queue has to keep several keys in order.
    auto reporting = [](const std::string& input) {
        dos::KeyDecoder d;
        d.reportUnmappable(true);
        V keys;
        for (unsigned char c : input) d.feedByte(c);
        if (d.waiting()) d.inputTimedOut();
        while (d.hasKey()) keys.push_back(d.popKey());
        return keys;
    };
    const keyCode U = dos::KeyUnmappable;
    // The whole three-byte character gives one report, and the 'a' after it is untouched.
    EXPECT_EQ(reporting("\xE2\x82\xAC"
                        "a"),
              (V{U, 'a'}));                                     // the euro sign
    EXPECT_EQ(reporting("\xE2\x98\xBA"), (V{U}));               // only the glyph of a control code
    EXPECT_EQ(reporting("\xE2\x8C\x82"), (V{U}));               // only the glyph of 0x7F
    EXPECT_EQ(reporting("\xF0\x9F\x98\x80"), (V{U}));           // four bytes, an emoji
    EXPECT_EQ(reporting("\xC3\xBC\xC3\x9F"), (V{0x81, 0xE1}));  // what the code page has
    // Alpha has the code 0xE0 in code page 437 but arrives as a separate key code. It counts as
    // mappable, so it is not reported as missing.
    EXPECT_EQ(reporting("\xCE\xB1"), (V{dos::KeyCharE0}));      // alpha as the BIOS gives it
    // Bytes that form no character stay dropped: nothing was typed that a name could lose.
    EXPECT_EQ(reporting("\xC3"
                        "a"),
              (V{'a'}));
    EXPECT_EQ(reporting("\xED\xA0\x80"), V{});  // a surrogate
    EXPECT_EQ(reporting("\xE2\x94"), V{});      // cut short by the timeout

    // Turned off again, the euro sign gives nothing, as before.
    dos::KeyDecoder d;
    // Both calls come before any input, so what counts is the setting in force when the character
    // is decoded.
    d.reportUnmappable(true);
    d.reportUnmappable(false);
    for (unsigned char c : std::string("\xE2\x82\xAC")) d.feedByte(c);
    EXPECT_FALSE(d.hasKey());
    EXPECT_FALSE(d.waiting());
}

// A key and, for KeyMouse, the report that came with it.
struct Decoded {
    keyCode key;
    dos::MouseEvent mouse;
    // Compares the mouse fields as well, so a report with the right key but a wrong button or
    // position fails the test.
    bool operator==(const Decoded&) const = default;
};

// Lets the test framework print a readable value when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Decoded& d) {
    // The switch to hex stays in force on the stream, so it is set back to decimal for the button
    // and the position.
    out << std::hex << d.key << std::dec;
    if (d.key == dos::KeyMouse)
        out << " (action " << int(d.mouse.action) << ", button " << d.mouse.button << ", "
            << d.mouse.column << "," << d.mouse.row << ")";
    return out;
}

std::vector<Decoded> decodeWithMouse(const std::vector<int>& input, bool reportMouse) {
    dos::KeyDecoder d;
    d.reportMouse(reportMouse);
    std::vector<Decoded> keys;
    auto drain = [&] {
        while (d.hasKey()) {
            const keyCode k = d.popKey();
            // The report is read right after its key is popped, since a later KeyMouse would
            // replace it. Other keys get an empty event, so a leftover report cannot spoil the
            // comparison.
            keys.push_back({k, k == dos::KeyMouse ? d.lastMouse() : dos::MouseEvent{}});
        }
    };
    for (int in : input) {
        if (in == Pause) {
            if (d.waiting()) d.inputTimedOut();
        } else {
            dos::feedCursesInput(d, in);
        }
        drain();
    }
    if (d.waiting()) d.inputTimedOut();
    drain();
    return keys;
}

TEST(KeyDecoder, DecodesMouseReportsInBothFormsOnlyWhenAsked) {
    using dos::MouseAction;
    using D = std::vector<Decoded>;
    auto mouse = [](MouseAction action, int button, int column, int row) {
        return Decoded{dos::KeyMouse, {action, button, column, row}};
    };
    auto key = [](keyCode k) { return Decoded{k, {}}; };
    // The older form: Esc [ M and three bytes, each 32 plus the value.
    auto legacy = [](int report, int column, int row) {
        // The offset of 32 keeps the values clear of the control codes. With one byte per value
        // the largest column is 255 - 32 = 223, so wider positions need the other form.
        return std::vector<int>{0x1B, '[', 'M', 32 + report, 32 + column, 32 + row};
    };
    // The first number holds flags: the low two bits give the button, 4, 8 and 16 are modifier
    // keys, 32 is motion and 64 the wheel. So 28 = 4 + 8 + 16 is still a press of button 0, 34 =
    // 32 + 2 is a drag with button 2, and 35 = 32 + 3 is motion with no button. A final 'M' is a
    // press and 'm' a release. The older form has no 'm': there, 3 means a release that does not
    // tell which button.
    const struct {
        const char* name;
        std::vector<int> input;
        D keys;
    } cases[] = {
        {"left press", bytes("\x1B[<0;10;5M"), {mouse(MouseAction::Press, 0, 10, 5)}},
        {"left release", bytes("\x1B[<0;10;5m"), {mouse(MouseAction::Release, 0, 10, 5)}},
        {"drag with the left button",
         bytes("\x1B[<32;11;5M"),
         {mouse(MouseAction::Drag, 0, 11, 5)}},
        {"middle press", bytes("\x1B[<1;3;4M"), {mouse(MouseAction::Press, 1, 3, 4)}},
        {"right press", bytes("\x1B[<2;3;4M"), {mouse(MouseAction::Press, 2, 3, 4)}},
        {"drag with the right button", bytes("\x1B[<34;3;4M"), {mouse(MouseAction::Drag, 2, 3, 4)}},
        {"Shift, Alt and Ctrl are ignored",
         bytes("\x1B[<28;7;8M"),
         {mouse(MouseAction::Press, 0, 7, 8)}},
        {"wheel up", bytes("\x1B[<64;5;6M"), {mouse(MouseAction::WheelUp, -1, 5, 6)}},
        {"wheel down", bytes("\x1B[<65;5;6M"), {mouse(MouseAction::WheelDown, -1, 5, 6)}},
        {"wheel left", bytes("\x1B[<66;5;6M"), {mouse(MouseAction::Other, -1, 5, 6)}},
        {"motion without a button", bytes("\x1B[<35;5;6M"), {mouse(MouseAction::Other, -1, 5, 6)}},
        {"button 8", bytes("\x1B[<128;5;6M"), {mouse(MouseAction::Other, -1, 5, 6)}},
        {"a column past 223", bytes("\x1B[<0;300;41M"), {mouse(MouseAction::Press, 0, 300, 41)}},
        {"numbers are capped", bytes("\x1B[<0;123456;5M"), {mouse(MouseAction::Press, 0, 9999, 5)}},
        {"empty numbers are 0", bytes("\x1B[<;;M"), {mouse(MouseAction::Press, 0, 0, 0)}},
        {"between keys",
         bytes("a\x1B[<0;2;3Mb"),
         {key('a'), mouse(MouseAction::Press, 0, 2, 3), key('b')}},
        {"two in a row",
         bytes("\x1B[<0;2;3M\x1B[<32;4;3M"),
         {mouse(MouseAction::Press, 0, 2, 3), mouse(MouseAction::Drag, 0, 4, 3)}},
        {"older form: press", legacy(0, 10, 5), {mouse(MouseAction::Press, 0, 10, 5)}},
        {"older form: release, button unknown",
         legacy(3, 10, 5),
         {mouse(MouseAction::Release, -1, 10, 5)}},
        {"older form: drag", legacy(32, 11, 5), {mouse(MouseAction::Drag, 0, 11, 5)}},
        {"older form: bytes above 127",
         legacy(0, 200, 41),
         {mouse(MouseAction::Press, 0, 200, 41)}},
        {"older form: its bytes are never keys",
         {0x1B, '[', 'M', ' ', 0x1B, '\r', 'x'},
         {key('x')}},
        {"two numbers only", bytes("\x1B[<0;10Mq"), {key('q')}},
        {"four numbers", bytes("\x1B[<0;1;2;3Mq"), {key('q')}},
        {"another final byte", bytes("\x1B[<0;1;2Xq"), {key('q')}},
        {"a stray marker", bytes("\x1B[<0;1?;2Mq"), {key('q')}},
        {"cut short by a control byte", bytes("\x1B[<0;1\r"), {key(0x0D)}},
        {"cut short by a pause", {0x1B, '[', '<', '0', ';', '1', Pause, 'q'}, {key('q')}},
        {"older form cut short by a pause", {0x1B, '[', 'M', ' ', Pause, 'q'}, {key('q')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeWithMouse(c.input, true), c.keys) << c.name;
        // Not asked for, a report gives nothing, and the keys around it stay.
        D keysOnly;
        // The expected list for the second run is derived from the first, so each case also shows
        // that an unwanted report is swallowed whole and its digits never come out as keys.
        for (const Decoded& d : c.keys)
            if (d.key != dos::KeyMouse) keysOnly.push_back(d);
        EXPECT_EQ(decodeWithMouse(c.input, false), keysOnly) << c.name << ", not asked for";
    }
}

TEST(KeyDecoder, TurningMouseReportsOffDropsTheOnesNotYetTaken) {
    dos::KeyDecoder d;
    d.reportMouse(true);
    // Everything is fed before the first pop, so the queue holds press, 'a', drag, 'b' when the
    // setting changes below.
    for (unsigned char c : std::string("\x1B[<0;2;3Ma\x1B[<32;4;3Mb")) d.feedByte(c);
    ASSERT_EQ(d.popKey(), dos::KeyMouse);
    // The drag has been decoded by now, yet the answer is still the press: lastMouse() belongs to
    // the key last popped, not to the report last decoded.
    EXPECT_EQ(d.lastMouse(), (dos::MouseEvent{dos::MouseAction::Press, 0, 2, 3}));
    d.reportMouse(false);  // a prompt begins: 'a' and 'b' are left for it, in order
    EXPECT_EQ(d.popKey(), 'a');
    EXPECT_EQ(d.popKey(), 'b');
    // The drag that lay between 'a' and 'b' is gone, and nothing else is left.
    EXPECT_FALSE(d.hasKey());
}

TEST(KeyDecoder, DecodesAStreamOfMixedInput) {
    using V = std::vector<keyCode>;
    // There are no pauses here, so each sequence must end at its own last byte: ESC O A is Up, ESC
    // [ 6 ~ is PgDn, and the Esc right after it starts Alt-X.
    EXPECT_EQ(decode(bytes("ab\x1BOA\x1B[6~\x1Bx\r\x7F\xC3\x9F")),
              (V{'a', 'b', 0x148, 0x151, 0x12D, 0x0D, 0x08, 0xE1}));
}

// Under the line console's rules each key comes out with the byte (or the pause) that ends
// it, so the console never reads past a key; `at` is how much of the input that took.
struct LineKey {
    int key;
    // Counts inputs from 1, with a Pause counting as one input too.
    size_t at;
    bool operator==(const LineKey&) const = default;
};

std::vector<LineKey> decodeLineConsole(const std::vector<int>& input) {
    dos::KeyDecoder d(dos::SequenceRules::LineConsole);
    std::vector<LineKey> keys;
    auto drain = [&](size_t at) {
        while (d.hasKey()) keys.push_back({d.popKey(), at});
    };
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == Pause) {
            if (d.waiting()) d.inputTimedOut();
        } else {
            // These rules are fed bytes directly, without curses, so the input may hold only 0-255
            // and Pause; the cast would cut a larger code down to a byte.
            d.feedByte(std::uint8_t(input[i]));
        }
        drain(i + 1);
        // Compares running totals: after i + 1 inputs there may be at most i + 1 keys. A second
        // key from one input would mean that the console had read past the first.
        EXPECT_LE(keys.size(), i + 1) << "more than one key from one input";
    }
    if (d.waiting()) d.inputTimedOut();
    drain(input.size());
    return keys;
}

TEST(KeyDecoder, LineConsoleRulesGiveCharactersAndOneKeyPerSequence) {
    constexpr int None = dos::LineConsoleNoCharacter;
    using L = std::vector<LineKey>;
    // Each input runs under both sets of rules to pin down where they part. Esc and '5' are two
    // keys for the painter, but one key without a character for the line console. In ESC [ 0x01 A
    // x the painter stops at the control byte and gives 0x01, 'A' and 'x', while the line console
    // reads on to 'A' and gives one key after four bytes, then 'x'.
    struct Case {
        const char* name;
        std::vector<int> input;
        L keys;
        std::vector<keyCode> painter;  // the same input under the painter's rules
    } cases[] = {
        {"Esc alone", {0x1B}, {{0x1B, 1}}, {0x1B}},
        {"Esc, pause, a letter", {0x1B, Pause, 'n'}, {{0x1B, 2}, {'n', 3}}, {0x1B, 'n'}},
        {"Alt-n is no character", bytes("\x1Bn"), {{None, 2}}, {0x131}},
        {"Esc and a digit are one key", {0x1B, '5'}, {{None, 2}}, {0x1B, '5'}},
        {"Esc Esc is one key", bytes("\x1B\x1B"), {{None, 2}}, {0x1B, 0x1B}},
        {"cursor up", bytes("\x1B[A"), {{None, 3}}, {0x148}},
        {"F5", bytes("\x1B[15~"), {{None, 5}}, {0x13F}},
        {"Ctrl-Right", bytes("\x1B[1;5C"), {{None, 6}}, {}},
        {"keypad 9 is not a y", bytes("\x1BOy"), {{None, 3}}, {'9'}},
        {"Esc O takes any byte", bytes("\x1BO\x01x"), {{None, 3}, {'x', 4}}, {0x01, 'x'}},
        {"a control byte does not end a sequence",
         {0x1B, '[', 0x01, 'A', 'x'},
         {{None, 4}, {'x', 5}},
         {0x01, 'A', 'x'}},
        {"Esc [ cut short by a pause",
         {0x1B, '[', Pause, 'x'},
         {{None, 3}, {'x', 4}},
         {0x11A, 'x'}},
        {"Esc [ 1 cut short by a pause", {0x1B, '[', '1', Pause}, {{None, 4}}, {}},
        {"NUL, Backspace and Delete as they are",
         {0x00, 0x08, 0x7F},
         {{0, 1}, {8, 2}, {0x7F, 3}},
         {0x103, 0x08, 0x08}},
        {"stray 8-bit bytes as they are",
         {0x80, 0xC1, 0xFF},
         {{0x80, 1}, {0xC1, 2}, {0xFF, 3}},
         {}},
        {"sharp s", bytes("\xC3\x9F"), {{0xE1, 2}}, {0xE1}},
        {"alpha is 0xE0 itself", bytes("\xCE\xB1"), {{0xE0, 2}}, {0x100}},
        {"a control glyph gives its control code", bytes("\xE2\x98\xBA"), {{0x01, 3}}, {}},
        {"a character code page 437 lacks", bytes("\xE2\x82\xAC"), {{None, 3}}, {}},
        {"a broken character takes the byte that breaks it",
         {0xC3, 'A', 'x'},
         {{None, 2}, {'x', 3}},
         {'A', 'x'}},
        {"a character cut short by a pause",
         {0xE2, 0x82, Pause, 'x'},
         {{None, 3}, {'x', 4}},
         {'x'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeLineConsole(c.input), c.keys) << c.name;
        EXPECT_EQ(decode(c.input), c.painter) << c.name;
    }
}

// The limit counts the bytes after ESC [, so both cases give the first key at 2 + 32 = 34. They
// differ in the '~': as the 32nd byte it closes the sequence, as the 33rd it is a key of its own.
TEST(KeyDecoder, LineConsoleSkipsAtMost32BytesOfASequence) {
    constexpr int None = dos::LineConsoleNoCharacter;
    using L = std::vector<LineKey>;
    // 31 parameter bytes and the final byte: all of it is the one key.
    EXPECT_EQ(decodeLineConsole(bytes("\x1B[" + std::string(31, '1') + "~x")),
              (L{{None, 34}, {'x', 35}}));
    // 32 bytes without a final byte: the sequence ends there and the next byte is a key.
    EXPECT_EQ(decodeLineConsole(bytes("\x1B[" + std::string(32, '1') + "~x")),
              (L{{None, 34}, {'~', 35}, {'x', 36}}));
}

// A decoder built without arguments uses the Esc timeout, and the line console's rules bring their
// own, so a caller can ask the decoder how long to wait.
TEST(KeyDecoder, EachRulesWaitsItsOwnTime) {
    EXPECT_EQ(dos::KeyDecoder().timeoutMs(), dos::KeyDecoder::EscTimeoutMs);
    EXPECT_EQ(dos::KeyDecoder(dos::SequenceRules::LineConsole).timeoutMs(),
              dos::KeyDecoder::LineConsoleTimeoutMs);
}

}  // namespace
