// The pieces the streamed PLY is made of: colours looked up by distance,
// and the file written in place through mapped windows.
#include "base/colour.hpp"
#include "base/worker_pool.hpp"
#include "io/positioned_io.hpp"
#include "test_dir.hpp"
#include "writers/ply_colour_cells.hpp"
#include "writers/ply_colours.hpp"
#include "writers/ply_outer_reach.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace kxrun {
namespace {

using kxrun_test::TestDir;

// A ramp ranked among distances that bunch up near `reach`, as a
// shell-like cloud's outer surface does: 2000 directions, most far out.
ColourRamp bunchedRamp(float reach)
{
    OuterReach outer;
    for (int i = 0; i < 2000; ++i) {
        const float a = 0.00314f * static_cast<float>(i), b = 0.0071f * static_cast<float>(i);
        const float d = reach * (1.0f - 0.4f * static_cast<float>((i * 7919) % 2000) / 2000.0f *
                                            static_cast<float>((i * 104729) % 2000) / 2000.0f);
        const float x = std::cos(a) * std::cos(b), y = std::sin(a) * std::cos(b), z = std::sin(b);
        outer.add(d * x, d * y, d * z, d);
    }
    return ColourRamp(outer.histogram(reach));
}

// Every sum of squares at a bin's edge, its neighbouring floats, the
// floats of the bins where the ramp's stretch changes and a dense sweep
// can give has the ramp's own colour for its root, for reaches of any
// size and a ramp by share of the reach or by rank; and the lookup
// answers most sums without the ramp.
TEST(ColourCells, GiveTheRampsColourForEverySumOfSquares)
{
    for (const float reach : {1.0f, 0.7371f, 3.25e-3f, 1234.5f}) {
        for (const bool ranked : {false, true}) {
            SCOPED_TRACE(std::to_string(reach) + (ranked ? " ranked" : " by share"));
            const ColourRamp ramp = ranked ? bunchedRamp(reach) : ColourRamp(reach);
            const ColourCells cells(ramp, reach);
            const float top = reach * reach;
            std::vector<float> sums{0.0f, top, top * 0.25f, top * (4.0f / 9.0f), 2.0f * top};
            const int sweep = 1 << 20;
            for (int i = 0; i <= sweep; ++i)
                sums.push_back(top * static_cast<float>(i) / static_cast<float>(sweep));
            const int n = static_cast<int>(ColourCells::kBins);
            const float width = top / static_cast<float>(n);
            for (int k = 0; k <= n; ++k) {
                float s = width * static_cast<float>(k);
                for (int step = 0; step < 3; ++step)
                    s = std::nextafter(s, 0.0f);
                for (int step = 0; step < 7; ++step, s = std::nextafter(s, 2.0f * top))
                    sums.push_back(s);
                // Where a channel may turn and a bin's two ends need not
                // bound its middle: the floats of the bin and its
                // neighbours, every one of them or 4096 spread evenly.
                const float lo = width * static_cast<float>(k), hi = lo + width;
                const auto stretchOf = [&](float sum) {
                    return ColourRamp::stretch(ramp.tint(std::sqrt(sum)));
                };
                if (k < n && stretchOf(lo) != stretchOf(hi)) {
                    const float from = std::max(0.0f, lo - width), to = hi + width;
                    int steps = 0;
                    for (float e = from; e <= to && steps < 4096;
                         e = std::nextafter(e, 2.0f * top), ++steps)
                        sums.push_back(e);
                    for (int i = 0; steps == 4096 && i <= 4096; ++i)
                        sums.push_back(from + (to - from) * static_cast<float>(i) / 4096.0f);
                }
            }
            int wrong = 0;
            for (const float sum : sums) {
                const Rgb8 want = ramp.colour(ramp.tint(std::sqrt(sum)));
                const Rgb8 got = cells.colour(sum);
                if (got.r != want.r || got.g != want.g || got.b != want.b) {
                    if (++wrong < 5)
                        ADD_FAILURE() << "sum " << sum;
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(cells.uniformShare(), 0.8);
        }
    }
    // A cloud of one point (reach 0) has every colour computed.
    const ColourRamp flat(0.0f);
    const ColourCells none(flat, 0.0f);
    EXPECT_EQ(none.colour(0.0f).r, flat.colour(flat.tint(0.0f)).r);
    EXPECT_EQ(none.uniformShare(), 0.0);
}

// The ranks spread the outer surface's distances over the whole ramp,
// however they bunch up: a quarter of the directions lie below each
// quartile's tint. The tint never falls as the distance grows.
TEST(ColourRamp, RanksTheOuterSurfacesDistancesOverTheWholeRamp)
{
    OuterReach outer;
    std::vector<float> far;
    for (int i = 0; i < 6 * 32 * 32; ++i) {
        // One point in each cell of the cube, 0.9 to 1 of the reach away.
        const int face = i / 1024, u = (i / 32) % 32, v = i % 32;
        const float su = (static_cast<float>(u) + 0.5f) / 16.0f - 1.0f;
        const float sv = (static_cast<float>(v) + 0.5f) / 16.0f - 1.0f;
        const float sign = face % 2 == 0 ? 1.0f : -1.0f;
        float x = sign, y = su, z = sv;
        if (face / 2 == 1)
            x = su, y = sign, z = sv;
        if (face / 2 == 2)
            x = su, y = sv, z = sign;
        const float d = 0.9f + 0.1f * static_cast<float>((i * 37) % 1000) / 1000.0f;
        const float len = std::sqrt(x * x + y * y + z * z);
        outer.add(x / len * d, y / len * d, z / len * d, d);
        // A point below it in the same direction changes nothing.
        outer.add(x / len * 0.5f, y / len * 0.5f, z / len * 0.5f, 0.5f);
        far.push_back(d);
    }
    const ColourRamp ramp(outer.histogram(1.0f));
    std::sort(far.begin(), far.end());
    for (const double q : {0.25, 0.5, 0.75}) {
        const float d = far[static_cast<std::size_t>(q * static_cast<double>(far.size()))];
        EXPECT_NEAR(ramp.tint(d), q, 0.01) << q;
    }
    EXPECT_EQ(ramp.tint(0.5f), 0.0f);
    EXPECT_EQ(ramp.tint(1.0f), 1.0f);
    float last = 0.0f;
    for (float d = 0.85f; d <= 1.0f; d = std::nextafter(d, 2.0f)) {
        ASSERT_GE(ramp.tint(d), last) << d;
        last = ramp.tint(d);
    }
}

// Records laid out as the PLY's (x, y, z, radius, red, green, blue) after
// a header, their colours blank, painted through windows of two blocks'
// worth so that blocks of several windows are painted at once, the last
// window and block short; and painted by reading and writing them back.
// Either way each colour is the ramp's for the point's distance from the
// box's centre, and nothing else in the file changes.
TEST(PaintColours, GiveEveryRecordTheRampsColourThroughAnyWindow)
{
    constexpr std::size_t kOffset = 7, kRecordBytes = 19, kColourAt = 16;
    constexpr std::size_t kCount = 720001, kSpan = 2048;
    std::vector<KtVector> points(kCount);
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    for (KtVector& p : points)
        p = {next(), 0.5f * next(), 2.0f * next() + 0.25f};
    std::vector<unsigned char> bytes(kOffset + kCount * kRecordBytes, 0);
    std::vector<RecordSpan> spans;
    CloudBox box;
    for (std::size_t i = 0; i < kCount; ++i) {
        std::memcpy(&bytes[kOffset + i * kRecordBytes], &points[i], sizeof points[i]);
        if (i % kSpan == 0)
            spans.push_back({i, 0, {}});
        ++spans.back().count;
        spans.back().box.add(points[i]);
        box.add(points[i]);
    }
    const KtVector centre = box.centre();
    float reach = 0.0f;
    for (const KtVector& p : points)
        reach = std::max(reach, distanceFrom(p, centre));
    OuterReach outer;
    for (const KtVector& p : points)
        outer.add(p.x - centre.x, p.y - centre.y, p.z - centre.z, distanceFrom(p, centre));
    const ColourRamp ramp(outer.histogram(reach));
    std::vector<unsigned char> want = bytes;
    for (std::size_t i = 0; i < kCount; ++i) {
        const Rgb8 c = ramp.colour(ramp.tint(distanceFrom(points[i], centre)));
        unsigned char* at = &want[kOffset + i * kRecordBytes + kColourAt];
        at[0] = c.r;
        at[1] = c.g;
        at[2] = c.b;
    }

    const std::size_t window = 2 * 65536 * kRecordBytes + 100;
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "mapped" : "read and written back");
        TestDir dir;
        std::FILE* f = std::fopen(dir.file("p.bin").c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        const PlyRecords r{kOffset, kCount, kRecordBytes, kColourAt, in_place};
        ASSERT_TRUE(paintColours(f, r, spans, window)) << std::strerror(errno);
        std::vector<unsigned char> got(bytes.size() + 1);
        ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), bytes.size());
        std::fclose(f);
        got.pop_back();
        EXPECT_TRUE(got == want);
    }
}

