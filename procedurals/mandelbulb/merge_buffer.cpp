#include "merge_buffer.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A few runs of up to 6 MiB each are kept; larger ones, which only large
// grids need, are freed at once rather than held for the process's life.
constexpr size_t kPooledRuns = 4;
constexpr size_t kMostPooledPoints = size_t(1) << 19;

struct Pooled {
    std::unique_ptr<KtVector[]> points;
    size_t capacity;
};

struct RunPool {
    RunPool()
    {
        // Reserved once, so that giving a run back never allocates.
        try {
            free.reserve(kPooledRuns);
        } catch (...) {
        }
    }
    std::mutex mutex;
    std::vector<Pooled> free;
};

RunPool& pool()
{
    static RunPool p;
    return p;
}

}  // namespace

MergeBuffer::MergeBuffer(size_t count)
{
    RunPool& p = pool();
    {
        // The smallest run that fits, so that the larger ones stay for the
        // larger chunks.
        std::lock_guard<std::mutex> lock(p.mutex);
        size_t best = p.free.size();
        for (size_t k = 0; k < p.free.size(); ++k) {
            if (p.free[k].capacity >= count &&
                (best == p.free.size() || p.free[k].capacity < p.free[best].capacity))
                best = k;
        }
        if (best != p.free.size()) {
            points_ = std::move(p.free[best].points);
            capacity_ = p.free[best].capacity;
            p.free.erase(p.free.begin() + (std::ptrdiff_t)best);
            return;
        }
    }
    // Uninitialised: every point is written by the merge.
    points_.reset(new KtVector[count == 0 ? 1 : count]);
    capacity_ = count;
}

MergeBuffer::~MergeBuffer()
{
    if (capacity_ > kMostPooledPoints)
        return;
    RunPool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.free.size() < p.free.capacity()) {
        p.free.push_back(Pooled{std::move(points_), capacity_});
        return;
    }
    // Full: the largest runs are kept. Keeping the first ones given back
    // instead, a host that expands chunks one after another, their sizes
    // growing towards the middle of the grid, would keep four small runs
    // and map every larger chunk's run afresh, faulting its pages in.
    auto smallest =
        std::min_element(p.free.begin(), p.free.end(),
                         [](const Pooled& a, const Pooled& b) { return a.capacity < b.capacity; });
    if (smallest != p.free.end() && smallest->capacity < capacity_)
        *smallest = Pooled{std::move(points_), capacity_};
}
