/*
 * Moves the reading of rows to a second thread, which fills batches that the caller empties in the
 * same order. The first request for a row starts it; run() then fills free slots and publishes
 * them, while take() walks the ready batch and releases it when used up. A failed read travels as
 * a flag on its batch, behind the rows that came before it. While the thread runs, the source
 * belongs to it, so end() must come before the caller uses the source.
 */
#include "dorvane/row_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "dos/memory.h"

namespace dorvane {

namespace {

// A batch holds about this many bytes of rows, and at least one row; the first about
// FirstBatchBytes.
constexpr size_t BatchBytes = size_t(1) << 16, FirstBatchBytes = size_t(1) << 13;

}  // namespace

// Rows of 80 bytes give 65536 / 80 = 819 a batch, or fewer for a short picture. The max() calls
// guard against dividing by 0 and against a clamp whose upper bound is 0.
RowReadAhead::RowReadAhead(geosfmt::BitmapRowSource& source, size_t rowBytes, uint32_t rows)
    : source_(source),
      rowBytes_(rowBytes),
      rows_(rows),
      perBatch_(uint32_t(std::clamp<size_t>(BatchBytes / std::max<size_t>(rowBytes, 1), 1,
                                            std::max<uint32_t>(rows, 1)))) {}

RowReadAhead::~RowReadAhead() {
    end();
}

void RowReadAhead::end() {
    // Stopping first lets a run() that waits for a free slot leave its loop; join() could
    // otherwise wait for good.
    handOff_.stop();
    if (thread_.joinable()) thread_.join();
}

bool RowReadAhead::start() {
    started_ = true;
    scratch_.reserveFor(rowBytes_);
    taken_.reserveFor(rowBytes_);

    try {
        for (Batch& b : handOff_.slots()) {
            // Room is made here, where a failure still allows direct reading; an exception that
            // left run() would end the process.
            b.bytes.resize(rowBytes_ * perBatch_);
            b.repeats.reserve((rowBytes_ / geosfmt::RowRepeats::MinLength + 1) * perBatch_);
            b.repeatEnds.reserve(perBatch_);
        }
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {  // no memory or no thread: read as it comes
        direct_ = true;
    }
    return !direct_;
}

void RowReadAhead::run() {
    // The first batches are small, so that the caller starts soon; each one doubles.
    uint32_t grown = uint32_t(
        std::clamp<size_t>(FirstBatchBytes / std::max<size_t>(rowBytes_, 1), 1, perBatch_));
    for (uint32_t done = 0; done < rows_;) {
        Batch* b = handOff_.free();
        if (!b) break;
        b->rows = 0;
        b->failed = false;
        b->repeats.clear();
        b->repeatEnds.clear();
        const uint32_t want = std::min(grown, rows_ - done);
        // Rows of 80 bytes come 102, 204, 408, 816, then 819 a batch.
        grown = std::min(perBatch_, 2 * grown);
        for (uint32_t i = 0; i < want; ++i) {
            std::span<uint8_t> row(b->bytes.data() + size_t(i) * rowBytes_, rowBytes_);
            if (!source_.nextRowWithRepeats(row, scratch_)) {
                b->failed = true;
                break;
            }
            b->repeats.insert(b->repeats.end(), scratch_.list.begin(), scratch_.list.end());
            b->repeatEnds.push_back(b->repeats.size());
            ++b->rows;
        }
        done += b->rows;
        // Copied before publish(), after which the batch is the caller's to read and release.
        const bool failed = b->failed;
        handOff_.publish();
        if (failed) break;
    }
    handOff_.finish();
}

const uint8_t* RowReadAhead::take(geosfmt::RowRepeats& repeats) {
    repeats.clear();
    for (;;) {
        if (!current_) {
            current_ = handOff_.ready();
            at_ = 0;
            if (!current_) return nullptr;
        }
        if (at_ < current_->rows) break;
        if (current_->failed) return nullptr;  // and stays so
        // Released only when a further row is asked for, so the last row's pointer holds until
        // then.
        handOff_.release();
        current_ = nullptr;
    }
    const Batch& b = *current_;
    // With repeatEnds 2, 2, 5, row 1 has no repeats and row 2 has entries 2 to 4.
    const size_t first = at_ == 0 ? 0 : b.repeatEnds[at_ - 1], last = b.repeatEnds[at_];
    repeats.list.assign(b.repeats.begin() + std::ptrdiff_t(first),
                        b.repeats.begin() + std::ptrdiff_t(last));
    return b.bytes.data() + size_t(at_++) * rowBytes_;
}

bool RowReadAhead::nextRowWithRepeats(std::span<uint8_t> row, geosfmt::RowRepeats& repeats) {
    if (!started_) start();
    if (direct_) return source_.nextRowWithRepeats(row, repeats);
    const uint8_t* from = take(repeats);
    // The whole row: a caller may look at the bytes under the repeats too.
    if (from) std::memcpy(row.data(), from, rowBytes_);
    return from != nullptr;
}

bool RowReadAhead::nextRow(std::span<uint8_t> row) {
    if (!started_) start();
    if (direct_) return source_.nextRow(row);
    const uint8_t* from = take(taken_);
    if (!from) return false;
    std::memcpy(row.data(), from, rowBytes_);
    // The bytes copied from under a repeat are not relied on; its value is written over them.
    for (const geosfmt::RowRepeats::Repeat& r : taken_.list)
        std::memset(row.data() + r.start, r.value, r.length);
    return true;
}

bool RowReadAhead::nextRowView(std::span<const uint8_t>& row, geosfmt::RowRepeats& repeats) {
    if (!started_) start();
    if (direct_) {
        if (viewed_.size() != rowBytes_ && !dos::tryResize(viewed_, rowBytes_)) return false;
        row = viewed_;
        return source_.nextRowWithRepeats(viewed_, repeats);
    }
    const uint8_t* from = take(repeats);
    if (from) row = std::span<const uint8_t>(from, rowBytes_);
    return from != nullptr;
}

}  // namespace dorvane
