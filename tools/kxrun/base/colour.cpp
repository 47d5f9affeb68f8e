/*
 * Turns distances from a cloud's centre into ramp colours. colouringOf() works in a fixed order:
 * the box gives the centre, the farthest distance gives the reach, and the farthest distances per
 * direction form a histogram that a ColourRamp sums into its rank table. The ramp then takes a
 * distance to a tint through that table, and a tint to 8 bits through its gamma table. The add()
 * overloads that take another box, histogram or reach merge parts gathered separately, in any
 * order.
 */
#include "base/colour.hpp"

#include <algorithm>
#include <cmath>

namespace kxrun {
namespace {

// Deep parts a dark violet, the outermost a warm gold.
constexpr std::array<LinearRgb, 4> kStops{{
    {0.20f, 0.08f, 0.32f},
    {0.62f, 0.18f, 0.30f},
    {0.95f, 0.48f, 0.16f},
    {1.00f, 0.84f, 0.50f},
}};

float clamp01(float v)
{
    // The argument order matters: std::max(0.0f, v) returns its first argument when v is not a
    // number, so NaN becomes 0 and the table indexes built from it stay in range.
    return std::min(1.0f, std::max(0.0f, v));
}

}  // namespace

void CloudBox::add(const KtVector& p)
{
    // A coordinate that is not a number loses each comparison and leaves the box as it was.
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

void CloudBox::add(const CloudBox& other)
{
    lo = {std::min(lo.x, other.lo.x), std::min(lo.y, other.lo.y), std::min(lo.z, other.lo.z)};
    hi = {std::max(hi.x, other.hi.x), std::max(hi.y, other.hi.y), std::max(hi.z, other.hi.z)};
}

KtVector CloudBox::centre() const
{
    // An untouched box has corners of 1e30 and -1e30, which cancel, so an empty cloud is centred
    // on the origin.
    return {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
}

namespace {

// A float that scales distances 0 to `reach` onto [0, entries]; 0 for a
// reach that measures nothing.
float scaleFor(float reach, std::size_t entries)
{
    // A reach of 2 with 1024 entries gives 512 per unit. The 0 otherwise avoids a division by zero
    // and sends every distance to tint 0, as for a single point.
    return reach > 0.0f && std::isfinite(reach) ? static_cast<float>(entries) / reach : 0.0f;
}

}  // namespace

DistanceHistogram::DistanceHistogram(float reach)
    : reach_(reach), scale_(scaleFor(reach, kBins)), counts_(kBins, 0)
{
}

void DistanceHistogram::add(const DistanceHistogram& other)
{
    // Bins are matched by index alone, so both histograms must have been made with the same reach.
    for (std::size_t i = 0; i < kBins; ++i)
        counts_[i] += other.counts_[i];
}

void OuterReach::add(const OuterReach& other)
{
    for (std::size_t i = 0; i < far_.size(); ++i)
        far_[i] = std::max(far_[i], other.far_[i]);
}

DistanceHistogram OuterReach::histogram(float reach) const
{
    DistanceHistogram h(reach);
    for (const float far : far_) {
        if (far >= 0.0f)
            h.add(far);
    }
    return h;
}

OuterReach outerReachOf(const PointCloud& cloud, const KtVector& centre)
{
    OuterReach outer;
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i) {
            const KtVector& p = block.points[i];
            outer.add(p.x - centre.x, p.y - centre.y, p.z - centre.z, distanceFrom(p, centre));
        }
    }
    return outer;
}

// Two ranks make the tint a straight share: with a reach of 4, a distance of 1 gives 0.25.
ColourRamp::ColourRamp(float reach) : scale_(scaleFor(reach, 1)), rank_{0.0f, 1.0f}
{
    fillEncoder();
}

ColourRamp::ColourRamp(const DistanceHistogram& histogram)
    : scale_(scaleFor(histogram.reach(), DistanceHistogram::kBins)),
      rank_(DistanceHistogram::kBins + 1, 0.0f)
{
    const std::vector<std::uint64_t>& counts = histogram.counts();
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts)
        total += c;
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // If the bins began 1, 0, 3 and the rest were empty, the table would begin 0, 0.25, 0.25,
        // 1. With nothing counted it rises in even steps instead.
        below += counts[i];
        // Exact shares in double, rounded once: the table only grows.
        rank_[i + 1] =
            total > 0 ? static_cast<float>(static_cast<double>(below) / static_cast<double>(total))
                      : static_cast<float>(i + 1) / static_cast<float>(counts.size());
    }
    fillEncoder();
}

void ColourRamp::fillEncoder()
{
    for (std::size_t i = 0; i < encode_.size(); ++i) {
        // Entry 2048 is about 0.5 in linear light and encodes to 186; the last entry gives 255.
        const double v =
            std::pow(static_cast<double>(i) / static_cast<double>(encode_.size() - 1), 1.0 / 2.2);
        encode_[i] = static_cast<std::uint8_t>(std::lround(v * 255.0));
    }
}

namespace {

// Where `tint` lies among the stops: the stretch it is on, and how far
// along it.
inline std::size_t stretchAt(float tint, float& along)
{
    const float s = clamp01(tint) * static_cast<float>(kStops.size() - 1);
    // A tint of 0.5 gives s = 1.5, halfway along stretch 1. A tint of 1 gives s = 3, which the cap
    // turns into the end of stretch 2, so that the stop at i + 1 exists.
    const std::size_t i = std::min(static_cast<std::size_t>(s), kStops.size() - 2);
    along = s - static_cast<float>(i);
    return i;
}

inline LinearRgb rampAt(float tint)
{
    float f = 0.0f;
    const std::size_t i = stretchAt(tint, f);
    const LinearRgb& a = kStops[i];
    const LinearRgb& b = kStops[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

inline std::uint8_t encodeWith(const std::array<std::uint8_t, 4096>& table, float linear)
{
    // Adding 0.5 rounds to the nearest entry; full light gives 4095.5, which is cut to the last
    // index, 4095.
    return table[static_cast<std::size_t>(clamp01(linear) * static_cast<float>(table.size() - 1) +
                                          0.5f)];
}

}  // namespace

LinearRgb rampColour(float tint)
{
    return rampAt(tint);
}

Rgb8 ColourRamp::colour(float tint) const
{
    const LinearRgb c = rampAt(tint);
    return {encodeWith(encode_, c.r), encodeWith(encode_, c.g), encodeWith(encode_, c.b)};
}

std::size_t ColourRamp::stretch(float tint)
{
    float along = 0.0f;
    return stretchAt(tint, along);
}

CloudColouring colouringOf(const PointCloud& cloud)
{
    CloudBox box;
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i)
            box.add(block.points[i]);
    }
    // The centre must be final before any distance is taken, hence the second pass over the
    // points.
    const KtVector centre = box.centre();
    float reach = 0.0f;
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i)
            reach = std::max(reach, distanceFrom(block.points[i], centre));
    }
    return CloudColouring{centre, ColourRamp(outerReachOf(cloud, centre).histogram(reach))};
}

}  // namespace kxrun
