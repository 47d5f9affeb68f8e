#include "writers/ply_outer_reach.hpp"

#include "base/little_endian.hpp"
#include "base/worker_pool.hpp"
#include "io/positioned_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace kxrun {
namespace {

constexpr std::size_t kSide = OuterReach::kSide;
constexpr std::size_t kCells = OuterReach::kCells;

// The offsets p - centre of a box's points along one axis, as the floats
// they are computed as: subtraction never shrinks as p grows, so the
// offsets of the box's corners bound those of every point in it.
struct Interval {
    float lo = 0.0f;
    float hi = 0.0f;
};

// The smallest magnitude of an offset in the interval.
float nearest(const Interval& d)
{
    return d.lo > 0.0f ? d.lo : (d.hi < 0.0f ? -d.hi : 0.0f);
}

struct Offsets {
    Interval d[3];
    bool finite = false;  // every bound finite, and none of the box empty
};

Offsets offsetsOf(const CloudBox& b, const KtVector& c)
{
    Offsets o;
    o.d[0] = {b.lo.x - c.x, b.hi.x - c.x};
    o.d[1] = {b.lo.y - c.y, b.hi.y - c.y};
    o.d[2] = {b.lo.z - c.z, b.hi.z - c.z};
    o.finite = true;
    for (const Interval& d : o.d)
        o.finite = o.finite && std::isfinite(d.lo) && std::isfinite(d.hi) && d.lo <= d.hi;
    return o;
}

// The coordinates OuterReach takes as u and v on the faces of each axis.
constexpr int kU[3] = {1, 0, 0};
constexpr int kV[3] = {2, 2, 1};

// A rectangle of cells on one face, both ends included.
struct CellRect {
    std::size_t face = 0;
    std::size_t u0 = 0, u1 = kSide - 1;
    std::size_t v0 = 0, v1 = kSide - 1;
};

// The cells along u (or v) of offsets `d` over a largest coordinate whose
// inverse lies in [inv_lo, inv_hi]: the product never shrinks as either
// factor grows or never grows (by the other's sign), so its extremes lie
// at the corners.
void cellSpan(const Interval& d, float inv_lo, float inv_hi, std::size_t& first, std::size_t& last)
{
    const float t[4] = {d.lo * inv_lo, d.lo * inv_hi, d.hi * inv_lo, d.hi * inv_hi};
    first = OuterReach::cell(*std::min_element(t, t + 4));
    last = OuterReach::cell(*std::max_element(t, t + 4));
}

// The cells of `face` that points of the box may fall in, as
// OuterReach::add() picks them; false when none can. A superset: ties
// between coordinates count for either face.
bool cellsOnFace(const Offsets& o, std::size_t face, CellRect& rect)
{
    const std::size_t axis = face / 2;
    const Interval& da = o.d[axis];
    const Interval& du = o.d[kU[axis]];
    const Interval& dv = o.d[kV[axis]];
    float m_lo = 0.0f, m_hi = 0.0f;  // the largest coordinate's magnitude there
    if (face % 2 == 0) {
        if (!(da.hi >= 0.0f))
            return false;
        m_lo = std::max(da.lo, 0.0f);
        m_hi = da.hi;
    } else {
        if (!(da.lo < 0.0f))
            return false;
        m_lo = std::max(-da.hi, 0.0f);
        m_hi = -da.lo;
    }
    const float nu = nearest(du), nv = nearest(dv);
    if (m_hi < nu || m_hi < nv)
        return false;  // the axis is never the largest
    m_lo = std::max({m_lo, nu, nv});
    rect = CellRect{};
    rect.face = face;
    const float inv_hi = 1.0f / m_lo;
    if (!(m_lo > 0.0f) || !std::isfinite(inv_hi))
        return true;  // any cell of the face
    const float inv_lo = 1.0f / m_hi;
    cellSpan(du, inv_lo, inv_hi, rect.u0, rect.u1);
    cellSpan(dv, inv_lo, inv_hi, rect.v0, rect.v1);
    return true;
}

// The least of `far` among the cells points of the box may fall in: no
// point of the box whose value is no larger can raise any of them.
// Negative when one of those cells holds no point yet, or the box is not
// finite about the centre.
float settledIn(const CloudBox& box, const KtVector& centre, const std::vector<float>& far)
{
    const Offsets o = offsetsOf(box, centre);
    if (!o.finite)
        return -1.0f;
    float least = std::numeric_limits<float>::infinity();
    for (std::size_t face = 0; face < 6; ++face) {
        CellRect rect;
        if (!cellsOnFace(o, face, rect))
            continue;
        for (std::size_t u = rect.u0; u <= rect.u1; ++u) {
            for (std::size_t v = rect.v0; v <= rect.v1; ++v)
                least = std::min(least, far[(face * kSide + u) * kSide + v]);
        }
    }
    return least;
}

// A span's box cut into slices along its longest side, each with the
// sum of squares at or below which a point in it changes no cell (see
// settledIn()). A point is placed by arithmetic, then checked against its
// slice's own bounds, so that rounding can only cost a skip.
class SpanSlices {
public:
    static constexpr std::size_t kSlices = 32;

