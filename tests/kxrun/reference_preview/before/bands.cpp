// A copy of the preview as it was before anti-aliasing; see reference_preview.hpp.
#include "bands.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kxrun::preview_before {
namespace {

constexpr int kMinRowsPerBand = 16;
constexpr int kBandsPerThread = 4;

// The bands a sphere touches; false when it lies wholly above or below the
// picture (or its position is not a number). Its rows are clamped to
// [-1, height] first: a row outside says the same as the picture's edge.
inline bool bandSpan(const ScreenSphere& s, const BandLayout& layout, std::size_t& first_band,
                     std::size_t& last_band)
{
    const int top = floorClamped(s.py - s.r, -1, layout.height);
    const int bottom = ceilClamped(s.py + s.r, -1, layout.height);
    // (top < height unless s.py - s.r is not below it, NaN included.)
    if (!(bottom >= 0 && s.py - s.r < static_cast<float>(layout.height)))
        return false;
    const int rows = layout.rows_per_band;
    first_band = static_cast<std::size_t>(std::max(0, top) / rows);
    last_band = std::min(layout.bands - 1, static_cast<std::size_t>(bottom / rows));
    return true;
}

}  // namespace

BandLayout bandLayout(int height, int threads)
{
    BandLayout layout;
    layout.height = height;
    layout.rows_per_band = std::max(kMinRowsPerBand, height / (threads * kBandsPerThread));
    layout.bands =
        static_cast<std::size_t>((height + layout.rows_per_band - 1) / layout.rows_per_band);
    return layout;
}

BandedSpheres binSpheres(const FlatCloud& cloud, std::size_t n, const Framing& framing,
                         const BandLayout& layout, WorkerPool& pool)
{
    const PointParts cut(n, pool.threads());
    const std::size_t parts = cut.count();
    const std::size_t bands = layout.bands;
    // First how many copies each part of the points gives each band.
    std::vector<std::size_t> counts(parts * bands, 0);  // [part][band]
    cut.run(pool, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t* count = &counts[part * bands];
        cloud.forEach(begin, end, [&](const KtVector& p, float radius) {
            std::size_t b0 = 0, b1 = 0;
            if (!bandSpan(project(framing, p, radius), layout, b0, b1))
                return;
            for (std::size_t b = b0; b <= b1; ++b)
                ++count[b];
        });
    });
    // Each band's list holds its spheres in index order: part by part, as
    // the parts cut the index.
    BandedSpheres out;
    out.start.assign(bands + 1, 0);
    std::vector<std::size_t> cursor(parts * bands, 0);
    for (std::size_t b = 0, total = 0; b < bands; ++b) {
        out.start[b] = total;
        for (std::size_t p = 0; p < parts; ++p) {
            cursor[p * bands + b] = total;
            total += counts[p * bands + b];
        }
        out.start[b + 1] = total;
    }
    if (out.start[bands] >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("the spheres are too many or too large for a picture of this size");
    }
    // Left uninitialised here: the threads that fill it touch its pages
    // first, rather than one thread zeroing megabytes up front.
    out.spheres.reset(new ScreenSphere[out.start[bands]]);
    ScreenSphere* spheres = out.spheres.get();
    cut.run(pool, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t* at = &cursor[part * bands];
        cloud.forEach(begin, end, [&](const KtVector& p, float radius) {
            const ScreenSphere s = project(framing, p, radius);
            std::size_t b0 = 0, b1 = 0;
            if (!bandSpan(s, layout, b0, b1))
                return;
            for (std::size_t b = b0; b <= b1; ++b)
                spheres[at[b]++] = s;
        });
    });
    return out;
}

}  // namespace kxrun::preview_before
