// The rows of a picture read on a thread of their own, a few ahead of the caller, so that
// the source decodes while the caller packs and writes. The caller gets what reading the
// source itself gives: the same rows and repeats, and a failure at the same row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "dorvane/hand_off.h"
#include "geosfmt/bitmap.h"
#include "geosfmt/pack_bits.h"

namespace dorvane {

class RowReadAhead final : public geosfmt::BitmapRowSource {
  public:
    // Reads at most `rows` rows of `rowBytes` bytes (the size of every row asked for) from
    // `source`, starting at the first
    // call for a row. Without a thread to be had, the rows are read on the caller's thread.
    RowReadAhead(geosfmt::BitmapRowSource& source, size_t rowBytes, uint32_t rows);
    ~RowReadAhead() override;
    RowReadAhead(const RowReadAhead&) = delete;
    RowReadAhead& operator=(const RowReadAhead&) = delete;

    [[nodiscard]] bool nextRow(std::span<uint8_t> row) override;
    [[nodiscard]] bool nextRowWithRepeats(std::span<uint8_t> row,
                                          geosfmt::RowRepeats& repeats) override;
    // The next row where it lies, without a copy, valid until the next call; false when
    // there is none.
    [[nodiscard]] bool nextRowView(std::span<const uint8_t>& row, geosfmt::RowRepeats& repeats);
    // Stops reading ahead; the source is the caller's again (to ask why a row failed).
    void end();

  private:
    struct Batch {
        std::vector<uint8_t> bytes;  // the rows one after the other
        std::vector<geosfmt::RowRepeats::Repeat> repeats;
        std::vector<size_t> repeatEnds;  // for each row, the end of its repeats in `repeats`
        uint32_t rows = 0;
        bool failed = false;  // the row after the batch's last one could not be had
    };
    static constexpr size_t Slots = 4;

    bool start();
    void run();
    // The next row from the batches, or null when there is none.
    const uint8_t* take(geosfmt::RowRepeats& repeats);

    geosfmt::BitmapRowSource& source_;
    size_t rowBytes_;
    uint32_t rows_;
    uint32_t perBatch_;
    bool started_ = false;
    bool direct_ = false;  // reading on the caller's thread
    HandOff<Batch, Slots> handOff_;
    Batch* current_ = nullptr;     // the batch being taken
    uint32_t at_ = 0;              // its next row
    geosfmt::RowRepeats scratch_;  // the reading thread's
    geosfmt::RowRepeats taken_;    // the caller's, for nextRow()
    std::vector<uint8_t> viewed_;  // the caller's row of a view when reading on its thread
    std::thread thread_;
};

}  // namespace dorvane
