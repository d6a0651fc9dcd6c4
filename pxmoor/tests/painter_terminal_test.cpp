// The built pxmoor in a real terminal under tmux, for what the terminal itself shows: types
// of terminal it refuses, the notice while the window is too small, the prompt and token
// rows that leave nothing behind, the cursor shape it hands back, and a PNG picture loaded
// with L.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dos/path.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/icon.h"
#include "pxmoor/icon_file.h"
#include "testkit/bytes.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/png_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "testkit/tmux_session.h"

namespace {

using testkit::Bytes;
using testkit::TempDir;
using testkit::TmuxSession;

constexpr uint8_t KindVga = 0x46;
constexpr uint16_t TypeVga = 0x10C6;

int framePixel(int x, int y) {
    return x == 1 || y == 1 || x == 48 || y == 30 ? 1 : (x + y) % 7 == 0 ? 4 : -1;
}

// An application whose token has a long number, so that a shorter one must cover it.
Bytes appFile() {
    return testkit::buildGeode(
               testkit::applicationSpec(
                   {{TypeVga, testkit::storedIcon(KindVga, 48, 30, framePixel)}}, "PXAP", 1234))
        .bytes;
}

const std::string FullBlock = "\xE2\x96\x88";  // a pixel in colour, as UTF-8
const std::string MiddleDot = "\xC2\xB7";      // a transparent pixel

class Painter {
  public:
    explicit Painter(const TempDir& dir) : session_(dir.path()) {}

    // Starts pxmoor on `args` in a pane of that size and terminal type.
    void start(const std::vector<std::string>& args, const std::string& term = "xterm-256color",
               int width = 80, int height = 50) {
        testkit::TmuxProgram program;
        program.command = {testkit::binPath("pxmoor")};
        program.command.insert(program.command.end(), args.begin(), args.end());
        program.term = term;
        program.width = width;
        program.height = height;
        program.name = "pxmoor";
        ASSERT_TRUE(session_.start(program)) << "tmux did not start";
        session_.firstScreen();
    }
    TmuxSession& session() { return session_; }
    void keys(const std::vector<std::string>& names) {
        for (const std::string& k : names) session_.press(k);
    }
    void resize(int width, int height) {
        session_.tmux({"resize-window", "-t", TmuxSession::Name, "-x", std::to_string(width), "-y",
                       std::to_string(height)});
        session_.stable();
    }
    std::string row(int r) {
        session_.stable();
        return session_.row(r);
    }
    // Ends the program with Esc and J and checks the normal end.
    void terminate() {
        keys({"Escape", "j"});
        EXPECT_EQ(session_.exitCode(), 0);
        EXPECT_EQ(session_.errors(), "");
    }

  private:
    TmuxSession session_;
};

// The number of times `part` occurs in `text`.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------------------

TEST(PainterTerminal, AnUnsuitableTerminalIsRefusedBeforeTheScreenStarts) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string needs =
        "cannot show the painter: it needs a terminal that places the cursor anywhere and "
        "shows 16 colours (8 with bold bright ones will do), such as TERM=xterm-256color.\n";
    for (const char* term : {"dumb", "vt100"}) {
        TempDir dir;
        dir.write("APP.GEO", appFile());
        Painter p(dir);
        p.start({"APP.GEO"}, term);
        EXPECT_EQ(p.session().exitCode(), 99) << term;
        EXPECT_EQ(p.session().errors(),
                  "pxmoor: The terminal (TERM=" + std::string(term) + ") " + needs);
        // Not one byte reached the terminal: no full screen, nothing drawn.
        EXPECT_EQ(p.session().display("#{alternate_on}"), "0") << term;
        // (tmux itself may report the ended program on a line of its own.)
        const std::string shown = p.session().capture();
        std::size_t start = 0;
        for (std::size_t end; (end = shown.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = trimmedRight(shown.substr(start, end - start));
            EXPECT_TRUE(line.empty() || line.rfind("Pane is dead", 0) == 0) << term << ": " << line;
        }
        EXPECT_EQ(dir.read("APP.GEO"), appFile());
    }
    // An 8-colour terminal shows the bright colours as bold ones and is taken.
    TempDir dir;
    dir.write("APP.GEO", appFile());
    Painter p(dir);
    p.start({"APP.GEO"}, "xterm");
    EXPECT_NE(p.row(37).find("Actual file: APP.GEO"), std::string::npos);
    p.terminate();
}

TEST(PainterTerminal, ATooSmallWindowShowsOneCentredNoticeAndGrowingRepaintsAll) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    Painter p(dir);
    p.start({"APP.GEO"});
    const TmuxSession::Screen before = p.session().stable();

