// The preview's thread pool: every task of every job runs exactly once, and
// a job returns only after all of its tasks have.
#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, EveryTaskOfEveryJobRunsOnceBeforeTheJobReturns)
{
    for (int threads : {1, 2, 7}) {
        kxrun::WorkerPool pool(threads);
        EXPECT_GE(pool.threads(), 1);
        // Many short jobs back to back: a worker that woke late for one job
        // must not run tasks of the next one with the old function.
        for (std::size_t tasks : {0u, 1u, 3u, 50u, 1000u}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> runs(tasks);
                pool.run(tasks, [&](std::size_t t) { runs[t].fetch_add(1); });
                for (std::size_t t = 0; t < tasks; ++t) {
                    ASSERT_EQ(runs[t].load(), 1)
                        << threads << " threads, task " << t << " of " << tasks;
                }
            }
        }
    }
}

TEST(WorkerPool, AThrowingTaskIsRethrownAfterTheOthersAndThePoolGoesOn)
{
    kxrun::WorkerPool pool(4);
    for (std::size_t thrower : {0u, 5u, 99u}) {
        std::atomic<int> running{0};
        EXPECT_THROW(pool.run(100,
                              [&](std::size_t t) {
                                  ++running;
                                  if (t == thrower) {
                                      --running;
                                      throw std::runtime_error("task failed");
                                  }
                                  std::this_thread::yield();
                                  --running;
                              }),
                     std::runtime_error);
        // Nothing of the failed job runs once run() has returned.
        EXPECT_EQ(running.load(), 0);
        std::vector<std::atomic<int>> runs(50);
        pool.run(runs.size(), [&](std::size_t t) { runs[t].fetch_add(1); });
        for (std::size_t t = 0; t < runs.size(); ++t)
            ASSERT_EQ(runs[t].load(), 1) << "task " << t;
    }
}

TEST(WorkerPool, RangesCoverEachIndexOnce)
{
    kxrun::WorkerPool pool(4);
    for (std::size_t n : {0u, 1u, 3u, 4u, 10u, 1001u}) {
        std::vector<int> hits(n, 0);
        pool.forRange(n, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++hits[i];
        });
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(hits[i], 1) << "index " << i << " of " << n;
    }
}

}  // namespace
