#include "shading.hpp"

#include "base/colour.hpp"

#include <algorithm>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// SSE2 is part of every x86-64 processor.
#if defined(__SSE2__) || defined(_M_X64)
#define KXRUN_PREVIEW_SSE2 1
#include <emmintrin.h>
#else
#define KXRUN_PREVIEW_SSE2 0
#endif

namespace kxrun::preview {
namespace {

constexpr float kFar = std::numeric_limits<float>::infinity();

// Light, in view space (x right, y up, z toward the eye): from the upper
// left, in front.
constexpr Vec kLightDirection{-0.45f, 0.65f, 0.62f};
// Shares of the light: ambient, scaled by the occlusion, and diffuse, of
// which the occlusion can take away kDiffuseOccludable.
constexpr float kAmbient = 0.18f;
constexpr float kDiffuse = 0.75f;
constexpr float kDiffuseOccludable = 0.75f;
// A brightening of the silhouettes, where the normal turns away from the eye.
constexpr float kRim = 0.08f;
// The farthest surface is darkened by this share, the nearest not at all.
constexpr float kDepthCue = 0.45f;

// Where the spheres make a surface, its normal is measured from the depth
// over a sphere's radius on either side and takes kSmoothing of the
// sphere's own: the seams between spheres laid out on a grid, and the
// grid's steps seen along its axes, would otherwise repeat across the
// picture as a lattice. Depths kSurfaceStep pixel widths apart or more
// (per pixel of reach) belong to different surfaces.
constexpr float kSmoothing = 0.7f;
constexpr float kSurfaceStep = 2.0f;

// Ambient occlusion: kAoSamples neighbours on a golden-angle spiral reaching
// kAoReach of the picture's shorter side (within kAoMinPixels and
// kAoMaxPixels). A neighbour nearer to the eye than a slope of kAoSlope
// would explain shades the pixel, less so the farther in front it is, and
// not at all beyond kAoFalloff radii (so a silhouette far ahead casts no
// halo). kAoStrength scales the sum.
constexpr int kAoSamples = 16;
constexpr float kGoldenAngle = 2.39996323f;
constexpr float kAoReach = 0.05f;
constexpr float kAoMinPixels = 3.0f;
constexpr float kAoMaxPixels = 80.0f;
constexpr float kAoSlope = 0.35f;
constexpr float kAoFalloff = 2.0f;
constexpr float kAoStrength = 1.6f;

// Linear light to an 8-bit display value (gamma 2.2), through a table.
class GammaEncoder {
public:
    GammaEncoder()
    {
        for (std::size_t i = 0; i < table_.size(); ++i) {
            double v = std::pow(static_cast<double>(i) / static_cast<double>(table_.size() - 1),
                                1.0 / 2.2);
            table_[i] = static_cast<std::uint8_t>(std::lround(v * 255.0));
        }
    }
    std::uint8_t operator()(float linear) const
    {
        return table_[static_cast<std::size_t>(
            clamp01(linear) * static_cast<float>(table_.size() - 1) + 0.5f)];
    }

private:
    std::array<std::uint8_t, 4096> table_{};
};

// The ramp every coloured output shares, as the shading's vector.
Vec ramp(float t)
{
    const LinearRgb c = rampColour(t);
    return {c.r, c.g, c.b};
}

// The spiral of neighbours, in pixels, with what turns a depth difference
// into a slope and a falloff.
struct OcclusionSamples {
    std::array<int, kAoSamples> dx{};
    std::array<int, kAoSamples> dy{};
    // Reciprocals of each neighbour's distance in world units: a product is
    // cheaper than a division.
    std::array<float, kAoSamples> inv_distance{};
    float inv_radius = 0.0f;  // of the spiral's reach, in world units
    // How far the spiral reaches from its centre pixel in each direction.
    int reach_left = 0, reach_right = 0, reach_up = 0, reach_down = 0;

