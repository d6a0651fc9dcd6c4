// The painter's own PackBits packer for icon bitmaps. It sees the whole bitmap as one byte
// sequence, so runs of both kinds go on across rows and planes. Equal bytes become a repeat
// run from their third copy on; repeats hold at most 127 copies (header 0x82) and literal
// runs at most 127 bytes (header 0x7E).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pxmoor {

// The most copies in one repeat run and the most bytes in one literal run.
constexpr int IconPackMaxRepeat = 127;
constexpr int IconPackMaxLiteral = 127;

// The most bytes that IconPackWriter makes of n input bytes: every literal run that is
// not followed by a repeat run costs one header byte, and such runs hold 127 bytes each
// except the last one; every other run is no longer than its input.
constexpr size_t iconPackBound(size_t n) {
    return n + n / IconPackMaxLiteral + 1;
}

// The first position from `from` on whose byte is not `value` (bytes.size() if none).
size_t iconRunEnd(std::span<const uint8_t> bytes, size_t from, uint8_t value);

class IconPackWriter {
  public:
    // Writes into `out` from its start; `compacted` false stores every byte unchanged.
    IconPackWriter(std::span<uint8_t> out, bool compacted) : out_(out), compacted_(compacted) {}

    // Adds one byte of bitmap data.
    void put(uint8_t b);
    // Adds the bytes in order, as put() of each would.
    void put(std::span<const uint8_t> bytes);
    // Adds `count` copies of b, as put() of each would, without looking at each copy: the
    // repeat runs they make are written whole.
    void putRepeated(uint8_t b, size_t count);
    // Writes what is still pending and ends the open run; returns the bytes written so far.
    size_t flush();

    size_t total() const { return total_; }
    // True when a byte did not fit into the buffer; nothing is written beyond it.
    bool overflowed() const { return overflowed_; }

  private:
    enum class Mode { Literal, Repeat };

    void emit(uint8_t b);
    void writeRun();  // the pending copies of last as one run: header 1 - pending, then last
    void reserveHeader();
    void appendPending();
    void addCopies(size_t count);  // count more copies of last to an open repeat run

    std::span<uint8_t> out_;
    bool compacted_;
    bool started_ = false;
    bool overflowed_ = false;
    Mode mode_ = Mode::Literal;
    uint8_t last_ = 0;
    int pending_ = 0;        // copies of last not yet written
    int literalLength_ = 0;  // bytes already in the open literal run; 0 = none open
    size_t headerAt_ = 0;    // the place reserved for the open literal run's header
    size_t total_ = 0;       // bytes written (headers and data)
};

}  // namespace pxmoor
