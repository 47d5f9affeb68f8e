// On the z axis the angle phi is undefined and the kernel cannot divide by
// rho = 0; there it must do what atan2f(+-0, +-0) makes the C-library rule
// do, signed zeros and the negative half-axis included. Samples on and
// beside the axis keep the same set as the C-library rule on every build.
#include "default_node.h"
#include "fast_kernel.h"
#include "forced_path.h"
#include "kernel_support.h"
#include "sampler.h"
#include "settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Heights along the axis: both zeros, both signs, inside and outside the
// unit sphere (where z^N shrinks or grows), up to the grid's ends.
std::vector<float> gridHeights()
{
    std::vector<float> zs{0.0f, -0.0f};
    for (float z :
         {0.1f, 0.3f, 0.5f, 0.62f, 0.7f, 0.8f, 0.9f, 0.95f, 1.0f, 1.05f, 1.1f, 1.2f, 1.25f}) {
        zs.push_back(z);
        zs.push_back(-z);
    }
    return zs;
}

// On the axis itself also the sphere of radius 2, where r2 is exactly 4,
// and beyond. Not beside it: a start of (1e-7, 0, -2) has r2 = 4 in single
// precision, sits on the unstable fixed point z = 2 of z^2 + c, and what
// decides its fate is rounding (the C-library rule's own comes from
// sinf(2 * (float)pi), about 1.7e-7, larger than the offset; in double
// precision it escapes at once).
std::vector<float> axisHeights()
{
    std::vector<float> zs = gridHeights();
    for (float z : {1.5f, 2.0f, 2.5f}) {
        zs.push_back(z);
        zs.push_back(-z);
    }
    return zs;
}

// Start points (x, y) on the axis with every sign of zero, and beside it
// at distances down to a subnormal, whose square underflows to rho = 0.
struct Offset {
    float x, y;
    bool on_axis;
};
const Offset kOffsets[] = {
    {0.0f, 0.0f, true},      {-0.0f, 0.0f, true},    {0.0f, -0.0f, true},   {-0.0f, -0.0f, true},
    {1e-7f, 0.0f, false},    {-1e-7f, 0.0f, false},  {0.0f, 3e-6f, false},  {-0.0f, -3e-6f, false},
    {1e-30f, 1e-30f, false}, {-1e-40f, 0.0f, false}, {0.0f, 1e-40f, false},
};

std::string describe(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%g", std::signbit(v) && v == 0.0f ? "-" : "", (double)v);
    return text;
}

// Kept flags of a row, by the C-library rule and by the kernel.
std::vector<bool> cLibraryRow(const SampleRule& rule, float x, float y,
                              const std::vector<float>& zs)
{
    std::vector<bool> kept;
    for (float z : zs)
        kept.push_back(acceptSample(rule, x, y, z));
    return kept;
}

std::vector<bool> kernelRow(const SampleRule& rule, float x, float y, const std::vector<float>& zs)
{
    PointList out;
    fastSampleRow(rule, x, y, zs.data(), (int32_t)zs.size(), out);
    std::vector<bool> kept(zs.size(), false);
    size_t next = 0;
    for (size_t j = 0; j < zs.size() && next < out.size(); ++j) {
        if (out[next].z == zs[j] && out[next].x == x && out[next].y == y) {
            kept[j] = true;
            ++next;
        }
    }
    EXPECT_EQ(next, out.size()) << "points out of row order";
    return kept;
}

std::string describe(const std::vector<bool>& kept, const std::vector<float>& zs)
{
    std::string s;
    for (size_t j = 0; j < zs.size(); ++j)
        s += describe(zs[j]) + (kept[j] ? ":kept " : ":dropped ");
    return s;
}

TEST(KernelPoles, AxisSamplesKeepTheCLibrarySet)
{
    ForcedPath forced;
    const std::vector<float> on_axis = axisHeights();
    const std::vector<float> beside = gridHeights();
    struct Constant {
        const char* name;
        bool julia;
        KtVector c;
    };
    // The Mandelbulb keeps an axis orbit on the axis; so does a Julia
    // constant on the axis; the default Julia constant moves it off at once.
    const Constant constants[] = {
        {"mandelbulb", false, KtVector{0.0f, 0.0f, 0.0f}},
        {"julia on the axis", true, KtVector{0.0f, 0.0f, -0.6f}},
        {"julia on the axis, -0", true, KtVector{-0.0f, -0.0f, 0.3f}},
        {"default julia", true, default_node::kCval},
    };
    int paths = 0;
    for (FastPath path : {FastPath::Scalar, FastPath::Sse2, FastPath::Avx2, FastPath::Avx512}) {
        if (!forced.use(path))
            continue;
        ++paths;
        for (int32_t power : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 32}) {
            for (const Constant& k : constants) {
                for (float thresh2 : {0.0025f, 0.0f}) {
                    const SampleRule rule{10, (float)power, thresh2, k.julia, k.c};
                    for (const Offset& o : kOffsets) {
                        SCOPED_TRACE(std::string(fastPathName(path)) + ", power " +
                                     std::to_string(power) + ", " + k.name + ", thresh2 " +
                                     describe(thresh2) + ", x " + describe(o.x) + ", y " +
                                     describe(o.y));
                        const std::vector<float>& zs = o.on_axis ? on_axis : beside;
                        const std::vector<bool> expected = cLibraryRow(rule, o.x, o.y, zs);
                        const std::vector<bool> got = kernelRow(rule, o.x, o.y, zs);
                        EXPECT_EQ(got, expected) << "kernel:  " << describe(got, zs)
                                                 << "\nlibrary: " << describe(expected, zs);
                    }
                }
            }
        }
    }
    EXPECT_GT(paths, 0);
}

TEST(KernelPoles, TheGridsAxisKeepsTheCLibrarySet)
{
    // Gridsize 200 puts index 100 exactly at 0: the line x = y = 0 of the
    // default node, its Julia form and the other powers checked below.
    const KtVector cval = default_node::kCval;
    for (float power : {8.0f, 2.0f, 3.0f, 5.0f}) {
        for (bool julia : {false, true}) {
            applyCase(KernelCase{"axis", 200, 10, power, 0.05f, julia, cval});
            const SampleRule rule = ruleFromSettings(caseSettings());
            const float inv = 1.0f / 200.0f;
            std::vector<float> zs;
            for (int32_t j = 0; j < 200; ++j)
                zs.push_back(gridCoordinate(j, inv));
            const float axis = gridCoordinate(100, inv);
            ASSERT_EQ(axis, 0.0f);
            SCOPED_TRACE("power " + std::to_string(power) + (julia ? " julia" : ""));
            EXPECT_EQ(kernelRow(rule, axis, axis, zs), cLibraryRow(rule, axis, axis, zs));
        }
    }
}

}  // namespace
