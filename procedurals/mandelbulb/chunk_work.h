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
#pragma once

#include "chunks.h"
#include "point_list.h"
#include "sampler.h"
#include "settings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class ChunkWork {
public:
    // Throws std::bad_alloc when the chunk's tables cannot be made.
    ChunkWork(Settings& settings, const SliceRange& chunk, int chunk_index, int32_t workers);

    // Worker t's part, on its own thread: samples runs until none is left,
    // writes the progress texts of `own` (t's slices) in order, waits until
    // every run of the chunk is sampled and writes t's closing line. False
    // when the chunk failed; t then writes no closing line.
    bool runWorker(int32_t t, const SliceRange& own) noexcept;

    // Stops handing out runs and wakes waiting workers: the chunk fails.
    void abandon() noexcept;
    bool failed() const { return failed_.load(); }

    // After every worker has returned: the number of points kept, and the
    // points themselves gathered in grid order into out[0 .. total() - 1].
    // The workers' buffers are released by the gather.
    uint64_t total() const;
    void gather(KtVector* out);

private:
    struct Run {
        int64_t kept;
        uint32_t worker;
    };

    bool claim(uint64_t& run);
    void sample(uint64_t run, int32_t t);
    void settle(uint64_t runs);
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
    std::vector<Run> table_;          // entry r written by the worker that sampled run r
    std::vector<PointList> buffers_;  // one per worker, written by it alone

    std::atomic<uint64_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;  // guards settled_, with done_ to wait on it
    std::condition_variable done_;
    uint64_t settled_ = 0;
};
