#include "dorvane/parallel_pcx_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "geosfmt/pack_bits.h"
#include "pictures/pcx_runs.h"

namespace dorvane {

namespace {

// A photo's stretch decodes to about its own size; one that decodes to more than this is
// decoded on in the stretches after it.
size_t decodeRoom(size_t stretch) {
    return 4 * stretch;
}

// How far past a stretch's nominal end its workers look for the byte that ends a token
// there: beyond it, the caller reads that stretch itself.
constexpr size_t EndSearch = 4096;

// Room after a job's packed rows, so that the packing of its last row keeps the ways that
// store a few bytes more than they need.
constexpr size_t PackedSlack = 64;

// Jobs in flight for `workers` workers: each has the next one waiting while the caller
// cuts one and gives the rows of another.
size_t jobsFor(size_t workers) {
    return workers + 3;
}

}  // namespace

ParallelPcxRows::ParallelPcxRows(dos::File& file, long long dataStart, long long dataEnd,
                                 const pictures::PcxLayout& layout, uint8_t monoXor,
                                 const pictures::ColourRemap* remap, size_t workers, size_t stretch)
    : file_(file),
      next_(dataStart),
      end_(std::max(dataStart, dataEnd)),
      layout_(layout),
      monoXor_(monoXor),
      remap_(remap),
      lineBytes_(std::max<size_t>(layout.scanLineBytes(), 1)),
      rowBytes_(geosfmt::bitmapRowBytes(layout.width, layout.colour())),
      stretch_(std::max<size_t>(stretch, 2)),
      room_(decodeRoom(stretch_)) {
    if (workers == 0) return;
    // A job's lines are a line begun before and what its stretch decoded to.
    const size_t buffer = lineBytes_ + room_;
    const size_t mostLines = std::min<size_t>(buffer / lineBytes_, layout.height);
    packedBytes_ = mostLines * geosfmt::packBitsBound(rowBytes_) + PackedSlack;
    try {
        carry_.reserve(lineBytes_);
        rows_.resize(workers);
        for (std::vector<uint8_t>& r : rows_) r.resize(rowBytes_);
        pool_ = std::make_unique<OrderedPool<Job>>(workers, jobsFor(workers),
                                                   [this](Job& job, size_t w) { work(job, w); });
        // The buffers are had before the first job, and are not touched where no stretch
        // decodes to them. They are one allocation: freeing each of them on its own costs
        // far more (on a virtual machine, a few ms in all).
        auto rounded = [](size_t n) { return (n + 63) / 64 * 64; };
        const size_t code = rounded(sizeof(Job::held) + 1 + stretch_ + EndSearch);
        const size_t plain = rounded(buffer), packed = rounded(packedBytes_);
        const size_t perJob = code + 2 * plain + packed;
        arena_.reset(new uint8_t[perJob * pool_->jobs().size() + 63]);
        uint8_t* at =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(arena_.get()) + 63) / 64 * 64);
        for (Job& j : pool_->jobs()) {
            j.buffer = at;
            j.plain[0] = at + code;
            j.plain[1] = at + code + plain;
            j.packed = at + code + 2 * plain;
            j.packedEnds.resize(mostLines);
            at += perJob;
        }
        if (pool_->workers() == 0) pool_.reset();
    } catch (const std::exception&) {  // no memory: the caller reads the rows itself
        pool_.reset();
    }
}

void ParallelPcxRows::fetch(Job& job) const {
    job.codeSize = 0;
    job.failed = job.endUnknown = job.dataEnds = false;
    uint8_t* const held = job.buffer;
    std::copy_n(job.held, job.heldSize, held);
    // The byte before an unknown start tells whether a token ends there.
    const long long readFrom = job.fromKnown ? job.from : job.from - 1;
    const long long readTo = std::max(readFrom, std::min(end_, job.to - 1 + (long long)EndSearch));
    uint8_t* const bytes = held + job.heldSize;  // the byte of readFrom
    dos::DosError error = dos::DosError::None;
    const long long got =
        readTo == readFrom ? 0 : file_.readAt(readFrom, bytes, size_t(readTo - readFrom), error);
    if (got < 0) {
        job.failed = true;
        return;
    }
    const long long avail = readFrom + got;
    job.dataEnds = avail < readTo;
    // The first place at or after q where a token is known to end: after the first byte
    // below 0xC0 from q - 1 on, or where the data ends; -1 when none is seen soon enough.
    auto tokenEnd = [&](long long q) -> long long {
        const long long limit = std::min(avail, q - 1 + (long long)EndSearch);
        for (long long r = q - 1; r < limit; ++r)
            if (bytes[r - readFrom] < 0xC0) return r + 1;
        return limit == avail && (avail == end_ || job.dataEnds) ? avail : -1;
    };
    const long long start = job.fromKnown ? job.from : tokenEnd(job.from);
    const long long end = job.to >= end_ ? avail : tokenEnd(job.to);
    if (start < 0) {
        job.failed = true;  // the stretch before ended here; the bytes must have changed
        return;
    }
    job.codeAt = start;
    if (end < 0) {
        job.endUnknown = true;
        return;
    }
    const size_t fileBytes = end > start ? size_t(end - start) : 0;
    // A known start is readFrom, right after the held bytes; an unknown one has none.
    job.code = bytes + (start - readFrom) - job.heldSize;
    job.codeSize = job.heldSize + fileBytes;
}

