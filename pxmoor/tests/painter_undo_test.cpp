// The command loop's undo and redo, the marker of a changed icon, the confirmation of a
// save and the mouse, on the in-memory screen with a scripted keyboard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/keyboard.h"
#include "dos/screen.h"
#include "pxmoor/icon_file.h"
#include "pxmoor/key_table.h"
#include "pxmoor/painter.h"
#include "pxmoor/painting_grid.h"
#include "testkit/geode_builder.h"
#include "testkit/temp_dir.h"

namespace {

using dos::Cell;
using dos::keyCode;
using dos::MemoryScreen;
using dos::MouseAction;
using dos::MouseEvent;
using namespace pxmoor;
using testkit::Bytes;

constexpr keyCode CtrlZ = dos::KeyCtrlZ;
constexpr keyCode CtrlY = dos::KeyCtrlY;

// A picture as a list of pixels, row by row, -1 transparent.
using Pixels = std::vector<int>;

// The VGA icon of the tests: a blue frame, a red diagonal, the rest transparent.
Icon startIcon(std::uint8_t kind = IconKindVga, int w = 48, int h = 30) {
    Icon icon = Icon::create(kind, std::uint16_t(w), std::uint16_t(h));
    for (int y = 1; y <= h; ++y)
        for (int x = 1; x <= w; ++x)
            if (x == 1 || y == 1 || x == w || y == h)
                icon.setPixel(x, y, 1);
            else if (x == y)
                icon.setPixel(x, y, 4);
    return icon;
}

Bytes geodeWith(const std::vector<testkit::IconSpec>& icons, const std::string& token = "UNDO") {
    return testkit::buildGeode(testkit::applicationSpec(icons, token, 1)).bytes;
}

Bytes appFile() {
    Icon mono = Icon::create(IconKindMono, 48, 30);
    for (int x = 1; x <= 48; x += 2) mono.setPixel(x, 3, 0);
    return geodeWith({{0x10C6, startIcon().serialise()}, {0x10C1, mono.serialise()}});
}

// Plays keys and mouse reports; before each it may run a check on the screen. Mouse reports
// are given only while the painter asks for them (as the terminal keyboard does); once the
// script is used up it answers Esc and y in turn, so a loop that reads too much still ends.
class StepKeyboard : public dos::Keyboard {
  public:
    void key(keyCode k, std::function<void()> before = {}) {
        steps_.push_back({k, {}, std::move(before)});
    }
    void text(const std::string& t) {
        for (char c : t) key(keyCode(std::uint8_t(c)));
    }
    void mouse(MouseAction action, int column, int row, int button = 0,
               std::function<void()> before = {}) {
        steps_.push_back({dos::KeyMouse, {action, button, column, row}, std::move(before)});
    }
    keyCode readKey() override {
        while (next_ < steps_.size()) {
            Step& s = steps_[next_++];
            if (s.before) s.before();
            if (s.key == dos::KeyMouse) {
                if (!mouseOn_) {
                    ++mouseSwallowed_;
                    continue;
                }
                last_ = s.event;
            }
            return s.key;
        }
        return (readsPastEnd_++ % 2) ? keyCode('y') : dos::KeyEsc;
    }
    void reportMouse(bool on) override { mouseOn_ = on; }
    MouseEvent lastMouse() const override { return last_; }
    std::size_t readsPastEnd() const { return readsPastEnd_; }
    std::size_t mouseSwallowed() const { return mouseSwallowed_; }

  private:
    struct Step {
        keyCode key;
        MouseEvent event;
        std::function<void()> before;
    };
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t readsPastEnd_ = 0;
    std::size_t mouseSwallowed_ = 0;
    bool mouseOn_ = false;
    MouseEvent last_;
};

struct PainterRun {
    MemoryScreen screen{80, 50};
    StepKeyboard keys;
    testkit::TempDir dir;
    GridExtentCleared extent;

