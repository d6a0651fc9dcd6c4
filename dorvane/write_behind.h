// Bytes written to a file by a thread of their own, in the order and the pieces they are
// handed over in, while the caller makes the next ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "dorvane/hand_off.h"
#include "dos/file.h"

namespace dorvane {

class WriteBehind {
  public:
    explicit WriteBehind(dos::File& file) : file_(file) {}
    ~WriteBehind() { (void)finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands over `bytes` to be written after those before, leaving `bytes` empty; false once
    // a write has failed, after which nothing more is written. Without a thread to be had,
    // the bytes are written at once.
    [[nodiscard]] bool put(std::vector<uint8_t>& bytes);
    // Waits until everything handed over is written; false when a write failed, with the
    // reason in the file's lastError(). Nothing may be put after it.
    [[nodiscard]] bool finish();

  private:
    static constexpr size_t Slots = 4;
    bool start();
    void run();

    dos::File& file_;
    HandOff<std::vector<uint8_t>, Slots> handOff_;
    std::thread thread_;
    bool started_ = false;
    bool direct_ = false;
    std::atomic<bool> failed_{false};
};

}  // namespace dorvane
