#include "io/png_io.hpp"
#include "preview/preview.hpp"
#include "preview/preview_png.hpp"
#include "preview_fixtures.hpp"
#include "reference_preview.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace kxrun {
namespace {

TEST(Preview, FramesTheCloudWhateverItsPlaceAndSize)
{
    struct Case {
        float radius;
        KtVector centre;
        int width, height;
    };
    const Case cases[] = {
        {1.0f, {0, 0, 0}, 256, 256},
        {50.0f, {100, -300, 7}, 320, 200},      // far off the origin, large
        {0.01f, {0.5f, 0.5f, 0.5f}, 200, 320},  // tiny
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<KtVector> pts = sphereShell(20000, c.radius, c.centre);
        const Image img =
            renderPreview({{pts.data(), pts.size(), c.radius * 0.03f}}, {c.width, c.height, 2});
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        ASSERT_EQ(img.rgb.size(), static_cast<std::size_t>(c.width * c.height * 3));
        const Coverage cov = coverage(img);
        // A sphere seen from anywhere is a disc: it fills the shorter side
        // up to the margin, centred.
        const int side = std::min(c.width, c.height);
        const int disc = cov.x1 - cov.x0 + 1;
        EXPECT_NEAR(disc, cov.y1 - cov.y0 + 1, 2);
        EXPECT_GT(disc, side * 0.8);
        EXPECT_LT(disc, side * 0.95);
        EXPECT_NEAR((cov.x0 + cov.x1) * 0.5, c.width * 0.5, 2.0);
        EXPECT_NEAR((cov.y0 + cov.y1) * 0.5, c.height * 0.5, 2.0);
        const double disc_area = 3.14159 * disc * disc / 4.0;
        EXPECT_NEAR(static_cast<double>(cov.pixels), disc_area, disc_area * 0.05);
    }
}

TEST(Preview, IsLitFromTheUpperLeft)
{
    const std::vector<KtVector> pts = sphereShell(40000, 1.0f, {0, 0, 0});
    const Image img = renderPreview({{pts.data(), pts.size(), 0.03f}}, {256, 256, 1});
    auto quadrant = [&](int qx, int qy) {
        double sum = 0.0;
        int n = 0;
        for (int y = qy * 128; y < qy * 128 + 128; ++y) {
            for (int x = qx * 128; x < qx * 128 + 128; ++x) {
                if (isBackground(img, x, y))
                    continue;
                sum += luminance(img, x, y);
                ++n;
            }
        }
        return sum / n;
    };
    const double upper_left = quadrant(0, 0);
    const double lower_right = quadrant(1, 1);
    EXPECT_GT(upper_left, lower_right * 1.5) << upper_left << " vs " << lower_right;
}

TEST(Preview, NearerSpheresHideFartherOnes)
{
    // A small sphere in front of a large one, between it and the camera:
    // the camera looks from +x+y+z down towards the centre.
    const std::vector<KtVector> back = sphereShell(20000, 1.0f, {0, 0, 0});
    const std::vector<KtVector> front = sphereShell(20000, 0.2f, {1.4f, 1.2f, 0.9f});
    const Image both = renderPreview(
        {{back.data(), back.size(), 0.03f}, {front.data(), front.size(), 0.01f}}, {256, 256, 1});
    const Image reversed = renderPreview(
        {{front.data(), front.size(), 0.01f}, {back.data(), back.size(), 0.03f}}, {256, 256, 1});
    // Whichever comes first in the cloud, depth decides what is seen.
    EXPECT_EQ(both.rgb, reversed.rgb);
}

TEST(Preview, SameCloudSamePictureWhateverTheThreadsAndBlocks)
{
    const std::vector<KtVector> pts = sphereShell(30000, 1.0f, {0.2f, 0.1f, -0.3f});
    const Image serial = renderPreview({{pts.data(), pts.size(), 0.02f}}, {300, 200, 1});
    const Image threaded = renderPreview({{pts.data(), pts.size(), 0.02f}}, {300, 200, 7});
    const Image split = renderPreview({{pts.data(), 1000, 0.02f},
                                       {pts.data() + 1000, 0, 0.02f},
                                       {pts.data() + 1000, pts.size() - 1000, 0.02f}},
                                      {300, 200, 3});
    EXPECT_EQ(serial.rgb, threaded.rgb);
    EXPECT_EQ(serial.rgb, split.rgb);
}

// Spheres many pixels across, so that one lies inside both bands at
// every band edge: each band holds its own copy, and the pixels along
// the edge must not take the two copies for two spheres.
TEST(Preview, LargeSpheresAcrossBandEdgesSamePictureWhateverTheThreads)
{
    const std::vector<KtVector> pts = sphereShell(2000, 1.0f, {0.0f, 0.0f, 0.0f});
    const PointCloud cloud{{pts.data(), pts.size(), 0.12f}};
    const Image serial = renderPreview(cloud, {320, 400, 1});
    for (const int threads : {2, 3, 5, 8, 15}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        EXPECT_EQ(serial.rgb, renderPreview(cloud, {320, 400, threads}).rgb);
    }
}

TEST(Preview, EmptyCloudIsPlainBackgroundAndOnePointIsSeen)
{
    const Image empty = renderPreview({}, {64, 48, 1});
    EXPECT_EQ(coverage(empty).pixels, 0u);
    const KtVector one{3.0f, 4.0f, 5.0f};
    const Image single = renderPreview({{&one, 1, 0.5f}}, {64, 48, 1});
    const Coverage cov = coverage(single);
    EXPECT_GT(cov.pixels, 100u);
    EXPECT_NEAR((cov.x0 + cov.x1) * 0.5, 32.0, 1.5);
}

// One sphere fills 88% of a square picture: a disc of radius 44 about the
// middle of 100 x 100. Its edge is anti-aliased by coverage: a pixel whose
// centre lies just outside the disc still shows the part the disc covers,
// blended towards the background the more the farther out, and one whose
// centre lies half a pixel beyond shows nothing.
TEST(Preview, BlendsEachSpheresEdgeByTheShareItCovers)
{
    const KtVector one{0.0f, 0.0f, 0.0f};
    const Image img = renderPreview({{&one, 1, 1.0f}}, {100, 100, 1});
    int partly = 0, outside = 0;
    double near_edge = 0.0, far_edge = 0.0;
    int n_near = 0, n_far = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            const double d = std::hypot(x + 0.5 - 50.0, y + 0.5 - 50.0);
            if (d > 44.05 && d < 44.45) {
                ++partly;
                EXPECT_FALSE(isBackground(img, x, y)) << x << "," << y;
                (d < 44.2 ? near_edge : far_edge) += luminance(img, x, y);
                (d < 44.2 ? n_near : n_far) += 1;
            } else if (d > 44.6) {
                ++outside;
                EXPECT_TRUE(isBackground(img, x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(partly, 50);
    EXPECT_GT(outside, 3000);
    EXPECT_GT(near_edge / n_near, far_edge / n_far);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A cloud with a bit of everything the renderer must get right: blocks of
// different radii, spheres that cross the picture's edges and several
// bands, coincident points, and points that are not numbers.
PointCloud mixedCloud(std::vector<std::vector<KtVector>>& storage)
{
    storage.push_back(sphereShell(6000, 1.0f, {0, 0, 0}));
    storage.push_back(sphereShell(800, 0.3f, {1.1f, 0.9f, 0.8f}));
    storage.push_back(std::vector<KtVector>(50, KtVector{-1.2f, 0.2f, 0.1f}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    storage.push_back({{nan, 0, 0}, {0.5f, -0.9f, 0.9f}, {0, nan, nan}});
    return {{storage[0].data(), storage[0].size(), 0.02f},
            {storage[1].data(), storage[1].size(), 0.12f},
            {storage[2].data(), storage[2].size(), 0.4f},
            {storage[3].data(), storage[3].size(), -0.05f}};
}

// Whether pixel (x, y) and its eight neighbours (those inside the
// picture) are all background, or all not.
bool sameAllAround(const Image& img, int x, int y)
{
    const bool here = isBackground(img, x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < img.width && ny < img.height &&
                isBackground(img, nx, ny) != here)
                return false;
        }
    }
    return true;
}

// The default view shows the spheres where the renderer before
// anti-aliasing showed them: away from the edges of what it drew (where
// the new one blends), a pixel is background in one picture exactly when
// it is in the other.
TEST(Preview, DefaultViewShowsTheSpheresWhereTheRendererBeforeDid)
{
    std::vector<std::vector<KtVector>> storage;
    const PointCloud mixed = mixedCloud(storage);
    const std::vector<KtVector> shell = sphereShell(30000, 2.0f, {5, -3, 1});
    const KtVector one{3.0f, 4.0f, 5.0f};
    struct Case {
        const char* name;
        PointCloud cloud;
        int width, height, threads;
    };
    const Case cases[] = {
        {"mixed", mixed, 320, 240, 1},
        {"mixed", mixed, 320, 240, 6},
        {"mixed", mixed, 31, 700, 3},
        {"mixed", mixed, 1, 1, 2},
        {"shell", {{shell.data(), shell.size(), 0.01f}}, 512, 384, 8},
        {"one point", {{&one, 1, 0.5f}}, 17, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " threads " + std::to_string(c.threads));
        WorkerPool pool(c.threads);
        const Image now = renderPreview(c.cloud, {c.width, c.height, c.threads}, pool);
        const Image before = kxrun_reference::renderPreview(c.cloud, c.width, c.height, pool);
        ASSERT_EQ(now.width, before.width);
        ASSERT_EQ(now.height, before.height);
        int differ = 0, compared = 0;
        for (int y = 0; y < now.height; ++y) {
            for (int x = 0; x < now.width; ++x) {
                if (!sameAllAround(before, x, y))
                    continue;
                ++compared;
                differ += isBackground(now, x, y) != isBackground(before, x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differ, 0) << "of " << compared;
        EXPECT_GT(coverage(now).pixels, 0u);
    }
}

TEST(PngIo, WrittenPictureReadsBackIdentically)
{
    kxrun_test::TestDir dir;
    const std::vector<KtVector> pts = sphereShell(5000, 1.0f, {0, 0, 0});
    const Image img = renderPreview({{pts.data(), pts.size(), 0.03f}}, {97, 61, 1});
    std::string error;
    ASSERT_TRUE(writePngFile(dir.file("p.png"), img, error)) << error;
    Image back;
    ASSERT_TRUE(readPngFile(dir.file("p.png"), back, error)) << error;
    EXPECT_EQ(back.width, 97);
    EXPECT_EQ(back.height, 61);
    EXPECT_EQ(back.rgb, img.rgb);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.png"});

    EXPECT_FALSE(writePngFile(dir.file("missing/p.png"), img, error));
    EXPECT_NE(error.find("missing/p.png"), std::string::npos) << error;

    // A file cut short fails to read, with the file named (and, in the
    // sanitizer build, without leaking what the reader had set up).
    std::ifstream whole(dir.file("p.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)),
                            std::istreambuf_iterator<char>());
    std::ofstream(dir.file("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    error.clear();
    EXPECT_FALSE(readPngFile(dir.file("cut.png"), back, error));
    EXPECT_NE(error.find("cut.png"), std::string::npos) << error;
}

TEST(PngIo, PreviewWrittenWhileDrawnIsTheFileOfDrawingThenWriting)
{
    kxrun_test::TestDir dir;
    std::vector<std::vector<KtVector>> storage;
    const PointCloud mixed = mixedCloud(storage);
    const PngText text{{"node_type", "test"}, {"view", "40,28,1"}};
    struct Case {
        PointCloud cloud;
        int width, height, threads;
    };
    const Case cases[] = {
        {mixed, 300, 200, 1}, {mixed, 300, 200, 5}, {mixed, 64, 129, 3},  // a last piece of one row
        {mixed, 16, 1000, 8}, {{}, 40, 70, 2},                            // nothing to draw
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " threads " +
                     std::to_string(c.threads));
        WorkerPool pool(c.threads);
        const PreviewSettings settings{c.width, c.height, c.threads};
        std::string error;
        ASSERT_TRUE(writePngFile(dir.file("then.png"), renderPreview(c.cloud, settings, pool),
                                 error, pool, text))
            << error;
        ASSERT_TRUE(writePreviewPng(dir.file("while.png"), c.cloud, settings, text, pool, error))
            << error;
        EXPECT_TRUE(slurp(dir.file("then.png")) == slurp(dir.file("while.png")));
    }
    // A failure to draw is one line naming the file, and leaves nothing.
    PreviewSettings bad{32, 32, 1};
    bad.zoom = 0.0f;
    std::string error;
    WorkerPool pool1(1);
    EXPECT_FALSE(writePreviewPng(dir.file("bad.png"), mixed, bad, {}, pool1, error));
    EXPECT_NE(error.find("bad.png"), std::string::npos) << error;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"then.png", "while.png"}));
}

}  // namespace
}  // namespace kxrun