    PainterRun() { dir.write("app.geo", appFile()); }
    int run() {
        std::string message;
        EXPECT_TRUE(startPainterScreen(screen, message));
        PainterIo console{screen, keys};
        return runPainter(console, dir.file("app.geo"));
    }
    void quit() {
        keys.key(dos::KeyEsc);
        keys.key('y');
    }
    // The pixel a grid cell shows: its block's colour, -1 for the transparent dot (the
    // cursor is a blank in the pixel's colour, a dot on a transparent pixel).
    int pixel(int x, int y) const {
        const Cell c = screen.cell(x + GridColumnOffset, y + GridRowOffset);
        if (c.ch == 250) return -1;
        return c.fg;
    }
    Pixels grid(int w = 48, int h = 30) const {
        Pixels p;
        for (int y = 1; y <= h; ++y)
            for (int x = 1; x <= w; ++x) p.push_back(pixel(x, y));
        return p;
    }
    std::string row(int r, int column, std::size_t n) const {
        return screen.rowText(r).substr(std::size_t(column - 1), n);
    }
    // The icon of `type` in app.geo.
    Icon inFile(iconTypeCode type) {
        auto file = GeodeFile::open(dir.file("app.geo"));
        EXPECT_TRUE(file && file->isGeos());
        return loadIcon(*file, findIcon(*file, type));
    }
};

Pixels pixelsOf(const Icon& icon) {
    Pixels p;
    for (int y = 1; y <= icon.height(); ++y)
        for (int x = 1; x <= icon.width(); ++x) p.push_back(icon.pixel(x, y));
    return p;
}

const std::string Marker = "* changed since last save";

TEST(Undo, EveryKindOfChangeIsUndoneAndRedoneAsOneStep) {
    // The keys that make the change, from the cursor at (3, 3) with colour lightgreen; the
    // check that it changed the grid is made by the test.
    const struct {
        const char* name;
        std::vector<keyCode> keys;
    } changes[] = {
        {"Space", {dos::KeySpace}},
        {"Alt-F", {dos::KeyAltF}},
        {"Alt-X", {dos::KeyAltX}},
        {"Alt-Y", {dos::KeyAltY}},
        {"Alt-M, the whole move",
         {dos::KeyAltM, dos::KeyRight, dos::KeyRight, dos::KeyDown, dos::KeyReturn}},
        {"X", {'x', 'y'}},
        {"I", {'i', 'm'}},
        {"a pen-down stretch",
         {dos::KeyReturn, dos::KeyRight, 'C', dos::KeyDown, dos::KeyPgDn, dos::KeyReturn}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        PainterRun r;
        Pixels before, after;
        r.keys.key(dos::KeyPgDn);
        r.keys.key(dos::KeyPgDn);
        r.keys.key('a');
        for (keyCode k : c.keys) r.keys.key(k);
        r.keys.key(CtrlZ, [&] {
            after = r.grid();
            EXPECT_NE(after, pixelsOf(startIcon()));
        });
        r.keys.key(CtrlY, [&] {
            EXPECT_EQ(r.grid(), pixelsOf(startIcon()));
            EXPECT_NE(r.screen.rowText(40).find(", Pen up "), std::string::npos);
        });
        r.keys.key(CtrlY, [&] { EXPECT_EQ(r.grid(), after); });  // nothing more to redo
        r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.grid(), after); });
        r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.grid(), pixelsOf(startIcon())); });
        r.keys.key(dos::KeyEsc, [&] { EXPECT_EQ(r.grid(), pixelsOf(startIcon())); });
        r.keys.key('y');
        EXPECT_EQ(r.run(), 0);
        EXPECT_EQ(r.keys.readsPastEnd(), 0u);
    }
}

