// The page in a real browser: a mandelbulb expanded by the plug-in through
// the host, written as a page, opened from disk by headless Chromium with
// its software WebGL. The screenshot must show the fractal, shaded, with a
// sphere inside another hidden, and the page must report that it drew every
// point. Also the page of the default node stays small enough to pass around.
#include "io/png_io.hpp"
#include "platform/platform.hpp"
#include "preview/preview.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"
#include "viewer_page.hpp"

#include "kx/host.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

using kxrun_test::TestDir;

const kx::NodeType& mandelbulbType()
{
    static const kx::NodeType* type = [] {
        kx::loadPlugins({BULBSCATTER_PLUGIN_PATH});
        return kx::findNodeType("mandelbulb");
    }();
    if (type == nullptr)
        throw std::runtime_error(
            "the mandelbulb plug-in did not load from " BULBSCATTER_PLUGIN_PATH);
    return *type;
}

// The result owns the arrays the cloud points into.
struct Expansion {
    kx::ExpandResult result;
    kxrun::PointCloud cloud;
};

// A gridsize of 0 keeps the node's default.
Expansion expandMandelbulb(int gridsize)
{
    kx::NodePtr node = kx::createNode(mandelbulbType().name());
    if (gridsize > 0)
        node->setInt("gridsize", gridsize);
    Expansion e;
    {
        kxrun::StdoutSilencer quiet(true);
        e.result = kx::expand(*node, kx::ExpandOptions{});
    }
    if (!e.result.ok || !e.result.failures.empty())
        throw std::runtime_error("expansion failed: " +
                                 (e.result.ok ? e.result.failures.front() : e.result.error));
    for (const kx::NodePtr& out : e.result.nodes) {
        if (!out || !out->getArray("points"))
            continue;
        const kx::Array* a = out->getArray("points");
        e.cloud.push_back({a->vectors(), static_cast<std::size_t>(a->count()) * a->keys(),
                           out->getFlt("radius")});
    }
    return e;
}

// Orange above the middle height, blue below: both of one brightness (the
// largest channel), so that only lighting can make the brightness of the
// picture's pixels vary, and the two hues show that the colours arrive.
constexpr std::uint8_t kOrange[3] = {220, 140, 60};
constexpr std::uint8_t kBlue[3] = {60, 140, 220};

std::vector<std::uint8_t> twoColours(const kxrun::PointCloud& cloud)
{
    std::vector<std::uint8_t> rgb;
    for (const kxrun::PointBlock& b : cloud)
        for (std::size_t i = 0; i < b.count; ++i) {
            const std::uint8_t* c = b.points[i].z > 0.0f ? kOrange : kBlue;
            rgb.insert(rgb.end(), c, c + 3);
        }
    return rgb;
}

std::string writePage(const TestDir& dir, const Expansion& e, int gridsize)
{
    const std::string path = dir.file("bulb.html");
    std::ofstream out(path, std::ios::binary);
    kxrun::writeViewerPage(
        out,
        {e.cloud, twoColours(e.cloud), "mandelbulb", {{"gridsize", std::to_string(gridsize)}}});
    return path;
}

// Headless Chromium with software WebGL, no network chatter, and a profile
// of its own in the test's folder.
kxrun_test::Outcome chromium(const TestDir& dir, std::vector<std::string> args,
                             const std::string& url)
{
    std::vector<std::string> argv = {CHROMIUM_EXE,
                                     "--headless",
                                     "--use-gl=angle",
                                     "--use-angle=swiftshader",
                                     "--enable-unsafe-swiftshader",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + dir.file("profile"),
                                     "--window-size=640,480",
                                     "--virtual-time-budget=20000"};
    if (::geteuid() == 0)
        argv.push_back("--no-sandbox");  // Chromium refuses to run as root otherwise
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(url);
    return kxrun_test::runProcess(argv, dir.path().string());
}

// The page's own account of itself, from the DOM once it has run. Console
// messages (the browser's own WebGL warnings among them) count as errors.
std::string pageStatus(const TestDir& dir, const std::string& url,
                       std::vector<std::string> extra = {})
{
    extra.insert(extra.end(), {"--dump-dom", "--enable-logging=stderr", "--v=0"});
    const kxrun_test::Outcome o = chromium(dir, std::move(extra), url);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    std::istringstream err(o.err);
    for (std::string line; std::getline(err, line);)
        if (line.find(":CONSOLE") != std::string::npos)
            return "console: " + line;
    const std::string key = "data-status=\"";
    const std::size_t at = o.out.find(key);
    if (at == std::string::npos)
        return "no status in the DOM: " + o.out.substr(0, 300);
    return o.out.substr(at + key.size(), o.out.find('"', at + key.size()) - at - key.size());
}

const std::uint8_t* pixel(const kxrun::Image& image, int x, int y)
{
    return &image.rgb[static_cast<std::size_t>(y * image.width + x) * 3];
}

bool isBackground(const kxrun::Image& image, int x, int y)
{
    const std::uint8_t* px = pixel(image, x, y);
    int off = 0;
    for (int c = 0; c < 3; ++c)
        off += std::abs(px[c] - kxrun::kBackground[c]);
    return off <= 6;
}