    OcclusionSamples(int width, int height, float units_per_pixel)
    {
        const float radius = std::clamp(kAoReach * static_cast<float>(std::min(width, height)),
                                        kAoMinPixels, kAoMaxPixels);
        inv_radius = 1.0f / (radius * units_per_pixel);
        for (std::size_t k = 0; k < kAoSamples; ++k) {
            const float a = static_cast<float>(k) * kGoldenAngle;
            const float rr = radius * std::sqrt((static_cast<float>(k) + 0.5f) / kAoSamples);
            dx[k] = static_cast<int>(std::lround(std::cos(a) * rr));
            dy[k] = static_cast<int>(std::lround(std::sin(a) * rr));
            const float dist = std::sqrt(static_cast<float>(dx[k] * dx[k] + dy[k] * dy[k]));
            inv_distance[k] = 1.0f / (std::max(dist, 1.0f) * units_per_pixel);
            reach_left = std::max(reach_left, -dx[k]);
            reach_right = std::max(reach_right, dx[k]);
            reach_up = std::max(reach_up, -dy[k]);
            reach_down = std::max(reach_down, dy[k]);
        }
    }
};

// What one neighbour at depth `neighbour` adds to the occlusion of a pixel
// at depth z0: nothing when it is behind, level, or background.
float occlusionShare(float z0, float neighbour, float inv_distance, float inv_radius)
{
    const float ahead = z0 - neighbour;
    if (!(ahead > 0.0f) || ahead == kFar)
        return 0.0f;
    const float slope = ahead * inv_distance;
    const float falloff = clamp01(kAoFalloff - ahead * inv_radius);
    return clamp01(slope - kAoSlope) * falloff;
}

// The occlusion sum of pixel (x, y), each neighbour inside the picture
// adding its share in sample order.
float occlusionAt(const DepthBuffer& buffer, const OcclusionSamples& ao, int x, int y)
{
    const int W = buffer.width, H = buffer.height;
    const float* depth = buffer.depth.get();
    const float z0 = depth[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                           static_cast<std::size_t>(x)];
    float occlusion = 0.0f;
    for (std::size_t k = 0; k < kAoSamples; ++k) {
        const int sx = x + ao.dx[k];
        const int sy = y + ao.dy[k];
        if (sx < 0 || sy < 0 || sx >= W || sy >= H)
            continue;
        occlusion +=
            occlusionShare(z0,
                           depth[static_cast<std::size_t>(sy) * static_cast<std::size_t>(W) +
                                 static_cast<std::size_t>(sx)],
                           ao.inv_distance[k], ao.inv_radius);
    }
    return occlusion;
}

#if KXRUN_PREVIEW_SSE2
// max(v, 0) then min(., 1) lane by lane, as clamp01: NaN becomes 0.
inline __m128 clamp01x4(__m128 v)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}
#endif

// One neighbour's shares added to the occlusion of pixels [x_lo, x_hi) of a
// row: z0 is the row's depth, neighbour the depth at the neighbour's offset.
// Four pixels at a time, with the arithmetic of occlusionShare in the same
// order (so the same bits); where the neighbour does not shade, +0 is added.
void occlusionShares(const float* z0, const float* neighbour, float inv_distance, float inv_radius,
                     int x_lo, int x_hi, float* occlusion)
{
    int x = x_lo;
#if KXRUN_PREVIEW_SSE2
    const __m128 v_inv_distance = _mm_set1_ps(inv_distance);
    const __m128 v_inv_radius = _mm_set1_ps(inv_radius);
    const __m128 v_falloff = _mm_set1_ps(kAoFalloff);
    const __m128 v_slope = _mm_set1_ps(kAoSlope);
    const __m128 v_far = _mm_set1_ps(kFar);
    for (; x + 4 <= x_hi; x += 4) {
        const __m128 ahead = _mm_sub_ps(_mm_loadu_ps(z0 + x), _mm_loadu_ps(neighbour + x));
        const __m128 slope = _mm_mul_ps(ahead, v_inv_distance);
        const __m128 falloff = clamp01x4(_mm_sub_ps(v_falloff, _mm_mul_ps(ahead, v_inv_radius)));
        const __m128 share = _mm_mul_ps(clamp01x4(_mm_sub_ps(slope, v_slope)), falloff);
        const __m128 shades =
            _mm_and_ps(_mm_cmpgt_ps(ahead, _mm_setzero_ps()), _mm_cmpneq_ps(ahead, v_far));
        _mm_storeu_ps(occlusion + x,
                      _mm_add_ps(_mm_loadu_ps(occlusion + x), _mm_and_ps(shades, share)));
    }
#endif
    for (; x < x_hi; ++x)
        occlusion[x] += occlusionShare(z0[x], neighbour[x], inv_distance, inv_radius);
}

// The occlusion sums of pixels [begin, end) of row y into occlusion[].
// Where every neighbour lies inside the picture the samples go one after
// another over the whole run of pixels, four at a time; a skipped
// neighbour adds +0, which changes no sum. Each pixel adds its samples in
// the same order either way, so the sums are those of occlusionAt.
void occlusionRow(const DepthBuffer& buffer, const OcclusionSamples& ao, int y, int begin, int end,
                  float* occlusion)
{
    const int W = buffer.width;
    const bool rows_inside = y - ao.reach_up >= 0 && y + ao.reach_down < buffer.height;
    // Columns whose every neighbour is inside, within [begin, end).
    const int x_lo = rows_inside ? std::clamp(ao.reach_left, begin, end) : end;
    const int x_hi = rows_inside ? std::clamp(W - ao.reach_right, x_lo, end) : end;
    for (int x = begin; x < x_lo; ++x)
        occlusion[x] = occlusionAt(buffer, ao, x, y);
    for (int x = x_hi; x < end; ++x)
        occlusion[x] = occlusionAt(buffer, ao, x, y);
    if (x_lo >= x_hi)
        return;
    const float* z0 = buffer.depth.get() + static_cast<std::ptrdiff_t>(y) * W;
    std::fill(occlusion + x_lo, occlusion + x_hi, 0.0f);
    for (std::size_t k = 0; k < kAoSamples; ++k) {
        const float* neighbour = z0 + static_cast<std::ptrdiff_t>(ao.dy[k]) * W + ao.dx[k];
        occlusionShares(z0, neighbour, ao.inv_distance[k], ao.inv_radius, x_lo, x_hi, occlusion);
    }
}

// The columns [begin, end) of row y from its first pixel that shows a
// sphere to its last; empty for a row of background.
std::pair<int, int> drawnSpan(const DepthBuffer& buffer, int y)
{
    const std::uint32_t* owner =
        buffer.owner.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(buffer.width);
    int begin = 0, end = buffer.width;
    while (begin < end && owner[begin] == kNoSphere)
        ++begin;
    while (end > begin && owner[end - 1] == kNoSphere)
        --end;
    return {begin, end};
}

// The share of ambient light that reaches a pixel, 0 to 1.
float ambientAccess(float occlusion)
{
    return std::max(0.0f, 1.0f - kAoStrength * occlusion / kAoSamples);
}

// The linear light of a pixel of sphere `s` at depth z0 with ambient
// access `ao`, per channel.
// The slope of the depth along one axis of the picture at a pixel of
// depth zc, from the pixels k away on either side (za before, zb after),
// k_units apart in world units: only those on the same surface count, not
// a step to another one. False when neither is.
inline bool depthSlope(float zc, float za, float zb, float k_units, float inv_k_units, float& slope)
{
    const float step = kSurfaceStep * k_units;
    const bool a = std::fabs(za - zc) < step, b = std::fabs(zb - zc) < step;
    if (a && b)
        slope = (zb - za) * (0.5f * inv_k_units);
    else if (a)
        slope = (zc - za) * inv_k_units;
    else if (b)
        slope = (zb - zc) * inv_k_units;
    return a || b;
}

// The normal of the surface the depth buffer holds about pixel (x, y),
// measured over `k` pixels on either side (the picture's edge standing in
// for what lies beyond it); false where it cannot be told.
bool depthNormal(const DepthBuffer& buffer, int x, int y, int k, float units_per_pixel, Vec& n)
{
    const int W = buffer.width, H = buffer.height;
    const float* row = buffer.depth.get() + static_cast<std::ptrdiff_t>(y) * W;
    const float zc = row[x];
    const float k_units = static_cast<float>(k) * units_per_pixel;
    const float inv_k_units = 1.0f / k_units;
    const float left = row[std::max(0, x - k)], right = row[std::min(W - 1, x + k)];
    const float up =
        buffer.depth[static_cast<std::size_t>(std::max(0, y - k)) * static_cast<std::size_t>(W) +
                     static_cast<std::size_t>(x)];
    const float down =
        buffer
            .depth[static_cast<std::size_t>(std::min(H - 1, y + k)) * static_cast<std::size_t>(W) +
                   static_cast<std::size_t>(x)];
    float gx = 0.0f, gy = 0.0f;
    if (!depthSlope(zc, left, right, k_units, inv_k_units, gx) ||
        !depthSlope(zc, up, down, k_units, inv_k_units, gy))
        return false;
    // Depth grows away from the eye, rows downwards.
    n = normalize(Vec{gx, -gy, 1.0f});
    return true;
}

// How far about a pixel of sphere `s` the surface's normal is measured:
// its radius, in whole pixels.
int pixelReach(const ScreenSphere& s)
{
    return std::max(1, static_cast<int>(s.r + 0.5f));
}

Vec shadeSurface(const ScreenSphere& s, const Framing& framing, const Vec& light, int x, int y,
                 float z0, float ao, const Vec* surface = nullptr)
{
    const float inv_r = 1.0f / s.r;
    float dx = (static_cast<float>(x) + 0.5f - s.px) * inv_r;
    float dy = (static_cast<float>(y) + 0.5f - s.py) * inv_r;
    const float off = dx * dx + dy * dy;
    if (off > 1.0f) {
        // A pixel that the sphere's edge only crosses: its silhouette.
        const float inv = 1.0f / std::sqrt(off);
        dx *= inv;
        dy *= inv;
    }
    Vec normal{dx, -dy, std::sqrt(std::max(0.0f, 1.0f - dx * dx - dy * dy))};
    if (surface != nullptr) {
        normal = normalize(Vec{normal.x + kSmoothing * (surface->x - normal.x),
                               normal.y + kSmoothing * (surface->y - normal.y),
                               normal.z + kSmoothing * (surface->z - normal.z)});
    }
    const float lambert = std::max(0.0f, dot(normal, light));
    const float cue = 1.0f - kDepthCue * clamp01((z0 - framing.depth_near) / framing.depth_span);
    const float rim = kRim * (1.0f - normal.z) * ao;
    const float amount =
        (kAmbient * ao +
         kDiffuse * lambert * ((1.0f - kDiffuseOccludable) + kDiffuseOccludable * ao)) *
        cue;
    const Vec albedo = ramp(s.tint);
    return {albedo.x * amount + rim, albedo.y * amount + rim, albedo.z * amount + rim};
}

// The light of a pixel: the spheres that reach into it, near to far,
// each covering the share of it that its edge leaves (r - d + 1/2 for a
// centre d pixels away, the area a straight edge cuts from a pixel), the
// rest showing what lies behind. The spheres are the pixel's own and its
// eight neighbours' owners: between them they hold every edge that crosses
// the pixel. Each is shaded with the ambient access of the pixel it owns.
class EdgeBlend {
public:
    EdgeBlend(const DepthBuffer& buffer, const BandedSpheres& spheres, const Framing& framing,
              const Vec& light)
        : buffer_(buffer), spheres_(spheres), framing_(framing), light_(light)
    {
        const LinearRgb b = {decode(kBackground[0]), decode(kBackground[1]),
                             decode(kBackground[2])};
        background_ = {b.r, b.g, b.b};
    }