TEST(Undo, AdjustAndReplacedIconsComeBackWithTheirSizeAndType) {
    // Alt-R on a 32 x 20 icon makes it 48 x 30; undo gives the small one back.
    {
        PainterRun r;
        r.dir.write("app.geo", geodeWith({{0x10C6, startIcon(IconKindVga, 32, 20).serialise()}}));
        r.keys.key(dos::KeyAltR);
        r.keys.key('y');
        r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.screen.cell(49, 34).ch, 250); });
        r.keys.key(CtrlY, [&] {
            EXPECT_EQ(r.screen.cell(49, 34).ch, ' ');  // blank beyond the icon again
            EXPECT_EQ(r.grid(32, 20), pixelsOf(startIcon(IconKindVga, 32, 20)));
        });
        r.keys.key(dos::KeyLeft, [&] { EXPECT_EQ(r.screen.cell(49, 34).ch, 250); });
        r.quit();
        EXPECT_EQ(r.run(), 0);
    }
    // I brings the monochrome icon; undo brings the VGA icon back and its type with it, so
    // that S saves it where it came from.
    {
        PainterRun r;
        r.keys.text("im0");
        r.keys.key(dos::KeySpace);  // a black pixel at (1, 1) of the monochrome icon
        r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.pixel(1, 1), 0); });
        r.keys.key(CtrlZ, [&] {
            EXPECT_EQ(r.pixel(1, 1), -1);
            EXPECT_EQ(r.pixel(1, 3), 0);  // the monochrome icon
        });
        r.keys.key('5', [&] {
            EXPECT_EQ(r.pixel(1, 3), 1);  // the VGA icon again
            EXPECT_EQ(r.pixel(3, 3), 4);
        });
        r.keys.key(dos::KeySpace);
        r.keys.key('s');
        r.keys.key('y');
        r.quit();
        EXPECT_EQ(r.run(), 0);
        Icon vga = r.inFile(IconTypeVga);
        EXPECT_EQ(vga.kind(), IconKindVga);
        EXPECT_EQ(vga.pixel(1, 1), 5);
        EXPECT_EQ(r.inFile(IconTypeMono).pixel(1, 1), -1);
    }
}

TEST(Undo, LoadFromAnotherFileIsUndoneWithoutTouchingAFile) {
    PainterRun r;
    Icon other = Icon::create(IconKindVga, 48, 30);
    other.setPixel(10, 10, 2);
    r.dir.write("other.geo", geodeWith({{0x10C6, other.serialise()}}, "OTHR"));
    const Bytes app = r.dir.read("app.geo");
    r.keys.key('l');
    r.keys.text(r.dir.file("other.geo"));
    r.keys.key(dos::KeyReturn);
    r.keys.key(CtrlZ, [&] {
        EXPECT_EQ(r.grid(), pixelsOf(other));
        EXPECT_EQ(r.row(41, 2, 25), std::string(25, ' '));  // just loaded
    });
    r.keys.key(CtrlY, [&] {
        EXPECT_EQ(r.grid(), pixelsOf(startIcon()));
        // The file loaded stays the current one; its icon is not on the grid any more.
        EXPECT_EQ(r.row(37, 2, 13), "Actual file: ");
        EXPECT_NE(r.screen.rowText(37).find("other.geo"), std::string::npos);
        EXPECT_EQ(r.row(41, 2, 25), Marker);
    });
    r.keys.key(dos::KeyEsc, [&] { EXPECT_EQ(r.grid(), pixelsOf(other)); });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.dir.read("app.geo"), app);
    EXPECT_FALSE(r.dir.exists("app.bak"));
    EXPECT_FALSE(r.dir.exists("other.bak"));
}

TEST(Undo, ANewChangeAfterUndoDropsTheRedoStepsAndUndoLiftsThePen) {
    PainterRun r;
    r.keys.key(dos::KeyPgDn);
    r.keys.key('e');
    r.keys.key(dos::KeySpace);  // yellow at (2, 2)
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyRight);  // the pen paints (2, 2) and (3, 2)
    r.keys.key(CtrlZ, [&] {
        EXPECT_EQ(r.pixel(3, 2), 14);
        EXPECT_EQ(r.row(40, 2, 24), "Color: yellow, Pen down ");
    });
    r.keys.key(dos::KeyLeft, [&] {
        EXPECT_EQ(r.pixel(3, 2), -1);
        EXPECT_EQ(r.pixel(2, 2), 14);  // the Space before the stretch stays
        EXPECT_EQ(r.row(40, 2, 24), "Color: yellow, Pen up   ");
    });
    r.keys.key(dos::KeySpace);  // a new change: (2, 2) back to transparent
    r.keys.key(CtrlY, [&] { EXPECT_EQ(r.pixel(2, 2), -1); });
    r.keys.key(CtrlZ, [&] {
        EXPECT_EQ(r.pixel(2, 2), -1);  // the redo was dropped: nothing happened
        EXPECT_EQ(r.pixel(3, 2), -1);
    });
    r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.pixel(2, 2), 14); });
    r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.grid(), pixelsOf(startIcon())); });
    r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.grid(), pixelsOf(startIcon())); });  // nothing left
    r.quit();
    EXPECT_EQ(r.run(), 0);
}

