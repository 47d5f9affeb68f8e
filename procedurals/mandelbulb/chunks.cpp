#include "chunks.h"

#include "chunk_work.h"

#include <cmath>

namespace {

// Truncation toward zero of a slice position, kept inside the int range so
// that a huge grid never makes the conversion undefined.
int64_t truncSlice(float v)
{
    const double d = (double)v;
    if (d >= 2147483647.0)
        return 2147483647;
    if (d <= -2147483648.0)
        return -2147483647 - 1;
    return (int64_t)d;
}

}  // namespace

bool chunkRange(int32_t gridsize, int32_t chunks, int i, SliceRange& out)
{
    if (i < 0 || i >= chunks)
        return false;
    const float ratio = (float)gridsize / (float)chunks;
    if (!std::isfinite(ratio))
        return false;
    const int64_t start = truncSlice((float)i * ratio);
    int64_t end = truncSlice((float)(i + 1) * ratio);
    if (end > gridsize)
        end = gridsize;
    // The rounded ratio can stop the last chunk short of the grid's end.
    if (i == chunks - 1)
        end = gridsize;
    out = SliceRange{(int)start, (int)end};
    return true;
}

SliceRange workerRange(const SliceRange& chunk, int32_t workers, int32_t t)
{
    const float width = (float)((int64_t)chunk.end - (int64_t)chunk.start);
    const float q = width / (float)workers;
    auto at = [&](int32_t k) {
        int64_t s = (int64_t)chunk.start + truncSlice((float)k * q);
        if (s > chunk.end)
            s = chunk.end;
        return (int)s;
    };
    SliceRange r{at(t), at(t + 1)};
    // The rounded share can stop the last worker short of the chunk's end.
    if (t == workers - 1)
        r.end = chunk.end;
    return r;
}

int32_t workerCount(int32_t threads, const SliceRange& chunk)
{
    if (threads <= 0)
        return 0;
    const int64_t width = (int64_t)chunk.end - (int64_t)chunk.start;
    const int64_t bound = width > 64 ? width : 64;
    return threads > bound ? (int32_t)bound : threads;
}

uint32_t threadloop(void* data)
{
    const ThreadTask& task = *static_cast<const ThreadTask*>(data);
    return task.work->runWorker(task.worker) ? 0 : 1;
}

namespace {

uint32_t failedEntry(void* data)
{
    (void)data;
    return 1;
}

}  // namespace

void reportFailureToHost()
{
    // When even this thread cannot be started, the host has recorded that
    // failed call instead.
    void* thread = KxThreadCreate(failedEntry, nullptr, 0);
    if (thread != nullptr) {
        KxThreadWait(thread);
        KxThreadClose(thread);
    }
}
