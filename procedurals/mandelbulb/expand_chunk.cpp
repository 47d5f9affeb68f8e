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

// A chunk's worker threads, from their start to their close.
class Workers {
public:
    Workers(ChunkWork& work, int32_t workers)
        : work_(work), tasks_((size_t)workers), handles_((size_t)workers, nullptr)
    {
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts a thread for every worker with slices. A worker without
    // slices needs no thread: its closing line is written here, where its
    // thread would have been started. False when the host could not start
    // one (the chunk is then abandoned).
    bool start(int i)
    {
        for (size_t t = 0; t < tasks_.size(); ++t) {
            const SliceRange& r = work_.range((int32_t)t);
            tasks_[t] = ThreadTask{r.start, r.end, i, (int32_t)t, &work_};
            if (r.start >= r.end) {
                try {
                    writeText(closingText(i, 0), true);
                } catch (...) {
                    work_.abandon();
                }
                continue;
            }
            handles_[t] = KxThreadCreate(threadloop, &tasks_[t], 0);
            if (handles_[t] == nullptr) {
                work_.abandon();
                return false;
            }
            ++running_;
        }
        return true;
    }

    int32_t running() const { return running_; }

    // Waits for the started workers in order, then closes them.
    void finish()
    {
        for (void* h : handles_) {
            if (h != nullptr)
                KxThreadWait(h);
        }
        for (void* h : handles_) {
            if (h != nullptr)
                KxThreadClose(h);
        }
    }

private:
    ChunkWork& work_;
    std::vector<ThreadTask> tasks_;
    std::vector<void*> handles_;
    int32_t running_ = 0;
};

// The chunk's points in one contiguous run for the host to copy.
struct Gathered {
    std::unique_ptr<MergeBuffer> merged;
    uint64_t total = 0;
    const char* failure = nullptr;  // what went wrong on this thread
    bool too_many = false;
};

void gatherPoints(ChunkWork& work, Gathered& out) noexcept
{
    out.total = work.total();
    if (out.total == 0)
        return;
    if (out.total > std::numeric_limits<uint32_t>::max()) {
        out.too_many = true;
        return;
    }
    try {
        out.merged = std::make_unique<MergeBuffer>((size_t)out.total);
        work.gather(out.merged->data());
    } catch (...) {
        out.merged.reset();
        out.failure = "out of memory";
    }
}

// Runs the chunk's workers and gathers their points. Null, or what failed
// on this thread (the chunk is then abandoned or has no points).
const char* runChunk(ChunkWork& work, int i, int32_t workers, Gathered& out)
{
    Workers threads(work, workers);
    const bool started = threads.start(i);
    const int32_t running = threads.running();
    // The node asked for `workers` threads of sampling: this thread takes
    // the place of the workers that got no slices (a chunk of the default
    // node has 6 or 7 slices for 8 workers). Only while a worker runs:
    // without one the chunk samples nothing.
    const bool helping = started && running > 0 && running < workers;
    const bool helped = !helping || work.help();
    // Once this thread finds no run left to claim, the runs still being
    // sampled are on workers that run: when they are done the points are
    // complete, and gathering them then overlaps the copy with the
    // workers' closing lines and their return. A thread that did not help
    // waits through the host instead, which may run a worker that has not
    // started yet on this thread.
    bool gathered = false;
    if (helping && helped && work.waitForAllRuns()) {
        gatherPoints(work, out);
        gathered = true;
    }
    threads.finish();
    if (started && helped && !gathered && !work.failed())
        gatherPoints(work, out);
    if (!started)
        return "the host could not start a worker thread";
    if (!helped)
        return "sampling on the chunk's own thread failed (out of memory)";
    return out.failure;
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
    Gathered points;
    const char* own_failure = runChunk(work, i, workers, points);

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
    if (points.too_many) {
        reportChunkError(i, "holds " + std::to_string(points.total) +
                                " points, more than one array can hold (4294967295); raise "
                                "\"chunks\"");
        failed = true;
        return nullptr;
    }
    if (points.total == 0)
        return nullptr;
    KtNode* node = makePointsNode(s, points.merged->data(), (uint32_t)points.total);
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
