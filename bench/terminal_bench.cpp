// Bytes sent to the terminal and CPU time of the painting grid on the real terminal backend:
// a full redraw of a 48 x 30 icon, one cursor move as the command loop makes it, and one
// move-mode step. The screen runs on a pseudo-terminal of 80 x 42 whose other side counts
// every byte; CPU time is that of the drawing thread, curses' screen update included.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "dos/screen_curses.h"
#include "pxmoor/painting_grid.h"

namespace {

// The most a cursor move may send.
constexpr int GoalCursorMoveBytes = 32;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A pseudo-terminal whose master side is drained by a thread that counts the bytes.
class CountingTerminal {
  public:
    bool open(int columns, int rows) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
        const char* name = ptsname(master_);
        if (!name) return false;
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        if (slave_ < 0) return false;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
        out_ = fdopen(dup(slave_), "w");
        in_ = fdopen(dup(slave_), "r");
        if (!out_ || !in_) return false;
        reader_ = std::thread([this] { drain(); });
        return true;
    }

    ~CountingTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (out_) std::fclose(out_);
        if (in_) std::fclose(in_);
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    std::FILE* out() const { return out_; }
    std::FILE* in() const { return in_; }

    // Waits until nothing more has arrived for a while, then gives the bytes counted so far.
    long long settledBytes() {
        long long last = bytes_.load();
        int quiet = 0;
        while (quiet < 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const long long now = bytes_.load();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return last;
    }

  private:
    void drain() {
        char buffer[65536];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) bytes_ += n;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
};

// Bytes and CPU time of repeated runs of one operation.
struct Measure {
    std::vector<long long> bytes;
    std::vector<double> cpu;
    void add(long long b, double c) {
        bytes.push_back(b);
        cpu.push_back(c);
    }
    long long maxBytes() const { return *std::max_element(bytes.begin(), bytes.end()); }
    double meanBytes() const {
        double sum = 0;
        for (long long b : bytes) sum += double(b);
        return sum / double(bytes.size());
    }
    double meanCpuMicroseconds() const {
        double sum = 0;
        for (double c : cpu) sum += c;
        return sum / double(cpu.size()) * 1e6;
    }
};

// Runs `op`, brings the terminal up to date and records what that cost.
template <typename Op>
void measure(Measure& m, CountingTerminal& tty, dos::Screen& screen, Op op) {
    const long long before = tty.settledBytes();
    const double cpu0 = threadCpuSeconds();
    op();
    screen.refresh();
    const double cpu1 = threadCpuSeconds();
    m.add(tty.settledBytes() - before, cpu1 - cpu0);
}

// A keyboard that, like the terminal keyboard, brings the terminal up to date before each
// key, and records the cost of what was drawn since the previous key.
class MeasuringKeyboard : public dos::Keyboard {
  public:
    MeasuringKeyboard(CountingTerminal& tty, dos::Screen& screen, std::vector<dos::keyCode> keys)
        : tty_(tty), screen_(screen), keys_(std::move(keys)) {}
    dos::keyCode readKey() override {
        screen_.refresh();
        const double cpu = threadCpuSeconds();
        const long long bytes = tty_.settledBytes();
        if (started_) steps.add(bytes - lastBytes_, cpu - lastCpu_);
        started_ = true;
        const dos::keyCode key = next_ < keys_.size() ? keys_[next_++] : dos::KeyReturn;
        lastBytes_ = tty_.settledBytes();
        lastCpu_ = threadCpuSeconds();
        return key;
    }
    Measure steps;

  private:
    CountingTerminal& tty_;
    dos::Screen& screen_;
    std::vector<dos::keyCode> keys_;
    std::size_t next_ = 0;
    bool started_ = false;
    long long lastBytes_ = 0;
    double lastCpu_ = 0;
};

// A 48 x 30 icon with every colour and transparent pixels, different in every neighbour.
pxmoor::Icon variedIcon() {
    pxmoor::Icon icon = pxmoor::Icon::create(pxmoor::IconKindVga, 48, 30);
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) icon.setPixel(x, y, (x * 3 + y * 5) % 17 - 1);
    return icon;
}

// A 48 x 30 icon as icons usually look: a transparent field with a framed coloured shape.
pxmoor::Icon typicalIcon() {
    pxmoor::Icon icon = pxmoor::Icon::create(pxmoor::IconKindVga, 48, 30);
    for (int y = 4; y <= 27; ++y)
        for (int x = 8; x <= 41; ++x) {
            const bool frame = y == 4 || y == 27 || x == 8 || x == 41;
            icon.setPixel(x, y, frame ? 0 : y < 12 ? 9 : 15);
        }
    return icon;
}

void printRow(const char* what, const Measure& m) {
    std::printf("  %-44s %9.1f %9lld %10.1f\n", what, m.meanBytes(), m.maxBytes(),
                m.meanCpuMicroseconds());
}

