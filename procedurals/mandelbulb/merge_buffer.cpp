#include "merge_buffer.h"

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
        std::lock_guard<std::mutex> lock(p.mutex);
        for (size_t k = 0; k < p.free.size(); ++k) {
            if (p.free[k].capacity >= count) {
                points_ = std::move(p.free[k].points);
                capacity_ = p.free[k].capacity;
                p.free.erase(p.free.begin() + (std::ptrdiff_t)k);
                return;
            }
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
    if (p.free.size() < p.free.capacity())
        p.free.push_back(Pooled{std::move(points_), capacity_});
}
