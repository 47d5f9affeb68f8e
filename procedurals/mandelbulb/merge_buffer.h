// The contiguous run of a chunk's points that the host copies into its
// array. Runs of moderate size are reused from chunk to chunk, so the merge
// writes into memory that is already mapped.
#pragma once

#include "kx.h"

#include <cstddef>
#include <memory>

class MergeBuffer {
public:
    // Room for `count` points; throws std::bad_alloc.
    explicit MergeBuffer(size_t count);
    ~MergeBuffer();
    MergeBuffer(const MergeBuffer&) = delete;
    MergeBuffer& operator=(const MergeBuffer&) = delete;

    KtVector* data() { return points_.get(); }

private:
    std::unique_ptr<KtVector[]> points_;
    size_t capacity_ = 0;
};
