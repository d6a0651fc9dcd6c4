// The built pxmoor in a real terminal: tmux runs it in an 80 x 50 pane with a 16-colour
// TERM, real keys are sent with send-keys, and the pane is read back with its colours.
// Saved files are checked through the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dos/cp437.h"
#include "dos/path.h"
#include "pxmoor/geode_file.h"
#include "pxmoor/icon.h"
#include "pxmoor/icon_file.h"
#include "testkit/bytes.h"
#include "testkit/disk.h"
#include "testkit/geode_builder.h"
#include "testkit/icon_builder.h"
#include "testkit/run.h"
#include "testkit/temp_dir.h"
#include "testkit/tmux_session.h"

namespace {

using testkit::Bytes;
using testkit::TempDir;

// ---------------------------------------------------------------------------------------
// Icon pictures and their stored form, written from the stored layout: kind, the two header
// words, tag 0x1A, element size, width, height, compaction, format, the rows (mask bytes,
// then colour bytes), an end marker and two trailing bytes.

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<int> pixels;  // row by row, -1 transparent

    Picture(int w, int h, const std::function<int(int, int)>& fn) : width(w), height(h) {
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x) pixels.push_back(fn(x, y));
    }
    int at(int x, int y) const {
        if (x < 1 || y < 1 || x > width || y > height) return -1;
        return pixels[std::size_t((y - 1) * width + (x - 1))];
    }
};

constexpr uint8_t KindVga = 0x46, KindMono = 0x41, KindCga = 0x61;

Bytes storedIcon(uint8_t kind, const Picture& p, bool packed = true) {
    return testkit::storedIcon(
        kind, p.width, p.height, [&](int x, int y) { return p.at(x, y); }, packed);
}

// A blue frame, a yellow sun, a red box with a transparent hole, a lightgray bar.
const Picture vgaPicture(48, 30, [](int x, int y) {
    if (x == 1 || x == 48 || y == 1 || y == 30) return 1;
    if ((x - 12) * (x - 12) + (y - 10) * (y - 10) <= 16) return 14;
    if (x >= 30 && x <= 40 && y >= 5 && y <= 15)
        return (x >= 34 && x <= 36 && y >= 9 && y <= 11) ? -1 : 4;
    if (y >= 20 && y <= 22 && x >= 5 && x <= 44) return 7;
    return -1;
});
const Picture monoPicture(48, 30, [](int x, int y) { return (x + y) % 5 == 0 ? 0 : -1; });
const Picture cgaPicture(48, 14, [](int x, int y) { return (x == y || x == 49 - y) ? 0 : -1; });
// The other file's pictures: a green diamond, and a monochrome checkerboard.
const Picture otherVga(48, 30, [](int x, int y) {
    int d = std::abs(x - 24) + std::abs(y - 15);
    return d <= 12 ? 2 : d == 13 ? 13 : -1;
});
const Picture otherCga(48, 14, [](int x, int y) { return (x / 4 + y / 2) % 2 ? 0 : -1; });

Bytes appFile() {
    return testkit::buildGeode(
               testkit::applicationSpec({{0x10C6, storedIcon(KindVga, vgaPicture)},
                                         {0x10C1, storedIcon(KindMono, monoPicture)},
                                         {0x10E1, storedIcon(KindCga, cgaPicture)}},
                                        "PXAP", 3))
        .bytes;
}

Bytes otherFile() {
    return testkit::buildGeode(
               testkit::applicationSpec({{0x10E1, storedIcon(KindCga, otherCga, false)},
                                         {0x10C6, storedIcon(KindVga, otherVga, false)}},
                                        "OTHR", 1234))
        .bytes;
}

// ---------------------------------------------------------------------------------------
// The pane as cells: code page 437 character, text colour and background as DOS colour
// numbers (-1: the terminal's default, or a cell tmux left empty).

struct PaneCell {
    uint8_t ch = ' ';
    int fg = -1;
    int bg = -1;
};

// SGR colour numbers 0-7 in ANSI order to DOS colour numbers.
constexpr int dosFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class Pane {
  public:
    Pane() : cells_(50, std::vector<PaneCell>(80)) {}
    static Pane parse(const std::string& capture, int cursorX, int cursorY);

    const PaneCell& cell(int column, int row) const {
        static const PaneCell none;
        if (column < 1 || row < 1 || row > int(cells_.size()) || column > 80) return none;
        return cells_[std::size_t(row - 1)][std::size_t(column - 1)];
    }
    // The characters of a row (code page 437), 80 of them.
    std::string row(int r) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += char(cell(c, r).ch);
        return s;
    }
    std::string text(int column, int r, std::size_t n) const {
        return row(r).substr(std::size_t(column - 1), n);
    }
    bool contains(const std::string& cp437) const {
        for (int r = 1; r <= 50; ++r)
            if (row(r).find(cp437) != std::string::npos) return true;
        return false;
    }
    // The pixel a grid cell shows: full block in its colour, middle dot for transparent,
    // a blank (the cursor) in the pixel's colour. -2 for anything else.
    int pixel(int x, int y) const {
        const PaneCell& c = cell(x + 1, y + 4);
        if (c.ch == 250) return -1;
        if (c.ch == 219 || c.ch == ' ') return c.fg;
        return -2;
    }
    int cursorColumn = 0;  // 1-based
    int cursorRow = 0;
    std::string raw;

  private:
    std::vector<std::vector<PaneCell>> cells_;
};

