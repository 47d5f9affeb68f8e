// The cloud's points under one running index, whatever the blocks, so that
// the passes of the preview can cut the points into equal parts.
#pragma once

#include "base/point_block.hpp"
#include "base/worker_pool.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kxrun::preview_before {

class FlatCloud {
public:
    explicit FlatCloud(const PointCloud& cloud)
    {
        for (const PointBlock& b : cloud) {
            if (b.count == 0)
                continue;
            blocks_.push_back(&b);
            first_.push_back(size_);
            size_ += b.count;
        }
    }
    std::size_t size() const { return size_; }
    // fn(point, radius) for every index in [begin, end), in order.
    template <typename Fn>
    void forEach(std::size_t begin, std::size_t end, Fn fn) const
    {
        if (begin >= end)
            return;
        std::size_t k =
            static_cast<std::size_t>(std::upper_bound(first_.begin(), first_.end(), begin) -
                                     first_.begin()) -
            1;
        for (std::size_t i = begin; i < end; ++i) {
            while (i >= first_[k] + blocks_[k]->count)
                ++k;
            fn(blocks_[k]->points[i - first_[k]], blocks_[k]->radius);
        }
    }

private:
    std::vector<const PointBlock*> blocks_;
    std::vector<std::size_t> first_;
    std::size_t size_ = 0;
};

// The points cut into contiguous parts, a few per thread, handed out one
// at a time: a thread that is slow (or not scheduled) for a while holds up
// a pass by one small part, not by a whole share. The cut depends only on
// the point and thread counts; every pass combines its parts in order.
class PointParts {
public:
    PointParts(std::size_t n, int threads)
        : n_(n),
          count_(std::min(std::max<std::size_t>(n, 1),
                          static_cast<std::size_t>(std::max(1, threads)) * kPerThread))
    {
    }
    std::size_t count() const { return count_; }
    std::size_t begin(std::size_t part) const { return n_ * part / count_; }
    std::size_t end(std::size_t part) const { return n_ * (part + 1) / count_; }
    // fn(part, begin, end) for every part, on the pool's threads.
    template <typename Fn>
    void run(WorkerPool& pool, Fn fn) const
    {
        pool.run(count_, [&](std::size_t part) { fn(part, begin(part), end(part)); });
    }

private:
    static constexpr std::size_t kPerThread = 4;
    std::size_t n_, count_;
};

}  // namespace kxrun::preview_before