// A bumpy shell sampled on a grid, x slowest and z fastest as the
// plug-in's chunks are, in short spans whose boxes are thin slabs; then
// points made to sit on what decides a cell: ties between coordinates
// (x against y, y against z, all three), offsets on a cell's edge, and
// the centre itself, each farther out than the shell so that it is its
// cell's farthest; and points that are not numbers or lie at infinity,
// which must neither count nor spoil the bounds of the rest. Reading back only what may count gives
// exactly the cells and the farthest distance of every point, with or without threads, and skips
// most of the shell.
TEST(OuterReachOfRecords, IsThatOfEveryPointWhileMostAreSkipped)
{
    constexpr std::size_t kOffset = 5, kRecordBytes = 19, kSpan = 64;
    std::vector<KtVector> points;
    const int n = 80;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                const KtVector p{2.4f * static_cast<float>(i) / n - 1.2f,
                                 2.4f * static_cast<float>(j) / n - 1.2f,
                                 2.4f * static_cast<float>(k) / n - 1.2f};
                const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                const float outer = 0.9f + 0.15f * std::sin(5.0f * p.x) * std::cos(4.0f * p.y);
                if (r <= outer && r >= 0.4f * outer && (i * 7 + j * 3 + k) % 4 != 0)
                    points.push_back(p);
            }
        }
    }
    // The box from -1.25 to 1.25 puts the centre at 0, where the made
    // offsets are exact.
    const std::size_t shell = points.size();
    const float e = 1.25f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const KtVector& p : std::vector<KtVector>{{-e, -e, -e},
                                                   {e, e, e},
                                                   {1.1f, 1.1f, 0.2f},
                                                   {-0.3f, 1.05f, -1.05f},
                                                   {-1.0f, -1.0f, -1.0f},
                                                   {1.1f, 0.0625f * 3.0f - 1.1f, 0.5f},
                                                   {0.0f, -1.1f, 1.1f * (0.0625f * 9.0f - 1.0f)},
                                                   {0.0f, 0.0f, 0.0f}})
        points.push_back(p);
    // Among the shell's spans, where they widen a box or make it endless.
    const std::vector<KtVector> odd{{nan, 0.3f, 0.3f}, {0.2f, nan, -0.2f}, {inf, nan, 0.0f}};
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(shell / 2), odd.begin(), odd.end());
    const std::size_t made = shell + odd.size();
    std::vector<unsigned char> bytes(kOffset + points.size() * kRecordBytes, 0);
    std::vector<RecordSpan> spans;
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::memcpy(&bytes[kOffset + i * kRecordBytes], &points[i], sizeof points[i]);
        // The made points one to a span, so that each box is its point.
        if (i % kSpan == 0 || i >= made)
            spans.push_back({i, 0, {}});
        ++spans.back().count;
        spans.back().box.add(points[i]);
    }
    const KtVector centre{0.0f, 0.0f, 0.0f};
    OuterReach want;
    float want_reach = 0.0f;
    for (const KtVector& p : points) {
        want.add(p.x, p.y, p.z, distanceFrom(p, centre));
        want_reach = std::max(want_reach, distanceFrom(p, centre));
    }

    TestDir dir;
    std::FILE* f = std::fopen(dir.file("r.bin").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fflush(f), 0);
    const PlyRecords r{kOffset, points.size(), kRecordBytes, 16, false};
    WorkerPool pool(4);
    for (WorkerPool* threads : {static_cast<WorkerPool*>(nullptr), &pool}) {
        SCOPED_TRACE(threads != nullptr ? "threads" : "one thread");
        OuterReach got;
        float reach = -1.0f;
        std::uint64_t measured = 0;
        ASSERT_TRUE(outerReachOfRecords(f, r, spans, centre, threads, got, reach, &measured));
        EXPECT_EQ(reach, want_reach);
        EXPECT_TRUE(got.cells() == want.cells());
        // Far fewer than all: the skipping is at work (cells fill from the
        // first spans on, so the first slices are read whole).
        EXPECT_LT(measured, points.size() * 3 / 4);
    }
    std::fclose(f);
}