bool runOn(const char* term) {
    CountingTerminal tty;
    if (!tty.open(80, 42)) {
        std::printf("terminal bench: no pseudo-terminal available\n");
        return false;
    }
    dos::TerminalScreen screen(tty.out(), tty.in(), term);
    std::string message;
    if (!screen.enterPainterMode(message)) {
        std::printf("terminal bench (TERM=%s): %s\n", term, message.c_str());
        return false;
    }
    const bool sixteen = screen.hasSixteenColours();
    screen.setCursorShape(dos::CursorShape::Block);
    screen.setBackground(7);
    screen.setTextColour(0);
    screen.clearScreen();
    screen.refresh();
    pxmoor::resetGridExtent();

    // Full redraws: the first drawing of an icon, then alternating pictures so that every
    // redraw changes every cell, then a redraw that changes nothing.
    pxmoor::Icon varied = variedIcon();
    pxmoor::Icon mirrored = varied;
    for (int y = 1; y <= 30; ++y)
        for (int x = 1; x <= 48; ++x) mirrored.setPixel(x, y, varied.pixel(49 - x, y));
    pxmoor::Icon typical = typicalIcon();

    Measure firstTypical, firstVaried, changing, unchanged;
    measure(firstTypical, tty, screen, [&] { pxmoor::redrawGrid(screen, typical); });
    screen.clearScreen();
    pxmoor::resetGridExtent();
    measure(firstVaried, tty, screen, [&] { pxmoor::redrawGrid(screen, varied); });
    for (int i = 0; i < 40; ++i)
        measure(changing, tty, screen,
                [&] { pxmoor::redrawGrid(screen, i % 2 ? varied : mirrored); });
    for (int i = 0; i < 20; ++i)
        measure(unchanged, tty, screen, [&] { pxmoor::redrawGrid(screen, varied); });

    // Cursor moves as the command loop makes them: the status row rewritten, the old cell
    // drawn normally, the new one as the cursor.
    screen.clearScreen();
    pxmoor::resetGridExtent();
    pxmoor::redrawGrid(screen, typical);
    screen.refresh();
    Measure moves;
    int x = 1, y = 15;
    auto statusRow = [&] {
        screen.moveTo(2, 40);
        screen.setTextColour(15);
        screen.setBackground(7);
        screen.write("Color: transparent, Pen up                  ");
    };
    statusRow();
    pxmoor::drawCell(screen, typical, x, y, pxmoor::CellCursor);
    screen.refresh();
    for (int i = 0; i < 47; ++i) {
        measure(moves, tty, screen, [&] {
            pxmoor::drawCell(screen, typical, x, y, pxmoor::CellNormal);
            ++x;
            statusRow();
            pxmoor::drawCell(screen, typical, x, y, pxmoor::CellCursor);
        });
    }

    // Down and up again through the plain white area: rows that look alike, which a
    // terminal library may take for a scrolled picture.
    Measure verticalMoves;
    x = 20;
    y = 13;
    pxmoor::drawCell(screen, typical, x, y, pxmoor::CellCursor);
    screen.refresh();
    for (int i = 0; i < 24; ++i) {
        measure(verticalMoves, tty, screen, [&] {
            pxmoor::drawCell(screen, typical, x, y, pxmoor::CellNormal);
            y += i < 12 ? 1 : -1;
            statusRow();
            pxmoor::drawCell(screen, typical, x, y, pxmoor::CellCursor);
        });
    }

    // Move-mode steps: one key each, the picture moved and the grid redrawn.
    std::vector<dos::keyCode> keys(24, dos::KeyLeft);
    keys.push_back(dos::KeyReturn);
    MeasuringKeyboard keyboard(tty, screen, keys);
    pxmoor::PainterIo console{screen, keyboard};
    pxmoor::Icon moving = typicalIcon();
    pxmoor::moveMode(console, moving);
    const Measure steps = keyboard.steps;

    Measure variedSteps;
    {
        MeasuringKeyboard k(tty, screen, keys);
        pxmoor::PainterIo c{screen, k};
        pxmoor::Icon v = variedIcon();
        pxmoor::moveMode(c, v);
        variedSteps = k.steps;
    }
    screen.leavePainterMode();

    std::printf("TERM=%s (%s), 80 x 42 pseudo-terminal\n", term,
                sixteen ? "16 colours" : "8 colours, bright ones bold");
    std::printf("  %-44s %9s %9s %10s\n", "operation", "bytes", "max", "CPU us");
    printRow("full redraw, first drawing, typical icon", firstTypical);
    printRow("full redraw, first drawing, every cell varied", firstVaried);
    printRow("full redraw, every cell changed (x40)", changing);
    printRow("full redraw, nothing changed (x20)", unchanged);
    printRow("cursor move (x47)", moves);
    printRow("cursor move down and up a plain area (x24)", verticalMoves);
    printRow("move-mode step, typical icon (x24)", steps);
    printRow("move-mode step, every cell varied (x24)", variedSteps);
    const long long most = std::max(moves.maxBytes(), verticalMoves.maxBytes());
    std::printf("  cursor move goal: at most %d bytes: %s (most %lld)\n\n", GoalCursorMoveBytes,
                most <= GoalCursorMoveBytes ? "met" : "MISSED", most);
    return true;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    runOn("xterm-256color");
    runOn("xterm");
    return 0;
}