    auto expectNotice = [&](int width, int height) {
        const std::vector<std::string> notice = {
            "pxmoor needs a window of at least 80 x 42;",
            "this one is " + std::to_string(width) + " x " + std::to_string(height) + ".",
            "Make the window larger to go on.", "(Esc, then Y, ends pxmoor.)"};
        const int top = (height - 4) / 2 + 1;
        for (int r = 1; r <= height; ++r) {
            const std::string row = trimmedRight(p.session().row(r));
            if (r >= top && r < top + 4) {
                const std::string& text = notice[std::size_t(r - top)];
                EXPECT_EQ(row, std::string((std::size_t(width) - text.size()) / 2, ' ') + text)
                    << width << " x " << height << ", row " << r;
            } else {
                EXPECT_EQ(row, "") << width << " x " << height << ", row " << r;
            }
        }
    };
    p.resize(60, 20);
    expectNotice(60, 20);
    // Keys do nothing while it is shown: the pen, a colour, erase with its answer, a move.
    for (const char* key : {"Enter", "c", "x", "y", "Right"}) p.session().sendKeys({key});
    p.session().stable();
    expectNotice(60, 20);
    // A window too small in one direction only.
    p.resize(100, 30);
    expectNotice(100, 30);

    // Growing repaints everything as it was.
    p.resize(80, 50);
    const TmuxSession::Screen after = p.session().stable();
    EXPECT_TRUE(after.coloured == before.coloured) << "the screen differs after growing";
    EXPECT_EQ(after.cursor.x, before.cursor.x);
    EXPECT_EQ(after.cursor.y, before.cursor.y);

    // Esc asks whether to end, out of sight: N goes on, Y ends.
    p.resize(70, 30);
    p.keys({"Escape", "n"});
    expectNotice(70, 30);
    p.keys({"Escape", "y"});
    EXPECT_EQ(p.session().exitCode(), 0);
    EXPECT_EQ(p.session().errors(), "");
    EXPECT_EQ(dir.read("APP.GEO"), appFile());
    EXPECT_FALSE(dir.exists("APP.bak"));
}

// Two display faults mended: a long entry at "4-letter icon-name" left its end in columns
// 79 to 81 (the last one on row 43), and a shorter token left the end of the longer one on
// row 38.
TEST(PainterTerminal, ThePromptAndTheTokenRowLeaveNothingBehind) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    Painter p(dir);
    p.start({"APP.GEO"});
    EXPECT_EQ(trimmedRight(p.row(38)), " Icon-name: PXAP.1234");
    const std::string row43 = p.row(43);

    p.keys({"S", "n", "n"});
    EXPECT_EQ(trimmedRight(p.row(42)), " 4-letter icon-name:");
    p.session().type(std::string(60, 'W'));
    EXPECT_EQ(p.row(42).substr(21), std::string(59, 'W'));
    EXPECT_EQ(trimmedRight(p.row(43)), "W");
    p.keys({"Escape"});
    EXPECT_EQ(trimmedRight(p.row(42)), "");
    EXPECT_EQ(p.row(43), row43);

    p.keys({"S", "n", "n"});
    p.session().type("AB.5");
    p.keys({"Enter"});
    EXPECT_EQ(trimmedRight(p.row(38)), " Icon-name: AB.5");
    EXPECT_NE(p.row(37).find("Actual file: AB.005"), std::string::npos) << p.row(37);
    p.terminate();
    EXPECT_TRUE(dir.exists("AB.005"));
}

// The painter sets a steady block while it runs; at the end the terminal gets back the
// cursor shape its user has (style 0), not a steady block or underline of the program's.
TEST(PainterTerminal, TheTerminalsOwnCursorShapeComesBackOnExit) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    Painter p(dir);
    p.start({"APP.GEO"});
    const std::string log = dir.file("output");
    p.session().tmux(
        {"pipe-pane", "-t", TmuxSession::Name, "-o", "cat >> " + testkit::shellQuoted(log)});
    p.keys({"Enter", "Right"});  // drawn with the pipe open
    p.terminate();
    std::string out;
    // The pipe may lag behind the pane a little.
    for (int i = 0; i < 200 && out.find("\x1B[?1049l") == std::string::npos; ++i) {
        if (i > 0) ::usleep(50000);
        out = testkit::textOf(testkit::readFile(log));
    }
    const std::size_t end = out.rfind("\x1B[?1049l");
    ASSERT_NE(end, std::string::npos) << "no end of the full screen seen";
    const std::string tail = out.substr(end);
    EXPECT_EQ(count(tail, "\x1B[0 q"), 1u) << testkit::hex(testkit::bytesOf(tail));
    EXPECT_EQ(tail.find("\x1B[2 q"), std::string::npos);
    EXPECT_EQ(tail.find("\x1B[4 q"), std::string::npos);
}

