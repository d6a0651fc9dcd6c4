#include "pxmoor/icon_pack_writer.h"

namespace pxmoor {

void IconPackWriter::emit(uint8_t b) {
    if (total_ >= out_.size()) {
        overflowed_ = true;
        ++total_;
        return;
    }
    out_[total_++] = b;
}

void IconPackWriter::writeRun() {
    emit(uint8_t(1 - pending_));
    emit(last_);
    pending_ = 0;
}

void IconPackWriter::reserveHeader() {
    headerAt_ = total_;
    emit(0);
}

void IconPackWriter::appendPending() {
    for (int i = 0; i < pending_; ++i) emit(last_);
    literalLength_ += pending_;
    pending_ = 0;
}

void IconPackWriter::put(uint8_t b) {
    if (!compacted_) {
        emit(b);
        return;
    }
    if (!started_) {
        started_ = true;
        last_ = b;
        pending_ = 1;
        mode_ = Mode::Literal;
        literalLength_ = 0;
        return;
    }
    if (mode_ == Mode::Repeat) {
        if (b == last_) {
            if (++pending_ == IconPackMaxRepeat) writeRun();
            return;
        }
        if (pending_ > 0) writeRun();
        mode_ = Mode::Literal;
        pending_ = 1;
        last_ = b;
        return;
    }
    if (b == last_) {
        if (++pending_ == 3) {
            // Three equal bytes: the literal run before them closes, a repeat run begins.
            if (literalLength_ > 0) {
                if (headerAt_ < out_.size()) out_[headerAt_] = uint8_t(literalLength_ - 1);
                literalLength_ = 0;
            }
            mode_ = Mode::Repeat;
            return;
        }
    } else {
        if (literalLength_ == 0 && pending_ > 0) reserveHeader();
        appendPending();
        pending_ = 1;
        last_ = b;
    }
    if (literalLength_ + pending_ > IconPackMaxLiteral - 1) flush();
}

size_t IconPackWriter::flush() {
    if (!compacted_) return total_;
    if (mode_ == Mode::Repeat) {
        if (pending_ > 0) writeRun();
    } else if (pending_ > 0 || literalLength_ > 0) {
        if (literalLength_ == 0) reserveHeader();
        appendPending();
        if (headerAt_ < out_.size()) out_[headerAt_] = uint8_t(literalLength_ - 1);
        literalLength_ = 0;
    }
    return total_;
}

}  // namespace pxmoor
