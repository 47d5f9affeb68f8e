// A copy of the preview as it was before anti-aliasing; see reference_preview.hpp.
#include "shading.hpp"

#include "base/colour.hpp"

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

namespace kxrun::preview_before {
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
Vec shadeSurface(const ScreenSphere& s, const Framing& framing, const Vec& light, int x, int y,
                 float z0, float ao)
{
    const float inv_r = 1.0f / s.r;
    const float dx = (static_cast<float>(x) + 0.5f - s.px) * inv_r;
    const float dy = (static_cast<float>(y) + 0.5f - s.py) * inv_r;
    const Vec normal{dx, -dy, std::sqrt(std::max(0.0f, 1.0f - dx * dx - dy * dy))};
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

}  // namespace

void shadePicture(const DepthBuffer& buffer, const BandedSpheres& spheres, const BandLayout& layout,
                  const Framing& framing, Image& image, WorkerPool& pool,
                  const PreviewRowsDone& rows_done)
{
    const int W = buffer.width;
    const Vec light = normalize(kLightDirection);
    const OcclusionSamples ao(W, buffer.height, framing.units_per_pixel);
    const GammaEncoder encode;
    pool.run(layout.bands, [&](std::size_t band) {
        std::vector<float> occlusion(static_cast<std::size_t>(W));
        for (int y = layout.firstRow(band); y < layout.endRow(band); ++y) {
            // Occlusion only where spheres are: the rest is background.
            const auto [begin, end] = drawnSpan(buffer, y);
            occlusionRow(buffer, ao, y, begin, end, occlusion.data());
            const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(W);
            for (int x = 0; x < W; ++x) {
                const std::size_t idx = row + static_cast<std::size_t>(x);
                std::uint8_t* out = image.rgb.data() + 3 * idx;
                if (buffer.owner[idx] == kNoSphere) {
                    std::copy(std::begin(kBackground), std::end(kBackground), out);
                    continue;
                }
                const Vec c = shadeSurface(spheres.spheres[buffer.owner[idx]], framing, light, x, y,
                                           buffer.depth[idx],
                                           ambientAccess(occlusion[static_cast<std::size_t>(x)]));
                out[0] = encode(c.x);
                out[1] = encode(c.y);
                out[2] = encode(c.z);
            }
        }
        if (rows_done) {
            rows_done(static_cast<std::size_t>(layout.firstRow(band)),
                      static_cast<std::size_t>(layout.endRow(band)));
        }
    });
}

}  // namespace kxrun::preview_before
