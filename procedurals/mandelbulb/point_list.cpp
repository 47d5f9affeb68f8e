#include "point_list.h"

#include <cstring>

PointList::PointList(std::initializer_list<KtVector> points)
{
    for (const KtVector& p : points)
        push_back(p);
}

void PointList::addBlock()
{
    // Uninitialised on purpose: a block's pages are touched only as points
    // arrive.
    blocks_.emplace_back(new KtVector[kBlockPoints]);
    last_fill_ = 0;
}

void PointList::moveTo(KtVector* out)
{
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const size_t n = b + 1 == blocks_.size() ? last_fill_ : kBlockPoints;
        std::memcpy(out, blocks_[b].get(), n * sizeof(KtVector));
        out += n;
        blocks_[b].reset();
    }
    blocks_.clear();
    last_fill_ = kBlockPoints;
}
