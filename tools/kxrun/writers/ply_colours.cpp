#include "writers/ply_colours.hpp"

#include "base/little_endian.hpp"
#include "base/worker_pool.hpp"
#include "io/positioned_io.hpp"
#include "platform/platform.hpp"
#include "writers/ply_colour_cells.hpp"
#include "writers/ply_outer_reach.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kxrun {
namespace {

// Records painted at a time, read and written back or in a mapped
// window: about 1 MiB.
constexpr std::size_t kBlockRecords = std::size_t(1) << 16;

// The sum of squares distanceFrom(centre) takes the root of, of the
// record's point.
inline float sumOfSquares(const unsigned char* record, const KtVector& centre)
{
    const float dx = getFloat(record) - centre.x;
    const float dy = getFloat(record + 4) - centre.y;
    const float dz = getFloat(record + 8) - centre.z;
    return dx * dx + dy * dy + dz * dz;
}

// Fills in the colours of n records that lie in memory at `records`.
void paintInMemory(unsigned char* records, std::size_t n, const PlyRecords& r,
                   const ColourCells& cells, const KtVector& centre)
{
    // Copies, which the stores through `records` cannot change.
    const ColourCells::Lookup lookup = cells.lookup();
    const KtVector from = centre;
    const std::size_t stride = r.record_bytes;
    const std::size_t colour_at = r.colour_at;
    for (std::size_t i = 0; i < n; ++i, records += stride) {
        const Rgb8 c = lookup.colour(sumOfSquares(records, from));
        unsigned char* at = records + colour_at;
        at[0] = c.r;
        at[1] = c.g;
        at[2] = c.b;
    }
}

// Records [from, count) block by block, each read, painted and written
// back by one of the pool's threads (on Windows, one after another). A
// buffered write holds a lock of the whole file, so the cores take turns
// writing.
bool paintRecords(std::FILE* file, const PlyRecords& r, const ColourCells& cells,
                  const KtVector& centre, WorkerPool* pool, std::size_t from)
{
    const std::size_t blocks = (r.count - from + kBlockRecords - 1) / kBlockRecords;
    std::atomic<int> failure{0};
    auto paintBlock = [&](std::size_t k, std::vector<unsigned char>& block) {
        const std::size_t first = from + k * kBlockRecords;
        const std::size_t n = std::min(kBlockRecords, r.count - first);
        const std::uint64_t at = r.offset + first * r.record_bytes;
        const std::size_t bytes = n * r.record_bytes;
        try {
            block.resize(bytes);
        } catch (...) {
            failure = ENOMEM;
            return;
        }
        if (!readAt(file, block.data(), bytes, at)) {
            failure = errno != 0 ? errno : EIO;
            return;
        }
        paintInMemory(block.data(), n, r, cells, centre);
        if (!writeAt(file, block.data(), bytes, at))
            failure = errno != 0 ? errno : EIO;
    };
    if (pool == nullptr) {
        std::vector<unsigned char> block;
        for (std::size_t k = 0; k < blocks && failure.load() == 0; ++k)
            paintBlock(k, block);
    } else {
        pool->forRange(blocks, [&](std::size_t, std::size_t begin, std::size_t end) {
            std::vector<unsigned char> block;
            for (std::size_t k = begin; k < end && failure.load() == 0; ++k)
                paintBlock(k, block);
        });
    }
    errno = failure.load();
    return errno == 0;
}

// A stretch of the file being painted: mapped by the first block of it
// that a thread takes, unmapped by the last block of it to be painted.
struct PaintWindow {
    SharedFileWindow window;
    std::atomic<std::size_t> left{0};  // blocks not yet painted
};

// Paints records written in place through windows of the file, their
// blocks handed to every core in the file's order. One window over the
// whole file would count every page of it as the process's memory while
// mapped; a window per block costs more to map and unmap on every core at
// once than its painting. Unmapping a window takes a few milliseconds on
// one thread: the others go on into the next window meanwhile, so at most
// about two are mapped at once. Returns how many records it painted: all,
// or those before the first window that could not be mapped (some after
// it may be painted too, which painting them again does not change).
std::size_t paintMapped(std::FILE* file, const PlyRecords& r, const ColourCells& cells,
                        const KtVector& centre, WorkerPool& pool, std::size_t window_bytes)
{
    const std::size_t blocks_per_window =
        std::max<std::size_t>(1, window_bytes / r.record_bytes / kBlockRecords);
    const std::size_t per_window = blocks_per_window * kBlockRecords;
    const std::size_t windows = (r.count + per_window - 1) / per_window;
    const std::size_t blocks = (r.count + kBlockRecords - 1) / kBlockRecords;
    std::vector<PaintWindow> stretch(windows);
    for (std::size_t w = 0; w < windows; ++w)
        stretch[w].left = std::min(blocks_per_window, blocks - w * blocks_per_window);
    std::atomic<std::size_t> unmapped{windows};  // the first window that could not be mapped
    pool.run(blocks, [&](std::size_t k) {
        const std::size_t w = k / blocks_per_window;
        if (w >= unmapped.load())
            return;
        PaintWindow& pw = stretch[w];
        const std::size_t first = w * per_window;
        const std::size_t in_window = std::min(per_window, r.count - first);
        unsigned char* const records =
            pw.window.mapOnce(file, r.offset + first * r.record_bytes, in_window * r.record_bytes);
        if (records != nullptr) {
            // Still mapped: only this block's own end unmaps the window.
            unsigned char* const block = records + (k * kBlockRecords - first) * r.record_bytes;
            const std::size_t n = std::min(kBlockRecords, first + in_window - k * kBlockRecords);
            prepareToWrite(block, n * r.record_bytes);
            paintInMemory(block, n, r, cells, centre);
        } else {
            std::size_t was = unmapped.load();
            while (w < was && !unmapped.compare_exchange_weak(was, w)) {
            }
        }
        if (--pw.left == 0)
            pw.window.unmap();
    });
    return std::min(r.count, unmapped.load() * per_window);
}

}  // namespace

bool paintColours(std::FILE* file, const PlyRecords& r, const std::vector<RecordSpan>& spans,
                  std::size_t window_bytes)
{
    if (r.count == 0)
        return true;
    if (std::fflush(file) != 0)
        return false;
    CloudBox box;
    for (const RecordSpan& s : spans)
        box.add(s.box);
    const KtVector centre = box.centre();
#if defined(_WIN32)
    // One stream position: one read or write after another.
    WorkerPool* const pool = nullptr;
#else
    WorkerPool threads(hardwareThreads());
    WorkerPool* const pool = &threads;
#endif
    float reach = 0.0f;
    OuterReach outer;
    if (!outerReachOfRecords(file, r, spans, centre, pool, outer, reach))
        return false;
    const ColourRamp ramp(outer.histogram(reach));
    const ColourCells cells(ramp, reach);
    // What cannot be painted through a mapping is read and written back.
    const std::size_t painted = pool != nullptr && r.in_place
                                    ? paintMapped(file, r, cells, centre, *pool, window_bytes)
                                    : 0;
    return painted == r.count || paintRecords(file, r, cells, centre, pool, painted);
}

}  // namespace kxrun
