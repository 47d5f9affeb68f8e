// The page as text: what it embeds reads back to the cloud within the
// stated quantisation, the caller's text cannot break out of its place,
// nothing is fetched, and bad input or a failing stream is an exception.
#include "page_reader.hpp"
#include "viewer_page.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace {

using kxrun::PointBlock;
using kxrun::PointCloud;
using viewer_test::decodeBase64;
using viewer_test::field;
using viewer_test::numbers;

std::string page(const PointCloud& cloud, const std::vector<std::uint8_t>& rgb,
                 std::string title = "t", std::vector<std::pair<std::string, std::string>> p = {})
{
    std::ostringstream out;
    kxrun::writeViewerPage(out, {cloud, rgb, std::move(title), std::move(p)});
    return out.str();
}

std::vector<std::uint8_t> colours(std::size_t points)
{
    std::vector<std::uint8_t> rgb(points * 3);
    // 37 is odd, so the bytes run through all 256 values before they repeat (11, 48, 85 and so
    // on). A swapped channel or a shifted point therefore shows as a mismatch.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return rgb;
}

// Decodes every point of the page and compares it with the cloud: within
// half a step of its axis, colours exact, runs of one radius as given.
void expectRoundTrip(const PointCloud& cloud, const std::vector<std::vector<double>>& runs)
{
    const std::size_t n = kxrun::pointCount(cloud);
    const std::vector<std::uint8_t> rgb = colours(n);
    const std::string json = viewer_test::sceneJson(page(cloud, rgb));
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(field(json, "count"), std::to_string(n));
    const std::vector<double> lo = numbers(field(json, "min"));
    const std::vector<double> hi = numbers(field(json, "max"));
    ASSERT_EQ(lo.size(), 3u);
    ASSERT_EQ(hi.size(), 3u);
    const std::vector<std::uint8_t> q = decodeBase64(field(json, "positions"));
    // Each point takes three axes of two bytes. The size has to be asserted before the loop below
    // indexes q.
    ASSERT_EQ(q.size(), n * 6);
    EXPECT_EQ(decodeBase64(field(json, "colours")), rgb);
    std::size_t k = 0;
    for (const PointBlock& b : cloud) {
        for (std::size_t i = 0; i < b.count; ++i, ++k) {
            const float p[3] = {b.points[i].x, b.points[i].y, b.points[i].z};
            for (std::size_t axis = 0; axis < 3; ++axis) {
                // The z of point 2 is value 2 * 3 + 2 = 8, so its low byte is at 16 and its high
                // byte at 17.
                const std::size_t at = (k * 3 + axis) * 2;
                // The page's numbers are the box's floats, written shortest.
                const double low = static_cast<float>(lo[axis]);
                // 65535 steps span the box from min to max. On an axis where the two are equal the
                // step is 0, and whatever the stored value, it reads back as the minimum.
                const double step = (static_cast<float>(hi[axis]) - low) / 65535.0;
                // The shift binds tighter than the or, so the low byte comes first: bytes 1 and 2
                // give 1 + 2 * 256 = 513.
                const double back = low + (q[at] | q[at + 1] << 8) * step;
                // The little above one half leaves room for rounding, and the 1e-30 keeps the
                // tolerance above zero where the step is 0.
                EXPECT_NEAR(back, p[axis], step * 0.500001 + 1e-30)
                    << "point " << k << " axis " << axis;
            }
        }
    }
    std::vector<double> flat;
    for (const auto& run : runs)
        flat.insert(flat.end(), run.begin(), run.end());
    // numbers() drops the nesting, so the expected pairs of count and radius are flattened in the
    // same way and compared value by value.
    const std::vector<double> got = numbers(field(json, "runs"));
    ASSERT_EQ(got.size(), flat.size());
    for (std::size_t i = 0; i < flat.size(); ++i)
        EXPECT_FLOAT_EQ(static_cast<float>(got[i]), static_cast<float>(flat[i]))
            << "runs[" << i << "]";
}

