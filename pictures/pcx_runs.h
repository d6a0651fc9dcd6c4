// The PCX run-length coders: a writer that codes plane lines and a reader that decodes
// the runs of a PCX file's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/buffered_file.h"

namespace pictures {

// A stretch of a line (or row) that holds one byte throughout, given by its length instead
// of its bytes.
struct LineRepeat {
    size_t start;
    size_t length;
    uint8_t value;
};

// The run `runs[r]` of the n bytes at `bytes` made whole (`runs` in order, not
// overlapping): widened over the bytes beside it that hold its value, back to `from` at
// most, and joined to the runs after it of the same byte while only such bytes lie
// between. Gives its start and end; r moves past the runs it took.
void wholeRun(const uint8_t* bytes, size_t from, size_t n, std::span<const LineRepeat> runs,
              size_t& r, size_t& start, size_t& end);

// Appends to `runs` every run of `minLength` (at least 64) equal bytes or more of the n
// bytes at `line`, each whole: the bytes beside it hold other values. `words` is scratch
// space.
void findLongRuns(const uint8_t* line, size_t n, size_t minLength, std::vector<LineRepeat>& runs,
                  std::vector<uint64_t>& words);

// Writes PCX run-length data into `out`. A run holds at most 63 bytes and never crosses a
// plane line; single bytes of 0xC0 and above get the count byte 0xC1; one or two bytes
// below 0xC0 are written plain.
class PcxRunWriter {
  public:
    static constexpr int Flush = -1;  // put(Flush) writes out the pending run

    PcxRunWriter(std::vector<uint8_t>& out, uint16_t bytesPerLine)
        : out_(out), bytesPerLine_(bytesPerLine) {}

    // c is a byte value 0 to 255, or Flush at the end of the data.
    void put(int c) {
        if (c < 0) {
            writeRun();
            previous_ = -1;
            runLength_ = 0;
            return;
        }
        if (c == previous_ && runLength_ < 63 && linePosition_ < bytesPerLine_) {
            ++runLength_;
        } else {
            writeRun();
            previous_ = int16_t(c);
            runLength_ = 1;
        }
        linePosition_ = linePosition_ == bytesPerLine_ ? 1 : uint16_t(linePosition_ + 1);
    }

    // Writes one whole plane line (bytes-per-line bytes, each XORed with `x`) with the same
    // result as put() byte by byte; a pending run is written out first.
    void putLine(const uint8_t* line, size_t n, uint8_t x = 0);
    // The same for a line whose stretches `repeats` (in line order, not overlapping) hold
    // their value instead of the bytes at `line`, which are not read there.
    void putLine(const uint8_t* line, size_t n, uint8_t x, std::span<const LineRepeat> repeats);

    // Rows of a flat picture repeat each other. A row given with its long repeats may be
    // remembered with the code it made, and the next row, when it is the same (the same
    // repeats, the same bytes outside them, the same `form` the caller gives, such as how
    // the row was turned into lines), takes that code instead of being coded again.
    //
    // Writes out the pending run, as putLine() does first; returns where the row's code
    // starts in the output.
    size_t startRow() {
        writeRun();
        previous_ = -1;
        runLength_ = 0;
        linePosition_ = bytesPerLine_;
        return out_.size();
    }
    // After startRow(): when `row` with `repeats` is the row remembered last, writes its
    // code and returns true.
    bool putRememberedRow(std::span<const uint8_t> row, std::span<const LineRepeat> repeats,
                          unsigned form);
    // Remembers `row` with `repeats` and the code written for it since `codeStart`, which
    // must end after a whole line; rows whose bytes outside the repeats are many are not
    // kept, as they rarely come again.
    void rememberRow(std::span<const uint8_t> row, std::span<const LineRepeat> repeats,
                     unsigned form, size_t codeStart);

  private:
    // Scratch space for coding a line of n >= 1 bytes; returns where its code goes.
    uint8_t* room(size_t n);
    // Codes n bytes of a line (at most the line's length) into o as a line of their own
    // would be coded; returns the end of the code. o may be written 64 bytes past it.
    uint8_t* codeBytes(const uint8_t* bytes, size_t n, uint8_t x, uint8_t* o);
    // Codes a run of n copies of v, cut into pieces of at most 63, into o; returns the end.
    static uint8_t* codeRun(uint8_t v, size_t n, uint8_t* o);

    void writeRun() {
        if (runLength_ == 0) return;
        uint8_t v = uint8_t(previous_);
        if (runLength_ > 2 || v >= 0xC0) {
            out_.push_back(uint8_t(0xC0 + runLength_));
            out_.push_back(v);
        } else {
            for (uint16_t i = 0; i < runLength_; ++i) out_.push_back(v);
        }
    }

    std::vector<uint8_t>& out_;
    std::vector<uint8_t> scratch_;  // one coded line
    std::vector<uint64_t> ends_;    // one bit for each byte of a line that ends a run
    std::vector<uint64_t> coded_;   // one bit for each byte that is not written plain
    // The row remembered last (see rememberRow).
    bool remembered_ = false;
    unsigned rememberedForm_ = 0;
    size_t rememberedSize_ = 0;
    std::vector<LineRepeat> rememberedRepeats_;
    std::vector<uint8_t> rememberedOthers_;  // the bytes outside the repeats, in order
    std::vector<uint8_t> rememberedCode_;
    int16_t previous_ = -1;  // value of the pending run; -1 before the first byte
    uint16_t runLength_ = 0;
    uint16_t linePosition_ = 0;
    uint16_t bytesPerLine_;
};

// Decodes PCX run-length data. A run may continue from one plane line or scan line into
// the next. A count byte 0xC0 is a run of no copies: its data byte is consumed.
class PcxRunReader {
  public:
    explicit PcxRunReader(dos::BufferedReader& source) : source_(source) {}