    // Whether pixel (x, y) and its neighbours inside the picture all have
    // one owner: then it is drawn as its owner's alone. Across a band's
    // edge one sphere is two copies at two positions, so positions that
    // differ are told apart by the spheres they hold.
    bool inside(int x, int y) const
    {
        const std::uint32_t* owner = buffer_.owner.get();
        const std::size_t W = static_cast<std::size_t>(buffer_.width);
        const std::uint32_t own =
            owner[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)];
        for (int ny = std::max(0, y - 1); ny <= std::min(buffer_.height - 1, y + 1); ++ny) {
            const std::uint32_t* row = owner + static_cast<std::size_t>(ny) * W;
            for (int nx = std::max(0, x - 1); nx <= std::min(buffer_.width - 1, x + 1); ++nx) {
                if (row[nx] != own && !sameOwner(row[nx], own))
                    return false;
            }
        }
        return true;
    }

    // The blended light of pixel (x, y); `ao[k]` is the ambient access of
    // row y - 1 + k. False when no sphere reaches into the pixel.
    bool blend(int x, int y, const float* const ao[3], Vec& out) const
    {
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        const std::size_t W = static_cast<std::size_t>(buffer_.width);
        Layer layers[9];
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= buffer_.height)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if (nx < 0 || nx >= buffer_.width)
                    continue;
                const std::uint32_t o =
                    buffer_.owner[static_cast<std::size_t>(ny) * W + static_cast<std::size_t>(nx)];
                if (o == kNoSphere)
                    continue;
                const ScreenSphere& s = spheres_.spheres[o];
                if (holds(layers, count, s))
                    continue;
                const float ex = cx - s.px, ey = cy - s.py;
                const float d2 = ex * ex + ey * ey;
                const float reach = s.r + 0.5f;
                if (!(d2 < reach * reach))
                    continue;  // its edge stays out of the pixel
                const float d = std::sqrt(d2);
                const float cover = clamp01(s.r - d + 0.5f);
                if (!(cover > 0.0f))
                    continue;
                const float depth = d < s.r ? s.depth - std::sqrt(s.r * s.r - d * d) *
                                                            framing_.unitsPerPixelAt(s.depth)
                                            : s.depth;
                insert(layers, count, {depth, cover, &s, ao[dy + 1][nx]});
            }
        }
        if (count == 0)
            return false;
        // The surface under the pixel's centre, which the layers on it
        // share: a seam between two spheres of one surface is no edge.
        Vec n{};
        float zc = 0.0f, near = -1.0f;
        const std::uint32_t own =
            buffer_.owner[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)];
        if (own != kNoSphere) {
            const int k = pixelReach(spheres_.spheres[own]);
            zc = buffer_.depth[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)];
            const float upp = framing_.unitsPerPixelAt(zc);
            if (depthNormal(buffer_, x, y, k, upp, n))
                near = kSurfaceStep * static_cast<float>(k) * upp;
        }
        Vec sum{0.0f, 0.0f, 0.0f};
        float left = 1.0f;
        for (int k = 0; k < count && left > 0.0f; ++k) {
            const Layer& l = layers[k];
            const bool on_surface = std::fabs(l.depth - zc) < near;
            const Vec c = shadeSurface(*l.sphere, framing_, light_, x, y, l.depth, l.ao,
                                       on_surface ? &n : nullptr);
            const float w = left * l.cover;
            sum = {sum.x + c.x * w, sum.y + c.y * w, sum.z + c.z * w};
            left -= w;
        }
        out = {sum.x + background_.x * left, sum.y + background_.y * left,
               sum.z + background_.z * left};
        return true;
    }

