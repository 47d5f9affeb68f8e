#include "chunks.h"

#include "plugin_methods.h"
#include "points_node.h"
#include "settings.h"
#include "text_output.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>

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
    ThreadTask& task = *static_cast<ThreadTask*>(data);
    // Nothing may leave a thread's entry; the chunk reports the failure.
    try {
        fillList(task.start, task.end, task.chunk, task.points);
    } catch (...) {
        task.failed = true;
    }
    return 0;
}

namespace {

void reportChunkError(int chunk, const char* what)
{
    std::fprintf(stderr, "mandelbulb: chunk %d: %s; the chunk gives no node\n", chunk, what);
}

KtNode* expandChunk(int i)
{
    SliceRange range;
    if (!chunkRange(UI_gridsize, UI_chunks, i, range))
        return nullptr;
    const int32_t workers = workerCount(UI_threads, range);

    std::vector<ThreadTask> tasks((size_t)workers);
    std::vector<void*> handles((size_t)workers, nullptr);
    for (int32_t t = 0; t < workers; ++t) {
        const SliceRange r = workerRange(range, workers, t);
        tasks[(size_t)t] = ThreadTask{r.start, r.end, i, PointList(), false};
        handles[(size_t)t] = KxThreadCreate(threadloop, &tasks[(size_t)t], 0);
        // Without a thread the range is sampled here, so nothing is lost.
        if (handles[(size_t)t] == nullptr)
            threadloop(&tasks[(size_t)t]);
    }

    uint64_t total = 0;
    bool failed = false;
    for (int32_t t = 0; t < workers; ++t) {
        if (handles[(size_t)t] != nullptr)
            KxThreadWait(handles[(size_t)t]);
        total += tasks[(size_t)t].points.size();
        failed = failed || tasks[(size_t)t].failed;
    }
    for (int32_t t = 0; t < workers; ++t) {
        if (handles[(size_t)t] != nullptr)
            KxThreadClose(handles[(size_t)t]);
    }

    writeText("total sphere count: " + std::to_string(G_counter.load()) + "\n", true);

    if (failed) {
        reportChunkError(i, "a worker could not finish sampling (out of memory)");
        return nullptr;
    }
    if (total == 0)
        return nullptr;
    if (total > std::numeric_limits<uint32_t>::max()) {
        reportChunkError(i, ("holds " + std::to_string(total) +
                             " points, more than one array can hold (4294967295); raise "
                             "\"chunks\"")
                                .c_str());
        return nullptr;
    }

    // One contiguous run for the host to copy, filled worker by worker,
    // each worker's blocks freed as soon as they are copied: the chunk's
    // points exist twice only while the host makes its array.
    std::unique_ptr<KtVector[]> merged(new KtVector[(size_t)total]);
    size_t at = 0;
    for (ThreadTask& task : tasks) {
        const size_t n = task.points.size();
        task.points.moveTo(merged.get() + at);
        at += n;
    }
    tasks.clear();
    return makePointsNode(merged.get(), (uint32_t)total);
}

}  // namespace

KtNode* ProceduralGetNode(const KtNode* node, void* user_data, int i)
{
    (void)node;
    (void)user_data;
    try {
        return expandChunk(i);
    } catch (const std::bad_alloc&) {
        reportChunkError(i, "out of memory");
    } catch (...) {
        reportChunkError(i, "unexpected failure");
    }
    return nullptr;
}