Pane Pane::parse(const std::string& capture, int cursorX, int cursorY) {
    Pane p;
    p.raw = capture;
    p.cursorColumn = cursorX + 1;
    p.cursorRow = cursorY + 1;
    int fg = -1, bg = -1;
    std::size_t i = 0;
    int row = 0, col = 0;
    while (i < capture.size() && row < 50) {
        unsigned char b = uint8_t(capture[i]);
        if (b == '\n') {
            ++row;
            col = 0;
            ++i;
            continue;
        }
        if (b == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) ++end;
            if (end < capture.size() && capture[end] == 'm') {
                std::vector<int> params;
                std::string num;
                for (std::size_t k = i + 2; k <= end; ++k) {
                    char ch = capture[k];
                    if (ch >= '0' && ch <= '9') {
                        num += ch;
                    } else {
                        params.push_back(num.empty() ? 0 : std::stoi(num));
                        num.clear();
                    }
                }
                for (std::size_t k = 0; k < params.size(); ++k) {
                    int v = params[k];
                    if (v == 0)
                        fg = bg = -1;
                    else if (v >= 30 && v <= 37)
                        fg = dosFromAnsi[v - 30];
                    else if (v == 39)
                        fg = -1;
                    else if (v >= 40 && v <= 47)
                        bg = dosFromAnsi[v - 40];
                    else if (v == 49)
                        bg = -1;
                    else if (v >= 90 && v <= 97)
                        fg = dosFromAnsi[v - 90] + 8;
                    else if (v >= 100 && v <= 107)
                        bg = dosFromAnsi[v - 100] + 8;
                    else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                        int n = params[k + 2];
                        int c = n < 8 ? dosFromAnsi[n] : n < 16 ? dosFromAnsi[n - 8] + 8 : -1;
                        (v == 38 ? fg : bg) = c;
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        // One UTF-8 character.
        char32_t cp = b;
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra) cp = b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + std::size_t(k) < capture.size(); ++k)
            cp = (cp << 6) | (uint8_t(capture[i + std::size_t(k)]) & 0x3F);
        i += std::size_t(extra) + 1;
        int ch = dos::unicodeToCp437(cp);
        if (col < 80)
            p.cells_[std::size_t(row)][std::size_t(col)] = {uint8_t(ch < 0 ? '?' : ch), fg, bg};
        ++col;
    }
    return p;
}

// ---------------------------------------------------------------------------------------
// pxmoor in a tmux session of its own, whose files lie in the test's folder beside the
// program's. With TESTKIT_VALGRIND set pxmoor runs under memcheck, the waits scaled up; its
// report fails the test once the program has ended.

class Terminal {
  public:
    Terminal(const TempDir& dir, int width = 80, int height = 50)
        : session_(dir.path()), width_(width), height_(height) {}

    // Starts pxmoor with these arguments in the folder and waits for its first screen;
    // `env` lines such as "DOSLAYER_FAULTS=rename=1" are added to its environment, and
    // `shellLine` (such as a ulimit) runs in the shell just before it.
    void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& shellLine = "") {
        testkit::TmuxProgram program;
        program.command = {testkit::binPath("pxmoor")};
        program.command.insert(program.command.end(), args.begin(), args.end());
        for (const std::string& e : env) {
            std::size_t eq = e.find('=');
            program.env.emplace_back(e.substr(0, eq),
                                     eq == std::string::npos ? "" : e.substr(eq + 1));
        }
        program.shellLine = shellLine;
        program.width = width_;
        program.height = height_;
        program.name = "pxmoor";
        ASSERT_TRUE(session_.start(program)) << "tmux did not start";
        session_.firstScreen();
    }

    // Sends tmux key names (Up, Home, M-f, Escape, ...), waiting for the screen to settle
    // after each.
    void keys(const std::vector<std::string>& names) {
        for (const std::string& k : names) session_.press(k);
    }
    // Types a text literally, then waits.
    void type(const std::string& text) { session_.type(text); }

    // The pane once it has not changed for 150 ms.
    Pane stable() {
        testkit::TmuxSession::Screen screen = session_.stable();
        return Pane::parse(screen.coloured, screen.cursor.x, screen.cursor.y);
    }

    // Waits until pxmoor has ended; its exit code (-1 after a timeout).
    int exitCode() { return session_.exitCode(); }
    std::string errors() const { return session_.errors(); }
    // A tmux format as the pane has it, such as "#{mouse_any_flag}".
    std::string display(const std::string& format) const { return session_.display(format); }

  private:
    testkit::TmuxSession session_;
    int width_;
    int height_;
};

// The icon of `type` in the file at the host path, read back through the library.
pxmoor::Icon iconInFile(const std::string& path, uint16_t type) {
    auto file = pxmoor::GeodeFile::open(dos::hostName(path));
    EXPECT_TRUE(file && file->isGeos()) << path;
    if (!file || !file->isGeos()) return {};
    pxmoor::IconLocation at = pxmoor::findIcon(*file, type);
    EXPECT_NE(at.resource, 0) << path;
    return pxmoor::loadIcon(*file, at);
}

