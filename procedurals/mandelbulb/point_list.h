// A worker's kept points in visit order, held in fixed-size blocks.
//
// A doubling array copies everything it holds each time it grows and may
// reserve room for as many points again; over a whole expansion, with many
// chunks in flight, that costs up to three times the points' bytes. Blocks
// are never moved: a list holds its points once, plus at most one partly
// filled block.
#pragma once

#include "kx.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

class PointList {
public:
    static constexpr size_t kBlockPoints = 16384;  // 192 KiB a block

    PointList() = default;
    PointList(std::initializer_list<KtVector> points);
    ~PointList() { clear(); }
    PointList(PointList&&) = default;
    PointList& operator=(PointList&& other) noexcept
    {
        clear();
        blocks_ = std::move(other.blocks_);
        last_fill_ = other.last_fill_;
        released_ = other.released_;
        other.last_fill_ = kBlockPoints;
        other.released_ = 0;
        return *this;
    }

    void push_back(const KtVector& p)
    {
        if (last_fill_ == kBlockPoints)
            addBlock();
        blocks_.back()[last_fill_++] = p;
    }

    size_t size() const
    {
        return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockPoints + last_fill_;
    }
    bool empty() const { return size() == 0; }

    const KtVector& operator[](size_t i) const
    {
        return blocks_[i / kBlockPoints][i % kBlockPoints];
    }

    // Copies the points in order to out[0 .. size() - 1], freeing each
    // block once it is copied; the list is empty afterwards.
    void moveTo(KtVector* out);

    // Copies points [from, from + n) in order to out[0 .. n - 1].
    void copyRange(size_t from, size_t n, KtVector* out) const;

    // Gives back the blocks that hold only points before `index`, for a
    // reader that is done with them; those points must not be read again.
    void releaseBefore(size_t index);

    // Empties the list, giving its blocks back to the pool.
    void clear();

private:
    void addBlock();

    std::vector<std::unique_ptr<KtVector[]>> blocks_;
    size_t last_fill_ = kBlockPoints;  // of the last block; full when none
    size_t released_ = 0;              // leading blocks given back already
};
