// Bytes written to a file by a thread of their own, in the order and the pieces they are
// handed over in, while the caller makes the next ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "dorvane/hand_off.h"
#include "dos/file.h"
#include "geosfmt/vm_file.h"

namespace dorvane {

class WriteBehind final : public geosfmt::VmFile::BlockSink {
  public:
    // The first `directBytes` are written at once, on the caller's thread. Without any, the
    // writing thread starts here, to be ready when the first bytes come.
    explicit WriteBehind(dos::File& file, uint64_t directBytes = DirectBytes)
        : file_(file), directBytes_(directBytes) {
        if (directBytes_ == 0) (void)start();
    }
    ~WriteBehind() override { (void)finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands over `bytes` to be written after those before, leaving `bytes` empty; false once
    // a write has failed, after which nothing more is written. The first ones (4 MB unless
    // told otherwise), and all of them without a thread to be had, are written at once.
    [[nodiscard]] bool put(std::vector<uint8_t>& bytes) override;
    // Waits until everything handed over is written; false when a write failed, with the
    // reason in the file's lastError(). Nothing may be put after it.
    [[nodiscard]] bool finish() override;

  private:
    // Pieces are handed over a group at a time: waking the writing thread costs more than
    // the writes of a few small pieces.
    struct Group {
        std::vector<std::vector<uint8_t>> pieces;
        size_t used = 0;  // pieces of this group in use
    };
    static constexpr size_t Slots = 4, PiecesInGroup = 2;
    // The bytes written on the caller's thread before the writing thread starts: a small
    // file is written before a thread would pay for itself.
    static constexpr uint64_t DirectBytes = uint64_t(4) << 20;

    bool start();
    void run();
    void publish();

    dos::File& file_;
    const uint64_t directBytes_;
    HandOff<Group, Slots> handOff_;
    Group* filling_ = nullptr;  // the group taking pieces, not yet handed over
    std::thread thread_;
    bool started_ = false;
    uint64_t written_ = 0;  // before the thread started
    bool direct_ = false;
    std::atomic<bool> failed_{false};
};

}  // namespace dorvane
