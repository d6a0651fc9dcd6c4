// Random sequences of edits (painted pixels, new types, whole new icons of any size), edits
// that change nothing, begun changes left open, undo, redo and clearing, decoded from the
// input and run on the painter's history and on a model of lists of states beside it.
// After every step the picture is the model's, undo and redo report what the model says,
// the step counts and bytes are the model's, and the bounds hold: at most 1000 steps and,
// with no change begun, at most 32 MiB of copies, or the smaller bounds the input gives the
// history (most inputs do, so that they reach them with small icons, quickly).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "pxmoor/edit_history.h"
#include "pxmoor/icon.h"

using pxmoor::EditHistory;
using pxmoor::Icon;
using pxmoor::PictureState;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Both states would be stored alike, and have the same type.
bool sameState(const PictureState& a, const PictureState& b) {
    const pxmoor::IconBitmap& p = a.icon.bitmap();
    const pxmoor::IconBitmap& q = b.icon.bitmap();
    return a.typeCode == b.typeCode && a.icon.kind() == b.icon.kind() &&
           a.icon.headerWidth() == b.icon.headerWidth() &&
           a.icon.headerHeight() == b.icon.headerHeight() && p.tag() == q.tag() &&
           p.width() == q.width() && p.height() == q.height() && p.compaction() == q.compaction() &&
           p.format() == q.format() && equalBytes(p.colourPlane(), q.colourPlane()) &&
           equalBytes(p.maskPlane(), q.maskPlane());
}

// What a kept copy costs: its own record and its planes.
size_t cost(const PictureState& s) {
    return sizeof(PictureState) + s.icon.bitmap().colourPlane().size() +
           s.icon.bitmap().maskPlane().size();
}

// The history as lists of states: what came before each step, oldest first, and the
// steps undone, the next redo last; `kept` is what the copies cost together.
struct Model {
    EditHistory::Bounds bounds{EditHistory::MaxSteps, EditHistory::MaxBytes};
    std::vector<PictureState> undo, redo;
    std::optional<PictureState> before;
    size_t kept = 0;

    size_t bytes() const { return kept + (before ? cost(*before) : 0); }
    void dropFirst(std::vector<PictureState>& list) {
        kept -= cost(list.front());
        list.erase(list.begin());
    }
    void bound() {
        while (kept > bounds.bytes && !undo.empty()) dropFirst(undo);
        while (kept > bounds.bytes && !redo.empty()) dropFirst(redo);
    }
    void begin(const PictureState& current) {
        if (before) end(current);
        before = current;
    }
    void end(const PictureState& current) {
        if (!before) return;
        PictureState was = std::move(*before);
        before.reset();
        if (sameState(was, current)) return;
        for (const auto& s : redo) kept -= cost(s);
        redo.clear();
        if (undo.size() == bounds.steps) dropFirst(undo);
        kept += cost(was);
        undo.push_back(std::move(was));
        bound();
    }
    // An undo (from the undo list to the redo list) or a redo (the other way).
    bool step(PictureState& current, std::vector<PictureState>& from,
              std::vector<PictureState>& to) {
        if (before) end(current);
        if (from.empty()) return false;
        kept += cost(current);
        kept -= cost(from.back());
        to.push_back(std::move(current));
        current = std::move(from.back());
        from.pop_back();
        bound();
        return true;
    }
};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
    unsigned word() {
        const unsigned low = next();
        return low | unsigned(next()) << 8;
    }
};

// The bytes of pictures that the changes of one input may copy: enough to pass the bytes
// the history keeps a few times, few enough that a run of changes to a large icon does not
// slow the fuzzing down. The steps after it are left out.
size_t copyBudget(const EditHistory::Bounds& bounds) {
    return bounds.bytes + bounds.bytes / 4;
}

// The history's bounds, from the input's first byte: the painter's for one input in 32,
// else at most 64 steps and a few standard icons' worth of bytes up to 256 KB.
EditHistory::Bounds boundsFrom(Input& in) {
    const uint8_t b = in.next();
    if (b % 32 == 0) return {EditHistory::MaxSteps, EditHistory::MaxBytes};
    return {size_t(1 + (b >> 3) % 64), size_t(1024) << (b % 9)};
}

