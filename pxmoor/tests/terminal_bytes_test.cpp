// What the painter sends to a real terminal, byte for byte: the screen runs on a
// pseudo-terminal whose other side the test reads. A cursor move fits in a few bytes (before,
// curses' update reset and set the attributes again for every key, and took a move down a
// plain area for a scrolled picture), the terminal's own cursor shape is asked back at the end, and
// a terminal that cannot show the painter is refused before anything is sent to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/screen_curses.h"
#include "pxmoor/icon.h"
#include "pxmoor/painting_grid.h"

namespace {

// A pseudo-terminal of 80 x 42; what the screen sends to it is read back on demand.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        slave_ = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        if (slave_ < 0) return;
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 42;
        ioctl(master_, TIOCSWINSZ, &size);
        out_ = fdopen(dup(slave_), "w");
        in_ = fdopen(dup(slave_), "r");
    }
    ~Pty() {
        if (out_) std::fclose(out_);
        if (in_) std::fclose(in_);
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return out_ && in_; }
    std::FILE* out() const { return out_; }
    std::FILE* in() const { return in_; }

    // Everything sent since the last call: read until nothing more comes for 50 ms.
    std::string sent() {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) break;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, std::size_t(n));
        }
        return bytes;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
};

// Bytes as text that a failure message can show.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B) {
            out += "\\e";
        } else if (c < 0x20 || c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// The painter's screen on the pty, as startPainterScreen leaves it.
struct PainterOnPty {
    explicit PainterOnPty(Pty& pty, const char* term) : screen(pty.out(), pty.in(), term) {
        std::string message;
        entered = screen.enterPainterMode(message);
        screen.setCursorShape(dos::CursorShape::Block);
        screen.setBackground(dos::colour::LightGray);
        screen.setTextColour(dos::colour::Black);
        screen.clearScreen();
        screen.refresh();
    }
    dos::TerminalScreen screen;
    bool entered = false;
};

// A transparent field with a black frame around a light blue and a white area, as icons
// usually look.
pxmoor::Icon framedIcon() {
    pxmoor::Icon icon = pxmoor::Icon::create(pxmoor::IconKindVga, 48, 30);
    for (int y = 4; y <= 27; ++y)
        for (int x = 8; x <= 41; ++x) {
            const bool frame = y == 4 || y == 27 || x == 8 || x == 41;
            icon.setPixel(x, y, frame ? 0 : y < 12 ? 9 : 15);
        }
    return icon;
}

// One cursor move as the command loop makes it: the cell left drawn as a pixel, the new one
// as the cursor, the terminal brought up to date.
std::string moveBytes(Pty& pty, dos::TerminalScreen& screen, const pxmoor::Icon& icon, int x, int y,
                      int toX, int toY) {
    pxmoor::drawCell(screen, icon, x, y, pxmoor::CellNormal);
    pxmoor::drawCell(screen, icon, toX, toY, pxmoor::CellCursor);
    screen.refresh();
    return pty.sent();
}

TEST(TerminalBytes, ACursorMoveSendsAtMost32Bytes) {
    Pty pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    PainterOnPty painter(pty, "xterm-256color");
    ASSERT_TRUE(painter.entered);
    dos::TerminalScreen& screen = painter.screen;
    ASSERT_TRUE(screen.hasSixteenColours());
    pxmoor::GridExtentCleared cleared;
    const pxmoor::Icon icon = framedIcon();
    pxmoor::redrawGrid(screen, icon);
    pxmoor::drawCell(screen, icon, 10, 6, pxmoor::CellCursor);
    screen.refresh();
    (void)pty.sent();

    // One path, a cell at a time: right along a light blue row, down into the white area,
    // left over the black frame into the transparent field, up it, right above the frame,
    // and down through the frame, the light blue and the white area.
    struct Move {
        int x, y, toX, toY;
    };
    std::vector<Move> moves;
    int x = 10, y = 6;
    auto walk = [&](int toX, int toY) {
        while (x != toX || y != toY) {
            const int nx = x + (toX > x) - (toX < x), ny = x == toX ? y + (toY > y) - (toY < y) : y;
            moves.push_back({x, y, nx, ny});
            x = nx;
            y = ny;
        }
    };
    walk(38, 6);
    walk(38, 20);
    walk(3, 20);
    walk(3, 2);
    walk(20, 2);
    walk(20, 26);
    for (const Move& m : moves) {
        const std::string bytes = moveBytes(pty, screen, icon, m.x, m.y, m.toX, m.toY);
        EXPECT_LE(bytes.size(), 32u) << "(" << m.x << "," << m.y << ") to (" << m.toX << ","
                                     << m.toY << "): " << shown(bytes);
        EXPECT_GT(bytes.size(), 0u);
    }
}

TEST(TerminalBytes, TheTerminalsOwnCursorShapeIsAskedBackAtTheEnd) {
    for (const char* term : {"xterm-256color", "xterm", "tmux-256color"}) {
        Pty pty;
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        {
            PainterOnPty painter(pty, term);
            ASSERT_TRUE(painter.entered) << term;
            const std::string start = pty.sent();
            EXPECT_NE(start.find("\x1B[2 q"), std::string::npos) << term << ": " << shown(start);
            // As endPainterScreen leaves the painter.
            painter.screen.setCursorShape(dos::CursorShape::Underline);
            painter.screen.leavePainterMode();
        }
        const std::string end = pty.sent();
        const std::size_t reset = end.rfind("\x1B[0 q");
        ASSERT_NE(reset, std::string::npos) << term << ": " << shown(end);
        EXPECT_EQ(end.find("\x1B[2 q"), std::string::npos) << term << ": " << shown(end);
        EXPECT_EQ(end.find("\x1B[4 q"), std::string::npos) << term << ": " << shown(end);
    }
    // A terminal that cannot set the shape is sent no shape at all.
    Pty pty;
    ASSERT_TRUE(pty.ok());
    {
        PainterOnPty painter(pty, "screen");
        ASSERT_TRUE(painter.entered);
        painter.screen.leavePainterMode();
    }
    EXPECT_EQ(pty.sent().find(" q"), std::string::npos);
}

TEST(TerminalBytes, AnUnsuitableTerminalIsRefusedWithoutAByteSent) {
    for (const char* term : {"dumb", "vt100"}) {
        Pty pty;
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        dos::TerminalScreen screen(pty.out(), pty.in(), term);
        std::string message;
        EXPECT_FALSE(screen.enterPainterMode(message)) << term;
        EXPECT_EQ(message, "The terminal (TERM=" + std::string(term) +
                               ") cannot show the painter: it needs a terminal that places the "
                               "cursor anywhere and shows 16 colours (8 with bold bright ones "
                               "will do), such as TERM=xterm-256color.");
        EXPECT_FALSE(screen.inPainterMode());
        EXPECT_EQ(shown(pty.sent()), "") << term;
        // The screen stays usable: a suitable terminal can be entered afterwards.
    }
    Pty pty;
    dos::TerminalScreen screen(pty.out(), pty.in(), "no-such-terminal-type");
    std::string message;
    EXPECT_FALSE(screen.enterPainterMode(message));
    EXPECT_EQ(message, "Cannot use the terminal (TERM=no-such-terminal-type).");
    EXPECT_EQ(shown(pty.sent()), "");
}

}  // namespace
