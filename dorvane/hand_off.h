// A bounded ring of reusable slots between one producing thread and one consuming thread:
// the producer fills a free slot and publishes it, the consumer takes the published slots
// in order and releases them for reuse. Either side may end early without the other one
// waiting for ever.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "dorvane/processors.h"

namespace dorvane {

template <class Slot, size_t N>
class HandOff {
  public:
    static_assert(N >= 2);

    // Producer: the next slot to fill, waiting for one to be free; null once the consumer
    // has stopped. A producer that finds none free waits until half of them are, so that
    // the two threads do not wake each other for every slot.
    Slot* free() {
        (void)spinUntil(
            [this] {
                return stopped_.load(std::memory_order_acquire) ||
                       published_.load(std::memory_order_relaxed) -
                               released_.load(std::memory_order_acquire) <
                           N;
            },
            Spin);
        std::unique_lock<std::mutex> lock(m_);
        if (!stopped_ && published_ - released_ == N) {
            producerWaits_ = true;
            producerWakes_.wait(lock,
                                [this] { return stopped_ || published_ - released_ <= N / 2; });
            producerWaits_ = false;
        }
        return stopped_ ? nullptr : &slots_[published_ % N];
    }
    // Producer: the slot free() gave is filled.
    void publish() {
        std::unique_lock<std::mutex> lock(m_);
        ++published_;
        if (consumerWaits_) {
            lock.unlock();
            consumerWakes_.notify_one();
        }
    }
    // Producer: nothing more will be published.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(m_);
            finished_ = true;
        }
        consumerWakes_.notify_one();
    }

    // Consumer: the next published slot, waiting for it; null once the producer has
    // finished and every slot it published was taken.
    Slot* ready() {
        (void)spinUntil(
            [this] {
                return finished_.load(std::memory_order_acquire) ||
                       released_.load(std::memory_order_relaxed) <
                           published_.load(std::memory_order_acquire);
            },
            Spin);
        std::unique_lock<std::mutex> lock(m_);
        if (!finished_ && released_ == published_) {
            consumerWaits_ = true;
            consumerWakes_.wait(lock, [this] { return finished_ || released_ < published_; });
            consumerWaits_ = false;
        }
        return released_ < published_ ? &slots_[released_ % N] : nullptr;
    }
    // Consumer: done with the slot ready() gave; it may be filled again.
    void release() {
        std::unique_lock<std::mutex> lock(m_);
        ++released_;
        if (producerWaits_ && published_ - released_ <= N / 2) {
            lock.unlock();
            producerWakes_.notify_one();
        }
    }
    // Consumer: takes nothing more; the producer's free() gives null from now on.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopped_ = true;
        }
        producerWakes_.notify_one();
    }

    // Every slot, for setting them up before either thread starts.
    std::array<Slot, N>& slots() { return slots_; }

  private:
    // How long a side spins before it sleeps (see spinUntil).
    static constexpr std::chrono::microseconds Spin{50};

    std::array<Slot, N> slots_{};
    std::mutex m_;
    std::condition_variable producerWakes_, consumerWakes_;
    bool producerWaits_ = false, consumerWaits_ = false;
    // Changed under the lock, read without it while spinning.
    std::atomic<uint64_t> published_{0};  // slots published so far
    std::atomic<uint64_t> released_{0};   // slots released so far
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace dorvane
