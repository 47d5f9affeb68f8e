// The preview renderer as it was before its restructuring and speed-ups,
// kept unchanged as the oracle: the picture of the default view must stay
// the same bytes, and the benchmark measures the new renderer against it.
#include "reference_preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace kxrun_reference {
namespace {

using kxrun::PointBlock;
using kxrun::PointCloud;
using kxrun::WorkerPool;

constexpr float kPi = 3.14159265358979f;
// Camera direction: 40 degrees around the vertical (z) axis from +x and 28
// degrees above the horizon, so the three axes of a cubic cloud all show.
constexpr float kAzimuth = 40.0f * kPi / 180.0f;
constexpr float kElevation = 28.0f * kPi / 180.0f;
constexpr float kMargin = 0.06f;          // of each side, left free around the cloud
constexpr float kMinPixelRadius = 0.75f;  // a sphere always covers its centre pixel
constexpr int kAoSamples = 16;
constexpr std::uint32_t kNoSplat = std::numeric_limits<std::uint32_t>::max();
// Side of the square tiles through which hidden spheres are skipped whole.
constexpr int kTile = 8;

struct Vec {
    float x, y, z;
};
inline Vec sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec normalize(Vec a)
{
    float l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}
inline float clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

// A float's bits as an unsigned number that orders as the floats do (-0
// and +0 alike; NaN after every number, so that sorting stays defined).
inline std::uint32_t sortableBits(float f)
{
    if (f == 0.0f)
        f = 0.0f;
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// A sphere on the screen: pixel coordinates of its centre, depth of the
// centre along the view direction (world units, larger is farther), radius
// in pixels, and where its colour lies on the ramp.
struct Splat {
    float px, py, depth, r, tint;
};

// Extent of the projected centres; combined exactly, so any split of the
// work gives the same figures.
struct Extent {
    float x0 = std::numeric_limits<float>::max(), x1 = -std::numeric_limits<float>::max();
    float y0 = std::numeric_limits<float>::max(), y1 = -std::numeric_limits<float>::max();
    float d0 = std::numeric_limits<float>::max(), d1 = -std::numeric_limits<float>::max();
    float reach = 0.0f;  // farthest centre from the box's centre
    void add(const Extent& o)
    {
        x0 = std::min(x0, o.x0);
        x1 = std::max(x1, o.x1);
        y0 = std::min(y0, o.y0);
        y1 = std::max(y1, o.y1);
        d0 = std::min(d0, o.d0);
        d1 = std::max(d1, o.d1);
        reach = std::max(reach, o.reach);
    }
};

// Linear light to an 8-bit display value (gamma 2.2).
struct Encode {
    std::array<std::uint8_t, 4096> lut{};
    Encode()
    {
        for (std::size_t i = 0; i < lut.size(); ++i) {
            double v =
                std::pow(static_cast<double>(i) / static_cast<double>(lut.size() - 1), 1.0 / 2.2);
            lut[i] = static_cast<std::uint8_t>(std::lround(v * 255.0));
        }
    }
    std::uint8_t operator()(float linear) const
    {
        return lut[static_cast<std::size_t>(clamp01(linear) * static_cast<float>(lut.size() - 1) +
                                            0.5f)];
    }
};

// Colour ramp: deep parts a dark violet, the outermost a warm gold.
Vec ramp(float t)
{
    static constexpr std::array<Vec, 4> stops{{
        {0.20f, 0.08f, 0.32f},
        {0.62f, 0.18f, 0.30f},
        {0.95f, 0.48f, 0.16f},
        {1.00f, 0.84f, 0.50f},
    }};
    float s = clamp01(t) * static_cast<float>(stops.size() - 1);
    std::size_t i = std::min(static_cast<std::size_t>(s), stops.size() - 2);
    float f = s - static_cast<float>(i);
    const Vec& a = stops[i];
    const Vec& b = stops[i + 1];
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// The cloud's points under one running index, whatever the blocks.
class FlatCloud {
public:
    explicit FlatCloud(const PointCloud& cloud)
    {
        for (const PointBlock& b : cloud) {
            if (b.count == 0)
                continue;
            blocks_.push_back(&b);
            first_.push_back(size_);
            size_ += b.count;
        }
    }
    std::size_t size() const { return size_; }
    // fn(index, point, radius) for every index in [begin, end), in order.
    template <typename Fn>
    void forEach(std::size_t begin, std::size_t end, Fn fn) const
    {
        if (begin >= end)
            return;
        std::size_t k =
            static_cast<std::size_t>(std::upper_bound(first_.begin(), first_.end(), begin) -
                                     first_.begin()) -
            1;
        for (std::size_t i = begin; i < end; ++i) {
            while (i >= first_[k] + blocks_[k]->count)
                ++k;
            fn(i, blocks_[k]->points[i - first_[k]], blocks_[k]->radius);
        }
    }

private:
    std::vector<const PointBlock*> blocks_;
    std::vector<std::size_t> first_;
    std::size_t size_ = 0;
};

struct Box {
    Vec lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
           std::numeric_limits<float>::max()};
    Vec hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
           -std::numeric_limits<float>::max()};
    float rmax = 0.0f;
    void add(const Box& o)
    {
        lo = {std::min(lo.x, o.lo.x), std::min(lo.y, o.lo.y), std::min(lo.z, o.lo.z)};
        hi = {std::max(hi.x, o.hi.x), std::max(hi.y, o.hi.y), std::max(hi.z, o.hi.z)};
        rmax = std::max(rmax, o.rmax);
    }
};

}  // namespace