#if defined(__linux__)
// Reserved room makes the file longer; windows at any byte, overlapping
// in one huge page, write into the file itself; truncating cuts it back.
TEST(FileWindow, WritesInPlaceWithinTheReservedRoom)
{
    TestDir dir;
    const std::string path = dir.file("w.bin");
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    const std::uint64_t size = std::uint64_t(5) << 20;
    ASSERT_TRUE(reserveFileSpace(f, 0, size)) << std::strerror(errno);
    EXPECT_EQ(std::filesystem::file_size(path), size);

    const std::uint64_t at[] = {3, 2097149, 2097152 + 1000, size - 10};
    for (const std::uint64_t a : at) {
        FileWindow w;
        ASSERT_TRUE(w.map(f, a, 10)) << std::strerror(errno);
        for (int i = 0; i < 10; ++i)
            w.data()[i] = static_cast<unsigned char>(a + static_cast<std::uint64_t>(i));
    }
    for (const std::uint64_t a : at) {
        unsigned char back[10] = {};
        ASSERT_TRUE(readAt(f, back, sizeof back, a));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(back[i], static_cast<unsigned char>(a + static_cast<std::uint64_t>(i))) << a;
    }
    unsigned char untouched[4] = {1, 1, 1, 1};
    ASSERT_TRUE(readAt(f, untouched, sizeof untouched, 100));
    EXPECT_EQ(untouched[0] | untouched[1] | untouched[2] | untouched[3], 0);

    ASSERT_TRUE(truncateFile(f, 2097160));
    std::fclose(f);
    EXPECT_EQ(std::filesystem::file_size(path), 2097160u);
}
#endif

}  // namespace
}  // namespace kxrun
