// Buffered access to a dos::File: a reader that reads ahead 64 KB at a time and a writer
// that gathers appended bytes and writes them 64 KB at a time, so that a picture of
// thousands of small pieces costs a few dozen system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/error.h"
#include "dos/file.h"

namespace dos {

// How much a buffered reader reads, and a buffered writer gathers, before a system call.
inline constexpr size_t BufferedChunk = 65536;

// What a positioned read gives.
enum class BufferedRead {
    Ok,
    Short,  // the file ended first
    NoMemory,
    IoError,  // a seek or read failed
};

// Reads bytes in large pieces, either in order (next(), from a file's current position or
// from bytes in memory) or at given positions (readAt(), for blocks read mostly in file
// order). Does not own the file; a reader used in order keeps a pointer to it, a reader used
// by position is handed the file at each call, so its owner may move both.
class BufferedReader {
  public:
    // A reader by position over a file `length` bytes long as it was opened; it reads no
    // further ahead than that.
    explicit BufferedReader(uint64_t length = 0) : length_(length) {}
    // The bytes of a memory buffer, in order; nothing is read from a file.
    explicit BufferedReader(std::span<const uint8_t> bytes)
        : data_(bytes.data()), end_(bytes.size()) {}
    // The bytes of `file` in order from its current position, at most `limit` of them.
    BufferedReader(File& file, long long limit) : file_(&file), remaining_(limit < 0 ? 0 : limit) {}

    BufferedReader(BufferedReader&&) noexcept = default;
    BufferedReader& operator=(BufferedReader&&) noexcept = default;
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // The next byte in order, or -1 at the limit, at the end of the file and after a read
    // error or when memory for the buffer ran out (readError() tells these apart).
    int next() {
        if (pos_ < end_) return data_[pos_++];
        return refill();
    }
    // True once a read failed or the buffer could not be had.
    bool readError() const { return readError_; }

    // The bytes read ahead and not taken yet, for a reader that takes several at a time.
    const uint8_t* buffered() const { return data_ + pos_; }
    size_t bufferedSize() const { return end_ - pos_; }
    void skip(size_t n) { pos_ += n; }

    // Fills `out` with the bytes of `file` at `position`. Bytes still buffered are used
    // without a system call, and those past `position` are kept, so a run of reads in file
    // order needs no seek and one read per 64 KB. On any result but Ok the contents of
    // `out` are unspecified.
    [[nodiscard]] BufferedRead readAt(File& file, uint64_t position, std::span<uint8_t> out);
    // Drops the bytes read ahead: the file was read or moved past this reader.
    void forget() {
        aheadLen_ = 0;
        filePos_ = -1;
    }

  private:
    int refill();

    std::vector<uint8_t> buffer_;
    // In order: the bytes next() takes are data_[pos_, end_).
    File* file_ = nullptr;
    long long remaining_ = 0;  // file bytes still to read
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool readError_ = false;
    // By position: buffer_ holds aheadLen_ bytes of the file from aheadPos_ on.
    uint64_t length_ = 0;
    uint64_t aheadPos_ = 0;
    size_t aheadLen_ = 0;
    long long filePos_ = -1;  // where the file stands after the last read, -1 when unknown
};

// Appends bytes at the end of what has been written so far, from a start position on,
// gathering them and writing them once BufferedChunk bytes or more are waiting (and at
// flush()). The file is handed over at each call, so the owner may move both.
class BufferedWriter {
  public:
    explicit BufferedWriter(uint64_t start = 0) : end_(start), pendingStart_(start) {}

    // Appends `bytes`; false when memory ran out or a gathered write failed (then the
    // gathered bytes are dropped; error() tells why).
    [[nodiscard]] bool append(File& file, std::span<const uint8_t> bytes);
    // Writes what is gathered; false when the seek or the write failed.
    [[nodiscard]] bool flush(File& file);

    // The position after the last byte appended.
    uint64_t end() const { return end_; }
    // The reason for the last failure: NoMemory, or the file layer's error.
    DosError error() const { return error_; }

  private:
    std::vector<uint8_t> pending_;
    uint64_t end_;
    uint64_t pendingStart_;
    DosError error_ = DosError::None;
};

}  // namespace dos
