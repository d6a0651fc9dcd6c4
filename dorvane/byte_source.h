// The bytes of a PCX file read in large pieces, for the run decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dos/file.h"

namespace dorvane {

// The bytes of a file (or of a memory buffer, for tests) read in large pieces, up to a
// limit. next() gives -1 at the limit, at the end of the file and after a read error.
class ByteSource {
  public:
    explicit ByteSource(std::span<const uint8_t> bytes);
    // Reads `file` from its current position, at most `limit` bytes.
    ByteSource(dos::File& file, long long limit);

    int next() {
        if (pos_ < end_) return data_[pos_++];
        return refill();
    }
    bool readError() const { return readError_; }

    // The bytes read ahead and not taken yet, for a reader that takes several at a time.
    const uint8_t* buffered() const { return data_ + pos_; }
    size_t bufferedSize() const { return end_ - pos_; }
    void skip(size_t n) { pos_ += n; }

  private:
    int refill();

    dos::File* file_ = nullptr;
    long long remaining_ = 0;  // file bytes still to read
    std::vector<uint8_t> buffer_;
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool readError_ = false;
};

}  // namespace dorvane
