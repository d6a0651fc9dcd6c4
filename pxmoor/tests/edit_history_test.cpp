// The undo history on its own: scripts of changes, undos and redos against the state they
// must leave, its bounds, and running out of memory.
#include "pxmoor/edit_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/fault.h"
#include "pxmoor/icon_file.h"

namespace {

using namespace pxmoor;

// A small VGA icon whose pixel (1, 1) holds `value` (-1 .. 15) as the state's mark.
PictureState marked(int value, std::uint16_t type = IconTypeVga) {
    PictureState s;
    s.icon = Icon::create(IconKindVga, 4, 3);
    s.icon.setPixel(1, 1, value);
    s.typeCode = type;
    return s;
}

int markOf(const PictureState& s) {
    return s.icon.pixel(1, 1);
}

// One change: the pixel becomes `value` between begin and end.
void change(EditHistory& h, PictureState& current, int value) {
    ASSERT_TRUE(h.begin(current));
    current.icon.setPixel(1, 1, value);
    h.end(current);
}

TEST(EditHistory, ScriptsOfChangesUndosAndRedosLeaveTheStateTheyShould) {
    // Each script step: 'c' and a colour is a change to it, 'u' an undo, 'r' a redo. After
    // every step the mark, the undo and redo counts, and what undo/redo answered.
    struct Step {
        char op;
        int value;  // for 'c': the new mark; for 'u' and 'r': 1 when the step must succeed
        int mark;
        std::size_t undos;
        std::size_t redos;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } scripts[] = {
        {"undo and redo one change",
         {{'c', 4, 4, 1, 0}, {'u', 1, -1, 0, 1}, {'r', 1, 4, 1, 0}, {'r', 0, 4, 1, 0}}},
        {"nothing to undo at the start",
         {{'u', 0, -1, 0, 0}, {'r', 0, -1, 0, 0}, {'c', 2, 2, 1, 0}}},
        {"undo walks back through every change in turn",
         {{'c', 1, 1, 1, 0},
          {'c', 2, 2, 2, 0},
          {'c', 3, 3, 3, 0},
          {'u', 1, 2, 2, 1},
          {'u', 1, 1, 1, 2},
          {'u', 1, -1, 0, 3},
          {'u', 0, -1, 0, 3},
          {'r', 1, 1, 1, 2},
          {'r', 1, 2, 2, 1},
          {'r', 1, 3, 3, 0}}},
        {"a new change after undo drops the redo steps",
         {{'c', 1, 1, 1, 0},
          {'c', 2, 2, 2, 0},
          {'u', 1, 1, 1, 1},
          {'c', 9, 9, 2, 0},
          {'r', 0, 9, 2, 0},
          {'u', 1, 1, 1, 1},
          {'u', 1, -1, 0, 2}}},
        {"a change that changes nothing keeps the redo steps",
         {{'c', 5, 5, 1, 0}, {'u', 1, -1, 0, 1}, {'c', -1, -1, 0, 1}, {'r', 1, 5, 1, 0}}},
        {"changing back is a step of its own",
         {{'c', 5, 5, 1, 0}, {'c', -1, -1, 2, 0}, {'u', 1, 5, 1, 1}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        EditHistory h;
        PictureState current = marked(-1);
        int n = 0;
        for (const Step& s : script.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            if (s.op == 'c') {
                change(h, current, s.value);
            } else {
                const bool done = s.op == 'u' ? h.undo(current) : h.redo(current);
                EXPECT_EQ(done, s.value == 1);
            }
            EXPECT_EQ(markOf(current), s.mark);
            EXPECT_EQ(h.undoSteps(), s.undos);
            EXPECT_EQ(h.redoSteps(), s.redos);
            EXPECT_EQ(h.canUndo(), s.undos > 0);
            EXPECT_EQ(h.canRedo(), s.redos > 0);
        }
    }
}

TEST(EditHistory, UndoBringsBackTheTypeSizeAndKindOfAReplacedIcon) {
    EditHistory h;
    PictureState current = marked(3);
    PictureState cga;
    cga.icon = Icon::create(IconKindCga, 48, 14);
    cga.icon.setPixel(2, 2, 0);
    cga.typeCode = IconTypeCga;
    ASSERT_TRUE(h.begin(current));
    current = cga;
    h.end(current);

    ASSERT_TRUE(h.undo(current));
    EXPECT_TRUE(samePicture(current, marked(3)));
    EXPECT_EQ(current.typeCode, IconTypeVga);
    EXPECT_EQ(current.icon.width(), 4);
    EXPECT_EQ(current.icon.kind(), IconKindVga);
    ASSERT_TRUE(h.redo(current));
    EXPECT_TRUE(samePicture(current, cga));
    EXPECT_EQ(current.typeCode, IconTypeCga);
}

TEST(EditHistory, AChangeStillOpenIsEndedByUndoRedoAndTheNextBegin) {
    EditHistory h;
    PictureState current = marked(-1);
    ASSERT_TRUE(h.begin(current));
    EXPECT_TRUE(h.changing());
    current.icon.setPixel(1, 1, 6);
    current.icon.setPixel(2, 1, 6);  // a stroke: several pixels in one step
    ASSERT_TRUE(h.undo(current));
    EXPECT_FALSE(h.changing());
    EXPECT_EQ(markOf(current), -1);
    EXPECT_EQ(current.icon.pixel(2, 1), -1);
    ASSERT_TRUE(h.redo(current));
    EXPECT_EQ(current.icon.pixel(2, 1), 6);

    ASSERT_TRUE(h.begin(current));
    current.icon.setPixel(1, 1, 7);
    ASSERT_TRUE(h.begin(current));  // ends the first change, starts another
    EXPECT_EQ(h.undoSteps(), 2u);
    h.end(current);  // the second changed nothing
    EXPECT_EQ(h.undoSteps(), 2u);
    h.end(current);  // nothing begun: nothing happens
    EXPECT_EQ(h.undoSteps(), 2u);
}

TEST(EditHistory, SamePictureComparesEverythingAStoredIconHolds) {
    const PictureState base = marked(2);
    EXPECT_TRUE(samePicture(base, marked(2)));
    EXPECT_FALSE(samePicture(base, marked(3)));
    EXPECT_FALSE(samePicture(base, marked(2, IconTypeMono)));
    PictureState other = base;
    other.icon.setPixel(4, 3, 0);  // the last pixel
    EXPECT_FALSE(samePicture(base, other));
    PictureState mono;
    mono.icon = Icon::create(IconKindMono, 4, 3);
    mono.typeCode = IconTypeVga;
    EXPECT_FALSE(samePicture(marked(-1), mono));
    PictureState wider;
    wider.icon = Icon::create(IconKindVga, 5, 3);
    wider.typeCode = IconTypeVga;
    EXPECT_FALSE(samePicture(marked(-1), wider));
    PictureState empty;
    EXPECT_TRUE(samePicture(empty, PictureState{}));
}

TEST(EditHistory, KeepsTheLatestThousandSteps) {
    EditHistory h;
    PictureState current = marked(-1);
    // 1005 changes, each to another colour than the one before.
    for (int i = 0; i < 1005; ++i) change(h, current, i % 16);
    EXPECT_EQ(h.undoSteps(), EditHistory::MaxSteps);
    int undone = 0;
    while (h.undo(current)) ++undone;
    EXPECT_EQ(undone, 1000);
    // Back at the state after the fifth change: the first five were forgotten.
    EXPECT_EQ(markOf(current), 4);
    EXPECT_EQ(h.redoSteps(), 1000u);
    // A standard icon's thousand steps stay far below the memory bound.
    PictureState standard;
    standard.icon = Icon::create(IconKindVga, 48, 30);
    EXPECT_LT(pictureBytes(standard) * EditHistory::MaxSteps, std::size_t(1) << 20);
}

TEST(EditHistory, LargeIconsKeepFewerStepsWithinTheMemoryBound) {
    EditHistory h;
    PictureState current;
    current.icon = Icon::create(IconKindVga, 2000, 2000);  // 2.5 MB of planes
    current.typeCode = IconTypeVga;
    const std::size_t each = pictureBytes(current);
    ASSERT_GT(each, std::size_t(2) << 20);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(h.begin(current));
        current.icon.setPixel(1, 1, i % 16);
        h.end(current);
        EXPECT_LE(h.bytes(), EditHistory::MaxBytes);
    }
    EXPECT_EQ(h.undoSteps(), EditHistory::MaxBytes / each);
    // The steps kept are the latest ones, in order.
    for (int i = 19; h.undo(current); --i) EXPECT_EQ(markOf(current), (i - 1) % 16);
    EXPECT_LE(h.bytes(), EditHistory::MaxBytes);

    // An undo that brings back a small icon in place of a large one stays within the bound
    // too: the large one becomes a redo step, older steps make room for it.
    EditHistory mixed;
    PictureState small = marked(1);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(mixed.begin(current));
        current.icon.setPixel(2, 2, i % 16);
        mixed.end(current);
    }
    ASSERT_TRUE(mixed.begin(current));
    current = small;
    mixed.end(current);
    ASSERT_TRUE(mixed.undo(current));
    EXPECT_LE(mixed.bytes(), EditHistory::MaxBytes);
    EXPECT_TRUE(mixed.redo(current));
    EXPECT_TRUE(samePicture(current, small));
}

// Smaller bounds given to a history hold as the painter's do: the oldest steps go first.
TEST(EditHistory, SmallerBoundsKeepTheLatestStepsWithinThem) {
    const std::size_t each = pictureBytes(marked(-1));
    struct Case {
        EditHistory::Bounds bounds;
        std::size_t kept;
    } cases[] = {{{3, EditHistory::MaxBytes}, 3},
                 {{1, EditHistory::MaxBytes}, 1},
                 {{50, 4 * each}, 4},
                 {{2, 4 * each}, 2}};
    for (const Case& c : cases) {
        EditHistory h(c.bounds);
        PictureState current = marked(-1);
        for (int i = 0; i < 10; ++i) change(h, current, i);
        EXPECT_EQ(h.undoSteps(), c.kept);
        EXPECT_LE(h.bytes(), c.bounds.bytes);
        for (int i = 9; h.undo(current); --i) EXPECT_EQ(markOf(current), i - 1);
        EXPECT_EQ(markOf(current), int(9 - c.kept));
        EXPECT_EQ(h.redoSteps(), c.kept);
    }
}

TEST(EditHistory, RunningOutOfMemoryEmptiesTheHistoryAndTheChangeGoesOn) {
    EditHistory h;
    PictureState current = marked(-1);
    change(h, current, 1);
    change(h, current, 2);
    ASSERT_TRUE(h.undo(current));
    ASSERT_EQ(h.redoSteps(), 1u);

    dos::fault::failAllocationNth(1);
    EXPECT_FALSE(h.begin(current));
    dos::fault::reset();
    EXPECT_FALSE(h.changing());
    EXPECT_FALSE(h.canUndo());
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(h.bytes(), 0u);
    current.icon.setPixel(1, 1, 3);  // the change happens all the same
    h.end(current);                  // and ends nothing
    EXPECT_FALSE(h.canUndo());
    EXPECT_EQ(markOf(current), 3);

    change(h, current, 4);  // the history works again
    ASSERT_TRUE(h.undo(current));
    EXPECT_EQ(markOf(current), 3);
}

}  // namespace
