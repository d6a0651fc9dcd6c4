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
#include <vector>

namespace geosfmt {

// The header byte 0x80 repeats its byte this many times.
constexpr int PackBitsMaxRepeat = 129;
constexpr int PackBitsMaxLiteral = 128;

// The most bytes that PackBitsWriter makes of one row of n bytes.
constexpr size_t packBitsBound(size_t n) {
    return n + (n + PackBitsMaxLiteral - 1) / PackBitsMaxLiteral;
}

// The long repeats of a row that a reader left out of the row's bytes: a flat picture then
// costs what its runs cost, not what its pixels do. In row order, never overlapping; two
// next to each other hold different bytes.
struct RowRepeats {
    struct Repeat {
        size_t start;   // the first byte of the row it covers
        size_t length;  // bytes covered, at least MinLength
        uint8_t value;
    };
    // Shorter repeats are stored in the row, where filling them costs less than coding
    // them apart does.
    static constexpr size_t MinLength = 64;

    std::vector<Repeat> list;

    // Room for every repeat a row of n bytes can hold, so that reading one never allocates.
    void reserveFor(size_t rowBytes) { list.reserve(rowBytes / MinLength + 1); }
    void clear() { list.clear(); }
    // Whether the last repeat holds `value` and ends at `at`.
    bool continues(ptrdiff_t at, uint8_t value) const {
        return !list.empty() && list.back().value == value &&
               ptrdiff_t(list.back().start + list.back().length) == at;
    }
    // Adds a repeat after the others, joining it to the last one when that holds the same
    // byte and ends where it starts.
    void add(size_t start, size_t length, uint8_t value) {
        if (!list.empty() && list.back().value == value &&
            list.back().start + list.back().length == start) {
            list.back().length += length;
            return;
        }
        list.push_back(Repeat{start, length, value});
    }
};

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
    // The open run, to carry it on in another reader.
    struct Run {
        int16_t pending = 0;
        uint8_t repeat = 0;
        bool open() const { return pending != 0; }
    };
    Run run() const { return Run{pending_, repeat_}; }
    void setRun(Run r) {
        pending_ = r.pending;
        repeat_ = r.repeat;
    }

    // The next byte of row data; 0 once the reader has failed.
    uint8_t next();

    // Fills `row` with the next row.size() bytes, exactly as that many next() calls would;
    // false when the reader failed.
    [[nodiscard]] bool readRow(std::span<uint8_t> row);
    // The same, but every run of repeats of one byte that lies in the row and holds
    // RowRepeats::MinLength bytes or more goes to `repeats` (cleared first) instead: the
    // row's bytes it covers may hold anything. Only a compacted reader leaves bytes out.
    [[nodiscard]] bool readRow(std::span<uint8_t> row, RowRepeats& repeats);

  private:
    bool readRowInto(std::span<uint8_t> row, RowRepeats* repeats);

    // The next source byte; false, marking the reader failed, at the end of the block.
    bool take(uint8_t& v);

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
    bool put(uint8_t v);

    // Adds a whole row, exactly as startRow() and put() for every byte would; false on
    // overflow.
    [[nodiscard]] bool putRow(std::span<const uint8_t> row);
    // The same for a row whose stretches `repeats` hold their value, each a whole run: the
    // bytes beside a repeat differ from its value. Of a repeat's bytes in `row` only its
    // first three and last two are read, and must hold the value.
    [[nodiscard]] bool putRow(std::span<const uint8_t> row, const RowRepeats& repeats);

  private:
    static constexpr size_t NoRun = SIZE_MAX;
    static constexpr uint8_t RepeatOfThree = 0xFE;

    // Whether n more bytes fit into the buffer; marks the writer overflowed if not.
    bool room(size_t n);
    // Starts a literal run with v.
    bool startLiteral(uint8_t v);

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    size_t run_ = NoRun;  // position of the current run's header byte
    bool compacted_ = true;
    bool overflowed_ = false;
};

}  // namespace geosfmt