// Every grid cell of the pane shows the icon's pixel.
void expectGridShows(const Pane& pane, const pxmoor::Icon& icon) {
    int wrong = 0;
    for (int y = 1; y <= icon.height(); ++y)
        for (int x = 1; x <= icon.width(); ++x)
            if (pane.pixel(x, y) != icon.pixel(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << "," << y << ") shows " << pane.pixel(x, y)
                              << ", icon has " << icon.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}

void expectGridShows(const Pane& pane, const Picture& picture) {
    int wrong = 0;
    for (int y = 1; y <= picture.height; ++y)
        for (int x = 1; x <= picture.width; ++x)
            if (pane.pixel(x, y) != picture.at(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << "," << y << ") shows " << pane.pixel(x, y)
                              << ", picture has " << picture.at(x, y);
    EXPECT_EQ(wrong, 0);
}

// Ends the program with Esc and J, and checks the normal end.
void terminate(Terminal& t) {
    t.keys({"Escape"});
    t.keys({"j"});
    EXPECT_EQ(t.exitCode(), 0);
    EXPECT_EQ(t.errors(), "");
}

// ---------------------------------------------------------------------------------------

TEST(PxmoorCommandLine, WrongArgumentCountGivesTheUsageLineAndLeavesTheScreenAlone) {
    const std::vector<std::vector<std::string>> cases = {{}, {"A.GEO", "B.GEO"}, {"a", "b", "c"}};
    for (const auto& args : cases) {
        testkit::RunResult r = testkit::runProgram(testkit::binPath("pxmoor"), args);
        EXPECT_EQ(r.exitCode, 2) << args.size();  // a usage error, as the unknown options
        EXPECT_EQ(r.err, "Syntax: PXMOOR <dateiname>\n");
        EXPECT_EQ(r.out, "");  // not one byte to the terminal
    }
}

TEST(PxmoorCommandLine, AFileNamedLikeAnOptionOpensAfterTheEndOfTheOptions) {
    TempDir dir;
    dir.write("-x", appFile());
    Terminal t(dir);
    t.start({"--", "-x"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: -x ").size()), "Actual file: -x ");
    expectGridShows(p, vgaPicture);
    terminate(t);
}

TEST(PxmoorStartUp, RefusesFilesItCannotUse) {
    // The designed message, then a line with the file and the cause.
    const std::string noGeos = "File not found or no GEOS-file\n";
    const struct {
        std::string name;
        Bytes bytes;  // empty: the file is not made
        std::string message;
        bool folder = false;  // `name` is made as a folder
    } cases[] = {
        {"missing.geo", {}, noGeos + "pxmoor: missing.geo: no such file\n"},
        {"nofolder/app.geo", {}, noGeos + "pxmoor: nofolder/app.geo: no such folder\n"},
        {"text.geo", testkit::bytesOf(std::string(400, 'x')),
         noGeos + "pxmoor: text.geo: not a GEOS file\n"},
        {"short.geo", Bytes{0xC7, 0x45}, noGeos + "pxmoor: short.geo: not a GEOS file\n"},
        {"folder.geo", {}, noGeos + "pxmoor: folder.geo: a folder, not a file\n", true},
        {"novga.geo",
         testkit::buildGeode(testkit::applicationSpec({{0x10C1, storedIcon(KindMono, monoPicture)},
                                                       {0x10E1, storedIcon(KindCga, cgaPicture)}}))
             .bytes,
         "Icon not found\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (!c.bytes.empty()) dir.write(c.name, c.bytes);
        if (c.folder) {
            ASSERT_EQ(::mkdir(dir.file(c.name).c_str(), 0755), 0);
        }
        Terminal t(dir);
        t.start({c.name});
        EXPECT_EQ(t.exitCode(), 99) << c.name;
        EXPECT_EQ(t.errors(), c.message) << c.name;
        Pane p = t.stable();
        EXPECT_FALSE(p.contains("Pixmoor")) << c.name << ": the painter's screen is gone";
        if (!c.bytes.empty()) {
            EXPECT_EQ(dir.read(c.name), c.bytes);
        }
    }
}

TEST(PxmoorStartUp, RefusesATerminalSmallerThan80By42) {
    const int sizes[][2] = {{80, 41}, {79, 50}};
    for (const auto& s : sizes) {
        TempDir dir;
        dir.write("app.geo", appFile());
        Terminal t(dir, s[0], s[1]);
        t.start({"app.geo"});
        EXPECT_EQ(t.exitCode(), 99);
        std::string err = t.errors();
        EXPECT_NE(err.find("80 columns and 42 rows"), std::string::npos) << err;
        EXPECT_NE(err.find("it has " + std::to_string(s[0]) + " columns and " +
                           std::to_string(s[1]) + " rows"),
                  std::string::npos)
            << err;
    }
}

TEST(PxmoorScreen, ShowsHelpPanelStatusRowsAndTheIconWithItsColours) {
    TempDir dir;
    dir.write("app.geo", appFile());
    Terminal t(dir);
    t.start({"app.geo"});
    Pane p = t.stable();

    EXPECT_EQ(p.text(2, 2, 31), "Pixmoor for PC-GEOS-Icons v0.4\xE1");
    EXPECT_EQ(p.cell(2, 2).fg, 15);
    EXPECT_EQ(p.cell(2, 2).bg, 7);
    EXPECT_EQ(p.text(52, 5, 5), "Keys:");
    EXPECT_EQ(p.cell(52, 5).fg, 10);
    EXPECT_EQ(p.text(52, 6, 23), "           load icon: L");
    EXPECT_EQ(p.text(52, 18, 27), "  resize to standard: Alt-R");
    EXPECT_EQ(p.cell(72, 18).fg, 14);
    EXPECT_EQ(p.text(52, 20, 25), "         transparent: . \xF9");
    EXPECT_EQ(p.text(52, 33, 25), "            lightred: C \xDB");
    EXPECT_EQ(p.cell(76, 33).fg, 12);
    EXPECT_EQ(p.cell(76, 33).bg, 7);
    for (int c = 0; c <= 15; ++c) EXPECT_EQ(p.cell(76, c + 21).fg, c) << "legend colour " << c;

    EXPECT_EQ(p.text(2, 37, std::string("Actual file: app.geo").size()), "Actual file: app.geo");
    EXPECT_EQ(p.cell(2, 37).fg, 11);
    EXPECT_EQ(p.cell(2, 37).bg, 7);
    EXPECT_EQ(p.text(2, 38, std::string("Icon-name: PXAP.3").size()), "Icon-name: PXAP.3");
    EXPECT_EQ(p.text(2, 40, std::string("Color: transparent, Pen up").size()),
              "Color: transparent, Pen up");
    EXPECT_EQ(p.cell(2, 40).fg, 15);

    expectGridShows(p, vgaPicture);
    // Full blocks on light gray, lightgray on black, transparent as a black middle dot.
    EXPECT_EQ(p.cell(2 + 11, 4 + 10).ch, 219);  // the sun's middle, pixel (12, 10)
    EXPECT_EQ(p.cell(13, 14).fg, 14);
    EXPECT_EQ(p.cell(13, 14).bg, 7);
    EXPECT_EQ(p.cell(1 + 10, 4 + 21).fg, 7);  // pixel (10, 21) of the bar
    EXPECT_EQ(p.cell(11, 25).bg, 0);
    EXPECT_EQ(p.cell(1 + 35, 4 + 10).ch, 250);  // the hole, pixel (35, 10)
    EXPECT_EQ(p.cell(36, 14).fg, 0);
    EXPECT_EQ(p.cell(36, 14).bg, 7);
    // The cursor: pixel (1, 1) as a blank in its colour, the terminal's cursor on it.
    EXPECT_EQ(p.cell(2, 5).ch, ' ');
    EXPECT_EQ(p.cell(2, 5).bg, 7);
    EXPECT_EQ(p.cursorColumn, 2);
    EXPECT_EQ(p.cursorRow, 5);
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    terminate(t);
}

TEST(PxmoorPainting, PaintsFillsMirrorsMovesAndSavesIntoTheSameFile) {
    TempDir dir;
    dir.write("app.geo", appFile());
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();

    t.keys({"PgDn", "PgDn"});  // to (3, 3)
    Pane p = t.stable();
    EXPECT_EQ(p.cursorColumn, 4);
    EXPECT_EQ(p.cursorRow, 7);
    t.keys({"a"});  // lightgreen
    EXPECT_EQ(t.stable().text(2, 40, std::string("Color: lightgreen, Pen up").size()),
              "Color: lightgreen, Pen up");
    t.keys({"M-f"});  // fills the transparent area around (3, 3)
    p = t.stable();
    EXPECT_EQ(p.pixel(20, 25), 10);
    EXPECT_EQ(p.pixel(35, 10), -1);  // the hole in the red box is not reached
    EXPECT_EQ(p.pixel(1, 1), 1);

    t.keys({"Home", "c", "Enter"});  // (2, 2), lightred, pen down: painted at once
    p = t.stable();
    EXPECT_EQ(p.text(2, 40, std::string("Color: lightred, Pen down").size()),
              "Color: lightred, Pen down");
    EXPECT_EQ(p.cell(3, 6).fg, 12);
    t.keys({"Right", "Right", "Enter"});  // a trail over (3, 2) and (4, 2), pen up on (4, 2)
    t.keys({"Space"});                    // (4, 2) is lightred: inverted to transparent
    t.keys({"Left"});
    p = t.stable();
    EXPECT_EQ(p.pixel(2, 2), 12);
    EXPECT_EQ(p.pixel(3, 2), 12);
    EXPECT_EQ(p.pixel(4, 2), -1);
    EXPECT_EQ(p.pixel(5, 2), 10);
    EXPECT_EQ(p.text(2, 40, std::string("Color: lightred, Pen up   ").size()),
              "Color: lightred, Pen up   ");

    t.keys({"F7", "M-c"});  // extended keys never select a colour
    EXPECT_EQ(t.stable().text(2, 40, std::string("Color: lightred, Pen up").size()),
              "Color: lightred, Pen up");

    t.keys({"M-x"});  // mirror: x becomes 49 - x
    t.keys({"M-m"});
    EXPECT_EQ(t.stable().text(
                  2, 42,
                  std::string("Move-Mode: Use cursor-keys to move picture, Return to exit").size()),
              "Move-Mode: Use cursor-keys to move picture, Return to exit");
    t.keys({"Left", "Left", "Home", "Enter"});  // two to the left, with wrap-around
    p = t.stable();
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    EXPECT_EQ(p.pixel(45, 2), 12);  // was (2, 2)
    EXPECT_EQ(p.pixel(44, 2), 12);
    EXPECT_EQ(p.pixel(43, 2), -1);
    EXPECT_EQ(p.pixel(12, 10), -1);  // the hole, was (35, 10)
    EXPECT_EQ(p.pixel(35, 10), 14);  // the sun, was (12, 10)
    EXPECT_EQ(p.pixel(47, 5), 1);    // the frame's column x = 48, moved round the left edge

    const Bytes before = dir.read("app.geo");
    t.keys({"s"});
    EXPECT_EQ(t.stable().text(2, 42, std::string("Save in same file (Y/N)?").size()),
              "Save in same file (Y/N)?");
    t.keys({"y"});
    p = t.stable();
    // The confirmation names the backup, and stays until the next key.
    EXPECT_EQ(p.row(42), " Saved; previous version kept as app.bak" + std::string(40, ' '));
    EXPECT_EQ(p.cell(2, 42).fg, 0);
    EXPECT_EQ(dir.read("app.bak"), before);  // the previous file beside it
    pxmoor::Icon saved = iconInFile(dir.file("app.geo"), pxmoor::IconTypeVga);
    ASSERT_EQ(saved.width(), 48);
    ASSERT_EQ(saved.height(), 30);
    expectGridShows(p, saved);
    EXPECT_EQ(saved.pixel(45, 2), 12);
    // The other icons of the file are untouched.
    pxmoor::Icon mono = iconInFile(dir.file("app.geo"), pxmoor::IconTypeMono);
    EXPECT_EQ(mono.pixel(4, 1), 0);
    EXPECT_EQ(mono.pixel(1, 1), -1);

    t.keys({"Escape"});
    EXPECT_EQ(t.stable().text(1, 42, 27), " Terminate program (Y/N)?  ");
    t.keys({"n"});  // continues
    p = t.stable();
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    EXPECT_TRUE(p.contains("Pixmoor"));
    terminate(t);
    p = t.stable();
    EXPECT_FALSE(p.contains("Keys:"));
    EXPECT_TRUE(p.contains("geostools"));  // the notice after the normal end
}

// ---------------------------------------------------------------------------------------
// Undo and redo, the marker of a changed icon, the confirmation of a save, and the mouse.

// The pixels the grid of a pane shows, row by row, over the standard 48 x 30; a blank beside
// a smaller icon (not the cursor's blank) is -3.
std::vector<int> gridOf(const Pane& pane) {
    std::vector<int> pixels;
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) {
            const bool cursor = pane.cursorColumn == x + 1 && pane.cursorRow == y + 4;
            pixels.push_back(pane.cell(x + 1, y + 4).ch == ' ' && !cursor ? -3 : pane.pixel(x, y));
        }
    return pixels;
}

// An application file whose VGA icon is 32 x 20, to be adjusted with Alt-R.
Bytes smallIconFile() {
    const Picture small(32, 20, [](int x, int y) { return x == y ? 5 : x == 32 ? 3 : -1; });
    return testkit::buildGeode(
               testkit::applicationSpec({{0x10C6, storedIcon(KindVga, small)},
                                         {0x10C1, storedIcon(KindMono, monoPicture)}},
                                        "SMAL", 2))
        .bytes;
}

const std::string ChangedMarker = "* changed since last save";

TEST(PxmoorUndo, EveryKindOfChangeIsUndoneAndRedoneInTheTerminal) {
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("other.geo", otherFile());
    dir.write("small.geo", smallIconFile());
    const Bytes app = dir.read("app.geo");
    Terminal t(dir);
    t.start({"app.geo"});
    t.keys({"Down", "Down", "Right", "c"});  // (2, 3), lightred
    const struct {
        const char* name;
        std::vector<std::string> keys;
        std::string typed;  // then Enter
    } changes[] = {
        {"Space", {"Space"}, ""},
        {"a pen-down stretch", {"Enter", "Right", "Right", "Down", "Enter"}, ""},
        {"Alt-F", {"e", "M-f"}, ""},
        {"Alt-X", {"M-x"}, ""},
        {"Alt-Y", {"M-y"}, ""},
        {"Alt-M, the whole move", {"M-m", "Right", "Right", "Down", "Enter"}, ""},
        {"X", {"x", "y"}, ""},
        {"L", {"l"}, "small.geo"},
        {"Alt-R", {"M-r", "y"}, ""},
        {"I", {"i", "m"}, ""},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const std::vector<int> before = gridOf(t.stable());
        t.keys(c.keys);
        if (!c.typed.empty()) {
            t.type(c.typed);
            t.keys({"Enter"});
        }
        const std::vector<int> after = gridOf(t.stable());
        EXPECT_NE(after, before);
        t.keys({"C-z"});
        Pane p = t.stable();
        EXPECT_EQ(gridOf(p), before);
        EXPECT_NE(p.row(40).find(", Pen up "), std::string::npos);
        t.keys({"C-y"});
        EXPECT_EQ(gridOf(t.stable()), after);
    }
    // Everything back to the start, step by step: the picture the file holds, and no marker.
    for (int i = 0; i < int(std::size(changes)); ++i) t.keys({"C-z"});
    Pane p = t.stable();
    expectGridShows(p, vgaPicture);
    // Undo brought the icon back; the file loaded by L stays the current one.
    EXPECT_EQ(p.text(2, 37, 22), "Actual file: small.geo");
    EXPECT_EQ(p.text(2, 41, 25), ChangedMarker);
    terminate(t);
    EXPECT_EQ(dir.read("app.geo"), app);  // undo never touches a file
    EXPECT_FALSE(dir.exists("app.bak"));
    EXPECT_FALSE(dir.exists("small.bak"));
}

TEST(PxmoorUndo, TheMarkerShowsAChangedIconAndASaveNamesItsBackup) {
    TempDir dir;
    dir.write("app.geo", appFile());
    Terminal t(dir);
    t.start({"app.geo"});
    Pane p = t.stable();
    EXPECT_EQ(p.row(41), std::string(80, ' '));
    t.keys({"e", "Space"});  // yellow on the blue corner
    p = t.stable();
    EXPECT_EQ(p.text(1, 41, 27), " " + ChangedMarker + " ");
    EXPECT_EQ(p.cell(2, 41).fg, 12);
    EXPECT_EQ(p.cell(26, 41).fg, 12);
    EXPECT_EQ(p.cell(2, 41).bg, 7);
    t.keys({"C-z"});  // back to the picture of the file: no marker
    EXPECT_EQ(t.stable().row(41), std::string(80, ' '));
    t.keys({"C-y"});
    EXPECT_EQ(t.stable().text(2, 41, 25), ChangedMarker);

    t.keys({"s", "y"});
    p = t.stable();
    EXPECT_EQ(p.row(41), std::string(80, ' '));
    EXPECT_EQ(p.row(42), " Saved; previous version kept as app.bak" + std::string(40, ' '));
    EXPECT_EQ(p.cell(2, 42).fg, 0);
    EXPECT_EQ(p.cell(2, 42).bg, 7);
    EXPECT_TRUE(dir.exists("app.bak"));
    // The next key takes it away, and does what it does: undo goes behind the save.
    t.keys({"C-z"});
    p = t.stable();
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    EXPECT_EQ(p.text(2, 41, 25), ChangedMarker);
    EXPECT_EQ(p.pixel(1, 1), 1);
    EXPECT_EQ(iconInFile(dir.file("app.geo"), pxmoor::IconTypeVga).pixel(1, 1), 14);
    terminate(t);
    EXPECT_EQ(iconInFile(dir.file("app.geo"), pxmoor::IconTypeVga).pixel(1, 1), 14);
}

TEST(PxmoorMouse, ClicksMoveTheCursorChooseColoursAndDragsPaintJoinedLines) {
    TempDir dir;
    dir.write("app.geo", appFile());
    Terminal t(dir);
    t.start({"app.geo"});
    EXPECT_EQ(t.display("#{mouse_any_flag} #{mouse_button_flag} #{mouse_sgr_flag}"), "1 1 1");
    // A click on cell (20, 25), at column 21, row 29: the cursor goes there, nothing painted.
    t.type("\x1B[<0;21;29M");
    t.type("\x1B[<0;21;29m");
    Pane p = t.stable();
    EXPECT_EQ(p.cursorColumn, 21);
    EXPECT_EQ(p.cursorRow, 29);
    expectGridShows(p, vgaPicture);
    EXPECT_EQ(p.row(41), std::string(80, ' '));
    // A click on the legend's row of lightgreen chooses it.
    t.type("\x1B[<0;70;31M");
    EXPECT_EQ(t.stable().text(2, 40, 24), "Color: lightgreen, Pen u");
    // The wheel and the right button do nothing.
    t.type("\x1B[<64;30;10M");
    t.type("\x1B[<2;30;10M");
    p = t.stable();
    EXPECT_EQ(p.cursorColumn, 21);
    expectGridShows(p, vgaPicture);

    // With the pen down a drag paints a line without gaps, however far apart the reports:
    // from (20, 25) to the press at (10, 25), then right along row 25 to (40, 25), then up.
    t.keys({"Enter"});
    t.type("\x1B[<0;11;29M");
    t.type("\x1B[<32;12;29M");
    t.type("\x1B[<32;41;29M");
    t.type("\x1B[<32;41;19M");
    t.type("\x1B[<0;41;19m");
    t.keys({"Enter"});
    p = t.stable();
    for (int x = 10; x <= 40; ++x) EXPECT_EQ(p.pixel(x, 25), 10) << x;
    for (int y = 15; y <= 25; ++y) EXPECT_EQ(p.pixel(40, y), 10) << y;
    EXPECT_EQ(p.pixel(41, 25), -1);
    EXPECT_EQ(p.pixel(40, 14), 4);  // the red box, as it was
    EXPECT_EQ(p.text(2, 41, 25), ChangedMarker);
    // The stretch, by mouse and keys, is one undo step.
    t.keys({"C-z"});
    expectGridShows(t.stable(), vgaPicture);
    t.keys({"C-y", "s", "y"});
    pxmoor::Icon saved = iconInFile(dir.file("app.geo"), pxmoor::IconTypeVga);
    EXPECT_EQ(saved.pixel(25, 25), 10);
    EXPECT_EQ(saved.pixel(40, 15), 10);
    terminate(t);
    // The terminal reports the mouse no more.
    EXPECT_EQ(t.display("#{mouse_any_flag}"), "0");
}

TEST(PxmoorFiles, SwitchesIconTypesAndLoadsFromAnotherFile) {
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("other.geo", otherFile());
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();

    t.keys({"i"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 42, std::string("Which icon-type (V)ga, (M)onochrome, (C)ga: ").size()),
              "Which icon-type (V)ga, (M)onochrome, (C)ga: ");
    EXPECT_EQ(p.cell(2, 42).fg, 1);
    t.keys({"m"});
    p = t.stable();
    expectGridShows(p, monoPicture);
    t.keys({"i", "c"});  // 48 x 14: the rows below are blanked
    p = t.stable();
    expectGridShows(p, cgaPicture);
    EXPECT_EQ(p.row(4 + 15).substr(1, 48), std::string(48, ' '));
    EXPECT_EQ(p.row(4 + 30).substr(1, 48), std::string(48, ' '));

    t.keys({"l"});
    EXPECT_EQ(t.stable().text(2, 42, std::string("Filename: ").size()), "Filename: ");
    t.type("other.geo");
    EXPECT_EQ(t.stable().text(2, 42, std::string("Filename: other.geo").size()),
              "Filename: other.geo");
    t.keys({"Enter"});
    p = t.stable();
    expectGridShows(p, otherCga);
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: other.geo").size()),
              "Actual file: other.geo");
    EXPECT_EQ(p.text(2, 38, std::string("Icon-name: OTHR.1234    ").size()),
              "Icon-name: OTHR.1234    ");

    t.keys({"i", "v"});
    expectGridShows(t.stable(), otherVga);

    t.keys({"l"});
    t.type("nothing.geo");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 42, std::string(" File not found or no GEOS-file ! ").size()),
              " File not found or no GEOS-file ! ");
    EXPECT_EQ(p.cell(2, 42).fg, 15);
    EXPECT_EQ(p.cell(2, 42).bg, 4);
    t.keys({"Escape"});  // dismisses the error only
    p = t.stable();
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: other.geo").size()),
              "Actual file: other.geo");
    terminate(t);
}

TEST(PxmoorFiles, SavesIntoAnExistingFile) {
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("other.geo", otherFile());
    const Bytes app = dir.read("app.geo");
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();
    t.keys({"e", "Enter", "Down", "Down", "Enter"});  // yellow at (1, 1) to (1, 3)
    t.keys({"s", "n"});
    EXPECT_EQ(t.stable().text(2, 42, std::string("Save in existing file (Y/N)?").size()),
              "Save in existing file (Y/N)?");
    t.keys({"y"});
    t.type("OTHER.GEO");  // found whatever the letter case
    t.keys({"Enter"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: OTHER.GEO").size()),
              "Actual file: OTHER.GEO");
    EXPECT_EQ(p.text(2, 38, std::string("Icon-name: OTHR.1234").size()), "Icon-name: OTHR.1234");
    pxmoor::Icon saved = iconInFile(dir.file("other.geo"), pxmoor::IconTypeVga);
    expectGridShows(p, saved);
    EXPECT_EQ(saved.pixel(1, 3), 14);
    EXPECT_EQ(saved.pixel(12, 10), 14);
    EXPECT_TRUE(dir.exists("other.bak"));
    EXPECT_FALSE(dir.exists("OTHER.GEO"));  // the host spelling is kept
    EXPECT_EQ(dir.read("app.geo"), app);
    // The other file's CGA icon is still its own.
    EXPECT_EQ(iconInFile(dir.file("other.geo"), pxmoor::IconTypeCga).pixel(1, 2),
              otherCga.at(1, 2));
    terminate(t);
}

TEST(PxmoorFiles, SavesIntoANewFileNamedByTheToken) {
    TempDir dir;
    dir.write("app.geo", appFile());
    const Bytes app = dir.read("app.geo");
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();
    t.keys({"PgDn", "9", "Space"});  // lightblue at (2, 2)
    t.keys({"s", "n", "n"});
    EXPECT_EQ(t.stable().text(2, 42, std::string("4-letter icon-name: ").size()),
              "4-letter icon-name: ");
    t.type("ABCD.12");
    t.keys({"Enter"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: ABCD.012").size()), "Actual file: ABCD.012");
    EXPECT_EQ(p.text(2, 38, std::string("Icon-name: ABCD.12").size()), "Icon-name: ABCD.12");
    ASSERT_TRUE(dir.exists("ABCD.012"));
    const Bytes copy = dir.read("ABCD.012");
    EXPECT_EQ(testkit::slice(copy, 20, 6), testkit::tokenBytes("ABCD", 12));
    EXPECT_EQ(testkit::textOf(testkit::slice(copy, 32, 8)), std::string("ABCD.12\0", 8));
    {
        auto file = pxmoor::GeodeFile::open(dir.file("ABCD.012"));
        geosfmt::GeosToken token = pxmoor::readFileToken(*file);
        EXPECT_EQ(token, geosfmt::GeosToken::make("ABCD", 12));
    }
    pxmoor::Icon saved = iconInFile(dir.file("ABCD.012"), pxmoor::IconTypeVga);
    expectGridShows(p, saved);
    EXPECT_EQ(saved.pixel(2, 2), 9);
    EXPECT_EQ(dir.read("app.geo"), app);  // the original is left as it was

    // Without a number the token keeps the one shown. A file of that name is kept as its
    // backup, not overwritten.
    dir.write("WXYZ.012", Bytes(20000, 0x5A));
    t.keys({"s", "n", "n"});
    t.type("WXYZ");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 37, std::string("Actual file: WXYZ.012").size()), "Actual file: WXYZ.012");
    EXPECT_EQ(p.text(2, 38, std::string("Icon-name: WXYZ.12").size()), "Icon-name: WXYZ.12");
    EXPECT_EQ(iconInFile(dir.file("WXYZ.012"), pxmoor::IconTypeVga).pixel(2, 2), 9);
    EXPECT_EQ(dir.read("WXYZ.012").size(), copy.size());
    EXPECT_EQ(dir.read("WXYZ.bak"), Bytes(20000, 0x5A));
    terminate(t);
}

TEST(PxmoorFiles, AFailedSaveSaysSoAndLeavesTheFileIntact) {
    // Fault points of the file layer: the rename of the backup, the copy stopping at a full
    // disk, the second write failing, a short write, the flush to the disk, the link that
    // makes the backup. Each changes nothing, the older backup included.
    const char* faults[] = {"rename=1", "limit=1000", "write=2", "short=1", "sync=1", "link=1"};
    for (const char* fault : faults) {
        TempDir dir;
        dir.write("app.geo", appFile());
        dir.write("app.bak", Bytes(123, 0x42));
        const Bytes before = dir.read("app.geo");
        Terminal t(dir);
        t.start({"app.geo"}, {std::string("DOSLAYER_FAULTS=") + fault});
        t.stable();
        t.keys({"4", "Space", "s", "y"});
        Pane p = t.stable();
        EXPECT_EQ(
            p.text(2, 42, std::string(" Can't save icon (file might be corrupted) ! ").size()),
            " Can't save icon (file might be corrupted) ! ")
            << fault;
        EXPECT_EQ(p.cell(3, 42).fg, 15);
        EXPECT_EQ(p.cell(3, 42).bg, 4);
        t.keys({"x"});  // dismisses the message; it is not taken as the erase command
        p = t.stable();
        EXPECT_EQ(p.row(42), std::string(80, ' ')) << fault;
        EXPECT_EQ(p.pixel(1, 1), 4) << fault;  // the painted icon is still on the grid
        EXPECT_EQ(dir.read("app.geo"), before) << fault;
        EXPECT_EQ(dir.read("app.bak"), Bytes(123, 0x42)) << fault;
        for (const std::string& name : dir.list())  // the terminal's own files lie here too
            EXPECT_TRUE(name.size() < 4 || name.substr(name.size() - 4) != ".TMP") << name;
        terminate(t);
    }
}

TEST(PxmoorFiles, AFileSizeLimitFailsTheSaveWithItsMessageAndChangesNothing) {
    // A limit far below the file: every save runs into it. The program must show its
    // message and go on, not be ended by SIGXFSZ.
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("app.bak", Bytes(100, 0x42));
    const Bytes before = dir.read("app.geo");
    ASSERT_GT(before.size(), 1024u);  // one block of the limit is 512 or 1024 bytes
    Terminal t(dir);
    t.start({"app.geo"}, {}, "ulimit -f 1");
    t.stable();
    t.keys({"4", "Space", "s", "y"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 42, std::string(" Can't save icon (file might be corrupted) ! ").size()),
              " Can't save icon (file might be corrupted) ! ");
    t.keys({"x"});
    t.stable();
    EXPECT_EQ(dir.read("app.geo"), before);
    EXPECT_EQ(dir.read("app.bak"), Bytes(100, 0x42));
    terminate(t);
}

TEST(PxmoorFiles, EraseAsksFirst) {
    TempDir dir;
    dir.write("app.geo", appFile());
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();
    t.keys({"x"});
    EXPECT_EQ(t.stable().text(2, 42, std::string("Really erase icon (Y/N)?").size()),
              "Really erase icon (Y/N)?");
    t.keys({"Enter"});  // no
    expectGridShows(t.stable(), vgaPicture);
    t.keys({"X", "J"});
    Pane p = t.stable();
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) ASSERT_EQ(p.pixel(x, y), -1) << x << "," << y;
    terminate(t);
}

// ---------------------------------------------------------------------------------------
// Names beyond ASCII: UTF-8 on the host, code page 437 on the screen and inside.

TEST(PxmoorNames, AUtf8NameOpensShowsPaintsAndSavesWithItsBackup) {
    TempDir dir;
    dir.write("Grüße.GEO", appFile());
    dir.write("Blüte.geo", otherFile());
    const Bytes before = dir.read("Grüße.GEO");
    const Bytes other = dir.read("Blüte.geo");
    Terminal t(dir);
    t.start({"Grüße.GEO"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 37, 23),
              "Actual file: Gr\x81\xE1"
              "e.GEO ");
    expectGridShows(p, vgaPicture);

    t.keys({"4", "Space", "s", "y"});  // red at (1, 1), saved into the same file
    EXPECT_EQ(t.stable().text(1, 42, 43),
              " Saved; previous version kept as Gr\x81\xE1"
              "e.bak ");
    EXPECT_EQ(dir.read("Grüße.bak"), before);
    EXPECT_EQ(iconInFile(dir.file("Grüße.GEO"), pxmoor::IconTypeVga).pixel(1, 1), 4);
    const Bytes firstSave = dir.read("Grüße.GEO");

    // Typed in UTF-8 at the Filename prompt, shown and found in either case.
    t.keys({"l"});
    t.type("BLÜTE.GEO");
    EXPECT_EQ(t.stable().text(2, 42, 19), "Filename: BL\x9ATE.GEO");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.row(42), std::string(80, ' '));
    EXPECT_EQ(p.text(2, 37, 23), "Actual file: BL\x9ATE.GEO ");
    expectGridShows(p, otherVga);

    // Saved into an existing file named in UTF-8: its own spelling and its backup.
    t.keys({"s", "n", "y"});
    t.type("grüße.geo");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 37, 23),
              "Actual file: gr\x81\xE1"
              "e.geo ");
    EXPECT_EQ(iconInFile(dir.file("Grüße.GEO"), pxmoor::IconTypeVga).pixel(24, 15), 2);
    EXPECT_EQ(dir.read("Grüße.bak"), firstSave);
    EXPECT_EQ(dir.read("Blüte.geo"), other);

    // A new copy named by a token with a letter beyond ASCII: its name in DOS capitals,
    // written in UTF-8, beside the file.
    t.keys({"s", "n", "n"});
    t.type("grün.4");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 37, 22), "Actual file: GR\x9AN.004 ");
    EXPECT_EQ(p.text(2, 38, 17), "Icon-name: gr\x81n.4");
    EXPECT_EQ(p.text(1, 42, 9), " Saved   ");  // a new file replaced none: no backup to name
    ASSERT_TRUE(dir.exists("GRÜN.004"));
    EXPECT_EQ(testkit::slice(dir.read("GRÜN.004"), 20, 6), testkit::tokenBytes("gr\x81n", 4));
    EXPECT_EQ(iconInFile(dir.file("GRÜN.004"), pxmoor::IconTypeVga).pixel(24, 15), 2);
    // No name on the host holds code page 437 bytes; the terminal's own files lie here too.
    for (const std::string& entry : dir.list()) {
        std::string asCp437;
        EXPECT_EQ(dos::utf8ToCp437Exact(entry, asCp437), dos::Cp437Mapping::Exact) << entry;
    }
    for (const char* made : {"Blüte.geo", "GRÜN.004", "Grüße.GEO", "Grüße.bak"})
        EXPECT_TRUE(dir.exists(made)) << made;
    EXPECT_FALSE(dir.exists("Blüte.bak"));  // nothing was saved into it
    terminate(t);
}