kxrun::Image renderPreview(const PointCloud& cloud, int width, int height, WorkerPool& pool)
{
    using kxrun::Image;
    using kxrun::kBackground;
    const int W = std::max(1, width);
    const int H = std::max(1, height);
    const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    const int threads = pool.threads();
    const std::size_t parts = static_cast<std::size_t>(threads);

    Image image;
    image.width = W;
    image.height = H;
    image.rgb.resize(pixels * 3);

    const FlatCloud flat(cloud);
    // Sphere indices are 32-bit; a cloud beyond that (which no picture could
    // show anyway) is drawn from its first billion points.
    const std::size_t n = std::min<std::size_t>(flat.size(), std::size_t{1} << 30);
    if (n == 0) {
        for (std::size_t i = 0; i < pixels; ++i) {
            std::copy(std::begin(kBackground), std::end(kBackground),
                      image.rgb.begin() + static_cast<std::ptrdiff_t>(3 * i));
        }
        return image;
    }

    // Bounding box (for the centre) and largest radius (for the margins).
    // Minima and maxima combine exactly, so any split gives the same box.
    std::vector<Box> boxes(parts);
    pool.forRange(n, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Box b;
        flat.forEach(begin, end, [&b](std::size_t, const KtVector& p, float radius) {
            b.lo = {std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
            b.hi = {std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
            b.rmax = std::max(b.rmax, std::fabs(radius));
        });
        boxes[part] = b;
    });
    Box box;
    for (const Box& b : boxes)
        box.add(b);
    const Vec centre{(box.lo.x + box.hi.x) * 0.5f, (box.lo.y + box.hi.y) * 0.5f,
                     (box.lo.z + box.hi.z) * 0.5f};
    const Vec toward_camera{std::cos(kElevation) * std::cos(kAzimuth),
                            std::cos(kElevation) * std::sin(kAzimuth), std::sin(kElevation)};
    const Vec forward{-toward_camera.x, -toward_camera.y, -toward_camera.z};
    const Vec right = normalize(cross(forward, Vec{0.0f, 0.0f, 1.0f}));
    const Vec up = cross(right, forward);

    // Extent of the cloud on the camera's axes.
    std::vector<Extent> extents(parts);
    pool.forRange(n, [&](std::size_t part, std::size_t begin, std::size_t end) {
        Extent e;
        flat.forEach(begin, end, [&](std::size_t, const KtVector& p, float) {
            const Vec d = sub(Vec{p.x, p.y, p.z}, centre);
            const float sx = dot(d, right);
            const float sy = dot(d, up);
            const float depth = dot(d, forward);
            e.x0 = std::min(e.x0, sx);
            e.x1 = std::max(e.x1, sx);
            e.y0 = std::min(e.y0, sy);
            e.y1 = std::max(e.y1, sy);
            e.d0 = std::min(e.d0, depth);
            e.d1 = std::max(e.d1, depth);
            e.reach = std::max(e.reach, std::sqrt(dot(d, d)));
        });
        extents[part] = e;
    });
    Extent ext;
    for (const Extent& e : extents)
        ext.add(e);

    // Fit it, radius included, inside the margins.
    const float rmax = box.rmax;
    const float span_x = std::max(ext.x1 - ext.x0 + 2.0f * rmax, 1e-6f);
    const float span_y = std::max(ext.y1 - ext.y0 + 2.0f * rmax, 1e-6f);
    const float scale = std::min(static_cast<float>(W) * (1.0f - 2.0f * kMargin) / span_x,
                                 static_cast<float>(H) * (1.0f - 2.0f * kMargin) / span_y);
    const float inv_scale = 1.0f / scale;
    const float mid_x = (ext.x0 + ext.x1) * 0.5f;
    const float mid_y = (ext.y0 + ext.y1) * 0.5f;
    const float inv_reach = ext.reach > 0.0f ? 1.0f / ext.reach : 0.0f;
    auto toScreen = [&](const KtVector& p, float radius) {
        const Vec d = sub(Vec{p.x, p.y, p.z}, centre);
        Splat s;
        s.px = static_cast<float>(W) * 0.5f + (dot(d, right) - mid_x) * scale;
        s.py = static_cast<float>(H) * 0.5f - (dot(d, up) - mid_y) * scale;
        s.depth = dot(d, forward);
        s.r = std::max(std::fabs(radius) * scale, kMinPixelRadius);
        // Most points of a shell-like cloud lie far out: the ramp spans the
        // outer half of the distances, where the detail is.
        s.tint = clamp01((std::sqrt(dot(d, d)) * inv_reach - 0.5f) * 2.0f);
        return s;
    };

    // Bands of rows, drawn independently of each other on any number of
    // threads; each gets its own copy of every sphere that touches it.
    const int band_rows = std::max(16, H / (threads * 4));
    const std::size_t bands = static_cast<std::size_t>((H + band_rows - 1) / band_rows);
    auto bandSpan = [&](const Splat& s, std::size_t& first_band, std::size_t& last_band) {
        const float top = std::floor(s.py - s.r);
        const float bottom = std::ceil(s.py + s.r);
        if (!(bottom >= 0.0f && top < static_cast<float>(H)))
            return false;
        first_band =
            static_cast<std::size_t>(std::max(0.0f, top)) / static_cast<std::size_t>(band_rows);
        last_band = std::min(bands - 1, static_cast<std::size_t>(bottom) /
                                            static_cast<std::size_t>(band_rows));
        return true;
    };
    std::vector<std::size_t> counts(parts * bands, 0);  // [part][band]
    pool.forRange(n, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t* count = &counts[part * bands];
        flat.forEach(begin, end, [&](std::size_t, const KtVector& p, float radius) {
            std::size_t b0 = 0, b1 = 0;
            if (!bandSpan(toScreen(p, radius), b0, b1))
                return;
            for (std::size_t b = b0; b <= b1; ++b)
                ++count[b];
        });
    });
    // Each band's list holds its spheres in index order: part by part, as
    // the parts cut the index.
    std::vector<std::size_t> band_start(bands + 1, 0);
    std::vector<std::size_t> cursor(parts * bands, 0);
    for (std::size_t b = 0, total = 0; b < bands; ++b) {
        band_start[b] = total;
        for (std::size_t p = 0; p < parts; ++p) {
            cursor[p * bands + b] = total;
            total += counts[p * bands + b];
        }
        band_start[b + 1] = total;
    }
    // A band's spheres, in the cloud's index order.
    using Drawn = Splat;
    if (band_start[bands] >= kNoSplat) {
        throw std::length_error("the spheres are too many or too large for a picture of this size");
    }
    // Left uninitialised here: the threads that fill it touch its pages
    // first, rather than one thread zeroing megabytes up front.
    std::unique_ptr<Drawn[]> drawn(new Drawn[band_start[bands]]);
    pool.forRange(n, [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::size_t* at = &cursor[part * bands];
        flat.forEach(begin, end, [&](std::size_t, const KtVector& p, float radius) {
            const Splat s = toScreen(p, radius);
            std::size_t b0 = 0, b1 = 0;
            if (!bandSpan(s, b0, b1))
                return;
            for (std::size_t b = b0; b <= b1; ++b)
                drawn[at[b]++] = s;
        });
    });

    // Depth pass, band by band: the nearest sphere surface under each
    // pixel centre. Spheres go near to far (equal depths in index order):
    // in a dense cloud most are hidden, and drawn after whatever hides them
    // they fail the depth test at once. The order and the strict depth test
    // depend only on the cloud, so the picture does too. `owner` keeps the
    // position in `drawn` of the sphere seen at each pixel.
    const float far = std::numeric_limits<float>::infinity();
    // Each band clears its own rows first: no pass of its own, and the
    // band's thread touches its pages first.
    std::unique_ptr<float[]> depth(new float[pixels]);
    std::unique_ptr<std::uint32_t[]> owner(new std::uint32_t[pixels]);
    pool.run(bands, [&](std::size_t band) {
        const int row0 = static_cast<int>(band) * band_rows;
        const int row1 = std::min(H, row0 + band_rows);
        const std::size_t first = static_cast<std::size_t>(row0) * static_cast<std::size_t>(W);
        const std::size_t last = static_cast<std::size_t>(row1) * static_cast<std::size_t>(W);
        std::fill(depth.get() + first, depth.get() + last, far);
        std::fill(owner.get() + first, owner.get() + last, kNoSplat);
        Drawn* list = drawn.get() + band_start[band];
        Drawn* list_end = drawn.get() + band_start[band + 1];
        // Sorted as 64-bit keys: the depth's bits in an order that integer
        // comparison keeps, then the place in the band's list, which is the
        // cloud's index order; ties of depth go in index order.
        const std::size_t count = static_cast<std::size_t>(list_end - list);
        std::vector<std::uint64_t> order(count);
        for (std::size_t k = 0; k < count; ++k) {
            order[k] = (std::uint64_t{sortableBits(list[k].depth)} << 32) | k;
        }
        std::sort(order.begin(), order.end());

        // In a dense cloud most spheres lie wholly behind what is drawn
        // already. Tiles of kTile x kTile pixels keep the farthest depth in
        // them, brought up to date only when asked after a write: a sphere
        // whose nearest point is no nearer than that in every tile it could
        // touch would fail the per-pixel test everywhere, and is skipped at
        // once. The picture is the same as with the per-pixel test alone.
        const int tiles_x = (W + kTile - 1) / kTile;
        const int tiles_y = (row1 - row0 + kTile - 1) / kTile;
        std::vector<float> tile_far(
            static_cast<std::size_t>(tiles_x) * static_cast<std::size_t>(tiles_y), far);
        std::vector<std::uint8_t> tile_stale(tile_far.size(), 0);
        auto farthestIn = [&](int ty, int tx) {
            const std::size_t t = static_cast<std::size_t>(ty) * static_cast<std::size_t>(tiles_x) +
                                  static_cast<std::size_t>(tx);
            if (tile_stale[t] != 0) {
                float m = -far;
                const int y_end = std::min(row1, row0 + (ty + 1) * kTile);
                const int x_end = std::min(W, (tx + 1) * kTile);
                for (int y = row0 + ty * kTile; y < y_end; ++y) {
                    const float* line =
                        depth.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
                    for (int x = tx * kTile; x < x_end; ++x)
                        m = std::max(m, line[x]);
                }
                tile_far[t] = m;
                tile_stale[t] = 0;
            }
            return tile_far[t];
        };

        for (const std::uint64_t key : order) {
            const Drawn* d = list + (key & 0xffffffffu);
            const auto position = static_cast<std::uint32_t>(d - drawn.get());
            const Splat& s = *d;
            const float r2 = s.r * s.r;
            const float nearest = s.depth - s.r * inv_scale;
            const int y_lo = std::max(row0, static_cast<int>(std::floor(s.py - s.r)));
            const int y_hi = std::min(row1 - 1, static_cast<int>(std::ceil(s.py + s.r)));
            // Columns the rows below can reach, widened by a pixel.
            const int bx_lo = std::max(0, static_cast<int>(std::floor(s.px - s.r - 1.0f)));
            const int bx_hi = std::min(W - 1, static_cast<int>(std::ceil(s.px + s.r + 1.0f)));
            if (y_lo > y_hi || bx_lo > bx_hi)
                continue;
            bool hidden = true;
            for (int ty = (y_lo - row0) / kTile; hidden && ty <= (y_hi - row0) / kTile; ++ty) {
                for (int tx = bx_lo / kTile; tx <= bx_hi / kTile; ++tx) {
                    if (!(farthestIn(ty, tx) <= nearest)) {
                        hidden = false;
                        break;
                    }
                }
            }
            if (hidden)
                continue;
            for (int y = y_lo; y <= y_hi; ++y) {
                const float dy = static_cast<float>(y) + 0.5f - s.py;
                if (dy * dy > r2)
                    continue;
                // The row's chord, widened by a pixel; the exact test is below.
                const float chord = std::sqrt(r2 - dy * dy);
                const int x_lo = std::max(0, static_cast<int>(std::floor(s.px - chord - 0.5f)));
                const int x_hi = std::min(W - 1, static_cast<int>(std::ceil(s.px + chord - 0.5f)));
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
                for (int x = x_lo; x <= x_hi; ++x) {
                    const std::size_t idx = row + static_cast<std::size_t>(x);
                    if (!(nearest < depth[idx]))
                        continue;  // hidden whatever the pixel
                    const float dx = static_cast<float>(x) + 0.5f - s.px;
                    const float d2 = dx * dx + dy * dy;
                    if (d2 > r2)
                        continue;
                    const float z = s.depth - std::sqrt(r2 - d2) * inv_scale;
                    if (!(z < depth[idx]))
                        continue;
                    depth[idx] = z;
                    owner[idx] = position;
                    tile_stale[static_cast<std::size_t>((y - row0) / kTile) *
                                   static_cast<std::size_t>(tiles_x) +
                               static_cast<std::size_t>(x / kTile)] = 1;
                }
            }
        }
    });

    // Shading. Lambert from a fixed light (view space: x right, y up, z
    // toward the eye) on the sphere's normal under the pixel; ambient
    // occlusion from the depth buffer: a neighbour nearer to the eye than
    // a gentle slope would explain shades this pixel, less so the farther
    // in front it is (so a silhouette far ahead casts no halo). The samples
    // lie on a fixed spiral reaching about 5% of the picture.
    const Vec light = normalize(Vec{-0.45f, 0.65f, 0.62f});
    const float ao_radius_px = std::clamp(0.05f * static_cast<float>(std::min(W, H)), 3.0f, 80.0f);
    const float inv_ao_radius_world = 1.0f / (ao_radius_px * inv_scale);
    std::array<int, kAoSamples> offset_x{};
    std::array<int, kAoSamples> offset_y{};
    std::array<float, kAoSamples>
        inv_offset_world{};  // reciprocals: a product is cheaper than a division
    for (std::size_t k = 0; k < kAoSamples; ++k) {
        const float a = static_cast<float>(k) * 2.39996323f;  // golden angle
        const float rr = ao_radius_px * std::sqrt((static_cast<float>(k) + 0.5f) / kAoSamples);
        offset_x[k] = static_cast<int>(std::lround(std::cos(a) * rr));
        offset_y[k] = static_cast<int>(std::lround(std::sin(a) * rr));
        const float dist =
            std::sqrt(static_cast<float>(offset_x[k] * offset_x[k] + offset_y[k] * offset_y[k]));
        inv_offset_world[k] = 1.0f / (std::max(dist, 1.0f) * inv_scale);
    }
    const float depth_span = std::max(ext.d1 - ext.d0 + 2.0f * rmax, 1e-6f);
    const float depth_near = ext.d0 - rmax;
    const Encode encode;
    pool.run(bands, [&](std::size_t band) {
        const int row0 = static_cast<int>(band) * band_rows;
        const int row1 = std::min(H, row0 + band_rows);
        for (int y = row0; y < row1; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t idx = static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                                        static_cast<std::size_t>(x);
                std::uint8_t* out = image.rgb.data() + 3 * idx;
                if (owner[idx] == kNoSplat) {
                    std::copy(std::begin(kBackground), std::end(kBackground), out);
                    continue;
                }
                const float z0 = depth[idx];
                float occlusion = 0.0f;
                for (std::size_t k = 0; k < kAoSamples; ++k) {
                    const int sx = x + offset_x[k];
                    const int sy = y + offset_y[k];
                    if (sx < 0 || sy < 0 || sx >= W || sy >= H)
                        continue;
                    const float ahead =
                        z0 - depth[static_cast<std::size_t>(sy) * static_cast<std::size_t>(W) +
                                   static_cast<std::size_t>(sx)];
                    if (!(ahead > 0.0f) || ahead == far)
                        continue;  // behind, level, or background
                    const float slope = ahead * inv_offset_world[k];
                    const float falloff = clamp01(2.0f - ahead * inv_ao_radius_world);
                    occlusion += clamp01(slope - 0.35f) * falloff;
                }
                const float ao = std::max(0.0f, 1.0f - 1.6f * occlusion / kAoSamples);

                const Splat& s = drawn[owner[idx]];
                const float inv_r = 1.0f / s.r;
                const float dx = (static_cast<float>(x) + 0.5f - s.px) * inv_r;
                const float dy = (static_cast<float>(y) + 0.5f - s.py) * inv_r;
                const Vec normal{dx, -dy, std::sqrt(std::max(0.0f, 1.0f - dx * dx - dy * dy))};
                const float lambert = std::max(0.0f, dot(normal, light));
                const float cue = 1.0f - 0.45f * clamp01((z0 - depth_near) / depth_span);
                const float rim = 0.08f * (1.0f - normal.z) * ao;
                const float amount = (0.18f * ao + 0.75f * lambert * (0.25f + 0.75f * ao)) * cue;
                const Vec albedo = ramp(s.tint);
                out[0] = encode(albedo.x * amount + rim);
                out[1] = encode(albedo.y * amount + rim);
                out[2] = encode(albedo.z * amount + rim);
            }
        }
    });
    return image;
}

}  // namespace kxrun_reference
