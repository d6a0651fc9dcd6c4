#include "pxmoor/icon_pack_writer.h"

#include <algorithm>
#include <cstring>

namespace pxmoor {

size_t iconRunEnd(std::span<const uint8_t> bytes, size_t from, uint8_t value) {
    // Byte by byte for a short run. A long one grows by comparing the bytes after it with
    // the run itself, twice as many each time, and the stretch that differs is searched
    // 64 bytes at a time, then byte by byte.
    constexpr size_t Short = 16, Block = 64;
    const uint8_t* const p = bytes.data();
    const size_t n = bytes.size();
    size_t i = from;
    for (const size_t stop = std::min(n, from + Short); i < stop; ++i)
        if (p[i] != value) return i;
    for (;;) {
        const size_t k = std::min(i - from, n - i);
        if (k < Block || std::memcmp(p + i, p + from, k) != 0) break;
        i += k;
    }
    while (n - i >= Block && std::memcmp(p + i, p + from, Block) == 0) i += Block;
    while (i < n && p[i] == value) ++i;
    return i;
}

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

void IconPackWriter::put(std::span<const uint8_t> bytes) {
    if (!compacted_) {
        // Stored as they are: what fits at once, the rest counted as overflow.
        const size_t room = total_ < out_.size() ? out_.size() - total_ : 0;
        const size_t k = std::min(room, bytes.size());
        if (k > 0) std::memcpy(out_.data() + total_, bytes.data(), k);
        if (k < bytes.size()) overflowed_ = true;
        total_ += bytes.size();
        return;
    }
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (!started_ || mode_ != Mode::Repeat || bytes[i] != last_) {
            put(bytes[i++]);
            continue;
        }
        const size_t j = iconRunEnd(bytes, i, last_);
        addCopies(j - i);
        i = j;
    }
}

void IconPackWriter::addCopies(size_t count) {
    // More copies of the repeated byte: whole runs of 127 at once, as put() closes them.
    size_t copies = size_t(pending_) + count;
    for (; copies >= size_t(IconPackMaxRepeat); copies -= size_t(IconPackMaxRepeat)) {
        pending_ = IconPackMaxRepeat;
        writeRun();
    }
    pending_ = int(copies);
}

void IconPackWriter::putRepeated(uint8_t b, size_t count) {
    if (!compacted_) {
        const size_t room = total_ < out_.size() ? out_.size() - total_ : 0;
        const size_t k = std::min(room, count);
        if (k > 0) std::memset(out_.data() + total_, b, k);
        if (k < count) overflowed_ = true;
        total_ += count;
        return;
    }
    // One by one until a repeat run of b is open (at most three bytes), then all at once.
    for (; count > 0 && !(started_ && mode_ == Mode::Repeat && last_ == b); --count) put(b);
    if (count > 0) addCopies(count);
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