TEST(ViewerPage, PointsReadBackWithinHalfAStepAndBlocksOfOneRadiusJoin)
{
    std::vector<KtVector> a, b;
    for (int i = 0; i < 500; ++i) {
        const float t = static_cast<float>(i) * 0.731f;
        a.push_back(
            {std::sin(t) * 1.3f, std::cos(t * 1.7f) * 0.4f - 0.2f, std::fmod(t, 2.1f) - 1.0f});
        b.push_back({std::cos(t) * 0.01f + 5.0f, -std::sin(t) * 3.0f, 0.25f});
    }
    // Blocks of equal radius run together; an empty block ends no run, and
    // a negative radius is drawn as its size.
    const PointCloud cloud = {{a.data(), 300, 0.01f},
                              {a.data() + 300, 200, 0.01f},
                              {b.data(), 0, 0.5f},
                              {b.data(), 500, -0.02f},
                              {a.data(), 1, 0.01f}};
    // The first two blocks make 300 + 200 = 500 points of one run. The last point has their radius
    // again but follows a run of another one, so it opens a third run instead of joining the
    // first.
    expectRoundTrip(cloud, {{500, 0.01}, {500, 0.02}, {1, 0.01}});
}

TEST(ViewerPage, AnAxisOfOneValueAndASinglePointStayExact)
{
    // All three points share z = 7.5, so the step of that axis is 0 and the value must come back
    // through the box's minimum alone.
    const std::vector<KtVector> flat = {
        {0.0f, 1.0f, 7.5f}, {2.0f, -1.0f, 7.5f}, {1.0f, 0.0f, 7.5f}};
    expectRoundTrip({{flat.data(), flat.size(), 0.1f}}, {{3, 0.1}});
    // A single point makes every axis flat. With only 1e-30 of tolerance left, -3.25 and 4e9 have
    // to survive being printed and parsed without the slightest change.
    const KtVector one{-3.25f, 1e-30f, 4e9f};
    expectRoundTrip({{&one, 1, 2.0f}}, {{1, 2.0}});
}

TEST(ViewerPage, AnEmptyCloudGivesAPageWithNoPoints)
{
    // No points with no colour bytes is valid input and must not throw; the bad input cases below
    // pair the same empty cloud with 3 bytes.
    const std::string json = viewer_test::sceneJson(page({}, {}));
    EXPECT_EQ(field(json, "count"), "0");
    EXPECT_EQ(field(json, "runs"), "[]");
    EXPECT_EQ(field(json, "positions"), "");
}

// A page of a subset says of how many points; one of every point says
// the same count twice. The loading note comes before the points, so a
// browser shows it while it reads them, and names how many there are.
TEST(ViewerPage, SaysHowManyPointsItHoldsOfHowManyAndShowsLoadingFirst)
{
    std::vector<KtVector> pts(1234, KtVector{0.5f, 0.25f, 1.0f});
    const std::vector<std::uint8_t> rgb(pts.size() * 3, 7);
    const PointCloud cloud{{pts.data(), pts.size(), 0.1f}};
    // A total of 0 is expected to read as the number of points held, so the first two cases both
    // give 1234 and only 98765 appears as a different total.
    for (const std::size_t total : {std::size_t{0}, std::size_t{1234}, std::size_t{98765}}) {
        std::ostringstream out;
        kxrun::writeViewerPage(out, {cloud, rgb, "t", {}, total});
        const std::string text = out.str();
        const std::string json = viewer_test::sceneJson(text);
        EXPECT_EQ(field(json, "count"), "1234");
        EXPECT_EQ(field(json, "total"), total == 98765 ? "98765" : "1234");
        // The note groups its digits with a comma for the reader, while the JSON count checked
        // above is the bare number.
        const std::size_t loading = text.find("<div id=\"loading\">Loading 1,234 points");
        ASSERT_NE(loading, std::string::npos);
        EXPECT_LT(loading, text.find("<script id=\"scene\""));
    }
}

