// The preview's camera: aimed by azimuth, elevation and zoom, and turned
// frame by frame about the vertical axis.
#include "preview/preview.hpp"
#include "preview/turntable.hpp"
#include "preview_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kxrun {
namespace {

constexpr double kDegree = 3.14159265358979 / 180.0;

// A dense ball at `m` and a single small point at -m: what the picture
// shows is mostly the ball, away from the middle of the bounding box.
struct BallAndDot {
    std::vector<KtVector> ball;
    KtVector dot;
    PointCloud cloud;
    KtVector box_centre{0, 0, 0};
    double reach = 0.0;  // farthest point from the box's centre
    explicit BallAndDot(KtVector m) : ball(sphereShell(6000, 0.5f, m)), dot{-m.x, -m.y, -m.z}
    {
        cloud = {{ball.data(), ball.size(), 0.03f}, {&dot, 1, 0.001f}};
        KtVector lo = dot, hi = dot;
        for (const KtVector& p : ball) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        box_centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        auto distance = [&](const KtVector& p) {
            const double dx = p.x - box_centre.x, dy = p.y - box_centre.y, dz = p.z - box_centre.z;
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        reach = distance(dot);
        for (const KtVector& p : ball)
            reach = std::max(reach, distance(p));
    }
};

TEST(PreviewView, AimsTheCameraWhereAsked)
{
    const BallAndDot scene({1.5f, 0.8f, 1.1f});
    // The ball's centre seen from the box's.
    const KtVector m{1.5f - scene.box_centre.x, 0.8f - scene.box_centre.y,
                     1.1f - scene.box_centre.z};
    const int side = 256;
    // The bounding-sphere framing keeps the box's centre in the middle and
    // a scale that does not depend on the view.
    const double scale = side * (1.0 - 2 * 0.06) / (2.0 * (scene.reach + 0.03));
    const struct {
        float azimuth, elevation;
    } views[] = {{0, 0}, {90, 0}, {180, 0}, {40, 28}, {-30, -45}, {0, 90}, {90, 90}, {200, -90}};
    for (const auto& v : views) {
        SCOPED_TRACE("azimuth " + std::to_string(v.azimuth) + " elevation " +
                     std::to_string(v.elevation));
        PreviewSettings s{side, side, 2};
        s.azimuth = v.azimuth;
        s.elevation = v.elevation;
        s.frame_bounding_sphere = true;
        const Coverage cov = coverage(renderPreview(scene.cloud, s));
        ASSERT_GT(cov.pixels, 100u);
        // Screen axes of an eye at (azimuth, elevation): right is
        // horizontal, up the vertical tilted back; rows grow downwards.
        const double a = v.azimuth * kDegree, e = v.elevation * kDegree;
        const double right = -std::sin(a) * m.x + std::cos(a) * m.y;
        const double up =
            -std::sin(e) * std::cos(a) * m.x - std::sin(e) * std::sin(a) * m.y + std::cos(e) * m.z;
        EXPECT_NEAR(cov.centreX(), side / 2.0 + right * scale, 3.0);
        EXPECT_NEAR(cov.centreY(), side / 2.0 - up * scale, 3.0);
    }
}

TEST(PreviewView, ZoomScalesAboutTheCentre)
{
    const std::vector<KtVector> pts = sphereShell(20000, 1.0f, {3, 2, 1});
    const PointCloud cloud{{pts.data(), pts.size(), 0.02f}};
    const Coverage full = coverage(renderPreview(cloud, {300, 200, 3}));
    for (const float zoom : {0.5f, 0.25f}) {
        SCOPED_TRACE(zoom);
        PreviewSettings s{300, 200, 3};
        s.zoom = zoom;
        const Coverage cov = coverage(renderPreview(cloud, s));
        EXPECT_NEAR(cov.x1 - cov.x0 + 1, (full.x1 - full.x0 + 1) * static_cast<double>(zoom), 2.0);
        EXPECT_NEAR(cov.centreX(), full.centreX(), 1.0);
        EXPECT_NEAR(cov.centreY(), full.centreY(), 1.0);
    }
    PreviewSettings closer{300, 200, 3};
    closer.zoom = 3.0f;
    // Magnified past the picture's edges: the middle is still covered.
    const Image near = renderPreview(cloud, closer);
    EXPECT_FALSE(isBackground(near, 150, 100));
    EXPECT_GT(coverage(near).pixels, full.pixels);
}

// Two equal balls, one nearer the eye (at +x, the camera looking from
// azimuth 0) and one farther, side by side in the picture: the orthographic
// camera draws them the same size, a perspective one the nearer larger,
// the more so the wider its field of view; and it stays the same picture
// whatever the threads.
TEST(PreviewView, PerspectiveDrawsNearerThingsLarger)
{
    const std::vector<KtVector> a = sphereShell(20000, 0.3f, {1.0f, 1.0f, 0.0f});
    const std::vector<KtVector> b = sphereShell(20000, 0.3f, {-1.0f, -1.0f, 0.0f});
    const PointCloud cloud{{a.data(), a.size(), 0.01f}, {b.data(), b.size(), 0.01f}};
    auto sizes = [&](float fov, int threads) {
        PreviewSettings s{300, 300, threads};
        s.azimuth = 0.0f;
        s.elevation = 0.0f;
        s.fov = fov;
        const Image img = renderPreview(cloud, s);
        // The nearer ball lies on the right (+y is to the right from +x).
        std::size_t left = 0, right = 0;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                if (!isBackground(img, x, y))
                    (x < img.width / 2 ? left : right) += 1;
            }
        }
        return std::make_pair(std::make_pair(left, right), img.rgb);
    };
    const auto flat = sizes(0.0f, 2).first;
    EXPECT_NEAR(static_cast<double>(flat.second) / static_cast<double>(flat.first), 1.0, 0.03);
    const auto narrow = sizes(30.0f, 2).first;
    const auto wide = sizes(90.0f, 2);
    const double narrow_ratio =
        static_cast<double>(narrow.second) / static_cast<double>(narrow.first);
    const double wide_ratio =
        static_cast<double>(wide.first.second) / static_cast<double>(wide.first.first);
    EXPECT_GT(narrow_ratio, 1.1);
    EXPECT_GT(wide_ratio, narrow_ratio * 1.2);
    EXPECT_EQ(sizes(90.0f, 5).second, wide.second);
}

