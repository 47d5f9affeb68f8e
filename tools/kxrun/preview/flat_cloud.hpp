// The cloud's points under one running index, whatever the blocks, so that
// the passes of the preview can cut the points into equal parts.
#pragma once

#include "point_block.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kxrun::preview {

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

}  // namespace kxrun::preview