TEST(Undo, ACommandThatChangesNothingIsNoStep) {
    PainterRun r;
    r.keys.key(dos::KeySpace);  // transparent on the blue corner: it becomes transparent
    r.keys.key(dos::KeySpace);  // and stays so: no step
    r.keys.key('x');
    r.keys.key('n');             // not erased: no step
    r.keys.key(dos::KeyAltR);    // standard size already: no step
    r.keys.key(dos::KeyReturn);  // the pen paints transparent on transparent
    r.keys.key(dos::KeyReturn);  // no step either
    r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.pixel(1, 1), -1); });
    r.keys.key(CtrlZ, [&] { EXPECT_EQ(r.pixel(1, 1), 1); });
    r.keys.key(CtrlY, [&] { EXPECT_EQ(r.pixel(1, 1), 1); });  // there was only the one step
    r.keys.key(dos::KeyEsc, [&] { EXPECT_EQ(r.pixel(1, 1), -1); });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
}

TEST(ChangedMarker, ShowsWhileTheIconDiffersFromTheFileAndASaveNamesItsBackup) {
    PainterRun r;
    const Bytes before = r.dir.read("app.geo");
    auto markerShown = [&](bool shown) {
        EXPECT_EQ(r.row(41, 2, 25), shown ? Marker : std::string(25, ' '));
        if (shown) {
            EXPECT_EQ(r.screen.cell(2, 41), (Cell{'*', 12, 7}));
            EXPECT_EQ(r.screen.cell(26, 41), (Cell{'e', 12, 7}));
        }
    };
    r.keys.key(dos::KeyRight, [&] { markerShown(false); });
    r.keys.key(dos::KeyRight);
    r.keys.key(dos::KeyDown);
    r.keys.key('3');
    r.keys.key(dos::KeySpace, [&] { markerShown(false); });  // (3, 2) becomes cyan
    r.keys.key(dos::KeySpace, [&] { markerShown(true); });   // and transparent again
    // The pixel as the file has it again: the icon is the file's, the marker goes.
    r.keys.key(dos::KeySpace, [&] { markerShown(false); });
    r.keys.key('s', [&] { markerShown(true); });
    r.keys.key('y');
    r.keys.key(dos::KeyRight, [&] {
        markerShown(false);
        EXPECT_EQ(r.screen.rowText(42),
                  " Saved; previous version kept as app.bak" + std::string(40, ' '));
        EXPECT_EQ(r.screen.cell(2, 42), (Cell{'S', 0, 7}));
    });
    r.keys.key(CtrlZ, [&] {
        EXPECT_EQ(r.screen.rowText(42), std::string(80, ' '));  // gone with the next key
        markerShown(false);
    });
    r.keys.key(CtrlY, [&] { markerShown(true); });  // undo goes behind the save
    r.keys.key(dos::KeyEsc, [&] { markerShown(false); });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.dir.read("app.bak"), before);
    EXPECT_EQ(r.inFile(IconTypeVga).pixel(3, 2), 3);
}