void ParallelPcxRows::work(Job& job, size_t worker) {
    if (!job.stretch) job.codeSize = 0;
    if (job.stretch && !job.readHere) fetch(job);
    job.decoded = job.codeSize == 0
                      ? pictures::PcxDecoded{}
                      : pictures::decodePcxRuns({job.code, job.codeSize},
                                                job.plain[job.into] + lineBytes_, room_);
    job.packedRows = 0;
    if (job.lines == 0) return;
    const uint8_t* const lines = job.plain[1 - job.into] + job.linesAt;
    std::vector<uint8_t>& row = rows_[worker];
    geosfmt::PackBitsWriter writer(true);
    writer.setOutput(std::span<uint8_t>(job.packed, packedBytes_), 0);
    for (uint32_t i = 0; i < job.lines; ++i) {
        if (!pictures::scanLineToBitmap(lines + size_t(i) * lineBytes_, layout_, monoXor_, remap_,
                                        row) ||
            !writer.putRow(row))
            return;  // the rows end there
        job.packedEnds[i] = writer.position();
        ++job.packedRows;
    }
}

bool ParallelPcxRows::nameStretch(Job& job) {
    job.stretch = false;
    if (dataEnded_ || rowsCut_ >= layout_.height) return false;
    job.generation = generation_;
    if (readHere_) {
        readHere_ = false;
        job.readHere = true;
        job.stretch = readStretch(job);
        return job.stretch;
    }
    if (next_ >= end_ && heldSize_ == 0) {
        dataEnded_ = true;
        return false;
    }
    job.readHere = false;
    job.from = next_;
    job.fromKnown = nextKnown_;
    std::copy_n(held_, heldSize_, job.held);
    job.heldSize = heldSize_;
    heldSize_ = 0;
    job.to = std::min(end_, next_ + (long long)stretch_);
    next_ = job.to;
    nextKnown_ = false;
    if (job.to >= end_) dataEnded_ = true;
    job.stretch = true;
    return true;
}

bool ParallelPcxRows::readStretch(Job& job) {
    job.codeSize = 0;
    job.failed = job.endUnknown = job.dataEnds = false;
    if (file_.seek(next_, dos::Whence::Start) != next_) {
        readFailed_ = dataEnded_ = true;
        return false;
    }
    uint8_t* const code = job.buffer;
    std::copy_n(held_, heldSize_, code);
    std::copy_n(held_, heldSize_, job.held);
    job.heldSize = heldSize_;
    job.code = code;
    job.codeAt = next_;
    const size_t want = size_t(std::min<long long>((long long)stretch_, end_ - next_));
    const long long got = want == 0 ? 0 : file_.read(code + heldSize_, want);
    if (got < 0) readFailed_ = true;
    const size_t read = got < 0 ? 0 : size_t(got);
    next_ += (long long)read;
    nextKnown_ = true;
    size_t size = heldSize_ + read;
    heldSize_ = 0;
    if (read < want || next_ >= end_) {
        dataEnded_ = true;  // the last stretch, taken whole
    } else {
        // Past the last byte below 0xC0 the bytes pair into runs: an odd one out is a
        // count byte whose data byte comes next.
        size_t high = 0;
        while (high < size && code[size - 1 - high] >= 0xC0) ++high;
        if (high % 2 == 1) {
            held_[0] = code[size - 1];  // the count byte goes with its data byte
            heldSize_ = 1;
            --size;
        }
    }
    job.codeSize = size;
    return size > 0;
}

