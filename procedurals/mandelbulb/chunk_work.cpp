#include "chunk_work.h"

#include "text_output.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace {

// About this many samples per run: enough that handing a run out costs
// nothing next to sampling it, few enough that the last runs of a chunk
// spread evenly over its workers.
constexpr int64_t kSamplesPerRun = 1024;

// How long a thread polls for the last runs it waits for before it sleeps.
constexpr std::chrono::microseconds kOwnRunsSpin{100};

// A thread's kept points, added to the node's counter once when it stops
// sampling rather than once a run: the counter is shared by every thread
// of every chunk, and is read only after the chunk's workers have finished.
class KeptCount {
public:
    explicit KeptCount(std::atomic<int64_t>& counter) : counter_(counter) {}
    ~KeptCount()
    {
        if (kept_ != 0)
            counter_.fetch_add(kept_, std::memory_order_relaxed);
    }
    KeptCount(const KeptCount&) = delete;
    KeptCount& operator=(const KeptCount&) = delete;
    void add(int64_t kept) { kept_ += kept; }

private:
    std::atomic<int64_t>& counter_;
    int64_t kept_ = 0;
};

}  // namespace

ChunkWork::ChunkWork(Settings& settings, const SliceRange& chunk, int chunk_index, int32_t workers)
    : settings_(settings),
      rule_(ruleFromSettings(settings)),
      grid_(settings.UI_gridsize),
      inv_(1.0f / (float)settings.UI_gridsize),
      chunk_(chunk),
      chunk_index_(chunk_index)
{
    const int64_t width = std::max<int64_t>(0, (int64_t)chunk.end - (int64_t)chunk.start);
    if (grid_ > 0 && width > 0) {
        rows_per_run_ = (int32_t)std::min<int64_t>(
            grid_, std::max<int64_t>(1, (kSamplesPerRun + grid_ - 1) / grid_));
        runs_per_slice_ = ((uint64_t)grid_ + (uint64_t)rows_per_run_ - 1) / (uint64_t)rows_per_run_;
        runs_ = (uint64_t)width * runs_per_slice_;
    }
    axis_.resize(grid_ > 0 ? (size_t)grid_ : 0);
    for (int32_t k = 0; k < grid_; ++k)
        axis_[(size_t)k] = gridCoordinate(k, inv_);
    table_.resize((size_t)runs_);
    const size_t count = workers > 0 ? (size_t)workers : 0;
    buffers_.resize(count + 1);
    ranges_.resize(count);
    owner_.resize((size_t)width);
    left_.reset(new RunCount[count]);
    for (int32_t t = 0; t < (int32_t)count; ++t) {
        const SliceRange r = workerRange(chunk, workers, t);
        ranges_[(size_t)t] = r;
        for (int32_t m = r.start; m < r.end; ++m)
            owner_[(size_t)(m - chunk.start)] = t;
        left_[(size_t)t].n.store((uint64_t)(r.end - r.start) * runs_per_slice_,
                                 std::memory_order_relaxed);
    }
    // Without a worker no run is ever sampled, and nobody waits for one.
    unsampled_.n.store(count > 0 ? runs_ : 0, std::memory_order_relaxed);
}

bool ChunkWork::claim(uint64_t& run)
{
    if (failed_.load(std::memory_order_relaxed))
        return false;
    run = next_.n.fetch_add(1, std::memory_order_relaxed);
    return run < runs_;
}

int64_t ChunkWork::sample(uint64_t run, int32_t buffer)
{
    const int32_t m = chunk_.start + (int32_t)(run / runs_per_slice_);
    const int32_t first = (int32_t)(run % runs_per_slice_) * rows_per_run_;
    const int32_t last = std::min(grid_, first + rows_per_run_);
    const float x = gridCoordinate(m, inv_);
    PointList& out = buffers_[(size_t)buffer];
    int64_t kept = 0;
    for (int32_t i = first; i < last; ++i)
        kept += sampleRow(rule_, x, axis_[(size_t)i], axis_.data(), grid_, out);
    table_[(size_t)run] = Run{kept, (uint32_t)buffer};
    return kept;
}