TEST(ChangedMarker, AFailedSaveKeepsTheMarkerAndShowsNoConfirmation) {
    PainterRun r;
    r.keys.key(dos::KeySpace);
    r.keys.key('s');
    r.keys.key('n');
    r.keys.key('y');
    r.keys.text("missing.geo");
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyEsc,
               [&] { EXPECT_EQ(r.row(42, 2, 32), " File not found or no GEOS-file "); });
    r.keys.key(dos::KeyEsc, [&] {
        EXPECT_EQ(r.screen.rowText(42), std::string(80, ' '));
        EXPECT_EQ(r.row(41, 2, 25), Marker);
    });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
}

TEST(ChangedMarker, AfterASaveIntoAnotherFileTheIconIsComparedWithThatFile) {
    // The other file has a VGA icon: the save writes it there and names that backup.
    {
        PainterRun r;
        r.dir.write("other.geo",
                    geodeWith({{0x10C6, Icon::create(IconKindVga, 48, 30).serialise()}}));
        r.keys.key('s');
        r.keys.text("ny");
        r.keys.text(r.dir.file("other.geo"));
        r.keys.key(dos::KeyReturn);
        r.keys.key(dos::KeyEsc, [&] {
            EXPECT_EQ(r.row(41, 2, 25), std::string(25, ' '));
            EXPECT_EQ(r.row(42, 1, 43), " Saved; previous version kept as other.bak ");
        });
        r.keys.key('y');
        EXPECT_EQ(r.run(), 0);
        EXPECT_TRUE(r.dir.exists("other.bak"));
    }
    // The other file has no VGA icon: nothing is written, and the icon is not that file's.
    {
        PainterRun r;
        r.dir.write("other.geo",
                    geodeWith({{0x10E1, Icon::create(IconKindCga, 48, 14).serialise()}}));
        r.keys.key('s');
        r.keys.text("ny");
        r.keys.text(r.dir.file("other.geo"));
        r.keys.key(dos::KeyReturn);
        r.keys.key(dos::KeyEsc, [&] {
            EXPECT_EQ(r.row(41, 2, 25), Marker);
            EXPECT_EQ(r.screen.rowText(42), std::string(80, ' '));
        });
        r.keys.key('y');
        EXPECT_EQ(r.run(), 0);
        EXPECT_FALSE(r.dir.exists("other.bak"));
    }
}

TEST(Mouse, AClickMovesTheCursorAndWithThePenDownPaintsThePath) {
    PainterRun r;
    // Cell (x, y) is at column x + 1, row y + 4.
    r.keys.mouse(MouseAction::Press, 11, 9, 0, [&] {
        EXPECT_EQ(r.screen.cursorColumn(), 2);
        EXPECT_EQ(r.screen.cursorRow(), 5);
    });
    r.keys.mouse(MouseAction::Release, 11, 9, 0, [&] {
        EXPECT_EQ(r.screen.cursorColumn(), 11);
        EXPECT_EQ(r.screen.cursorRow(), 9);
        EXPECT_EQ(r.grid(), pixelsOf(startIcon()));  // the pen is up: nothing painted
    });
    // The legend: colour c on row c + 21, columns 52 to 76.
    r.keys.mouse(MouseAction::Press, 60, 33);
    r.keys.key(dos::KeyReturn, [&] { EXPECT_EQ(r.row(40, 2, 20), "Color: lightred, Pen"); });
    // With the pen down, a click far away paints every cell on the way, without gaps:
    // from (10, 5) to (16, 8).
    r.keys.mouse(MouseAction::Press, 17, 12);
    r.keys.mouse(MouseAction::Release, 17, 12);
    r.keys.key(dos::KeyReturn, [&] {
        for (CursorPos at : {CursorPos{10, 5}, CursorPos{11, 5}, CursorPos{12, 6}, CursorPos{13, 6},
                             CursorPos{14, 7}, CursorPos{15, 7}, CursorPos{16, 8}})
            EXPECT_EQ(r.pixel(at.x, at.y), 12) << at.x << "," << at.y;
        EXPECT_EQ(r.pixel(11, 6), -1);
        EXPECT_EQ(r.pixel(12, 5), -1);
        EXPECT_EQ(r.pixel(16, 7), -1);
    });
    // The whole stretch, by mouse and keys, is one step.
    r.keys.key(CtrlZ);
    r.keys.key(dos::KeyEsc, [&] { EXPECT_EQ(r.grid(), pixelsOf(startIcon())); });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.keys.readsPastEnd(), 0u);
}

