// The rows of one chunk, shared among the chunk's workers.
//
// Each worker still owns a range of slices for what it reports (its
// progress texts and the count in its closing line), but the sampling is
// shared: the chunk's rows, in runs of a few rows of one slice, are handed
// out in grid order to whichever worker asks next, so a chunk of six
// slices keeps eight workers busy. Every run's points go to the buffer of
// the worker that sampled it; the merge gathers the runs in grid order, so
// the chunk's points and their order are those of workers that each
// sampled their own slices.
//
// When some workers got no slices, the thread that expands the chunk
// samples runs in their place, so a chunk of six slices for eight workers
// has seven threads on it; it has a buffer of its own after the workers'
// and writes none of their texts. A worker
// writes its closing line as soon as the runs of its own slices are
// sampled, without waiting for the rest of the chunk.
#pragma once

#include "chunks.h"
#include "point_list.h"
#include "sampler.h"
#include "settings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ChunkWork {
public:
    // Throws std::bad_alloc when the chunk's tables cannot be made.
    ChunkWork(Settings& settings, const SliceRange& chunk, int chunk_index, int32_t workers);

    // Worker t's slices.
    const SliceRange& range(int32_t t) const { return ranges_[(size_t)t]; }

    // Worker t's part, on its own thread: samples runs until none is left,
    // writes the progress texts of its slices in order, waits until every
    // run of its slices is sampled and writes its closing line. False when
    // the chunk failed; t then writes no closing line.
    bool runWorker(int32_t t) noexcept;

    // The expanding thread's part, once its workers are started: samples
    // runs until none is left, writing no text. False when its own sampling
    // failed (the chunk is then abandoned); a worker's failure is the
    // worker's to report.
    bool help() noexcept;

    // The expanding thread's wait, once it has no run left to claim: true
    // when every run of the chunk is sampled, so that the points can be
    // gathered while the workers still write their closing lines; false
    // when the chunk failed. With no worker nothing is sampled, and it
    // returns at once.
    bool waitForAllRuns() noexcept;

    // Stops handing out runs and wakes waiting workers: the chunk fails.
    void abandon() noexcept;
    bool failed() const { return failed_.load(); }

    // Once waitForAllRuns() said so, or after every worker has returned:
    // the number of points kept, and the points themselves gathered in grid
    // order into out[0 .. total() - 1]. The workers' buffers are released
    // by the gather.
    uint64_t total() const;
    void gather(KtVector* out);

private:
    struct Run {
        int64_t kept;
        uint32_t worker;
    };

    bool claim(uint64_t& run);
    int64_t sample(uint64_t run, int32_t buffer);  // the points it kept
    void settle(uint64_t run);
    bool waitUntilSampled(const std::atomic<uint64_t>& left);
    int64_t keptIn(const SliceRange& slices) const;

    Settings& settings_;
    const SampleRule rule_;
    const int32_t grid_;
    const float inv_;
    const SliceRange chunk_;
    const int chunk_index_;
    int32_t rows_per_run_ = 1;
    uint64_t runs_per_slice_ = 0;
    uint64_t runs_ = 0;
    std::vector<float> axis_;
    std::vector<SliceRange> ranges_;  // worker t's slices
    std::vector<int32_t> owner_;      // the worker whose range holds slice chunk.start + k
    std::vector<Run> table_;          // entry r written by the thread that sampled run r
    std::vector<PointList>
        buffers_;  // one per worker, then the helper's; each written by one thread
    // A count that every worker of the chunk changes once a run, each on
    // a cache line of its own: on a shared line the workers' updates, and
    // the polls of those waiting, would stall one another run after run.
    struct alignas(64) RunCount {
        std::atomic<uint64_t> n{0};
    };
    // Per worker, the runs of its slices not sampled yet; the decrement
    // that reaches 0 publishes the runs' table entries to the owner.
    std::unique_ptr<RunCount[]> left_;
    // The runs of the whole chunk not sampled yet, published the same way
    // to the expanding thread.
    RunCount unsampled_;
    RunCount next_;  // the next run to claim
    std::atomic<bool> failed_{false};
    std::mutex mutex_;  // with done_, to wait until runs are sampled
    std::condition_variable done_;
};
