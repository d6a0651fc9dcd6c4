// The painter's undo and redo: copies of the picture as it was before each change, kept in
// memory only (undo never reads or writes a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pxmoor/icon.h"

namespace pxmoor {

// What one step gives back: the icon on the grid and the icon type the commands use (the
// type changes with the I command, and the icon it brought belongs to it).
struct PictureState {
    Icon icon;
    std::uint16_t typeCode = 0;
};

// True when both icons would be stored alike: the same kind, header words, bitmap header
// fields and plane bytes.
bool sameIcon(const Icon& a, const Icon& b);
// sameIcon, and the same type.
bool samePicture(const PictureState& a, const PictureState& b);
// Copies an icon; false when memory ran out (`to` then holds no usable copy).
[[nodiscard]] bool copyIcon(const Icon& from, Icon& to);

// The bytes a state's copy takes in the history: its planes and its own record.
std::size_t pictureBytes(const PictureState& state);

// A linear history. A change is bracketed by begin() (a copy of the state before it is
// kept) and end() (the copy becomes an undo step if the state changed, and the redo steps
// are dropped; a change that changed nothing leaves the history as it was). undo() and
// redo() exchange the current state with the nearest step.
// Bounds: at most MaxSteps steps (undo and redo together) whose copies take at most
// MaxBytes together (the painter's; a history may be given smaller ones); the oldest undo
// steps are forgotten first. A standard icon takes under
// 1 KB a step, so the whole 1000 fit in under 1 MB; only icons with more than about 33 KB of
// planes keep fewer steps. When memory runs out the history is emptied rather than left
// with a gap, and the change itself goes on.
class EditHistory {
  public:
    static constexpr std::size_t MaxSteps = 1000;
    static constexpr std::size_t MaxBytes = std::size_t(32) << 20;
    struct Bounds {
        std::size_t steps;  // at least 1
        std::size_t bytes;
    };

    EditHistory() = default;
    explicit EditHistory(Bounds bounds) : bounds_(bounds) {}

    // Starts a change of `current`; false when memory ran out (nothing is kept then).
    // A change already begun is ended first.
    bool begin(const PictureState& current);
    // True between begin() and end().
    bool changing() const { return pending_; }
    // Ends the change begun last; `current` is the state after it. Nothing begun: nothing.
    void end(const PictureState& current);

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // `current` becomes the state before the latest step, and what it was a redo step.
    // False (nothing changed) when there is no step. A change still begun is ended first.
    bool undo(PictureState& current);
    // Takes back the latest undo; false when there is none.
    bool redo(PictureState& current);

    std::size_t undoSteps() const { return undo_.size(); }
    std::size_t redoSteps() const { return redo_.size(); }
    // What the kept copies take, the one of a begun change included.
    std::size_t bytes() const { return bytes_; }
    // Forgets every step and a begun change.
    void clear();

  private:
    bool reserveSteps();
    void dropOldest();
    void keepWithinBounds();

    std::vector<PictureState> undo_;  // oldest first
    std::vector<PictureState> redo_;  // the next redo last
    PictureState before_;             // the state when the pending change began
    bool pending_ = false;
    std::size_t bytes_ = 0;
    Bounds bounds_{MaxSteps, MaxBytes};
};

}  // namespace pxmoor