void ParallelPcxRows::cutLines(Job& job) {
    nextLines_ = 0;
    if (!job.stretch) return;
    --decodesInFlight_;
    if (job.generation != generation_) return;  // named before the reading started again
    if (job.failed) {
        // The rows end here: what the stretches after this one decoded is dropped.
        ++generation_;
        readFailed_ = dataEnded_ = true;
        return;
    }
    if (job.dataEnds) {
        ++generation_;  // the file is shorter than it was: nothing after this is read
        dataEnded_ = true;
    }
    if (job.endUnknown) {
        // The stretch is read again here, from its start, and cut after its last whole
        // token; the ones after it are dropped.
        ++generation_;
        next_ = job.codeAt;
        std::copy_n(job.held, job.heldSize, held_);
        heldSize_ = job.heldSize;
        readHere_ = true;
        dataEnded_ = false;
        return;
    }
    if (job.decoded.used < job.codeSize || job.decoded.pending > 0) {
        // The room is full: the next stretch begins with the rest of this one's code, and
        // the rest of a run cut short as a token of its own.
        ++generation_;
        next_ = job.codeAt + (long long)(job.decoded.used - job.heldSize);
        nextKnown_ = true;
        dataEnded_ = false;
        heldSize_ = 0;
        if (job.decoded.pending > 0) {
            held_[0] = uint8_t(0xC0 + job.decoded.pending);
            held_[1] = job.decoded.value;
            heldSize_ = 2;
        }
    }
    if (rowsCut_ >= layout_.height) return;  // what is left is not the picture's
    uint8_t* const decoded = job.plain[job.into] + lineBytes_;
    const size_t carried = carrySize_, size = job.decoded.decoded;
    if (carried + size < lineBytes_) {
        // Still no whole line: what there is is kept here, as this buffer is decoded into
        // again before the line ends.
        if (!carryOwned_) carry_.assign(carryAt_, carryAt_ + carried);
        carry_.insert(carry_.end(), decoded, decoded + size);
        carryOwned_ = true;
        carrySize_ += size;
        return;
    }
    uint8_t* const first = decoded - carried;
    if (carried > 0) std::memcpy(first, carryOwned_ ? carry_.data() : carryAt_, carried);
    const uint32_t lines =
        uint32_t(std::min<size_t>((carried + size) / lineBytes_, layout_.height - rowsCut_));
    rowsCut_ += lines;
    nextLinesAt_ = lineBytes_ - carried;
    nextLines_ = lines;
    // The rest begins the next line; it stays where it is until the next stretch comes,
    // and this buffer is not decoded into again before then.
    carryAt_ = first + size_t(lines) * lineBytes_;
    carrySize_ = carried + size - size_t(lines) * lineBytes_;
    carryOwned_ = false;
    carry_.clear();
}

bool ParallelPcxRows::resubmit() {
    Job* job = pool_->free();
    if (!job) return false;
    // Right after a release this is the job just taken back: the lines cut from its
    // stretch stay in its buffer, and the next stretch decodes to the other one.
    job->into ^= 1;
    job->linesAt = nextLinesAt_;
    job->lines = nextLines_;
    nextLines_ = 0;
    const bool decodes = nameStretch(*job);
    // Once nothing is left to decode, pack or cut, no job is submitted again.
    if (!decodes && job->lines == 0 && decodesInFlight_ == 0) return false;
    if (decodes) ++decodesInFlight_;
    pool_->submit();
    return true;
}

bool ParallelPcxRows::nextPackedRow(std::span<const uint8_t>& packed) {
    if (!pool_) return false;
    if (!started_) {
        started_ = true;
        for (size_t i = 0; i < pool_->jobs().size() && resubmit(); ++i) {
        }
    }
    for (;;) {
        if (current_) {
            if (at_ < current_->packedRows) {
                const size_t from = at_ == 0 ? 0 : current_->packedEnds[at_ - 1];
                packed = std::span<const uint8_t>(current_->packed + from,
                                                  current_->packedEnds[at_] - from);
                ++at_;
                return true;
            }
            if (current_->packedRows < current_->lines) return false;  // and stays so
            pool_->release();
            current_ = nullptr;
            resubmit();
        }
        current_ = pool_->next();
        at_ = 0;
        if (!current_) return false;
        cutLines(*current_);
    }
}

void ParallelPcxRows::end() {
    current_ = nullptr;
    if (!pool_) return;
    // Joining the workers and freeing the jobs' memory take a while (a few ms on a virtual
    // machine): they are done while the file is finished and synced, or here when no
    // thread or no memory can be had for it.
    struct Ending {
        std::unique_ptr<uint8_t[]> arena;
        std::unique_ptr<OrderedPool<Job>> pool;  // ends first: its workers use the arena
    };
    std::unique_ptr<Ending> ending(new (std::nothrow) Ending{std::move(arena_), std::move(pool_)});
    if (ending) ender_ = endAside(std::move(ending));
    pool_.reset();
    arena_.reset();
}

}  // namespace dorvane