TEST(Mouse, DraggingWithThePenDownPaintsAJoinedLine) {
    PainterRun r;
    r.keys.key('a');
    r.keys.key(dos::KeyReturn);               // pen down at (1, 1)
    r.keys.mouse(MouseAction::Press, 6, 10);  // (5, 6)
    r.keys.mouse(MouseAction::Drag, 7, 10);
    r.keys.mouse(MouseAction::Drag, 30, 10);  // a jump: the cells between are joined
    r.keys.mouse(MouseAction::Drag, 30, 20);
    r.keys.mouse(MouseAction::Release, 30, 20);
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyEsc, [&] {
        for (int x = 5; x <= 29; ++x) EXPECT_EQ(r.pixel(x, 6), 10) << x;
        for (int y = 6; y <= 16; ++y) EXPECT_EQ(r.pixel(29, y), 10) << y;
        // The way from (1, 1) to the press, too.
        for (CursorPos at : {CursorPos{2, 2}, CursorPos{3, 4}, CursorPos{4, 5}})
            EXPECT_EQ(r.pixel(at.x, at.y), 10) << at.x << "," << at.y;
        EXPECT_EQ(r.pixel(30, 7), -1);
    });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
}

TEST(Mouse, AWayFromACursorOutsideASmallerIconPaintsOnlyTheIcon) {
    PainterRun r;
    Icon small = Icon::create(IconKindVga, 10, 5);
    r.dir.write("small.geo", geodeWith({{0x10C6, small.serialise()}}));
    for (int i = 0; i < 8; ++i) r.keys.key(dos::KeyDown);  // (1, 9)
    r.keys.key('l');
    r.keys.text(r.dir.file("small.geo"));
    r.keys.key(dos::KeyReturn);
    r.keys.key('e');
    r.keys.key(dos::KeyReturn);              // the pen is down outside the icon
    r.keys.mouse(MouseAction::Press, 2, 6);  // (1, 2): the way runs up from (1, 9)
    r.keys.key(dos::KeyReturn);
    r.keys.key(dos::KeyEsc, [&] {
        // Rows 6 to 8 of the grid hold no pixel and stay blank (the cursor's own cell at row
        // 9 is drawn as the loop draws a cursor outside the icon).
        for (int y = 6; y <= 8; ++y) EXPECT_EQ(r.screen.cell(2, y + GridRowOffset).ch, ' ') << y;
        EXPECT_EQ(r.pixel(1, 5), 14);
        EXPECT_EQ(r.pixel(1, 3), 14);
        EXPECT_EQ(r.pixel(1, 2), 14);
        EXPECT_EQ(r.pixel(1, 1), -1);
    });
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
}

