// The rows of a PCX picture decoded and PackBits-packed on a few threads at once.
//
// A byte below 0xC0 always ends a token (a plain byte, or the data byte of a run), so the
// run data is cut into stretches that each decode on their own; decoded one after the
// other they make what decoding the whole makes. Each stretch ends after the first such
// byte at or after a multiple of the stretch size, a place its worker and the next one's
// both find from the bytes there alone. Workers read the stretches and decode them, the
// caller cuts the decoded bytes into scan lines in order (a line may span stretches, and a
// run may cross lines), and workers turn the lines into bitmap rows and pack each on its
// own. The packed rows come back in picture order, for geosfmt::writeBackgroundBitmap to
// lay into the blocks that packing the rows one by one would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "dorvane/ordered_pool.h"
#include "dos/file.h"
#include "geosfmt/bitmap.h"
#include "pictures/pcx_header.h"
#include "pictures/pcx_rows.h"
#include "pictures/pcx_runs.h"

namespace dorvane {

class ParallelPcxRows final : public geosfmt::PackedRowSource {
  public:
    // The `layout.height` rows of the run data of `file` from `dataStart` up to `dataEnd`,
    // made as pictures::pcxRowToBitmap makes them (monoXor, and `remap` for an 8-bit
    // picture), on `workers` threads (at least 1), which read the file where they need, in
    // stretches of about `stretch` bytes.
    ParallelPcxRows(dos::File& file, long long dataStart, long long dataEnd,
                    const pictures::PcxLayout& layout, uint8_t monoXor,
                    const pictures::ColourRemap* remap, size_t workers, size_t stretch);
    ParallelPcxRows(const ParallelPcxRows&) = delete;
    ParallelPcxRows& operator=(const ParallelPcxRows&) = delete;

    // False when the memory or the threads could not be had; nothing has been read then.
    bool ready() const { return pool_ != nullptr; }

    // The next row's packed bytes; false when the data ends (or cannot be read) first.
    [[nodiscard]] bool nextPackedRow(std::span<const uint8_t>& packed) override;
    // Ends the workers and frees the jobs, on a thread that is joined when this ends; no
    // row can be had after it.
    void end() override;
    // Whether the data stopped at a read that failed (or at bytes that changed while read).
    bool readFailed() const { return readFailed_; }

  private:
    // A job decodes a stretch into one of its two buffers and packs lines that the caller
    // cut from the other, which the job before it in the same place decoded. Each buffer
    // begins with room for one scan line, where the caller puts the start of a line that
    // began in the stretch before.
    struct Job {
        // What to read: file bytes from `from` (a token's start when `fromKnown`, else the
        // stretch starts at the first place from there where a token ends) up to the first
        // place at or after `to` where a token ends, after the `held` bytes.
        long long from = 0, to = 0;
        bool fromKnown = false;
        uint8_t held[2] = {};
        size_t heldSize = 0;
        bool stretch = false;     // there is a stretch to decode
        bool readHere = false;    // the caller read it itself
        uint64_t generation = 0;  // of the reading it belongs to
        // What was read: the code (held bytes, then file bytes from `codeAt`), and why
        // there is none.
        uint8_t* buffer = nullptr;  // in the arena, as the others below
        const uint8_t* code = nullptr;
        size_t codeSize = 0;
        long long codeAt = 0;
        bool failed = false;      // the read failed, or no token could be told to start
        bool endUnknown = false;  // no token was seen to end near `to`
        bool dataEnds = false;    // the file ended before the run data did
        uint8_t* plain[2] = {};
        int into = 0;                  // the buffer decoded into; the lines lie in the other
        pictures::PcxDecoded decoded;  // bytes decoded after the line's room, and code used
        size_t linesAt = 0;            // where the first line to pack starts
        uint32_t lines = 0;            // lines to pack
        uint8_t* packed = nullptr;
        std::vector<size_t> packedEnds;  // for each packed row, the end of its bytes
        uint32_t packedRows = 0;
    };

    void work(Job& job, size_t worker);
    // The worker's part of reading: the bytes of the stretch `job` names, and where in
    // them it starts and ends.
    void fetch(Job& job) const;
    // Names the next stretch in `job`; false when no more run data is needed.
    bool nameStretch(Job& job);
    // Reads the next stretch into `job` here, cut after its last whole token, where its
    // workers could not tell where it ends; false when nothing could be read.
    bool readStretch(Job& job);
    // Cuts the lines of what `job` decoded, after the lines before; they are to be packed
    // by the next job in its place.
    void cutLines(Job& job);
    // Fills the free job, which right after a release is the one taken back, and submits
    // it, unless nothing is left to do; true when it did.
    bool resubmit();

    dos::File& file_;
    long long next_, end_;   // where the next stretch starts, and where the run data ends
    bool nextKnown_ = true;  // a token starts at next_ (or the held bytes do)
    bool readHere_ = false;  // the next stretch is read by the caller
    bool readFailed_ = false;
    const pictures::PcxLayout layout_;
    const uint8_t monoXor_;
    const pictures::ColourRemap* remap_;
    const size_t lineBytes_, rowBytes_, stretch_, room_;
    size_t packedBytes_ = 0;  // each job's room for packed rows
    bool started_ = false;
    bool dataEnded_ = false;
    // Code for the next stretch: a count byte whose data byte lies in it, or a run token
    // for the rest of a run that did not fit where it was decoded.
    uint8_t held_[2] = {};
    size_t heldSize_ = 0;
    // Where the reading starts again elsewhere (a stretch that decoded to more than a
    // job's room goes on from where it stopped, one whose end was not found is read again
    // here, and none follows a failed one), the stretches named before, of an earlier
    // generation, are dropped.
    uint64_t generation_ = 0;
    uint32_t rowsCut_ = 0;
    size_t decodesInFlight_ = 0;
    // The start of a line not yet whole: where it lies in the last stretch, or in carry_
    // once it spans more than one.
    const uint8_t* carryAt_ = nullptr;
    size_t carrySize_ = 0;
    bool carryOwned_ = false;
    std::vector<uint8_t> carry_;
    // The lines cut from the job taken back last, for the one that follows it.
    size_t nextLinesAt_ = 0;
    uint32_t nextLines_ = 0;
    std::vector<std::vector<uint8_t>> rows_;  // each worker's row
    std::unique_ptr<uint8_t[]> arena_;        // every job's buffers
    std::unique_ptr<OrderedPool<Job>> pool_;  // its workers use the members above
    Job* current_ = nullptr;                  // the job whose rows are being given
    uint32_t at_ = 0;                         // its next row
    std::jthread ender_;  // last, so that it is joined first: ends the pool after end()
};

}  // namespace dorvane
