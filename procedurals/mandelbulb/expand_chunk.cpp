// ProceduralGetNode: one chunk of a node's grid expanded by its workers.
#include "chunk_work.h"
#include "chunks.h"
#include "merge_buffer.h"
#include "plugin_methods.h"
#include "points_node.h"
#include "settings_registry.h"
#include "text_output.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

void reportChunkError(int chunk, const std::string& what)
{
    std::fprintf(stderr, "mandelbulb: chunk %d: %s; the chunk gives no node\n", chunk,
                 what.c_str());
}

// Starts a thread for every worker with slices, samples along with them,
// waits for them in order and closes them. A worker without slices needs
// no thread: its closing line is written here, where its thread would have
// been started. Null, or what failed on this thread (the chunk is then
// abandoned).
const char* runWorkers(ChunkWork& work, int i, int32_t workers)
{
    std::vector<ThreadTask> tasks((size_t)workers);
    std::vector<void*> handles((size_t)workers, nullptr);
    bool started = true;
    int32_t running = 0;
    for (int32_t t = 0; t < workers && started; ++t) {
        const SliceRange& r = work.range(t);
        tasks[(size_t)t] = ThreadTask{r.start, r.end, i, t, &work};
        if (r.start >= r.end) {
            try {
                writeText(closingText(i, 0), true);
            } catch (...) {
                work.abandon();
            }
            continue;
        }
        handles[(size_t)t] = KxThreadCreate(threadloop, &tasks[(size_t)t], 0);
        if (handles[(size_t)t] == nullptr) {
            work.abandon();
            started = false;
        }
        ++running;
    }
    // The node asked for `workers` threads of sampling: this thread takes
    // the place of the workers that got no slices (a chunk of the default
    // node has 6 or 7 slices for 8 workers). Only while a worker runs:
    // without one the chunk samples nothing.
    const bool helped = !started || running == 0 || running == workers || work.help();
    for (void* h : handles) {
        if (h != nullptr)
            KxThreadWait(h);
    }
    for (void* h : handles) {
        if (h != nullptr)
            KxThreadClose(h);
    }
    if (!started)
        return "the host could not start a worker thread";
    return helped ? nullptr : "sampling on the chunk's own thread failed (out of memory)";
}

// Expands chunk i. `failed` tells a failure of this thread's own work,
// already described on stderr, from a chunk that simply has no points.
KtNode* expandChunk(Settings& s, int i, bool& failed)
{
    SliceRange range;
    if (!chunkRange(s.UI_gridsize, s.UI_chunks, i, range))
        return nullptr;
    const int32_t workers = workerCount(s.UI_threads, range);
    if (range.start >= range.end) {
        // No slices, so no thread: every worker's closing line and the
        // total line come from here, each flushed, under one hold of the
        // stream.
        const TextLock hold;
        for (int32_t t = 0; t < workers; ++t)
            writeText(closingText(i, 0), true);
        writeText("total sphere count: " + std::to_string(s.G_counter.load()) + "\n", true);
        return nullptr;
    }

    ChunkWork work(s, range, i, workers);
    const char* own_failure = runWorkers(work, i, workers);

    writeText("total sphere count: " + std::to_string(s.G_counter.load()) + "\n", true);

    if (own_failure != nullptr) {
        reportChunkError(i, own_failure);
        failed = true;
        return nullptr;
    }
    // The failed workers themselves reported to the host.
    if (work.failed()) {
        reportChunkError(i, "a worker could not finish sampling (out of memory)");
        return nullptr;
    }
    const uint64_t total = work.total();
    if (total == 0)
        return nullptr;
    if (total > std::numeric_limits<uint32_t>::max()) {
        reportChunkError(i, "holds " + std::to_string(total) +
                                " points, more than one array can hold (4294967295); raise "
                                "\"chunks\"");
        failed = true;
        return nullptr;
    }
    // One contiguous run for the host to copy, gathered in grid order.
    MergeBuffer merged((size_t)total);
    work.gather(merged.data());
    KtNode* node = makePointsNode(s, merged.data(), (uint32_t)total);
    failed = node == nullptr;
    return node;
}

}  // namespace

KtNode* ProceduralGetNode(const KtNode* node, void* user_data, int i)
{
    (void)user_data;
    bool failed = false;
    KtNode* out = nullptr;
    try {
        const std::shared_ptr<Settings> settings = findSettings(node);
        if (settings) {
            out = expandChunk(*settings, i, failed);
        } else {
            reportChunkError(i, "the node was not set up (no ProceduralInit)");
            failed = true;
        }
    } catch (const std::bad_alloc&) {
        reportChunkError(i, "out of memory");
        failed = true;
    } catch (...) {
        reportChunkError(i, "unexpected failure");
        failed = true;
    }
    if (failed)
        reportFailureToHost();
    return out;
}
