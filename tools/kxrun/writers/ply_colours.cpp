#include "writers/ply_colours.hpp"

#include "platform.hpp"
#include "worker_pool.hpp"
#include "writers/ply_colour_cells.hpp"
#include "writers/positioned_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kxrun {
namespace {

// Records painted at a time: about 1 MiB read and written back, or 5 MiB
// in place (fewer windows to map and unmap, each a few huge pages).
constexpr std::size_t kBlockRecords = std::size_t(1) << 16;
constexpr std::size_t kInPlaceRecords = std::size_t(1) << 18;

float getFloat(const unsigned char* p)
{
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

KtVector position(const unsigned char* record)
{
    return {getFloat(record), getFloat(record + 4), getFloat(record + 8)};
}

// Fills in the colours of n records that lie in memory at `records`.
void paintInMemory(unsigned char* records, std::size_t n, const PlyRecords& r,
                   const ColourCells& cells, const KtVector& centre)
{
    for (std::size_t i = 0; i < n; ++i, records += r.record_bytes) {
        const Rgb8 c = cells.colour(distanceFrom(position(records), centre));
        unsigned char* at = records + r.colour_at;
        at[0] = c.r;
        at[1] = c.g;
        at[2] = c.b;
    }
}

// Block by block, each painted by one of a thread per core. Records that
// were written in place are painted in place too: in the file's pages,
// mapped as huge pages. Pages written as buffered writes are small and
// would fault one by one, so those records are read, painted and written
// back (a buffered write holds a lock of the whole file: the cores take
// turns writing).
bool paintRecords(std::FILE* file, const PlyRecords& r, const ColourCells& cells,
                  const KtVector& centre)
{
    const std::size_t per_block = r.in_place ? kInPlaceRecords : kBlockRecords;
    const std::size_t blocks = (r.count + per_block - 1) / per_block;
    std::atomic<int> failure{0};
    auto paintBlock = [&](std::size_t k, std::vector<unsigned char>& block) {
        const std::size_t first = k * per_block;
        const std::size_t n = std::min(per_block, r.count - first);
        const std::uint64_t at = r.offset + first * r.record_bytes;
        const std::size_t bytes = n * r.record_bytes;
        FileWindow window;
        if (r.in_place && window.map(file, at, bytes)) {
            paintInMemory(window.data(), n, r, cells, centre);
            return;
        }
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
#if defined(_WIN32)
    // One stream position: one block after another.
    std::vector<unsigned char> block;
    for (std::size_t k = 0; k < blocks && failure.load() == 0; ++k)
        paintBlock(k, block);
#else
    WorkerPool pool(hardwareThreads());
    pool.forRange(blocks, [&](std::size_t, std::size_t begin, std::size_t end) {
        std::vector<unsigned char> block;
        for (std::size_t k = begin; k < end && failure.load() == 0; ++k)
            paintBlock(k, block);
    });
#endif
    errno = failure.load();
    return errno == 0;
}

}  // namespace

bool farthestDistance(std::FILE* file, const PlyRecords& r, const std::vector<RecordSpan>& spans,
                      const KtVector& centre, float& reach)
{
    // No point of a span lies farther than the corner of its box farthest
    // from the centre: each step of distanceFrom() grows with each
    // coordinate's distance from the centre, rounding included.
    std::vector<std::pair<float, std::size_t>> bounds(spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const CloudBox& b = spans[k].box;
        auto far = [](float lo, float hi, float c) {
            return std::fabs(lo - c) > std::fabs(hi - c) ? lo : hi;
        };
        const KtVector corner{far(b.lo.x, b.hi.x, centre.x), far(b.lo.y, b.hi.y, centre.y),
                              far(b.lo.z, b.hi.z, centre.z)};
        bounds[k] = {distanceFrom(corner, centre), k};
    }
    std::sort(bounds.begin(), bounds.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<unsigned char> block;
    reach = 0.0f;
    for (const auto& [bound, k] : bounds) {
        if (bound <= reach)
            break;  // neither this span nor any after it holds a farther point
        const RecordSpan& span = spans[k];
        const std::size_t bytes = static_cast<std::size_t>(span.count) * r.record_bytes;
        block.resize(bytes);
        if (!readAt(file, block.data(), bytes, r.offset + span.first * r.record_bytes))
            return false;
        for (std::size_t i = 0; i < span.count; ++i)
            reach =
                std::max(reach, distanceFrom(position(block.data() + i * r.record_bytes), centre));
    }
    return true;
}

bool paintColours(std::FILE* file, const PlyRecords& r, const std::vector<RecordSpan>& spans)
{
    if (r.count == 0)
        return true;
    if (std::fflush(file) != 0)
        return false;
    CloudBox box;
    for (const RecordSpan& s : spans)
        box.add(s.box);
    const KtVector centre = box.centre();
    float reach = 0.0f;
    if (!farthestDistance(file, r, spans, centre, reach))
        return false;
    const ColourRamp ramp(reach);
    return paintRecords(file, r, ColourCells(ramp, reach), centre);
}

}  // namespace kxrun