TEST(Mouse, EveryOtherReportDoesNothingAndPromptsNeverSeeTheMouse) {
    PainterRun r;
    Pixels start = pixelsOf(startIcon());
    r.keys.key(dos::KeyReturn);  // pen down, transparent
    r.keys.key('7');
    // The wheel, the right and middle buttons, a release, a motion without a button,
    // the cells beside the icon and beside the legend, the help panel's other rows.
    r.keys.mouse(MouseAction::WheelUp, 10, 10, -1);
    r.keys.mouse(MouseAction::WheelDown, 10, 10, -1);
    r.keys.mouse(MouseAction::Press, 10, 10, 2);
    r.keys.mouse(MouseAction::Press, 10, 10, 1);
    r.keys.mouse(MouseAction::Drag, 10, 10, 2);
    r.keys.mouse(MouseAction::Release, 10, 10, 0);
    r.keys.mouse(MouseAction::Other, 10, 10, -1);
    r.keys.mouse(MouseAction::Press, 50, 10);  // column 50: x = 49, beyond the icon
    r.keys.mouse(MouseAction::Press, 10, 35);  // row 35: y = 31
    r.keys.mouse(MouseAction::Press, 1, 10);   // column 1: x = 0
    r.keys.mouse(MouseAction::Press, 10, 4);   // row 4: y = 0
    r.keys.mouse(MouseAction::Press, 51, 25);  // left of the legend
    r.keys.mouse(MouseAction::Press, 77, 25);  // right of it
    r.keys.mouse(MouseAction::Press, 60, 19);  // above it
    r.keys.mouse(MouseAction::Press, 60, 37);  // below it
    r.keys.mouse(MouseAction::Drag, 60, 25);   // a drag onto it chooses nothing
    r.keys.mouse(MouseAction::Press, 0, 0);
    r.keys.mouse(MouseAction::Press, 9999, 9999);
    r.keys.key(dos::KeyReturn, [&] {
        EXPECT_EQ(r.row(40, 2, 24), "Color: lightgray, Pen do");
        EXPECT_EQ(r.screen.cursorColumn(), 2);
        EXPECT_EQ(r.screen.cursorRow(), 5);
        Pixels want = start;
        want[0] = 7;  // only the pen's own cell
        EXPECT_EQ(r.grid(), want);
    });
    // A prompt reads keys only: the reports while it asks are swallowed.
    r.keys.key('x');
    r.keys.mouse(MouseAction::Press, 10, 10);
    r.keys.key('n');
    r.keys.key(dos::KeyEsc, [&] {
        EXPECT_EQ(r.keys.mouseSwallowed(), 1u);
        EXPECT_EQ(r.pixel(1, 2), 1);  // not erased
    });
    r.keys.mouse(MouseAction::Press, 10, 10);  // and so at the end question
    r.keys.key('y');
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.keys.mouseSwallowed(), 2u);
    EXPECT_EQ(r.keys.readsPastEnd(), 0u);
}

TEST(KeyTableUndo, CtrlZCtrlYAndTheMouseAreCommandsAndSelectNoColour) {
    EXPECT_EQ(commandForKey(0x1A), Command::Undo);
    EXPECT_EQ(commandForKey(0x19), Command::Redo);
    EXPECT_EQ(commandForKey(dos::KeyMouse), Command::Mouse);
    for (keyCode k : {keyCode(0x19), keyCode(0x1A), dos::KeyMouse})
        EXPECT_FALSE(colourForKey(k).has_value()) << k;
}

TEST(KeyTableUndo, ACursorPathStepsOneCellAtATimeWithoutGaps) {
    const struct {
        CursorPos from, to;
        std::vector<CursorPos> cells;
    } paths[] = {
        {{3, 3}, {3, 3}, {}},
        {{1, 1}, {4, 1}, {{2, 1}, {3, 1}, {4, 1}}},
        {{4, 5}, {4, 2}, {{4, 4}, {4, 3}, {4, 2}}},
        {{1, 1}, {3, 3}, {{2, 2}, {3, 3}}},
        {{5, 1}, {1, 3}, {{4, 1}, {3, 2}, {2, 2}, {1, 3}}},
        {{1, 1}, {2, 5}, {{1, 2}, {1, 3}, {2, 4}, {2, 5}}},
    };
    for (const auto& p : paths) {
        CursorPath path(p.from, p.to);
        std::vector<CursorPos> got;
        for (CursorPos at; path.next(at);) got.push_back(at);
        EXPECT_EQ(got, p.cells) << p.from.x << "," << p.from.y << " to " << p.to.x << "," << p.to.y;
    }
    // A long path: each step is to a neighbouring cell, and it ends where it should.
    CursorPath path({1, 1}, {200, 37});
    CursorPos last{1, 1};
    int steps = 0;
    for (CursorPos at; path.next(at); ++steps) {
        EXPECT_LE(std::abs(at.x - last.x), 1);
        EXPECT_LE(std::abs(at.y - last.y), 1);
        last = at;
    }
    EXPECT_EQ(last, (CursorPos{200, 37}));
    EXPECT_EQ(steps, 199);
}

}  // namespace