// A large share of the view is fractal, in both hues, and away from the
// edges of its silhouette (where smoothing blends in the background) the
// brightness takes many values: lit spheres, not a flat blob.
void expectShadedFractal(const kxrun::Image& image)
{
    std::size_t drawn = 0, orange = 0, blue = 0;
    std::set<int> brightness;
    for (int y = 1; y + 1 < image.height; ++y)
        for (int x = 1; x + 1 < image.width; ++x) {
            if (isBackground(image, x, y))
                continue;
            ++drawn;
            const std::uint8_t* px = pixel(image, x, y);
            orange += px[0] > px[2] + 30 ? 1 : 0;
            blue += px[2] > px[0] + 30 ? 1 : 0;
            bool inside = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    inside = inside && !isBackground(image, x + dx, y + dy);
            if (inside)
                brightness.insert(std::max({px[0], px[1], px[2]}));
        }
    const double share = static_cast<double>(drawn) / (image.width * image.height);
    std::cout << "drawn share " << share << ", " << brightness.size() << " brightness levels, "
              << orange << " orange and " << blue << " blue pixels\n";
    EXPECT_GT(share, 0.15) << "the fractal should fill a good part of the view";
    EXPECT_LT(share, 0.9) << "a view filled edge to edge is not the framed fractal";
    EXPECT_GT(orange, drawn / 10);
    EXPECT_GT(blue, drawn / 10);
    EXPECT_GT(brightness.size(), 64u) << "lit spheres show many shades, flat ones two";
}

class BrowserViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(CHROMIUM_EXE).empty())
            GTEST_SKIP() << "chromium was not found when configuring; the viewer page is not "
                            "tested in a browser (apt-get install chromium)";
    }
    // The page drawn with its panel hidden, so that every pixel that is
    // not background shows points.
    kxrun::Image screenshot(const std::string& url)
    {
        const std::string shot = dir.file("shot.png");
        const kxrun_test::Outcome o = chromium(dir, {"--screenshot=" + shot}, url + "#hide-panel");
        EXPECT_EQ(o.exit_code, 0) << o.err;
        kxrun::Image image;
        std::string error;
        EXPECT_TRUE(kxrun::readPngFile(shot, image, error)) << error;
        return image;
    }
    TestDir dir;
};

TEST_F(BrowserViewer, DrawsTheFractalShadedAndReportsNoError)
{
    const Expansion e = expandMandelbulb(48);
    const std::size_t points = kxrun::pointCount(e.cloud);
    ASSERT_GT(points, 1000u);
    const std::string url = "file://" + writePage(dir, e, 48);

    EXPECT_EQ(pageStatus(dir, url), "ok: drawn " + std::to_string(points) + " points");

    expectShadedFractal(screenshot(url));
}

TEST_F(BrowserViewer, SpheresHideWhatIsInsideThemAsSolidsDo)
{
    // A small orange sphere placed from a large blue one's centre toward the
    // default camera: inside it, it must not show, though its centre is
    // nearer than the large one's (drawn at their centres' depth, it would);
    // far enough out, its front pokes through.
    const float az = 40.0f * 3.14159265f / 180.0f, el = 28.0f * 3.14159265f / 180.0f;
    const KtVector toward{std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    struct Case {
        float offset;
        bool shows;
    };
    for (const Case c : {Case{0.4f, false}, Case{0.9f, true}}) {
        const KtVector big{0.0f, 0.0f, 0.0f};
        const KtVector small{c.offset * toward.x, c.offset * toward.y, c.offset * toward.z};
        const kxrun::PointCloud cloud = {{&big, 1, 1.0f}, {&small, 1, 0.5f}};
        const std::vector<std::uint8_t> rgb = {kBlue[0],   kBlue[1],   kBlue[2],
                                               kOrange[0], kOrange[1], kOrange[2]};
        const std::string path = dir.file("two.html");
        {
            std::ofstream out(path, std::ios::binary);
            kxrun::writeViewerPage(out, {cloud, rgb, "two spheres", {}});
        }
        const kxrun::Image image = screenshot("file://" + path);
        std::size_t orange = 0, blue = 0;
        for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
            orange += image.rgb[i] > image.rgb[i + 2] + 30 ? 1 : 0;
            blue += image.rgb[i + 2] > image.rgb[i] + 30 ? 1 : 0;
        }
        std::cout << "offset " << c.offset << ": " << orange << " orange and " << blue
                  << " blue pixels\n";
        EXPECT_GT(blue, image.rgb.size() / 3 / 10) << "offset " << c.offset;
        if (c.shows)
            EXPECT_GT(orange, blue / 20) << "offset " << c.offset;
        else
            EXPECT_EQ(orange, 0u) << "offset " << c.offset;
    }
}

TEST_F(BrowserViewer, APageWithoutWebGlSaysSo)
{
    // The status the test above relies on can also report a failure.
    const Expansion e = expandMandelbulb(16);
    const std::string status =
        pageStatus(dir, "file://" + writePage(dir, e, 16), {"--disable-3d-apis"});
    EXPECT_EQ(status.rfind("error: ", 0), 0u) << status;
}

TEST(ViewerPageSize, TheDefaultNodesPageIsUnderTwelveMegabytes)
{
    const Expansion e = expandMandelbulb(0);
    const std::size_t points = kxrun::pointCount(e.cloud);
    ASSERT_GT(points, 100000u);
    std::ostringstream out;
    kxrun::writeViewerPage(out,
                           {e.cloud, std::vector<std::uint8_t>(points * 3, 128), "mandelbulb", {}});
    const std::size_t bytes = out.str().size();
    std::cout << points << " points, " << bytes << " bytes\n";
    EXPECT_LT(bytes, 12'000'000u);
}

}  // namespace