TEST(ViewerPage, TitleAndParametersAreTextNotMarkupAndNothingIsFetched)
{
    const KtVector p{0.0f, 0.0f, 0.0f};
    const std::string text =
        page({{&p, 1, 1.0f}}, colours(1), "</script><b>\"q\" & 'r'",
             {{"julia", "1"}, {"c<x>", "</td></table><script>alert(1)</script>"}});
    // The template's two script elements, and no more.
    EXPECT_EQ(viewer_test::occurrences(text, "<script"), 2u);
    EXPECT_EQ(viewer_test::occurrences(text, "</script>"), 2u);
    EXPECT_EQ(
        viewer_test::occurrences(text, "&lt;/script&gt;&lt;b&gt;&quot;q&quot; &amp; &#39;r&#39;"),
        2u)
        << "title in <title> and in the panel";
    EXPECT_NE(text.find("<tr><th>julia</th><td>1</td></tr>"), std::string::npos);
    EXPECT_NE(text.find("<tr><th>c&lt;x&gt;</th><td>&lt;/td&gt;&lt;/table&gt;"), std::string::npos);
    EXPECT_EQ(text.find("@@"), std::string::npos) << "a template field left unfilled";
    // None of the caller's strings above contains any of these, so a hit would come from the
    // page's own text.
    for (const char* fetch : {"src=", "href=", "http:", "https:", "//cdn", "import ", "fetch("})
        EXPECT_EQ(text.find(fetch), std::string::npos) << fetch;
}

TEST(ViewerPage, BadInputThrowsBeforeWritingAnything)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const KtVector good[2] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    const KtVector bad_x{nan, 0.0f, 0.0f}, bad_z{0.0f, 0.0f, -inf};
    struct Case {
        const char* what;
        PointCloud cloud;
        std::size_t colour_bytes;
    };
    // Each case breaks one rule only. Two points need 6 colour bytes, so 5 and 9 are a byte short
    // and a point too many; the cases with a bad coordinate or radius have the matching byte
    // count, so that only the value itself can be the cause.
    const Case cases[] = {
        {"too few colour bytes", {{good, 2, 0.1f}}, 5},
        {"too many colour bytes", {{good, 2, 0.1f}}, 9},
        {"colours for an empty cloud", {}, 3},
        {"a NaN coordinate", {{good, 2, 0.1f}, {&bad_x, 1, 0.1f}}, 9},
        {"an infinite coordinate", {{&bad_z, 1, 0.1f}}, 3},
        {"an infinite radius", {{good, 2, inf}}, 6},
        {"a NaN radius", {{good, 2, 0.1f}, {good, 2, nan}}, 12},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        const std::vector<std::uint8_t> rgb(c.colour_bytes);
        EXPECT_THROW(kxrun::writeViewerPage(out, {c.cloud, rgb, "t", {}}), std::invalid_argument)
            << c.what;
        // In two cases the bad value sits in the second block, so the whole cloud has to be
        // checked before the first character goes out.
        EXPECT_TRUE(out.str().empty()) << c.what;
    }
}

// A stream that takes `room` characters and then fails.
class FullBuffer : public std::streambuf {
public:
    explicit FullBuffer(std::size_t room) : room_(room) {}

protected:
    // The buffer never sets up a put area, so every character arrives here one at a time and room_
    // counts them exactly.
    int_type overflow(int_type c) override
    {
        // Returning eof is how a stream buffer reports failure; the ostream answers by setting its
        // badbit.
        if (room_ == 0)
            return traits_type::eof();
        --room_;
        return traits_type::not_eof(c);
    }

private:
    std::size_t room_;
};

TEST(ViewerPage, AStreamThatFailsIsAnError)
{
    const KtVector p{0.0f, 0.0f, 0.0f};
    const std::vector<std::uint8_t> rgb = colours(1);
    // Room for 0 fails at the first character, the others part way through. The page has to be
    // longer than 5000 characters for the last case to fail at all.
    for (const std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
        FullBuffer full(room);
        std::ostream out(&full);
        // A new ostream only records a failure in its state bits and does not throw, so the writer
        // has to notice it and raise the exception.
        EXPECT_THROW(kxrun::writeViewerPage(out, {{{&p, 1, 1.0f}}, rgb, "t", {}}),
                     std::runtime_error)
            << "room for " << room << " characters";
    }
}

}  // namespace
