// Clouds and picture measurements shared by the preview's tests.
#pragma once

#include "preview/preview.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrun {

// Points evenly spread over a sphere's surface (a Fibonacci lattice).
inline std::vector<KtVector> sphereShell(std::size_t n, float radius, KtVector centre)
{
    std::vector<KtVector> v(n);
    const float golden = 2.39996323f;
    for (std::size_t i = 0; i < n; ++i) {
        // Equal steps in z cut the sphere into bands of equal area, which spreads the points
        // evenly. The half step keeps z off the poles: n = 4 gives 0.75, 0.25, -0.25, -0.75.
        const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        const float r = std::sqrt(1.0f - z * z);
        const float a = golden * static_cast<float>(i);
        v[i] = KtVector{centre.x + radius * r * std::cos(a), centre.y + radius * r * std::sin(a),
                        centre.z + radius * z};
    }
    return v;
}

inline bool isBackground(const Image& img, int x, int y)
{
    // Three bytes per pixel, row by row: in a picture 5 wide, (2, 1) starts at byte (1 * 5 + 2) *
    // 3 = 21. The caller must keep x and y inside the picture.
    const std::uint8_t* p =
        &img.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                  static_cast<std::size_t>(x)) *
                 3];
    return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
}

inline float luminance(const Image& img, int x, int y)
{
    const std::uint8_t* p =
        &img.rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                  static_cast<std::size_t>(x)) *
                 3];
    // The weights add up to 1, so the result stays within 0 to 255. They are applied to the stored
    // bytes as they are, which is enough for comparing brightness.
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// Where the picture shows anything but the background.
struct Coverage {
    // Bounds are inclusive and start inverted, so the first covered pixel sets all four; x1 < x0
    // means nothing was covered.
    int x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
    std::size_t pixels = 0;
    double sum_x = 0.0, sum_y = 0.0;  // of the covered pixels' centres
    // Needs at least one covered pixel, otherwise this is 0 / 0.
    double centreX() const { return sum_x / static_cast<double>(pixels); }
    double centreY() const { return sum_y / static_cast<double>(pixels); }
};

inline Coverage coverage(const Image& img)
{
    Coverage c;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (isBackground(img, x, y))
                continue;
            ++c.pixels;
            c.sum_x += x + 0.5;
            c.sum_y += y + 0.5;
            c.x0 = std::min(c.x0, x);
            c.x1 = std::max(c.x1, x);
            c.y0 = std::min(c.y0, y);
            c.y1 = std::max(c.y1, y);
        }
    }
    return c;
}

}  // namespace kxrun