private:
    struct Layer {
        float depth, cover;
        const ScreenSphere* sphere;
        float ao;
    };
    // A sphere that crosses bands has a copy in each, and which rows a band
    // holds depends on the threads: spheres are told apart by what they
    // are, not where they are kept. Two that are the same draw the same.
    static bool same(const ScreenSphere& a, const ScreenSphere& b)
    {
        return a.px == b.px && a.py == b.py && a.depth == b.depth && a.r == b.r && a.tint == b.tint;
    }
    static bool before(const ScreenSphere& a, const ScreenSphere& b)
    {
        if (a.px != b.px)
            return a.px < b.px;
        if (a.py != b.py)
            return a.py < b.py;
        if (a.r != b.r)
            return a.r < b.r;
        return a.tint < b.tint;
    }
    bool sameOwner(std::uint32_t a, std::uint32_t b) const
    {
        return a != kNoSphere && b != kNoSphere && same(spheres_.spheres[a], spheres_.spheres[b]);
    }
    static bool holds(const Layer* layers, int count, const ScreenSphere& s)
    {
        for (int k = 0; k < count; ++k) {
            if (same(*layers[k].sphere, s))
                return true;
        }
        return false;
    }
    // Near to far; equal depths in an order of the spheres themselves, so
    // that the picture depends on nothing but the cloud.
    static void insert(Layer* layers, int& count, const Layer& l)
    {
        int k = count++;
        while (k > 0 &&
               (layers[k - 1].depth > l.depth ||
                (layers[k - 1].depth == l.depth && before(*l.sphere, *layers[k - 1].sphere)))) {
            layers[k] = layers[k - 1];
            --k;
        }
        layers[k] = l;
    }
    static float decode(std::uint8_t v)
    {
        return static_cast<float>(std::pow(static_cast<double>(v) / 255.0, 2.2));
    }

    const DepthBuffer& buffer_;
    const BandedSpheres& spheres_;
    const Framing& framing_;
    const Vec light_;
    Vec background_{};
};