    // The next decoded byte, or -1 when the data ends first.
    int next() {
        while (pending_ == 0) {
            int v = source_.next();
            if (v < 0xC0) return v;  // a plain byte, or -1
            int data = source_.next();
            if (data < 0) return -1;
            pending_ = uint16_t(v - 0xC0);
            current_ = uint8_t(data);
        }
        --pending_;
        return current_;
    }

    // Decodes the next n bytes into dst, as n calls of next() would; false when the data
    // ends first.
    [[nodiscard]] bool read(uint8_t* dst, size_t n) { return readSome(dst, n) == n; }
    // The same, as far as the data goes: the bytes decoded, n unless the data ends first.
    size_t readSome(uint8_t* dst, size_t n);
    // The same, but every stretch of `minLength` (at least 5) bytes or more that runs of
    // one byte make one after the other goes to `runs` (appended; offsets from dst), of
    // which only the first three and last two bytes are stored: a flat picture then costs
    // what its runs do. Where the data holds more than a few plain bytes or short runs in a
    // row it is decoded as by read(), a few hundred bytes at a time, and any long run there
    // is stored whole.
    [[nodiscard]] bool readWithRuns(uint8_t* dst, size_t n, size_t minLength,
                                    std::vector<LineRepeat>& runs);
    // The source bytes read() has taken so far (next() is not counted).
    uint64_t taken() const { return taken_; }
    // The bytes left of the last run taken, and their value.
    uint16_t pending() const { return pending_; }
    uint8_t pendingValue() const { return current_; }

    // Rows of a flat picture repeat each other, and so does their code. The code of a row
    // decoded from bytes that lay whole in the source's buffer may be remembered (see
    // pcxRowToBitmap); once the next row comes with the same code, what it gave is kept
    // too, and each later row with that code takes it instead of being decoded. It is kept
    // here, as the reader lasts as long as the rows do.
    struct RowMemory {
        std::vector<uint8_t> code;  // the row's source bytes; empty when none is remembered
        uint64_t form = 0;          // how the row was read (its layout and XOR)
        size_t rowSize = 0;
        bool kept = false;                // what the row gave is kept below
        size_t written = 0;               // the row's bytes the reading stored in
        std::vector<uint8_t> stored;      // the bytes stored outside the repeats, in order
        std::vector<LineRepeat> repeats;  // the row's repeats
    };
    RowMemory& rowMemory() { return memory_; }

    // Where the source stands, to ask later what was taken since (see takenSince).
    struct Mark {
        const uint8_t* at;
        size_t buffered;
        uint64_t taken;
        bool clean;  // no run pending
    };
    Mark mark() const {
        return Mark{source_.buffered(), source_.bufferedSize(), taken_, pending_ == 0};
    }
    // The source bytes taken since `m` by read() and readWithRuns(), when no run was pending
    // at m or is now and they all lay in the source's buffer at m; empty otherwise. (The
    // buffer is refilled only once it is used up, so bytes taken from it are still there.)
    std::span<const uint8_t> takenSince(const Mark& m) const {
        const uint64_t k = taken_ - m.taken;
        if (!m.clean || pending_ != 0 || k > m.buffered) return {};
        return {m.at, size_t(k)};
    }
    // Whether the next source bytes are `code` (at least one byte), all in the source's
    // buffer, with no run pending.
    [[nodiscard]] bool codeFollows(std::span<const uint8_t> code) const;
    // Takes the next code.size() source bytes when codeFollows(code); otherwise takes nothing
    // and returns false.
    [[nodiscard]] bool skipCode(std::span<const uint8_t> code) {
        if (!codeFollows(code)) return false;
        source_.skip(code.size());
        taken_ += code.size();
        return true;
    }

  private:
    // Decodes runs from s (avail bytes) while dst has room for 64 bytes, in 64-byte source
    // windows where the processor allows: every run is stored as 64 copies of its byte,
    // of which the next runs overwrite all but its count (at most 63). Returns the source
    // bytes used; dst and n move on past the output.
    static size_t readWide(const uint8_t* s, size_t avail, uint8_t*& dst, size_t& n);

    // The pieces readWithRuns() hands to read(), in bytes.
    static constexpr uint32_t SmallestPiece = 64, LargestPiece = 1 << 16;

    dos::BufferedReader& source_;
    uint32_t piece_ = SmallestPiece;
    uint16_t pending_ = 0;
    uint8_t current_ = 0;
    uint64_t taken_ = 0;
    RowMemory memory_;
};

// What decodePcxRuns() did: the bytes it decoded, the code bytes it used, and the rest of a
// run those leave (`pending` more bytes of `value`) once the room is full.
struct PcxDecoded {
    size_t decoded = 0, used = 0;
    uint16_t pending = 0;
    uint8_t value = 0;
};
// Decodes `code`, which starts with a token, into dst, up to `room` bytes. A byte below
// 0xC0 always ends a token, so run data cut after such a byte decodes, piece by piece, to
// what the whole decodes to.
PcxDecoded decodePcxRuns(std::span<const uint8_t> code, uint8_t* dst, size_t room);

}  // namespace pictures