TEST(PreviewView, RefusesViewsThatAreNotOnes)
{
    const KtVector one{0, 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float azimuth, elevation, zoom, fov;
    } bad[] = {{0, 0, 0, 0},      {0, 0, -1, 0},    {0, 0, nan, 0}, {0, 0, inf, 0}, {inf, 0, 1, 0},
               {nan, 0, 1, 0},    {0, 90.5f, 1, 0}, {0, -91, 1, 0}, {0, nan, 1, 0}, {0, 0, 1, -1},
               {0, 0, 1, 150.5f}, {0, 0, 1, nan},   {0, 0, 1, inf}};
    for (const auto& b : bad) {
        PreviewSettings s{32, 32, 1};
        s.azimuth = b.azimuth;
        s.elevation = b.elevation;
        s.zoom = b.zoom;
        s.fov = b.fov;
        EXPECT_THROW(renderPreview({{&one, 1, 0.1f}}, s), std::invalid_argument)
            << b.azimuth << " " << b.elevation << " " << b.zoom << " " << b.fov;
    }
}

TEST(Turntable, FramesKeepOneScaleAndCentre)
{
    const BallAndDot scene({1.2f, -0.4f, 0.3f});
    const PreviewSettings base{200, 160, 2};
    std::size_t first_pixels = 0;
    std::vector<Coverage> frames;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        frames.push_back(coverage(renderPreview(scene.cloud, turntableFrame(base, k, 8))));
        const Coverage& cov = frames.back();
        // The ball is the same size in every frame.
        if (k == 0)
            first_pixels = cov.pixels;
        EXPECT_NEAR(static_cast<double>(cov.pixels), static_cast<double>(first_pixels),
                    static_cast<double>(first_pixels) * 0.03);
    }
    // Half a turn apart, the ball is as far to the left of the box's centre,
    // which stays in the middle, as it was to the right.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(frames[k].centreX() - 100.0, 100.0 - frames[k + 4].centreX(), 2.0) << k;
    // Even steps: frame k of 4 is frame 2k of 8.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(renderPreview(scene.cloud, turntableFrame(base, k, 4)).rgb,
                  renderPreview(scene.cloud, turntableFrame(base, 2 * k, 8)).rgb)
            << k;
    }
    EXPECT_THROW(turntableFrame(base, 0, 0), std::invalid_argument);
    EXPECT_THROW(turntableFrame(base, 3, 3), std::invalid_argument);
    EXPECT_THROW(turntableFrame(base, -1, 3), std::invalid_argument);
}

TEST(Turntable, FramesAreTheSameForAnyThreadCount)
{
    const std::vector<KtVector> shell = sphereShell(20000, 1.0f, {0.3f, 0.1f, 0});
    const std::vector<KtVector> bar = sphereShell(3000, 0.25f, {1.4f, 0, 0.5f});
    const PointCloud cloud{{shell.data(), shell.size(), 0.02f}, {bar.data(), bar.size(), 0.05f}};
    PreviewSettings base{240, 180, 1};
    base.elevation = 10.0f;
    std::vector<std::uint8_t> previous;
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const PreviewSettings frame = turntableFrame(base, k, 5);
        const Image serial = renderPreview(cloud, frame);
        WorkerPool pool(6);
        const Image threaded = renderPreview(cloud, frame, pool);
        EXPECT_EQ(serial.rgb, threaded.rgb);
        EXPECT_NE(serial.rgb, previous);  // the turn shows
        previous = serial.rgb;
    }
}

TEST(Turntable, FrameNamesNumberTheLastRunOfHashes)
{
    const struct {
        const char* pattern;
        int frame;
        const char* name;
    } cases[] = {
        {"turn.####.png", 0, "turn.0001.png"},
        {"turn.####.png", 41, "turn.0042.png"},
        {"f#.png", 11, "f12.png"},
        {"f.##.png", 122, "f.123.png"},  // wider than the run, never cut
        {"runs/##/a.###.png", 6, "runs/##/a.007.png"},
        {"####", 9998, "9999"},
    };
    for (const auto& c : cases) {
        std::string name, error;
        EXPECT_TRUE(frameFileName(c.pattern, c.frame, name, error)) << c.pattern;
        EXPECT_EQ(name, c.name);
    }
    std::string name, error;
    EXPECT_FALSE(frameFileName("turn.png", 0, name, error));
    EXPECT_NE(error.find("turn.png"), std::string::npos) << error;
    EXPECT_NE(error.find('#'), std::string::npos) << error;
}

}  // namespace
}  // namespace kxrun
