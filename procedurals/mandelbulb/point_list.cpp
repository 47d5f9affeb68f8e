#include "point_list.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Blocks kept for reuse: enough for every worker of a few chunks in
// flight at once (about 24 MiB); beyond that a freed block is released.
constexpr size_t kPooledBlocks = 128;

struct BlockPool {
    BlockPool()
    {
        // Reserved once, so that giving a block back never allocates; without
        // the room nothing is pooled.
        try {
            free.reserve(kPooledBlocks);
        } catch (...) {
        }
    }
    std::mutex mutex;
    std::vector<std::unique_ptr<KtVector[]>> free;
};

BlockPool& pool()
{
    static BlockPool p;
    return p;
}

std::unique_ptr<KtVector[]> takeBlock()
{
    BlockPool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.free.empty()) {
            std::unique_ptr<KtVector[]> b = std::move(p.free.back());
            p.free.pop_back();
            return b;
        }
    }
    // Uninitialised on purpose: a block's pages are touched only as points
    // arrive.
    return std::unique_ptr<KtVector[]>(new KtVector[PointList::kBlockPoints]);
}

void giveBlock(std::unique_ptr<KtVector[]> b) noexcept
{
    BlockPool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.free.size() < kPooledBlocks && p.free.capacity() > p.free.size())
        p.free.push_back(std::move(b));
}

}  // namespace

PointList::PointList(std::initializer_list<KtVector> points)
{
    for (const KtVector& p : points)
        push_back(p);
}

void PointList::addBlock()
{
    // Room for the handle first, so that a failure leaves no block behind.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(takeBlock());
    last_fill_ = 0;
}

void PointList::moveTo(KtVector* out)
{
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const size_t n = b + 1 == blocks_.size() ? last_fill_ : kBlockPoints;
        std::memcpy(out, blocks_[b].get(), n * sizeof(KtVector));
        out += n;
    }
    clear();
}

void PointList::copyRange(size_t from, size_t n, KtVector* out) const
{
    while (n > 0) {
        const size_t b = from / kBlockPoints;
        const size_t at = from % kBlockPoints;
        const size_t take = std::min(n, kBlockPoints - at);
        std::memcpy(out, blocks_[b].get() + at, take * sizeof(KtVector));
        out += take;
        from += take;
        n -= take;
    }
}

void PointList::releaseBefore(size_t index)
{
    const size_t whole = std::min(index / kBlockPoints, blocks_.size());
    for (; released_ < whole; ++released_)
        giveBlock(std::move(blocks_[released_]));
}

void PointList::clear()
{
    for (std::unique_ptr<KtVector[]>& b : blocks_) {
        if (b)
            giveBlock(std::move(b));
    }
    blocks_.clear();
    last_fill_ = kBlockPoints;
    released_ = 0;
}