TEST(PxmoorNames, ACharacterDosNamesLackMakesTheNameBad) {
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("a€.geo", otherFile());  // there, but no DOS name can reach it
    // On the command line: refused before the terminal is touched.
    testkit::RunResult r =
        testkit::runProgram(testkit::binPath("pxmoor"), {"a€.geo"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "File not found or no GEOS-file\npxmoor: a€.geo: a character DOS names lack\n");

    // Typed at the Filename prompt: it keeps its place on the line, marked, and the name is
    // refused with the reason rather than shortened to "a.geo".
    dir.write("a.geo", otherFile());
    Terminal t(dir);
    t.start({"app.geo"});
    t.keys({"l"});
    t.type("a€.geo");
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 42, 17), "Filename: a .geo ");
    EXPECT_EQ(p.cell(13, 42).bg, 4);
    EXPECT_EQ(p.cell(12, 42).bg, 7);
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 42, 61), " File not found or no GEOS-file ! a character DOS names lack ");
    t.keys({"x"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 37, 21), "Actual file: app.geo ");
    expectGridShows(p, vgaPicture);
    terminate(t);
}

TEST(PxmoorNames, AnArgumentThatIsNotUtf8OpensAsItsBytes) {
    TempDir dir;
    const std::string name = "icon\xFF.geo";
    dir.write(name, appFile());
    const Bytes before = dir.read(name);
    Terminal t(dir);
    t.start({name});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 37, 22), "Actual file: icon\xFF.geo");
    expectGridShows(p, vgaPicture);
    t.keys({"4", "Space", "s", "y"});
    // The backup's name is shown as the file's is on row 37.
    EXPECT_EQ(t.stable().text(1, 42, 43), " Saved; previous version kept as icon\xFF.bak ");
    EXPECT_EQ(dir.read("icon\xFF.bak"), before);
    EXPECT_EQ(iconInFile(dir.file(name), pxmoor::IconTypeVga).pixel(1, 1), 4);
    terminate(t);
}

