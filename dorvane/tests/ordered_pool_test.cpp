#include "dorvane/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Job {
    uint64_t number = 0;
    std::vector<uint64_t> out;  // number's multiples, as many as number % 7 + 1
    size_t worker = SIZE_MAX;
};

void work(Job& job, size_t worker) {
    job.out.clear();
    for (uint64_t k = 0; k <= job.number % 7; ++k) job.out.push_back(job.number * (k + 1));
    job.worker = worker;
    // Jobs of uneven lengths finish out of order.
    if (job.number % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Filling, submitting and taking back as a converter does: as many jobs in flight as the
// pool allows, taken back in the order given, each worked once, whatever the number of
// workers (none: the caller works on each as it is submitted).
TEST(OrderedPoolTest, GivesEveryJobBackWorkedAndInOrder) {
    for (size_t workers : {0, 1, 3, 8}) {
        for (size_t slots : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << slots << " jobs");
            dorvane::OrderedPool<Job> pool(workers, slots, work);
            EXPECT_EQ(pool.workers(), workers);
            constexpr uint64_t Jobs = 300;
            uint64_t given = 0, taken = 0;
            for (;;) {
                for (Job* j; given < Jobs && (j = pool.free()) != nullptr; ++given) {
                    j->number = given;
                    pool.submit();
                }
                Job* j = pool.next();
                if (!j) break;
                ASSERT_EQ(j->number, taken);
                std::vector<uint64_t> want;
                for (uint64_t k = 0; k <= taken % 7; ++k) want.push_back(taken * (k + 1));
                ASSERT_EQ(j->out, want);
                ASSERT_LT(j->worker, std::max<size_t>(workers, 1));
                pool.release();
                ++taken;
            }
            EXPECT_EQ(taken, Jobs);
            EXPECT_NE(pool.free(), nullptr);
        }
    }
}

// A pool left with jobs in flight, or never given one, ends without waiting for ever.
TEST(OrderedPoolTest, EndsWithJobsInFlightOrNone) {
    std::atomic<int> worked{0};
    {
        dorvane::OrderedPool<Job> idle(4, 4, [&](Job&, size_t) { ++worked; });
    }
    EXPECT_EQ(worked.load(), 0);
    {
        dorvane::OrderedPool<Job> pool(2, 6, [&](Job& j, size_t w) {
            work(j, w);
            ++worked;
        });
        for (uint64_t n = 0; n < 6; ++n) {
            Job* j = pool.free();
            ASSERT_NE(j, nullptr);
            j->number = n;
            pool.submit();
        }
        EXPECT_EQ(pool.free(), nullptr);  // all six in flight
    }
    EXPECT_LE(worked.load(), 6);
}

TEST(OrderedPoolTest, CountsAtLeastOneProcessor) {
    EXPECT_GE(dorvane::usableProcessors(), 1u);
}

}  // namespace
