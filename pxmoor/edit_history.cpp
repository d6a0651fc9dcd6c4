/*
 * Moves picture copies between an undo and a redo list. begin() fills before_, and end() either
 * discards that copy or pushes it onto undo_. undo() and redo() swap the caller's picture with the
 * last element of one list and push it onto the other. bytes_ is a running total, so each path
 * adjusts it as copies come and go.
 */
#include "pxmoor/edit_history.h"

#include <algorithm>
#include <new>
#include <utility>

#include "dos/fault.h"

namespace pxmoor {

namespace {

bool equalSpans(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The four-iterator form compares lengths too, so planes of different sizes are unequal and
    // neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool sameIcon(const Icon& x, const Icon& y) {
    const IconBitmap& p = x.bitmap();
    const IconBitmap& q = y.bitmap();
    return x.kind() == y.kind() && x.headerWidth() == y.headerWidth() &&
           x.headerHeight() == y.headerHeight() && p.tag() == q.tag() && p.width() == q.width() &&
           p.height() == q.height() && p.compaction() == q.compaction() &&
           p.format() == q.format() && equalSpans(p.colourPlane(), q.colourPlane()) &&
           equalSpans(p.maskPlane(), q.maskPlane());
}

bool samePicture(const PictureState& a, const PictureState& b) {
    return a.typeCode == b.typeCode && sameIcon(a.icon, b.icon);
}

bool copyIcon(const Icon& from, Icon& to) {
    if (dos::fault::allocationFails()) return false;
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        to = Icon{};
        return false;
    }
    return true;
}

std::size_t pictureBytes(const PictureState& state) {
    const IconBitmap& b = state.icon.bitmap();
    return sizeof(PictureState) + b.colourPlane().size() + b.maskPlane().size();
}

bool EditHistory::reserveSteps() {
    // If the second reserve fails, the first list keeps its room and the next begin() tries again.
    if (undo_.capacity() >= bounds_.steps && redo_.capacity() >= bounds_.steps) return true;
    // Reserved once, so that moving a step between the two lists never allocates.
    if (dos::fault::allocationFails()) return false;
    try {
        undo_.reserve(bounds_.steps);
        redo_.reserve(bounds_.steps);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EditHistory::begin(const PictureState& current) {
    if (pending_) end(current);
    before_.typeCode = current.typeCode;
    if (!reserveSteps() || !copyIcon(current.icon, before_.icon)) {
        clear();
        return false;
    }
    pending_ = true;
    bytes_ += pictureBytes(before_);
    return true;
}

void EditHistory::end(const PictureState& current) {
    if (!pending_) return;
    pending_ = false;
    // Taken off before before_ is reset or moved from, since the count depends on its planes; a
    // kept step is added again below.
    bytes_ -= pictureBytes(before_);
    if (samePicture(before_, current)) {
        before_ = PictureState{};
        return;
    }
    for (const PictureState& s : redo_) bytes_ -= pictureBytes(s);
    redo_.clear();
    if (undo_.size() == bounds_.steps) dropOldest();
    bytes_ += pictureBytes(before_);
    undo_.push_back(std::move(before_));
    before_ = PictureState{};
    keepWithinBounds();
}

bool EditHistory::undo(PictureState& current) {
    // A pending change that altered the picture becomes the step taken back here.
    if (pending_) end(current);
    if (undo_.empty()) return false;
    // Both sizes are counted before the moves, which may empty the planes.
    bytes_ += pictureBytes(current);
    bytes_ -= pictureBytes(undo_.back());
    redo_.push_back(std::move(current));
    current = std::move(undo_.back());
    undo_.pop_back();
    // With a 10 KB bound, two 3 KB undo steps and an 8 KB current picture, the total becomes 6 + 8
    // - 3 = 11 KB, so the older undo step goes and 8 KB remain.
    keepWithinBounds();
    return true;
}

bool EditHistory::redo(PictureState& current) {
    // If the pending change altered the picture, this empties redo_ and the call returns false.
    if (pending_) end(current);
    if (redo_.empty()) return false;
    bytes_ += pictureBytes(current);
    bytes_ -= pictureBytes(redo_.back());
    undo_.push_back(std::move(current));
    current = std::move(redo_.back());
    redo_.pop_back();
    keepWithinBounds();
    return true;
}

void EditHistory::clear() {
    // Clearing leaves the vectors' capacity, so reserveSteps() need not allocate again.
    undo_.clear();
    redo_.clear();
    before_ = PictureState{};
    pending_ = false;
    bytes_ = 0;
}

void EditHistory::dropOldest() {
    bytes_ -= pictureBytes(undo_.front());
    undo_.erase(undo_.begin());
}

// An exchange can bring in a larger picture than it takes out: the oldest undo steps go
// first, then the farthest redo steps.
void EditHistory::keepWithinBounds() {
    while (bytes_ > bounds_.bytes && !undo_.empty()) dropOldest();
    while (bytes_ > bounds_.bytes && !redo_.empty()) {
        bytes_ -= pictureBytes(redo_.front());
        redo_.erase(redo_.begin());
    }
}

}  // namespace pxmoor