void ChunkWork::settle(uint64_t run)
{
    const int32_t owner = owner_[(size_t)(run / runs_per_slice_)];
    const bool owner_done = left_[(size_t)owner].n.fetch_sub(1, std::memory_order_acq_rel) == 1;
    const bool chunk_done = unsampled_.n.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if (!owner_done && !chunk_done)
        return;
    // Under the lock, so that a waiter cannot miss it between testing its
    // count and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_all();
}

bool ChunkWork::waitUntilSampled(const std::atomic<uint64_t>& left)
{
    // The runs still being sampled take microseconds; going to sleep and
    // being woken costs more than that on a virtual machine, at the end of
    // every chunk.
    const auto until = std::chrono::steady_clock::now() + kOwnRunsSpin;
    while (left.load(std::memory_order_acquire) != 0 && !failed_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    if (left.load(std::memory_order_acquire) != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return left.load(std::memory_order_acquire) == 0 || failed_; });
    }
    return !failed_;
}

bool ChunkWork::waitForAllRuns() noexcept
{
    try {
        return waitUntilSampled(unsampled_.n);
    } catch (...) {
        // Without the lock the points cannot be known to be complete.
        abandon();
        return false;
    }
}

void ChunkWork::abandon() noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    done_.notify_all();
}

int64_t ChunkWork::keptIn(const SliceRange& slices) const
{
    const uint64_t first = (uint64_t)(slices.start - chunk_.start) * runs_per_slice_;
    const uint64_t end = (uint64_t)(slices.end - chunk_.start) * runs_per_slice_;
    int64_t kept = 0;
    for (uint64_t r = first; r < end; ++r)
        kept += table_[(size_t)r].kept;
    return kept;
}

bool ChunkWork::runWorker(int32_t t) noexcept
{
    const SliceRange& own = ranges_[(size_t)t];
    const int64_t width = (int64_t)own.end - (int64_t)own.start;
    const int64_t interval = progressInterval(width);
    // The next report is due before slice own.start + n - 1 of the grid.
    int64_t n = interval > 0 ? interval : std::numeric_limits<int64_t>::max();
    auto reportUpTo = [&](int64_t slice) {
        while (n <= width && own.start + n - 1 <= slice) {
            writeText(progressText(progressPercent(n, width), chunk_index_));
            n += interval;
        }
    };

    try {
        {
            KeptCount counted(settings_.G_counter);
            uint64_t run = 0;
            while (claim(run)) {
                // A worker's reports come as the chunk's sampling reaches
                // its slices, so they keep their order and their place in
                // the work.
                reportUpTo(chunk_.start + (int64_t)(run / runs_per_slice_));
                counted.add(sample(run, t));
                settle(run);
            }
        }
        reportUpTo(std::numeric_limits<int64_t>::max());
        if (!waitUntilSampled(left_[(size_t)t].n))
            return false;
        writeText(closingText(chunk_index_, keptIn(own)), true);
        return true;
    } catch (...) {
        // A run claimed here and not sampled is never settled: the chunk
        // is abandoned, which wakes every worker waiting for its runs.
        abandon();
        return false;
    }
}

bool ChunkWork::help() noexcept
{
    const int32_t self = (int32_t)ranges_.size();
    if (self == 0)
        return true;  // no worker, so nothing of the chunk is to be sampled
    try {
        KeptCount counted(settings_.G_counter);
        uint64_t run = 0;
        while (claim(run)) {
            counted.add(sample(run, self));
            settle(run);
        }
        return true;
    } catch (...) {
        abandon();
        return false;
    }
}

uint64_t ChunkWork::total() const
{
    uint64_t total = 0;
    for (const Run& r : table_)
        total += (uint64_t)r.kept;
    return total;
}

void ChunkWork::gather(KtVector* out)
{
    // Each buffer holds its worker's runs in the order that worker claimed
    // them, which is grid order.
    std::vector<size_t> read(buffers_.size(), 0);
    for (const Run& r : table_) {
        if (r.kept == 0)
            continue;
        buffers_[r.worker].copyRange(read[r.worker], (size_t)r.kept, out);
        read[r.worker] += (size_t)r.kept;
        // Blocks are freed as the gather passes them, so the chunk's points
        // are not held twice over while it runs.
        buffers_[r.worker].releaseBefore(read[r.worker]);
        out += r.kept;
    }
    for (PointList& b : buffers_)
        b.clear();
}