// ---------------------------------------------------------------------------------------
// Why a file could not be used, after the message on the prompt line.

TEST(PxmoorCauses, APromptLineErrorSaysWhy) {
    TempDir dir;
    dir.write("app.geo", appFile());
    dir.write("locked.geo", otherFile());
    ASSERT_EQ(::chmod(dir.file("locked.geo").c_str(), 0444), 0);
    Terminal t(dir);
    t.start({"app.geo"});
    t.stable();

    t.keys({"l"});
    t.type("nofolder/other.geo");
    t.keys({"Enter"});
    Pane p = t.stable();
    EXPECT_EQ(p.text(2, 42, 50), " File not found or no GEOS-file ! no such folder  ");
    EXPECT_EQ(p.cell(49, 42).bg, 4);
    t.keys({"x"});

    t.keys({"4", "Space", "s", "n", "y"});
    t.type("locked.geo");
    t.keys({"Enter"});
    p = t.stable();
    EXPECT_EQ(p.text(2, 42, 77),
              " Can't save icon (file might be corrupted) ! read-only file or no permission ");
    EXPECT_EQ(p.cell(77, 42).bg, 4);
    t.keys({"x"});
    EXPECT_EQ(dir.read("locked.geo"), otherFile());
    terminate(t);
}

TEST(PxmoorCauses, AFullDiskIsToldAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir holder;
    testkit::SmallDisk disk(holder.file("disk"), "64k");
    if (!disk.mounted) GTEST_SKIP() << "tmpfs cannot be mounted here";
    testkit::writeFile(disk.path + "/app.geo", appFile());
    // Whatever room is left goes to a file of its own, so that a new version cannot be written.
    {
        std::FILE* filler = std::fopen((disk.path + "/filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
            if (std::fflush(filler) != 0) break;
        }
        std::fclose(filler);
    }
    const Bytes before = testkit::readFile(disk.path + "/app.geo");
    TempDir session;
    testkit::TmuxSession s(session.path());
    testkit::TmuxProgram program;
    program.command = {testkit::binPath("pxmoor"), "app.geo"};
    program.cwd = disk.path;
    program.name = "pxmoor on a full disk";
    ASSERT_TRUE(s.start(program));
    s.firstScreen();
    for (const char* k : {"4", "Space", "s", "y"}) s.press(k);
    EXPECT_EQ(s.row(42).substr(0, 55), "  Can't save icon (file might be corrupted) ! disk full");
    s.press("x");
    s.press("Escape");
    s.press("y");
    EXPECT_EQ(s.exitCode(), 0);
    EXPECT_EQ(testkit::readFile(disk.path + "/app.geo"), before);
    EXPECT_FALSE(testkit::fileExists(disk.path + "/app.bak"));
}

}  // namespace

