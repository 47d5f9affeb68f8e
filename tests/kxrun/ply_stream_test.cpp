// The pieces the streamed PLY is made of: colours looked up by distance,
// and the file written in place through mapped windows.
#include "base/colour.hpp"
#include "io/positioned_io.hpp"
#include "test_dir.hpp"
#include "writers/ply_colour_cells.hpp"
#include "writers/ply_colours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kxrun {
namespace {

using kxrun_test::TestDir;

// Every distance a cell boundary, its neighbouring floats, every float
// near a stop and a dense sweep can give has the ramp's own colour, for reaches of any size; and
// the lookup answers most distances without the ramp.
TEST(ColourCells, GiveTheRampsColourForEveryDistance)
{
    for (const float reach : {1.0f, 0.7371f, 3.25e-3f, 1234.5f}) {
        SCOPED_TRACE(reach);
        const ColourRamp ramp(reach);
        const ColourCells cells(ramp, reach);
        std::vector<float> distances{0.0f, reach, reach * 0.5f, reach * (2.0f / 3.0f)};
        const int sweep = 1 << 21;
        for (int i = 0; i <= sweep; ++i)
            distances.push_back(reach * static_cast<float>(i) / static_cast<float>(sweep));
        const int n = static_cast<int>(ColourCells::kCells);
        const float width = reach / static_cast<float>(n);
        for (int k = 0; k <= n; ++k) {
            float d = width * static_cast<float>(k);
            for (int step = 0; step < 3; ++step)
                d = std::nextafter(d, 0.0f);
            for (int step = 0; step < 7; ++step, d = std::nextafter(d, 2.0f * reach))
                distances.push_back(d);
        }
        // Every float of the cells around each stop, where a channel may
        // turn and a cell's two ends need not bound its middle.
        for (const float stop : {1.0f / 3.0f, 2.0f / 3.0f}) {
            const int k = static_cast<int>(reach * (0.5f + stop * 0.5f) / width);
            const float to = width * static_cast<float>(k + 2);
            for (float d = width * static_cast<float>(k - 1); d <= to;
                 d = std::nextafter(d, 2.0f * reach))
                distances.push_back(d);
        }
        int wrong = 0;
        for (const float d : distances) {
            const Rgb8 want = ramp.colour(ramp.tint(d));
            const Rgb8 got = cells.colour(d);
            if (got.r != want.r || got.g != want.g || got.b != want.b) {
                if (++wrong < 5)
                    ADD_FAILURE() << "distance " << d;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(cells.uniformShare(), 0.8);
    }
    // A cloud of one point (reach 0) has every distance computed.
    const ColourRamp flat(0.0f);
    const ColourCells none(flat, 0.0f);
    EXPECT_EQ(none.colour(0.0f).r, flat.colour(flat.tint(0.0f)).r);
    EXPECT_EQ(none.uniformShare(), 0.0);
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
    const ColourRamp ramp(reach);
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
