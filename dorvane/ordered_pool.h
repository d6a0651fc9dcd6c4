// Jobs worked on by a few threads at once and taken back in the order they were given: the
// caller fills a free job and submits it, a worker takes it as soon as one is idle, and the
// caller takes the jobs back, worked, in the order they were submitted. The caller's is the
// only thread that fills, submits, takes back and releases.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dorvane/processors.h"

namespace dorvane {

template <class Job>
class OrderedPool {
  public:
    // Works on a job; `worker` (below workers(), or 0 without workers) tells whose scratch
    // space to use. It must not throw.
    using Work = std::function<void(Job&, size_t worker)>;

    // At most `jobs` (at least 1) jobs in flight, on `workers` threads, or on as many as can
    // be had. Without any, submit() works on the job on the caller's thread.
    OrderedPool(size_t workers, size_t jobs, Work work)
        : jobs_(std::max<size_t>(jobs, 1)),
          done_(std::make_unique<std::atomic<bool>[]>(jobs_.size())),
          work_(std::move(work)) {
        for (size_t i = 0; i < jobs_.size(); ++i) done_[i].store(false);
        try {
            threads_.reserve(workers);
            for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { run(i); });
        } catch (const std::exception&) {  // no memory or no thread: fewer workers
        }
    }
    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_.store(true);
        }
        workWakes_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    size_t workers() const { return threads_.size(); }
    // Every job, for setting them up before the first is submitted.
    std::vector<Job>& jobs() { return jobs_; }

    // The next job to fill, or null while every one is in flight or not yet released.
    Job* free() {
        const uint64_t s = submitted_.load(std::memory_order_relaxed);
        return s - released_ == jobs_.size() ? nullptr : &jobs_[s % jobs_.size()];
    }
    // The job free() gave is filled: a worker takes it.
    void submit() {
        const uint64_t s = submitted_.load(std::memory_order_relaxed);
        if (threads_.empty()) {
            work_(jobs_[s % jobs_.size()], 0);
            done_[s % jobs_.size()].store(true);
            submitted_.store(s + 1);
            return;
        }
        submitted_.store(s + 1);
        // A worker that is awake and idle takes the job; otherwise one is woken, which
        // wakes the next one if more jobs wait (see run()): waking costs the waker dearly.
        if (idleWorkers_.load() == 0) wakeWorker();
    }
    // The oldest job submitted and not yet released, once worked, waiting for it; null when
    // there is none.
    Job* next() {
        if (released_ == submitted_.load(std::memory_order_relaxed)) return nullptr;
        std::atomic<bool>& done = done_[released_ % jobs_.size()];
        if (!spinUntil([&] { return done.load(std::memory_order_acquire); }, Spin)) {
            std::unique_lock<std::mutex> lock(m_);
            callerSleeps_.store(true);
            callerWakes_.wait(lock, [&] { return done.load(); });
            callerSleeps_.store(false);
        }
        return &jobs_[released_ % jobs_.size()];
    }
    // Done with the job next() gave: it may be filled again.
    void release() {
        done_[released_ % jobs_.size()].store(false, std::memory_order_relaxed);
        ++released_;
    }

  private:
    void wakeWorker() {
        if (sleepingWorkers_.load() == 0) return;
        { std::lock_guard<std::mutex> lock(m_); }
        workWakes_.notify_one();
    }

    void run(size_t worker) {
        for (;;) {
            uint64_t t = taken_.load();
            auto claimable = [&] {
                t = taken_.load();
                return stopping_.load() || t < submitted_.load();
            };
            ++idleWorkers_;
            const bool came = spinUntil(claimable, Spin);
            --idleWorkers_;
            if (!came) {
                std::unique_lock<std::mutex> lock(m_);
                ++sleepingWorkers_;
                workWakes_.wait(lock, claimable);
                --sleepingWorkers_;
            }
            if (stopping_.load()) return;
            if (!taken_.compare_exchange_weak(t, t + 1)) continue;  // another worker took it
            if (t + 1 < submitted_.load() && idleWorkers_.load() == 0) wakeWorker();
            work_(jobs_[t % jobs_.size()], worker);
            done_[t % jobs_.size()].store(true);
            if (callerSleeps_.load()) {
                { std::lock_guard<std::mutex> lock(m_); }
                callerWakes_.notify_one();
            }
        }
    }

    // How long a waiting thread spins before it sleeps (see spinUntil).
    static constexpr std::chrono::microseconds Spin{200};

    std::vector<Job> jobs_;
    std::unique_ptr<std::atomic<bool>[]> done_;  // for each job: worked, not yet released
    Work work_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable workWakes_, callerWakes_;
    std::atomic<uint64_t> submitted_{0};  // jobs submitted so far
    std::atomic<uint64_t> taken_{0};      // jobs taken by a worker so far
    uint64_t released_ = 0;               // jobs released so far (the caller's alone)
    std::atomic<int> sleepingWorkers_{0};
    std::atomic<int> idleWorkers_{0};  // awake and looking for a job
    std::atomic<bool> callerSleeps_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace dorvane
