// The kernel name hosts record beside the points: which powers it names the
// integer-power kernel for, in this build.
#include "fast_kernel_name.h"

#if BULBSCATTER_FAST_KERNEL
#include "fast_kernel.h"
#include "forced_path.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The name a build of this configuration gives a power the integer-power
// kernel takes.
std::string integerPowerName()
{
#if BULBSCATTER_FAST_KERNEL
    // The path is asked for on each call, so the expected name follows whichever path is current.
    return std::string("fast-integer-power/") + fastPathName(fastKernelPath());
#else
    // Without the kernel in the build, integer powers are expected to carry the C-library name
    // too, so the same table serves both configurations.
    return "c-library";
#endif
}

TEST(KernelName, OnlyIntegerPowersFromOneToThirtyTwoLeaveTheCLibrary)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float power;
        bool integer_kernel;
    };
    // Both ends of the range and powers inside it come first, then values outside or between.
    // nextafter gives the adjacent float, such as the one just below 8, so a check that rounds the
    // power or allows a tolerance would fail here.
    const Row rows[] = {
        {8.0f, true},
        {1.0f, true},
        {2.0f, true},
        {3.0f, true},
        {5.0f, true},
        {32.0f, true},
        {0.0f, false},
        {-8.0f, false},
        {8.5f, false},
        {0.5f, false},
        {33.0f, false},
        {std::nextafter(8.0f, 0.0f), false},
        {std::nextafter(1.0f, 0.0f), false},
        {std::nextafter(32.0f, 64.0f), false},
        {nan, false},
        {inf, false},
    };
    for (const Row& row : rows) {
        const std::string expected = row.integer_kernel ? integerPowerName() : "c-library";
        EXPECT_EQ(bulbscatterKernelName(row.power), expected) << "power " << row.power;
    }
}

#if BULBSCATTER_FAST_KERNEL
TEST(KernelName, NamesAForcedPath)
{
    ForcedPath forced;
    for (FastPath path : {FastPath::Scalar, FastPath::Sse2, FastPath::Avx2, FastPath::Avx512}) {
        if (!forced.use(path))
            continue;
        EXPECT_EQ(bulbscatterKernelName(8.0f),
                  std::string("fast-integer-power/") + fastPathName(path));
    }
    // Automatic is a request rather than a path: once it is set, fastKernelPath must report the
    // concrete path that was chosen.
    ASSERT_TRUE(forced.use(FastPath::Automatic));
    EXPECT_NE(fastKernelPath(), FastPath::Automatic);
}
#endif

}  // namespace
