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
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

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

// The page at `path` with `script` run after the viewer's own: the test's
// way into the page, which loads nothing else.
std::string withScript(const TestDir& dir, const std::string& path, const std::string& name,
                       const std::string& script)
{
    std::ifstream in(path, std::ios::binary);
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = page.rfind("</body>");
    if (end == std::string::npos)
        throw std::runtime_error("the page has no </body>");
    page.insert(end, "<script>\n" + script + "\n</script>\n");
    const std::string out = dir.file(name);
    std::ofstream(out, std::ios::binary) << page;
    return out;
}

// Every control of the page driven as a user would, with synthetic mouse,
// wheel and key events and button clicks; each check's outcome goes to
// <html data-test> as "name=1" or "name=0".
constexpr const char* kControlsScript = R"js(
(async function () {
  const html = document.documentElement;
  const canvas = document.getElementById("view");
  const out = [];
  const check = (name, ok) => out.push(name + "=" + (ok ? 1 : 0));
  // Long enough for the redraw each event asks for (timers move the
  // headless browser's virtual clock on; frames alone need not).
  const frames = () => new Promise((done) => setTimeout(done, 250));
  const camera = () => html.dataset.camera.split(",").map(Number);
  const pointer = (type, x, y, button) => canvas.dispatchEvent(new PointerEvent(type, {
    pointerId: 7, bubbles: true, cancelable: true, clientX: x, clientY: y, button: button,
    buttons: button === 2 ? 2 : 1, isPrimary: true }));
  const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  try {
    await frames();
    const home = camera();
    pointer("pointerdown", 300, 200, 0); pointer("pointermove", 360, 230, 0); pointer("pointerup", 360, 230, 0);
    await frames();
    const turned = camera();
    check("drag_turns", turned[0] < home[0] && turned[1] > home[1] && turned[2] === home[2]);
    pointer("pointerdown", 300, 200, 2); pointer("pointermove", 340, 180, 2); pointer("pointerup", 340, 180, 2);
    await frames();
    const moved = camera();
    check("right_drag_moves", moved[0] === turned[0] && moved[1] === turned[1] &&
          moved.slice(3).join() !== turned.slice(3).join());
    canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: -300, bubbles: true, cancelable: true }));
    await frames();
    check("wheel_zooms_in", camera()[2] < moved[2]);
    canvas.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await frames();
    check("double_click_resets", camera().join() === home.join());
    pointer("pointerdown", 300, 200, 0); pointer("pointermove", 250, 260, 0); pointer("pointerup", 250, 260, 0);
    await frames();
    document.getElementById("reset").click();
    await frames();
    check("reset_button_resets", camera().join() === home.join());
    canvas.dispatchEvent(new WheelEvent("wheel", { deltaY: 500, bubbles: true, cancelable: true }));
    check("wheel_zooms_out", camera()[2] > home[2]);
    key("r");
    check("r_resets", camera().join() === home.join());

    const scale = () => Number(html.dataset.pointScale);
    key("+"); key("+");
    check("plus_grows_points", scale() > 1.3);
    key("-"); key("-"); key("-");
    check("minus_shrinks_points", scale() < 1);
    const slider = document.getElementById("point-size");
    slider.value = "1"; slider.dispatchEvent(new Event("input"));
    check("slider_sets_size", scale() === 2);

    check("starts_dark", html.dataset.background === "dark");
    document.getElementById("background").click();
    check("button_turns_light", html.dataset.background === "light" && html.classList.contains("light"));
    key("b");
    check("b_turns_dark", html.dataset.background === "dark");

    const help = document.getElementById("help");
    check("help_starts_hidden", help.classList.contains("hidden"));
    key("?");
    check("question_mark_shows_keys", !help.classList.contains("hidden"));
    key("Escape");
    check("escape_hides_keys", help.classList.contains("hidden"));
    document.getElementById("help-button").click();
    check("keys_button_shows_keys", !help.classList.contains("hidden"));
    check("loading_gone", document.getElementById("loading").classList.contains("done"));

    // The screenshot: a PNG download of what the canvas shows, not blank.
    let saved = null;
    HTMLAnchorElement.prototype.click = function () { saved = { href: this.href, name: this.download }; };
    document.getElementById("screenshot").click();
    check("screenshot_is_png", saved !== null && saved.href.startsWith("data:image/png;base64,") &&
          saved.name.endsWith(".png"));
    if (saved) {
      const image = new Image();
      image.src = saved.href;
      await image.decode();
      const c = document.createElement("canvas");
      c.width = image.width; c.height = image.height;
      const g = c.getContext("2d");
      g.drawImage(image, 0, 0);
      const px = g.getImageData(0, 0, c.width, c.height).data;
      let drawn = 0;
      for (let i = 0; i < px.length; i += 4)
        if (Math.abs(px[i] - 30) + Math.abs(px[i + 1] - 32) + Math.abs(px[i + 2] - 38) > 12) ++drawn;
      check("screenshot_shows_points", image.width === canvas.width && drawn > px.length / 4 / 20);
    }
    saved = null;
    key("s");
    check("s_saves_too", saved !== null);
  } catch (e) {
    out.push("threw=" + e.message);
  }
  html.dataset.test = out.join(" ");
})();
)js";

