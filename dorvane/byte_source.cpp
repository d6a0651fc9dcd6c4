/*
 * Serves bytes from memory or a 64 KiB file buffer, which refill() overwrites once next() has used
 * it up.
 */
#include "dorvane/byte_source.h"

#include <algorithm>

namespace dorvane {

ByteSource::ByteSource(std::span<const uint8_t> bytes)
    : data_(bytes.data()), pos_(0), end_(bytes.size()) {}

ByteSource::ByteSource(dos::File& file, long long limit)
    : file_(&file), remaining_(limit < 0 ? 0 : limit), buffer_(size_t(1) << 16) {
    data_ = buffer_.data();
}

int ByteSource::refill() {
    // A memory source has no file, so it ends here.
    if (!file_ || remaining_ <= 0 || readError_) return -1;
    size_t want = size_t(std::min<long long>(remaining_, (long long)buffer_.size()));
    long long got = file_->read(buffer_.data(), want);
    if (got < 0) {
        readError_ = true;
        return -1;
    }
    // Clearing the count makes end of file permanent: later calls read nothing.
    if (got == 0) {
        remaining_ = 0;
        return -1;
    }
    remaining_ -= got;
    data_ = buffer_.data();
    // Byte 0 is returned below, so next() continues at 1.
    pos_ = 1;
    end_ = size_t(got);
    return data_[0];
}

}  // namespace dorvane
