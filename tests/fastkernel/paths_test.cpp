// Every instruction-set build of the integer-power kernel keeps exactly the
// scalar build's points and runs exactly its iterations; other powers stay
// on the C-library rule.
#include "default_node.h"
#include "fast_kernel.h"
#include "forced_path.h"
#include "kernel_support.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Readable test names and messages for the parameterised tests.
void PrintTo(FastPath path, std::ostream* os)
{
    *os << fastPathName(path);
}

namespace {

// Cases chosen to reach every branch of the kernel: the unrolled power 8
// and the general exponent loop (1, a power of two, odd, the largest),
// both constants, rows whose length is no multiple of any vector width,
// long orbits that keep lanes live while others have escaped, no
// iterations at all, and a zero threshold.
struct Band {
    KernelCase settings;
    int32_t first, end;
};

std::vector<Band> pathCases()
{
    const KtVector cval = default_node::kCval;
    return {
        {defaultCase("default"), 95, 105},
        {{"julia", 200, 10, 8.0f, 0.05f, true, cval}, 80, 90},
        {{"power 2, odd grid", 61, 10, 2.0f, 0.05f, false, cval}, 0, 61},
        {{"power 3, long orbits", 53, 40, 3.0f, 0.05f, false, cval}, 0, 53},
        {{"power 5 julia", 47, 12, 5.0f, 0.05f, true, cval}, 0, 47},
        {{"power 1", 35, 10, 1.0f, 0.0f, false, cval}, 0, 35},
        {{"power 16", 41, 10, 16.0f, 0.05f, false, cval}, 0, 41},
        {{"power 32 julia", 29, 25, 32.0f, 0.01f, true, KtVector{0.0f, 0.0f, -0.6f}}, 0, 29},
        {{"no iterations", 23, 0, 8.0f, 0.0f, false, cval}, 0, 23},
        {{"one iteration", 200, 1, 7.0f, 0.05f, false, cval}, 99, 101},
    };
}

TEST(KernelPaths, EveryBuildMatchesTheScalarOneBitForBit)
{
    ForcedPath forced;
    int compared = 0;
    for (FastPath path : {FastPath::Sse2, FastPath::Avx2, FastPath::Avx512}) {
        if (!fastPathAvailable(path))
            continue;
        for (const Band& band : pathCases()) {
            SCOPED_TRACE(std::string(fastPathName(path)) + ", " + band.settings.name);
            applyCase(band.settings);
            ASSERT_TRUE(forced.use(FastPath::Scalar));
            const Sampled scalar = sampleSlices(Kernel::Fast, band.first, band.end);
            ASSERT_TRUE(forced.use(path));
            const Sampled wide = sampleSlices(Kernel::Fast, band.first, band.end);
            EXPECT_TRUE(samePoints(wide.points, scalar.points))
                << wide.points.size() << " points against " << scalar.points.size();
            EXPECT_EQ(wide.iterations, scalar.iterations);
            ++compared;
        }
    }
    if (compared == 0)
        GTEST_SKIP() << "no vector build runs on this processor";
}

// Rows longer than the pieces the dispatcher and the vector builds cut
// them into (512 samples, and up to 1024 inside a build): every piece
// boundary falls inside a row, one a vector's width away from the end.
TEST(KernelPaths, LongRowsMatchTheScalarBuild)
{
    ForcedPath forced;
    const KernelCase long_rows{"long rows", 1100, 12, 8.0f, 0.05f, false, default_node::kCval};
    applyCase(long_rows);
    ASSERT_TRUE(forced.use(FastPath::Scalar));
    const Sampled scalar = sampleSlices(Kernel::Fast, 540, 542);
    ASSERT_GT(scalar.points.size(), 1000u);
    int compared = 0;
    for (FastPath path : {FastPath::Sse2, FastPath::Avx2, FastPath::Avx512}) {
        if (!forced.use(path))
            continue;
        SCOPED_TRACE(fastPathName(path));
        const Sampled wide = sampleSlices(Kernel::Fast, 540, 542);
        EXPECT_TRUE(samePoints(wide.points, scalar.points))
            << wide.points.size() << " points against " << scalar.points.size();
        EXPECT_EQ(wide.iterations, scalar.iterations);
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "no vector build runs on this processor";
}

// Orbits two or three steps long: the first step of a row is taken apart
// from the later ones, and the iteration limit decides which blocks go on
// after it. Odd grids leave a partly filled vector at every row's end.
TEST(KernelPaths, ShortOrbitsMatchTheScalarBuild)
{
    ForcedPath forced;
    const KtVector cval = default_node::kCval;
    const KernelCase cases[] = {
        {"power 8, two iterations", 57, 2, 8.0f, 0.05f, false, cval},
        {"power 5, three iterations", 61, 3, 5.0f, 0.02f, false, cval},
        {"power 8 julia, two iterations", 53, 2, 8.0f, 0.05f, true, cval},
        {"power 3 julia, three iterations", 59, 3, 3.0f, 0.0f, true, KtVector{0.0f, 0.0f, -0.6f}},
    };
    int compared = 0;
    for (const KernelCase& c : cases) {
        applyCase(c);
        ASSERT_TRUE(forced.use(FastPath::Scalar));
        const Sampled scalar = sampleSlices(Kernel::Fast, 0, c.gridsize);
        ASSERT_GT(scalar.points.size(), 0u) << c.name;
        for (FastPath path : {FastPath::Sse2, FastPath::Avx2, FastPath::Avx512}) {
            if (!forced.use(path))
                continue;
            SCOPED_TRACE(std::string(fastPathName(path)) + ", " + c.name);
            const Sampled wide = sampleSlices(Kernel::Fast, 0, c.gridsize);
            EXPECT_TRUE(samePoints(wide.points, scalar.points))
                << wide.points.size() << " points against " << scalar.points.size();
            EXPECT_EQ(wide.iterations, scalar.iterations);
            ++compared;
        }
    }
    if (compared == 0)
        GTEST_SKIP() << "no vector build runs on this processor";
}

// One test per build, so that a processor without it shows up as skipped.
class KernelPathAvailable : public ::testing::TestWithParam<FastPath> {};

TEST_P(KernelPathAvailable, KeepsTheDefaultNodesPoints)
{
    ForcedPath forced;
    if (!fastPathAvailable(GetParam()))
        GTEST_SKIP() << fastPathName(GetParam()) << " does not run here";
    applyCase(defaultCase("default"));
    ASSERT_TRUE(forced.use(FastPath::Scalar));
    const Sampled scalar = sampleSlices(Kernel::Fast, 0, 200);
    ASSERT_TRUE(forced.use(GetParam()));
    const Sampled wide = sampleSlices(Kernel::Fast, 0, 200);
    EXPECT_TRUE(samePoints(wide.points, scalar.points));
    EXPECT_EQ(wide.iterations, scalar.iterations);
    EXPECT_GT(scalar.points.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, KernelPathAvailable,
                         ::testing::Values(FastPath::Sse2, FastPath::Avx2, FastPath::Avx512),
                         [](const ::testing::TestParamInfo<FastPath>& param) {
                             return std::string(fastPathName(param.param));
                         });

TEST(KernelRouting, OtherPowersKeepTheCLibraryRule)
{
    // (That integer powers do reach the kernel is checked on the whole
    // default grid, where the two rules keep slightly different sets.)
    const KtVector cval = default_node::kCval;
    const KernelCase cases[] = {
        {"power 8.5", 40, 10, 8.5f, 0.05f, false, cval},
        {"power 2.5", 40, 10, 2.5f, 0.05f, false, cval},
        {"power 0.5", 40, 10, 0.5f, 0.05f, false, cval},
        {"power 33", 40, 10, 33.0f, 0.05f, false, cval},
        {"power -2 julia", 40, 10, -2.0f, 0.05f, true, cval},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        applyCase(c);
        const Sampled routed = sampleSlices(Kernel::Routed, 0, 40);
        EXPECT_TRUE(samePoints(routed.points, sampleSlices(Kernel::CLibrary, 0, 40).points));
        EXPECT_GT(routed.points.size(), 0u);
    }
}

}  // namespace
