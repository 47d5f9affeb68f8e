#include "depth_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kxrun::preview {
namespace {

constexpr std::size_t kPrefetchAhead = 8;

inline void prefetch(const void* p)
{
#if defined(__SSE__) || defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

// Side of the square tiles through which hidden spheres are skipped whole.
constexpr int kTile = 8;
constexpr float kFar = std::numeric_limits<float>::infinity();

// A float's bits as an unsigned number that orders as the floats do (-0
// and +0 alike; NaN after every number, so that sorting stays defined).
std::uint32_t sortableBits(float f)
{
    if (f == 0.0f)
        f = 0.0f;
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// Sorts keys whose low 32 bits ascend in the given order (the place in
// the band's list) by their high 32 bits, keeping that order among equal
// high halves: the same order as sorting the whole 64-bit keys. Four
// stable counting passes of one byte each, a byte all keys share skipped.
void sortByHighHalf(std::vector<std::uint64_t>& keys)
{
    constexpr std::size_t kSmall = 256;  // below this, a comparison sort is cheaper
    if (keys.size() < kSmall) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    std::vector<std::uint64_t> scratch(keys.size());
    for (unsigned shift = 32; shift < 64; shift += 8) {
        std::size_t count[256] = {};
        for (const std::uint64_t key : keys)
            ++count[(key >> shift) & 0xffu];
        if (count[(keys[0] >> shift) & 0xffu] == keys.size())
            continue;
        std::size_t at = 0;
        for (std::size_t& c : count) {
            const std::size_t n = c;
            c = at;
            at += n;
        }
        for (const std::uint64_t key : keys)
            scratch[count[(key >> shift) & 0xffu]++] = key;
        keys.swap(scratch);
    }
}

// A band's spheres near to far, as places in its list: keyed by the
// depth's bits in an order that integer comparison keeps, then by the
// place in the band's list, which is the cloud's index order; ties of
// depth go in index order.
std::vector<std::uint64_t> nearToFar(const ScreenSphere* list, std::size_t count)
{
    std::vector<std::uint64_t> order(count);
    for (std::size_t k = 0; k < count; ++k)
        order[k] = (std::uint64_t{sortableBits(list[k].depth)} << 32) | k;
    sortByHighHalf(order);
    return order;
}

// One band of the depth buffer being drawn. In a dense cloud most spheres
// lie wholly behind what is drawn already. Tiles of kTile x kTile pixels
// keep the farthest depth in them, brought up to date only when asked
// after a write: a sphere whose nearest point is no nearer than that in
// every tile it could touch would fail the per-pixel test everywhere, and
// is skipped at once. A tile with a pixel still at infinity hides nothing,
// which its count of such pixels tells without a look at the depths. The
// picture is the same as with the per-pixel test alone.
class BandDepth {
public:
    BandDepth(DepthBuffer& buffer, int row0, int row1)
        : buffer_(buffer),
          width_(buffer.width),
          row0_(row0),
          row1_(row1),
          tiles_x_((width_ + kTile - 1) / kTile)
    {
        const int tiles_y = (row1 - row0 + kTile - 1) / kTile;
        tile_far_.assign(static_cast<std::size_t>(tiles_x_) * static_cast<std::size_t>(tiles_y),
                         kFar);
        tile_stale_.assign(tile_far_.size(), 0);
        tile_uncovered_.assign(tile_far_.size(), 0);
        for (int y = row0; y < row1; ++y) {
            for (int tx = 0; tx < tiles_x_; ++tx) {
                tile_uncovered_[tile(y, tx * kTile)] +=
                    static_cast<std::uint8_t>(std::min(kTile, width_ - tx * kTile));
            }
        }
        // Each band clears its own rows: no pass of its own, and the band's
        // thread touches its pages first.
        const std::size_t first = pixel(row0, 0), last = pixel(row1, 0);
        std::fill(buffer.depth.get() + first, buffer.depth.get() + last, kFar);
        std::fill(buffer.owner.get() + first, buffer.owner.get() + last, kNoSphere);
    }

    // Draws `s` with the per-pixel depth test; `position` is its owner id.
    void draw(const ScreenSphere& s, std::uint32_t position, float units_per_pixel);

private:
    std::size_t pixel(int y, int x) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }
    std::size_t tile(int y, int x) const
    {
        return static_cast<std::size_t>((y - row0_) / kTile) * static_cast<std::size_t>(tiles_x_) +
               static_cast<std::size_t>(x / kTile);
    }
    float farthestInTile(int ty, int tx);
    bool hiddenWhole(float nearest, int y_lo, int y_hi, int x_lo, int x_hi);

    DepthBuffer& buffer_;
    const int width_, row0_, row1_, tiles_x_;
    std::vector<float> tile_far_;
    std::vector<std::uint8_t> tile_stale_;
    std::vector<std::uint8_t> tile_uncovered_;  // pixels still at infinity
};

float BandDepth::farthestInTile(int ty, int tx)
{
    const std::size_t t = static_cast<std::size_t>(ty) * static_cast<std::size_t>(tiles_x_) +
                          static_cast<std::size_t>(tx);
    if (tile_uncovered_[t] != 0)
        return kFar;
    if (tile_stale_[t] != 0) {
        float m = -kFar;
        const int y_end = std::min(row1_, row0_ + (ty + 1) * kTile);
        const int x_end = std::min(width_, (tx + 1) * kTile);
        for (int y = row0_ + ty * kTile; y < y_end; ++y) {
            const float* line = buffer_.depth.get() + pixel(y, 0);
            for (int x = tx * kTile; x < x_end; ++x)
                m = std::max(m, line[x]);
        }
        tile_far_[t] = m;
        tile_stale_[t] = 0;
    }
    return tile_far_[t];
}

bool BandDepth::hiddenWhole(float nearest, int y_lo, int y_hi, int x_lo, int x_hi)
{
    for (int ty = (y_lo - row0_) / kTile; ty <= (y_hi - row0_) / kTile; ++ty) {
        for (int tx = x_lo / kTile; tx <= x_hi / kTile; ++tx) {
            if (!(farthestInTile(ty, tx) <= nearest))
                return false;
        }
    }
    return true;
}

void BandDepth::draw(const ScreenSphere& s, std::uint32_t position, float units_per_pixel)
{
    const float r2 = s.r * s.r;
    const float nearest = s.depth - s.r * units_per_pixel;
    // Clamped one past the band's rows and the picture's columns on the far
    // side, so that a sphere wholly outside gives an empty range.
    const int y_lo = floorClamped(s.py - s.r, row0_, row1_);
    const int y_hi = ceilClamped(s.py + s.r, row0_ - 1, row1_ - 1);
    // Columns the rows below can reach, widened by a pixel.
    const int bx_lo = floorClamped(s.px - s.r - 1.0f, 0, width_);
    const int bx_hi = ceilClamped(s.px + s.r + 1.0f, -1, width_ - 1);
    if (y_lo > y_hi || bx_lo > bx_hi || hiddenWhole(nearest, y_lo, y_hi, bx_lo, bx_hi))
        return;
    float* depth = buffer_.depth.get();
    std::uint32_t* owner = buffer_.owner.get();
    for (int y = y_lo; y <= y_hi; ++y) {
        const float dy = static_cast<float>(y) + 0.5f - s.py;
        if (dy * dy > r2)
            continue;
        // The row's chord, widened by a pixel; the exact test is below.
        const float chord = std::sqrt(r2 - dy * dy);
        const int x_lo = floorClamped(s.px - chord - 0.5f, 0, width_);
        const int x_hi = ceilClamped(s.px + chord - 0.5f, -1, width_ - 1);
        for (int x = x_lo; x <= x_hi; ++x) {
            const std::size_t idx = pixel(y, x);
            if (!(nearest < depth[idx]))
                continue;  // hidden whatever the pixel
            const float dx = static_cast<float>(x) + 0.5f - s.px;
            const float d2 = dx * dx + dy * dy;
            if (d2 > r2)
                continue;
            const float z = s.depth - std::sqrt(r2 - d2) * units_per_pixel;
            if (!(z < depth[idx]))
                continue;
            const std::size_t t = tile(y, x);
            if (depth[idx] == kFar)
                --tile_uncovered_[t];
            depth[idx] = z;
            owner[idx] = position;
            tile_stale_[t] = 1;
        }
    }
}

}  // namespace

// Band by band, spheres go near to far (equal depths in index order): in a
// dense cloud most are hidden, and drawn after whatever hides them they
// fail the depth test at once. The order and the strict depth test depend
// only on the cloud, so the picture does too.
DepthBuffer drawDepth(const BandedSpheres& spheres, const BandLayout& layout,
                      const Framing& framing, WorkerPool& pool)
{
    DepthBuffer buffer;
    buffer.width = framing.width;
    buffer.height = framing.height;
    const std::size_t pixels =
        static_cast<std::size_t>(framing.width) * static_cast<std::size_t>(framing.height);
    buffer.depth.reset(new float[pixels]);
    buffer.owner.reset(new std::uint32_t[pixels]);
    // The busiest bands first, so that the threads finish together rather
    // than waiting for a dense band handed out last. Which thread draws a
    // band changes nothing in it.
    std::vector<std::size_t> busiest(layout.bands);
    for (std::size_t b = 0; b < busiest.size(); ++b)
        busiest[b] = b;
    std::stable_sort(busiest.begin(), busiest.end(), [&](std::size_t a, std::size_t b) {
        return spheres.end(a) - spheres.begin(a) > spheres.end(b) - spheres.begin(b);
    });
    pool.run(layout.bands, [&](std::size_t task) {
        const std::size_t band = busiest[task];
        BandDepth target(buffer, layout.firstRow(band), layout.endRow(band));
        const ScreenSphere* list = spheres.begin(band);
        const std::size_t count = static_cast<std::size_t>(spheres.end(band) - list);
        const std::vector<std::uint64_t> order = nearToFar(list, count);
        for (std::size_t k = 0; k < count; ++k) {
            // The sorted order jumps about the band's list: ask for the
            // sphere a few places ahead while this one is drawn.
            if (k + kPrefetchAhead < count)
                prefetch(list + (order[k + kPrefetchAhead] & 0xffffffffu));
            const ScreenSphere* s = list + (order[k] & 0xffffffffu);
            const auto position = static_cast<std::uint32_t>(s - spheres.spheres.get());
            target.draw(*s, position, framing.unitsPerPixelAt(s->depth));
        }
    });
    return buffer;
}

}  // namespace kxrun::preview
