/*
 * Turns many small reads and appends into a few large ones on a file the caller owns. Reading in
 * order drains the bytes up to end_ and comes to refill() when they run out; reading by position
 * keeps a window of the file at the front of buffer_ and slides it along. Appended bytes wait in
 * pending_ until a chunk is full, so a shorter tail reaches the file only through flush().
 */
#include "dos/buffered_file.h"

#include <algorithm>
#include <cstring>

#include "dos/memory.h"

namespace dos {

int BufferedReader::refill() {
    if (!file_ || remaining_ <= 0 || readError_) return -1;
    if (buffer_.size() < BufferedChunk && !tryResize(buffer_, BufferedChunk)) {
        readError_ = true;
        return -1;
    }
    size_t want = size_t(std::min<long long>(remaining_, (long long)buffer_.size()));
    long long got = file_->read(buffer_.data(), want);
    if (got < 0) {
        readError_ = true;
        return -1;
    }
    if (got == 0) {
        // An early end of the file is no error; with nothing remaining, later calls return -1
        // without another read.
        remaining_ = 0;
        return -1;
    }
    remaining_ -= got;
    data_ = buffer_.data();
    // Byte 0 is returned by this call, so next() goes on at byte 1.
    pos_ = 1;
    end_ = size_t(got);
    return data_[0];
}

BufferedRead BufferedReader::readAt(File& file, uint64_t position, std::span<uint8_t> out) {
    const size_t need = out.size();
    const uint64_t end = aheadPos_ + aheadLen_;
    if (position >= aheadPos_ && position + need <= end) {
        if (need) std::memcpy(out.data(), buffer_.data() + (position - aheadPos_), need);
        return BufferedRead::Ok;
    }
    if (buffer_.size() < BufferedChunk && !tryResize(buffer_, BufferedChunk))
        return BufferedRead::NoMemory;
    if (buffer_.size() < need && !tryResize(buffer_, need)) return BufferedRead::NoMemory;
    size_t kept = 0;
    // With bytes 0 to 65535 buffered, 100 bytes wanted at 65500 keep the last 36 and read on from
    // 65536 without a seek.
    if (filePos_ >= 0 && static_cast<uint64_t>(filePos_) == end && position >= aheadPos_ &&
        position <= end) {
        // The file stands just past the buffered bytes: keep those still wanted.
        kept = size_t(end - position);
        std::memmove(buffer_.data(), buffer_.data() + (position - aheadPos_), kept);
    } else if (file.seek(static_cast<long long>(position), Whence::Start) < 0) {
        forget();
        return BufferedRead::IoError;
    }
    aheadPos_ = position;
    aheadLen_ = kept;
    filePos_ = static_cast<long long>(position + kept);
    // Read ahead no further than the end of the file as it was opened.
    uint64_t want = length_ > position ? std::min<uint64_t>(BufferedChunk, length_ - position) : 0;
    // When bytes were kept, need exceeds kept, or the first test would have answered, so want -
    // kept does not wrap.
    want = std::max<uint64_t>(want, need);
    long long got = file.read(buffer_.data() + kept, size_t(want - kept));
    if (got < 0) {
        forget();
        return BufferedRead::IoError;
    }
    aheadLen_ += size_t(got);
    filePos_ += got;
    if (aheadLen_ < need) return BufferedRead::Short;  // the file has shrunk since
    if (need) std::memcpy(out.data(), buffer_.data(), need);
    return BufferedRead::Ok;
}

bool BufferedWriter::append(File& file, std::span<const uint8_t> bytes) {
    // A new run starts where the last one ended; later appends must leave its start alone.
    if (pending_.empty()) pendingStart_ = end_;
    const size_t had = pending_.size();
    if (!tryResize(pending_, had + bytes.size())) {
        pending_.clear();
        error_ = DosError::NoMemory;
        return false;
    }
    if (!bytes.empty()) std::memcpy(pending_.data() + had, bytes.data(), bytes.size());
    end_ += bytes.size();
    if (pending_.size() >= BufferedChunk) return flush(file);
    return true;
}

bool BufferedWriter::flush(File& file) {
    if (pending_.empty()) return true;
    bool ok = file.seek(static_cast<long long>(pendingStart_), Whence::Start) >= 0 &&
              file.write(pending_.data(), pending_.size()) >= 0;
    if (!ok) error_ = file.lastError();
    // Emptied after a failure too, so a second flush() finds nothing to write and returns true.
    pending_.clear();
    return ok;
}

}  // namespace dos