TEST_F(BrowserViewer, EveryControlWorksFromTheMouseTheKeysAndTheButtons)
{
    const Expansion e = expandMandelbulb(48);
    const std::string page =
        withScript(dir, writePage(dir, e, 48), "controls.html", kControlsScript);
    // The headless browser dumps the page once its virtual time budget is
    // spent, and the screenshot's decoding is real work outside that
    // clock: on a busy machine the dump may come before the script has
    // written its results. Such a run shows nothing either way, so it is
    // run again, a few times at most.
    const std::string key = "data-test=\"";
    kxrun_test::Outcome o;
    std::size_t at = std::string::npos;
    for (int attempt = 0; attempt < 3 && at == std::string::npos; ++attempt) {
        o = chromium(dir, {"--dump-dom"}, "file://" + page);
        ASSERT_EQ(o.exit_code, 0) << o.err;
        at = o.out.find(key);
    }
    ASSERT_NE(at, std::string::npos) << o.out.substr(0, 400);
    const std::string result =
        o.out.substr(at + key.size(), o.out.find('"', at + key.size()) - at - key.size());
    std::cout << result << "\n";
    EXPECT_EQ(result.find("=0"), std::string::npos) << result;
    EXPECT_EQ(result.find("threw"), std::string::npos) << result;
    for (const char* name :
         {"drag_turns", "right_drag_moves", "wheel_zooms_in", "double_click_resets",
          "reset_button_resets", "wheel_zooms_out", "r_resets", "plus_grows_points",
          "minus_shrinks_points", "slider_sets_size", "button_turns_light", "b_turns_dark",
          "question_mark_shows_keys", "escape_hides_keys", "keys_button_shows_keys", "loading_gone",
          "screenshot_is_png", "screenshot_shows_points", "s_saves_too"})
        EXPECT_NE(result.find(std::string(name) + "=1"), std::string::npos) << name;
}

// What the point size and the background do to the picture itself: larger
// points cover more of it, and the light background is light.
TEST_F(BrowserViewer, PointSizeAndBackgroundChangeThePicture)
{
    const Expansion e = expandMandelbulb(48);
    const std::string path = writePage(dir, e, 48);
    auto drawnShare = [](const kxrun::Image& image) {
        std::size_t drawn = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                drawn += isBackground(image, x, y) ? 0 : 1;
        return static_cast<double>(drawn) / (image.width * image.height);
    };
    const double normal = drawnShare(screenshot("file://" + path));
    auto pressed = [&](const char* name, int times, const char* key) {
        std::string script;
        for (int i = 0; i < times; ++i)
            script += std::string("window.dispatchEvent(new KeyboardEvent('keydown', { key: '") +
                      key + "' }));\n";
        return drawnShare(screenshot("file://" + withScript(dir, path, name, script)));
    };
    const double grown = pressed("larger.html", 4, "+");
    const double shrunk = pressed("smaller.html", 8, "-");
    std::cout << "drawn share " << normal << ", with points 2x " << grown << ", 1/4 " << shrunk
              << "\n";
    EXPECT_GT(grown, normal * 1.1);
    EXPECT_LT(shrunk, normal * 0.7);

    const std::string light =
        withScript(dir, path, "light.html",
                   "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b' }));");
    const kxrun::Image shot = screenshot("file://" + light);
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{shot.width - 3, shot.height - 3}}) {
        const std::uint8_t* px = pixel(shot, x, y);
        EXPECT_GT(px[0], 220) << x << "," << y;
        EXPECT_GT(px[2], 220) << x << "," << y;
    }
    EXPECT_GT(
        std::count_if(shot.rgb.begin(), shot.rgb.end(), [](std::uint8_t v) { return v < 200; }),
        static_cast<std::ptrdiff_t>(shot.rgb.size() / 20))
        << "the points still show on the light background";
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
