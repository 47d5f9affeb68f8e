// The integer-power kernel against the C-library rule on whole grids: the
// kept sets may differ only where single-precision rounding decides, which
// is a tiny share of the points, and measured against a double-precision
// evaluation the kernel is the more accurate of the two.
#include "fast_kernel.h"
#include "kernel_support.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>

namespace {

struct AccuracyCase {
    KernelCase settings;
    double max_share;  // of the C-library rule's kept points
};

TEST(KernelAccuracy, KeptSetsDifferFromTheCLibraryRuleByATinyShare)
{
    const KernelCase base = defaultCase("default");
    auto with = [&base](const char* name, float power, bool julia) {
        KernelCase c = base;
        c.name = name;
        c.power = power;
        c.julia = julia;
        return c;
    };
    const AccuracyCase cases[] = {
        {base, 0.0005},
        {with("default julia", 8.0f, true), 0.002},
        {with("power 2", 2.0f, false), 0.002},
        {with("power 3", 3.0f, false), 0.002},
        {with("power 5", 5.0f, false), 0.002},
    };
    for (const AccuracyCase& c : cases) {
        SCOPED_TRACE(c.settings.name);
        applyCase(c.settings);
        const int32_t g = c.settings.gridsize;
        const Sampled library = sampleSlices(Kernel::CLibrary, 0, g);
        const Sampled routed = sampleSlices(Kernel::Routed, 0, g);
        const Sampled exact = sampleSlices(Kernel::Double, 0, g);
        // What sampleRow keeps for an integer power is the kernel's set.
        EXPECT_TRUE(samePoints(routed.points, sampleSlices(Kernel::Fast, 0, g).points));
        ASSERT_GT(library.points.size(), 0u);
        const size_t differ = symmetricDifference(routed.points, library.points);
        const double share = (double)differ / (double)library.points.size();
        // Against double precision the kernel is no worse than the library.
        const size_t kernel_error = symmetricDifference(routed.points, exact.points);
        const size_t library_error = symmetricDifference(library.points, exact.points);
        std::cout << "[ accuracy ] " << c.settings.name << ": " << differ << " of "
                  << library.points.size() << " kept points differ (" << std::setprecision(3)
                  << share * 100.0 << "%, limit " << c.max_share * 100.0
                  << "%); against double precision the kernel misses " << kernel_error
                  << ", the C-library rule " << library_error << "\n";
        EXPECT_LE(share, c.max_share) << differ << " of " << library.points.size();
        EXPECT_LE(kernel_error, library_error);
    }
}

}  // namespace