// The ambient access of every pixel of row y (1 where no sphere is seen).
void ambientRow(const DepthBuffer& buffer, const OcclusionSamples& ao, int y, float* access)
{
    const int W = buffer.width;
    std::fill(access, access + W, 1.0f);
    if (y < 0 || y >= buffer.height)
        return;
    const auto [begin, end] = drawnSpan(buffer, y);
    occlusionRow(buffer, ao, y, begin, end, access);
    for (int x = begin; x < end; ++x)
        access[x] = ambientAccess(access[x]);
}

}  // namespace

void shadePicture(const DepthBuffer& buffer, const BandedSpheres& spheres, const BandLayout& layout,
                  const Framing& framing, Image& image, WorkerPool& pool,
                  const PreviewRowsDone& rows_done)
{
    const int W = buffer.width;
    const Vec light = normalize(kLightDirection);
    const OcclusionSamples ao(W, buffer.height, framing.units_per_pixel);
    const GammaEncoder encode;
    const EdgeBlend edges(buffer, spheres, framing, light);
    pool.run(layout.bands, [&](std::size_t band) {
        // The ambient access of the rows above, at and below the one being
        // shaded: the edges blend their neighbours' spheres.
        std::vector<float> rows[3];
        for (std::vector<float>& r : rows)
            r.resize(static_cast<std::size_t>(W));
        const int y0 = layout.firstRow(band);
        ambientRow(buffer, ao, y0 - 1, rows[0].data());
        ambientRow(buffer, ao, y0, rows[1].data());
        for (int y = y0; y < layout.endRow(band); ++y) {
            ambientRow(buffer, ao, y + 1, rows[2].data());
            const float* const access[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
            for (int x = 0; x < W; ++x) {
                const std::size_t idx = row + static_cast<std::size_t>(x);
                std::uint8_t* out = image.rgb.data() + 3 * idx;
                const std::uint32_t owner = buffer.owner[idx];
                Vec c{};
                if (edges.inside(x, y)) {
                    if (owner == kNoSphere) {
                        std::copy(std::begin(kBackground), std::end(kBackground), out);
                        continue;
                    }
                    const ScreenSphere& s = spheres.spheres[owner];
                    Vec n{};
                    const bool smooth = depthNormal(buffer, x, y, pixelReach(s),
                                                    framing.unitsPerPixelAt(buffer.depth[idx]), n);
                    c = shadeSurface(s, framing, light, x, y, buffer.depth[idx], access[1][x],
                                     smooth ? &n : nullptr);
                } else if (!edges.blend(x, y, access, c)) {
                    std::copy(std::begin(kBackground), std::end(kBackground), out);
                    continue;
                }
                out[0] = encode(c.x);
                out[1] = encode(c.y);
                out[2] = encode(c.z);
            }
            std::swap(rows[0], rows[1]);
            std::swap(rows[1], rows[2]);
        }
        if (rows_done) {
            rows_done(static_cast<std::size_t>(layout.firstRow(band)),
                      static_cast<std::size_t>(layout.endRow(band)));
        }
    });
}

}  // namespace kxrun::preview