    SpanSlices(const CloudBox& box, const KtVector& centre, const std::vector<float>& sums)
    {
        const float lo[3] = {box.lo.x, box.lo.y, box.lo.z};
        const float hi[3] = {box.hi.x, box.hi.y, box.hi.z};
        for (std::size_t a = 1; a < 3; ++a) {
            if (hi[a] - lo[a] > hi[axis_] - lo[axis_])
                axis_ = a;
        }
        const float width = (hi[axis_] - lo[axis_]) / static_cast<float>(kSlices);
        if (!(width > 0.0f) || !std::isfinite(width)) {
            settled_[0] = settledIn(box, centre, sums);
            return;
        }
        slices_ = kSlices;
        start_ = lo[axis_];
        scale_ = 1.0f / width;
        for (std::size_t k = 0; k <= kSlices; ++k)
            edge_[k] = k == kSlices ? hi[axis_] : lo[axis_] + width * static_cast<float>(k);
        for (std::size_t k = 0; k < kSlices; ++k) {
            CloudBox slice = box;
            float* const slice_lo[3] = {&slice.lo.x, &slice.lo.y, &slice.lo.z};
            float* const slice_hi[3] = {&slice.hi.x, &slice.hi.y, &slice.hi.z};
            *slice_lo[axis_] = edge_[k];
            *slice_hi[axis_] = edge_[k + 1];
            settled_[k] = settledIn(slice, centre, sums);
        }
    }

    // The sum of squares at or below which point p changes no cell.
    float settled(const KtVector& p) const
    {
        if (slices_ == 0)
            return settled_[0];
        const float t = axis_ == 0 ? p.x : axis_ == 1 ? p.y : p.z;
        const float at = (t - start_) * scale_;
        const std::size_t k = !(at > 0.0f)                       ? std::size_t(0)
                              : at < static_cast<float>(slices_) ? static_cast<std::size_t>(at)
                                                                 : slices_ - 1;
        return edge_[k] <= t && t <= edge_[k + 1] ? settled_[k] : -1.0f;
    }

private:
    std::size_t axis_ = 0;
    std::size_t slices_ = 0;  // none: the span's box as one
    float start_ = 0.0f;
    float scale_ = 0.0f;  // slices per unit along the axis
    float edge_[kSlices + 1] = {};
    float settled_[kSlices] = {};
};

}  // namespace

bool outerReachOfRecords(std::FILE* file, const PlyRecords& r, const std::vector<RecordSpan>& spans,
                         const KtVector& centre, WorkerPool* pool, OuterReach& outer, float& reach,
                         std::uint64_t* records_measured)
{
    std::atomic<int> failure{0};
    std::atomic<std::uint64_t> measured{0};
    std::mutex merge;
    auto readSpans = [&](std::size_t, std::size_t begin, std::size_t end) {
        // Each cell's largest sum of squares: the root never shrinks as the
        // sum grows, so the root of the largest is the largest distance,
        // one root a cell instead of one a point.
        std::vector<float> sums;
        std::vector<unsigned char> block;
        std::uint64_t count = 0;
        try {
            sums.assign(kCells, -1.0f);
        } catch (...) {
            failure = ENOMEM;
            return;
        }
        for (std::size_t k = begin; k < end && failure.load() == 0; ++k) {
            const RecordSpan& span = spans[k];
            const std::size_t bytes = static_cast<std::size_t>(span.count) * r.record_bytes;
            try {
                block.resize(bytes);
            } catch (...) {
                failure = ENOMEM;
                return;
            }
            if (!readAt(file, block.data(), bytes, r.offset + span.first * r.record_bytes)) {
                failure = errno != 0 ? errno : EIO;
                return;
            }
            const SpanSlices slices(span.box, centre, sums);
            const unsigned char* record = block.data();
            for (std::size_t j = 0; j < span.count; ++j, record += r.record_bytes) {
                const KtVector p{getFloat(record), getFloat(record + 4), getFloat(record + 8)};
                // The sum distanceFrom() takes the root of.
                const float dx = p.x - centre.x;
                const float dy = p.y - centre.y;
                const float dz = p.z - centre.z;
                const float sum = dx * dx + dy * dy + dz * dz;
                if (sum <= slices.settled(p))
                    continue;
                const std::size_t at = OuterReach::cellOf(dx, dy, dz);
                if (at != OuterReach::kNoCell)
                    sums[at] = std::max(sums[at], sum);
                ++count;
            }
        }
        measured += count;
        // Maxima combine exactly, in whatever order the parts finish.
        const std::lock_guard<std::mutex> lock(merge);
        for (std::size_t at = 0; at < kCells; ++at) {
            if (sums[at] >= 0.0f)
                outer.raise(at, std::sqrt(sums[at]));
        }
    };
    if (pool != nullptr)
        pool->forRange(spans.size(), readSpans);
    else
        readSpans(0, 0, spans.size());
    if (records_measured != nullptr)
        *records_measured = measured.load();
    // Every point but the centre's own falls in a cell, so the farthest
    // point is the farthest of some cell.
    reach = 0.0f;
    for (const float far : outer.cells())
        reach = std::max(reach, far);
    errno = failure.load();
    return errno == 0;
}

}  // namespace kxrun
