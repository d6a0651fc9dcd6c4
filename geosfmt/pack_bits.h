// PackBits run-length coding of bitmap rows. A run starts with a header byte h: 0 to 127
// is a literal run of h + 1 bytes; 128 to 255 repeats the next byte 257 - h times. In this
// variant 0x80 is an ordinary repeat of 129 copies, not a no-operation.
//
// Both coders work in place on a caller's buffer without allocating: next() and put() a
// byte at a time, readRow() and putRow() a whole run at a time with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace geosfmt {

// The header byte 0x80 repeats its byte this many times.
constexpr int PackBitsMaxRepeat = 129;
constexpr int PackBitsMaxLiteral = 128;

// The most bytes that PackBitsWriter makes of one row of n bytes.
constexpr size_t packBitsBound(size_t n) {
    return n + (n + PackBitsMaxLiteral - 1) / PackBitsMaxLiteral;
}

// Decodes row data from the current block's bytes. The caller points it at each block in
// turn; a run left open at the end of one row or block carries on into the next. Asking
// for a byte beyond the end of the block's bytes marks the reader failed: from then on
// next() gives 0 and changes nothing until reset().
class PackBitsReader {
  public:
    explicit PackBitsReader(bool compacted = true) : compacted_(compacted) {}

    // False: the source bytes are the row data themselves.
    void setCompacted(bool compacted) { compacted_ = compacted; }
    bool compacted() const { return compacted_; }

    // The current block's bytes and the position of its first row; an open run is kept.
    void setSource(std::span<const uint8_t> data, size_t position) {
        src_ = data;
        pos_ = position;
    }
    void setPosition(size_t position) { pos_ = position; }
    size_t position() const { return pos_; }

    // Forgets the open run and a failure, for a new picture.
    void reset() {
        pending_ = 0;
        repeat_ = 0;
        failed_ = false;
    }

    bool failed() const { return failed_; }
    // Run state: 0 = no run open, > 0 literal bytes to copy, < 0 repeats still to give.
    int16_t pending() const { return pending_; }

    // The next byte of row data; 0 once the reader has failed.
    uint8_t next() {
        uint8_t v = 0;
        if (failed_) return 0;
        if (!compacted_) return take(v) ? v : 0;
        if (pending_ == 0) {
            uint8_t h;
            if (!take(h)) return 0;
            if (h >= 0x80) {
                if (!take(repeat_)) return 0;
                pending_ = int16_t(int(h) - 257);
            } else {
                pending_ = int16_t(h + 1);
            }
        }
        if (pending_ < 0) {
            ++pending_;
            return repeat_;
        }
        if (!take(v)) return 0;
        --pending_;
        return v;
    }

    // Fills `row` with the next row.size() bytes, exactly as that many next() calls would;
    // false when the reader failed.
    [[nodiscard]] bool readRow(std::span<uint8_t> row);

  private:
    bool take(uint8_t& v) {
        if (pos_ >= src_.size()) {
            failed_ = true;
            return false;
        }
        v = src_[pos_++];
        return true;
    }

    std::span<const uint8_t> src_;
    size_t pos_ = 0;
    int16_t pending_ = 0;
    uint8_t repeat_ = 0;
    bool compacted_ = true;
    bool failed_ = false;
};

// Packs row data into the current block's buffer. Runs never cross rows: startRow() before
// each row. A byte that does not fit into the buffer marks the writer overflowed: nothing
// is stored beyond the buffer, and from then on put() stores nothing until setOutput().
class PackBitsWriter {
  public:
    explicit PackBitsWriter(bool compacted = true) : compacted_(compacted) {}

    // False: bytes are stored unchanged.
    void setCompacted(bool compacted) { compacted_ = compacted; }
    bool compacted() const { return compacted_; }

    // The buffer to write into and the output position of the next row; ends the current
    // run and clears an overflow.
    void setOutput(std::span<uint8_t> out, size_t position) {
        out_ = out;
        pos_ = position;
        run_ = NoRun;
        overflowed_ = false;
    }
    size_t position() const { return pos_; }
    bool overflowed() const { return overflowed_; }

    // Ends the current run; the next byte starts a new one.
    void startRow() { run_ = NoRun; }

    // Adds one byte of row data; false when it did not fit (or an earlier byte did not).
    bool put(uint8_t v) {
        if (overflowed_) return false;
        if (!compacted_) {
            if (!room(1)) return false;
            out_[pos_++] = v;
            return true;
        }
        if (run_ == NoRun) return startLiteral(v);
        const int h = int8_t(out_[run_]);
        if (h >= 0) {
            if (h >= 1 && out_[pos_ - 1] == v && out_[pos_ - 2] == v) {
                // Two equal bytes at the literal's end and a third: they become a
                // repeat of 3, rewriting headers in place without moving any byte.
                if (h == 1) {
                    out_[run_] = RepeatOfThree;
                    --pos_;
                } else {
                    out_[run_] = uint8_t(h - 2);
                    run_ = pos_ - 2;
                    out_[run_] = RepeatOfThree;
                }
                return true;
            }
            if (h == PackBitsMaxLiteral - 1) return startLiteral(v);
            if (!room(1)) return false;
            out_[run_] = uint8_t(h + 1);
            out_[pos_++] = v;
            return true;
        }
        if (out_[run_ + 1] == v && h > -128) {
            out_[run_] = uint8_t(h - 1);
            return true;
        }
        return startLiteral(v);
    }

    // Adds a whole row, exactly as startRow() and put() for every byte would; false on
    // overflow.
    [[nodiscard]] bool putRow(std::span<const uint8_t> row);

  private:
    static constexpr size_t NoRun = SIZE_MAX;
    static constexpr uint8_t RepeatOfThree = 0xFE;

    bool room(size_t n) {
        if (out_.size() < pos_ || out_.size() - pos_ < n) {
            overflowed_ = true;
            return false;
        }
        return true;
    }
    bool startLiteral(uint8_t v) {
        if (!room(2)) return false;
        run_ = pos_;
        out_[pos_++] = 0;
        out_[pos_++] = v;
        return true;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    size_t run_ = NoRun;  // position of the current run's header byte
    bool compacted_ = true;
    bool overflowed_ = false;
};

}  // namespace geosfmt