// A new icon of a size from the input: mostly small, and when the kind byte is 0xF8 or
// more up to the largest whose planes a stored icon allows, about 4 MB (only under the
// painter's bounds: a smaller bound is passed by small icons already).
Icon newIcon(Input& in, bool largeAllowed) {
    const uint8_t kinds[] = {pxmoor::IconKindVga, pxmoor::IconKindMono, pxmoor::IconKindCga};
    const uint8_t choice = in.next();
    const uint8_t kind = kinds[(choice & 0x7F) % 3];
    const bool large = largeAllowed && choice >= 0xF8;
    const uint16_t width = uint16_t(1 + in.word() % (large ? 16384 : 96));
    const size_t rowBytes = (kind == pxmoor::IconKindVga ? (width + 1) / 2 : 0) + (width + 7) / 8;
    const size_t most = pxmoor::IconMaxPlaneBytes / rowBytes;
    const size_t rows = large ? 1 + size_t(in.next()) * 64 : 1 + in.next() % 64;
    return Icon::create(kind, width, uint16_t(std::min<size_t>({most, 65535, rows})));
}

// Paints up to three pixels (none at all is an edit that changes nothing).
void paint(Input& in, PictureState& a, PictureState& b) {
    const int n = in.next() % 4;
    for (int i = 0; i < n; ++i) {
        const int w = std::max<int>(1, a.icon.width()), h = std::max<int>(1, a.icon.height());
        const int x = 1 + int(in.word() % unsigned(w));
        const int y = 1 + int(in.word() % unsigned(h));
        const int value = int(in.next() % 17) - 1;
        a.icon.setPixel(x, y, value);
        b.icon.setPixel(x, y, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const EditHistory::Bounds bounds = boundsFrom(in);
    EditHistory history(bounds);
    Model model;
    model.bounds = bounds;
    PictureState current{Icon::create(pxmoor::IconKindVga, 48, 30), 1};
    PictureState expected = current;
    size_t copied = 0;

    while (in.more() && copied <= copyBudget(bounds)) {
        const uint8_t op = in.next() % 8;
        if (op == 0 || op == 1 || op == 4 || op == 5 || op == 6) copied += cost(current);
        switch (op) {
            case 0:
            case 1:  // pixels painted in one step, perhaps none
                check(history.begin(current));
                model.begin(current);
                paint(in, current, expected);
                history.end(current);
                model.end(expected);
                break;
            case 2: {
                const bool done = history.undo(current);
                check(done == model.step(expected, model.undo, model.redo));
                break;
            }
            case 3: {
                const bool done = history.redo(current);
                check(done == model.step(expected, model.redo, model.undo));
                break;
            }
            case 4: {  // another type, perhaps the same one
                const uint16_t type = uint16_t(in.next() % 4);
                check(history.begin(current));
                model.begin(current);
                current.typeCode = expected.typeCode = type;
                history.end(current);
                model.end(expected);
                break;
            }
            case 5:  // a change begun and left open; the next step ends it
                check(history.begin(current));
                model.begin(current);
                paint(in, current, expected);
                break;
            case 6: {  // a whole new icon, as loading another file or Alt-R makes
                check(history.begin(current));
                model.begin(current);
                current.icon = newIcon(in, bounds.bytes == EditHistory::MaxBytes);
                expected.icon = current.icon;
                history.end(current);
                model.end(expected);
                break;
            }
            case 7:
                if (in.next() % 8 == 0) {  // rarely: forget everything
                    history.clear();
                    model = Model{};
                    model.bounds = bounds;
                } else {
                    history.end(current);
                    model.end(expected);
                }
                break;
        }
        check(sameState(current, expected));
        check(history.changing() == model.before.has_value());
        check(history.undoSteps() == model.undo.size());
        check(history.redoSteps() == model.redo.size());
        check(history.canUndo() == !model.undo.empty());
        check(history.canRedo() == !model.redo.empty());
        check(history.bytes() == model.bytes());
        check(history.undoSteps() + history.redoSteps() <= bounds.steps);
        if (!history.changing()) check(history.bytes() <= bounds.bytes);
    }
    // Everything undone and redone again comes back step by step as the model has it.
    history.end(current);
    model.end(expected);
    while (history.undo(current)) {
        check(model.step(expected, model.undo, model.redo));
        check(sameState(current, expected));
    }
    check(model.undo.empty());
    while (history.redo(current)) {
        check(model.step(expected, model.redo, model.undo));
        check(sameState(current, expected));
    }
    check(model.redo.empty());
    return 0;
}