// ---------------------------------------------------------------------------------------

Bytes picturePng(int width, int height, const std::function<int(int, int)>& pixel) {
    static const uint8_t colours[16][3] = {
        {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
        {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
        {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
        {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    testkit::PngPicture picture;
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.colourType = testkit::PngRgba;
    for (int y = 1; y <= height; ++y)
        for (int x = 1; x <= width; ++x) {
            const int p = pixel(x, y);
            for (int c = 0; c < 3; ++c) picture.samples.push_back(p < 0 ? 0 : colours[p][c]);
            picture.samples.push_back(p < 0 ? 0 : 255);
        }
    return testkit::makePng(picture);
}

int diamondPixel(int x, int y) {
    const int d = std::abs(x - 10) + std::abs(y - 6);
    return d <= 4 ? 14 : d == 5 ? 2 : -1;
}

TEST(PainterTerminal, LOfAPngPictureLoadsItOntoTheGrid) {
    if (!testkit::haveTmux()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    dir.write("APP.GEO", appFile());
    dir.write("PIC.PNG", picturePng(20, 12, diamondPixel));
    dir.write("BAD.PNG", testkit::bytesOf("this is no picture, only a line of text"));
    Painter p(dir);
    p.start({"APP.GEO"});

    // A file that is no PNG is reported; the grid stays.
    const std::string gridRow = p.row(10);
    p.keys({"L"});
    p.session().type("bad.png");
    p.keys({"Enter"});
    EXPECT_EQ(trimmedRight(p.row(42)), "  Can't load picture ! not a PNG file (invalid signature)");
    p.keys({"Space"});  // dismisses the error
    EXPECT_EQ(p.row(10), gridRow);

    // The cursor at (15, 15), below the picture's last row.
    for (int i = 0; i < 14; ++i) p.keys({"NPage"});
    ASSERT_EQ(p.session().stable().cursor.y, 15 + 4 - 1);
    p.keys({"L"});
    p.session().type("PIC.PNG");
    p.keys({"Enter"});
    // It stays on the picture: (15, 12).
    const testkit::TmuxCursor cursor = p.session().stable().cursor;
    EXPECT_EQ(cursor.x, 15 + 1 - 1);
    EXPECT_EQ(cursor.y, 12 + 4 - 1);
    // Row 6 of the picture (screen row 10): the diamond's widest row, the rest blanked.
    std::string expected = " ";
    for (int x = 1; x <= 20; ++x) expected += diamondPixel(x, 6) < 0 ? MiddleDot : FullBlock;
    expected += "  ";
    EXPECT_EQ(p.row(10).rfind(expected, 0), 0u) << p.row(10);
    EXPECT_NE(p.row(37).find("Actual file: APP.GEO"), std::string::npos);
    EXPECT_EQ(trimmedRight(p.row(38)), " Icon-name: PXAP.1234");
    const std::string pictureRow = p.row(10);

    // The load is a change since the last save, undone and redone as one step.
    EXPECT_NE(p.row(41).find("* changed since last save"), std::string::npos) << p.row(41);
    p.keys({"C-z"});
    EXPECT_EQ(p.row(10), gridRow);
    EXPECT_EQ(p.row(41).find("* changed since last save"), std::string::npos) << p.row(41);
    p.keys({"C-y"});
    EXPECT_EQ(p.row(10), pictureRow);

    // Saved into the file as its icon.
    p.keys({"S", "y"});
    p.terminate();
    auto file = pxmoor::GeodeFile::open(dos::hostName(dir.file("APP.GEO")));
    ASSERT_TRUE(file && file->isGeos());
    const pxmoor::Icon icon = pxmoor::loadIcon(*file, pxmoor::findIcon(*file, TypeVga));
    ASSERT_EQ(icon.width(), 20);
    ASSERT_EQ(icon.height(), 12);
    for (int y = 1; y <= 12; ++y)
        for (int x = 1; x <= 20; ++x)
            EXPECT_EQ(icon.pixel(x, y), diamondPixel(x, y)) << x << "," << y;
    EXPECT_EQ(dir.read("APP.bak"), appFile());
}

}  // namespace
