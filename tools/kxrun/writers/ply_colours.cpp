#include "writers/ply_colours.hpp"

#include "platform.hpp"
#include "worker_pool.hpp"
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

constexpr std::size_t kBlockRecords = std::size_t(1) << 16;  // about 1 MiB a read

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
                   const ColourRamp& ramp, const KtVector& centre)
{
    constexpr std::size_t kBatch = 512;
    float distances[kBatch];
    Rgb8 colours[kBatch];
    for (std::size_t done = 0; done < n; done += kBatch) {
        const std::size_t m = std::min(kBatch, n - done);
        unsigned char* first = records + done * r.record_bytes;
        for (std::size_t i = 0; i < m; ++i)
            distances[i] = distanceFrom(position(first + i * r.record_bytes), centre);
        ramp.colours(distances, m, colours);
        for (std::size_t i = 0; i < m; ++i) {
            unsigned char* at = first + i * r.record_bytes + r.colour_at;
            at[0] = colours[i].r;
            at[1] = colours[i].g;
            at[2] = colours[i].b;
        }
    }
}

// Block by block, each read, painted and written back by one of a thread
// per core. (Painting the file mapped in memory costs more: every page
// written faults, and each fault takes a lock of the whole file.)
bool paintRecords(std::FILE* file, const PlyRecords& r, const ColourRamp& ramp,
                  const KtVector& centre)
{
    const std::size_t blocks = (r.count + kBlockRecords - 1) / kBlockRecords;
    std::atomic<int> failure{0};
    auto paintBlock = [&](std::size_t k, std::vector<unsigned char>& block) {
        const std::size_t first = k * kBlockRecords;
        const std::size_t n = std::min(kBlockRecords, r.count - first);
        const std::uint64_t at = r.offset + first * r.record_bytes;
        const std::size_t bytes = n * r.record_bytes;
        block.resize(bytes);
        if (!readAt(file, block.data(), bytes, at)) {
            failure = errno != 0 ? errno : EIO;
            return;
        }
        paintInMemory(block.data(), n, r, ramp, centre);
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
    return paintRecords(file, r, ramp, centre);
}

}  // namespace kxrun
