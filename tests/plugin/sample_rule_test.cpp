// The acceptance rule on hand-made samples.
#include "default_node.h"
#include "sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

SampleRule mandelbulb(int32_t max_iter, float thresh2)
{
    return SampleRule{max_iter, 8.0f, thresh2, false, KtVector{0.0f, 0.0f, 0.0f}};
}

TEST(SampleRule, WithoutIterationsTheStartPointItselfIsTested)
{
    const SampleRule none = mandelbulb(0, 0.0f);
    EXPECT_TRUE(acceptSample(none, 0.5f, -1.0f, 1.0f));
    EXPECT_TRUE(acceptSample(none, 0.0f, 0.0f, 1.99f));
    // Exactly on the sphere of radius 2 is not inside it.
    EXPECT_FALSE(acceptSample(none, 2.0f, 0.0f, 0.0f));
    EXPECT_FALSE(acceptSample(none, 1.25f, 1.25f, 1.25f));
    // With any positive threshold the distance travelled, 0, is too short.
    EXPECT_FALSE(acceptSample(mandelbulb(0, 1e-30f), 0.5f, -1.0f, 1.0f));
    EXPECT_FALSE(acceptSample(mandelbulb(-3, 1e-30f), 0.5f, -1.0f, 1.0f));
}

TEST(SampleRule, RadiusExactlyTwoIteratesOn)
{
    // From (2, 0, 0) one step lands at about (0.003, 0, 0) once the Julia
    // constant pulls z back: accepted only if r2 == 4 did not stop the loop.
    const SampleRule pull{1, 8.0f, 0.0025f, true, KtVector{0.0f, 0.0f, -256.0f}};
    EXPECT_TRUE(acceptSample(pull, 2.0f, 0.0f, 0.0f));
    // Just outside the sphere the loop stops at once and the sample fails.
    EXPECT_FALSE(acceptSample(pull, std::nextafter(2.0f, 3.0f), 0.0f, 0.0f));
}

TEST(SampleRule, NaNFailsBothTests)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(acceptSample(mandelbulb(10, 0.0f), nan, 0.0f, 0.0f));
    const SampleRule nan_constant{3, 8.0f, 0.0f, true, KtVector{nan, 0.0f, 0.0f}};
    EXPECT_FALSE(acceptSample(nan_constant, 0.1f, 0.1f, 0.1f));
    // A NaN threshold can never be met.
    EXPECT_FALSE(acceptSample(mandelbulb(0, nan), 0.1f, 0.1f, 0.1f));
}

TEST(SampleRule, JuliaWithTheStartPointAsConstantIsTheMandelbulb)
{
    int differing_from_other_constant = 0;
    for (float x = -1.2f; x < 1.2f; x += 0.173f) {
        for (float y = -1.2f; y < 1.2f; y += 0.191f) {
            for (float z = -1.2f; z < 1.2f; z += 0.157f) {
                const SampleRule bulb{10, 3.0f, 0.0025f, false, KtVector{9.0f, 9.0f, 9.0f}};
                const SampleRule same{10, 3.0f, 0.0025f, true, KtVector{x, y, z}};
                const SampleRule other{10, 3.0f, 0.0025f, true, default_node::kCval};
                ASSERT_EQ(acceptSample(bulb, x, y, z), acceptSample(same, x, y, z))
                    << x << "," << y << "," << z;
                differing_from_other_constant +=
                    acceptSample(bulb, x, y, z) != acceptSample(other, x, y, z);
            }
        }
    }
    // The constant matters: a fixed one gives a different set.
    EXPECT_GT(differing_from_other_constant, 0);
}

}  // namespace