namespace {

// The demo's sample files, as the samples tool makes them, open in the painter with all
// their icons.
TEST(PxmoorSamples, OpenWithTheirIconsInThePainter) {
    const std::string tool = testkit::binPath("../samples/make_geodes");
    if (!testkit::fileExists(tool)) GTEST_SKIP() << "the samples tool is not built: " << tool;
    TempDir dir;
    testkit::RunResult made = testkit::runProgram(tool, {dir.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    pxmoor::Icon vga = iconInFile(dir.file("PALETTE.GEO"), pxmoor::IconTypeVga);
    pxmoor::Icon mono = iconInFile(dir.file("PALETTE.GEO"), pxmoor::IconTypeMono);
    pxmoor::Icon cga = iconInFile(dir.file("PALETTE.GEO"), pxmoor::IconTypeCga);
    EXPECT_EQ(vga.width() * 100 + vga.height(), 4830);
    EXPECT_EQ(mono.width() * 100 + mono.height(), 4830);
    EXPECT_EQ(cga.width() * 100 + cga.height(), 4814);
    pxmoor::Icon heart = iconInFile(dir.file("HEART.GEO"), pxmoor::IconTypeVga);
    int differ = 0, colours = 0;
    std::vector<bool> seen(16);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) {
            differ += heart.pixel(x, y) != vga.pixel(x, y);
            if (vga.pixel(x, y) >= 0 && !seen[std::size_t(vga.pixel(x, y))]) {
                seen[std::size_t(vga.pixel(x, y))] = true;
                ++colours;
            }
        }
    EXPECT_GT(differ, 200);  // the second file's icons are other pictures
    EXPECT_GE(colours, 6);

    Terminal t(dir);
    t.start({"PALETTE.GEO"});
    Pane p = t.stable();
    expectGridShows(p, vga);
    EXPECT_EQ(p.text(2, 38, 17), "Icon-name: PLTT.1");
    t.keys({"i", "m"});
    expectGridShows(t.stable(), mono);
    t.keys({"l"});
    t.type("HEART.GEO");
    t.keys({"Enter"});  // HEART.GEO has no monochrome icon: nothing changes
    p = t.stable();
    expectGridShows(p, mono);
    EXPECT_EQ(p.text(2, 37, 24), "Actual file: PALETTE.GEO");
    t.keys({"i", "c", "l"});
    t.type("HEART.GEO");
    t.keys({"Enter"});
    p = t.stable();
    expectGridShows(p, iconInFile(dir.file("HEART.GEO"), pxmoor::IconTypeCga));
    EXPECT_EQ(p.text(2, 37, 22), "Actual file: HEART.GEO");
    terminate(t);
}

}  // namespace
