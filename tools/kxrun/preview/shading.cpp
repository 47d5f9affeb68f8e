#include "shading.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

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

// The spiral of neighbours, in pixels, with what turns a depth difference
// into a slope and a falloff.
struct OcclusionSamples {
    std::array<int, kAoSamples> dx{};
    std::array<int, kAoSamples> dy{};
    // Reciprocals of each neighbour's distance in world units: a product is
    // cheaper than a division.
    std::array<float, kAoSamples> inv_distance{};
    float inv_radius = 0.0f;  // of the spiral's reach, in world units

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
        }
    }
};

// The share of ambient light that reaches pixel (x, y), 0 to 1.
float ambientAccess(const DepthBuffer& buffer, const OcclusionSamples& ao, int x, int y)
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
        const float ahead = z0 - depth[static_cast<std::size_t>(sy) * static_cast<std::size_t>(W) +
                                       static_cast<std::size_t>(sx)];
        if (!(ahead > 0.0f) || ahead == kFar)
            continue;  // behind, level, or background
        const float slope = ahead * ao.inv_distance[k];
        const float falloff = clamp01(kAoFalloff - ahead * ao.inv_radius);
        occlusion += clamp01(slope - kAoSlope) * falloff;
    }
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
                  const Framing& framing, Image& image, WorkerPool& pool)
{
    const int W = buffer.width;
    const Vec light = normalize(kLightDirection);
    const OcclusionSamples ao(W, buffer.height, framing.units_per_pixel);
    const GammaEncoder encode;
    pool.run(layout.bands, [&](std::size_t band) {
        for (int y = layout.firstRow(band); y < layout.endRow(band); ++y) {
            for (int x = 0; x < W; ++x) {
                const std::size_t idx = static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                                        static_cast<std::size_t>(x);
                std::uint8_t* out = image.rgb.data() + 3 * idx;
                if (buffer.owner[idx] == kNoSphere) {
                    std::copy(std::begin(kBackground), std::end(kBackground), out);
                    continue;
                }
                const Vec c = shadeSurface(spheres.spheres[buffer.owner[idx]], framing, light, x, y,
                                           buffer.depth[idx], ambientAccess(buffer, ao, x, y));
                out[0] = encode(c.x);
                out[1] = encode(c.y);
                out[2] = encode(c.z);
            }
        }
    });
}

}  // namespace kxrun::preview
