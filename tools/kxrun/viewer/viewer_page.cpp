/*
 * Fills an HTML template with a point cloud and its parameters and streams the result out.
 * writeViewerPage checks the colour bytes and computes the bounds before it writes anything, so
 * unfit points or colours leave the stream untouched. It then copies the template piece by piece
 * and at each marker hands over to writeField, which picks the producer for that name. One Bounds
 * value serves both the JSON's min and max and the quantised positions, so the integers can be
 * turned back into coordinates with it.
 */
#include "viewer_page.hpp"

#include "base64.hpp"
#include "viewer_assets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace kxrun {
namespace {

// The zero defaults matter: they are what checkedBounds returns for a cloud without points.
struct Bounds {
    float lo[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    float max_radius = 0.0f;
};

// The box around every point; a cloud without points gets an empty box at
// the origin.
Bounds checkedBounds(const PointCloud& cloud)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    Bounds b;
    // The box starts inside out, so the first point sets both ends of every axis.
    std::fill(std::begin(b.lo), std::end(b.lo), inf);
    std::fill(std::begin(b.hi), std::end(b.hi), -inf);
    for (const PointBlock& block : cloud) {
        // This comes before the count is looked at, so even a block without points is rejected for
        // an infinite radius.
        if (!std::isfinite(block.radius))
            throw std::invalid_argument("the viewer page needs finite sphere radii");
        // The absolute value matches writeRuns, which also drops the sign: a radius of -2 counts
        // as 2 in both places.
        if (block.count > 0)
            b.max_radius = std::max(b.max_radius, std::fabs(block.radius));
        for (std::size_t i = 0; i < block.count; ++i) {
            const float p[3] = {block.points[i].x, block.points[i].y, block.points[i].z};
            for (int axis = 0; axis < 3; ++axis) {
                // A NaN would slip through min and max unnoticed, since every comparison with it
                // is false, so it has to be tested for by itself.
                if (!std::isfinite(p[axis]))
                    throw std::invalid_argument("the viewer page needs finite point coordinates");
                b.lo[axis] = std::min(b.lo[axis], p[axis]);
                b.hi[axis] = std::max(b.hi[axis], p[axis]);
            }
        }
    }
    // Without points the infinities are still in the box, and number would print them as inf,
    // which is not JSON.
    if (pointCount(cloud) == 0)
        return Bounds{};
    return b;
}

// Three little-endian 16-bit integers a point: the fraction of the box's
// extent on each axis, rounded to the nearest of 65536 steps.
std::vector<std::uint8_t> quantisedPositions(const PointCloud& cloud, const Bounds& b)
{
    double scale[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The subtraction is done in double because two finite floats, such as -3e38 and 3e38, can
        // lie further apart than a float can hold.
        const double extent = double{b.hi[axis]} - double{b.lo[axis]};
        // A flat axis has extent 0. Scale 0 puts all its points at step 0, which stands for lo,
        // and avoids the division by zero.
        scale[axis] = extent > 0.0 ? 65535.0 / extent : 0.0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(pointCount(cloud) * 6);
    for (const PointBlock& block : cloud) {
        for (std::size_t i = 0; i < block.count; ++i) {
            const float p[3] = {block.points[i].x, block.points[i].y, block.points[i].z};
            for (int axis = 0; axis < 3; ++axis) {
                // With lo -1 and hi 3 the scale is 65535 / 4 = 16383.75. A coordinate of 0 then
                // gives f = 16383.75, which rounds to 16384 (0x4000) and is stored as the bytes 00
                // 40.
                const double f = (double{p[axis]} - double{b.lo[axis]}) * scale[axis];
                const auto q = static_cast<std::uint16_t>(std::lround(std::clamp(f, 0.0, 65535.0)));
                bytes.push_back(static_cast<std::uint8_t>(q & 0xffu));
                bytes.push_back(static_cast<std::uint8_t>(q >> 8));
            }
        }
    }
    return bytes;
}

// The shortest text that reads back as the same float (and is valid JSON,
// whatever the C locale says about decimal points).
std::string number(float value)
{
    // The shortest text of a float takes well under 32 characters, so to_chars cannot run out of
    // room and only its end pointer is read.
    char text[32];
    const auto end = std::to_chars(std::begin(text), std::end(text), value).ptr;
    return std::string(text, end);
}

std::string numbers(const float (&values)[3])
{
    return "[" + number(values[0]) + "," + number(values[1]) + "," + number(values[2]) + "]";
}

// 1234567 as "1,234,567".
std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: in 1234567 at i = 1 (6 left) and i = 4 (3 left). The test i > 0 keeps 123456 from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Consecutive blocks of one radius form one run: one draw call each.
void writeRuns(std::ostream& out, const PointCloud& cloud)
{
    // count and radius hold the open run, which is written only when another radius follows or the
    // blocks end. Blocks of 10 and 5 points with radius 1, then 3 points with radius 2, give
    // [[15,1],[3,2]].
    out << "[";
    std::size_t count = 0;
    float radius = 0.0f;
    bool first = true;
    const auto flush = [&] {
        // Reached for a cloud without points, which gives an empty array.
        if (count == 0)
            return;
        out << (first ? "" : ",") << "[" << count << "," << number(radius) << "]";
        first = false;
    };
    for (const PointBlock& block : cloud) {
        // Skipped before the radii are compared, so an empty block with another radius does not
        // split a run.
        if (block.count == 0)
            continue;
        const float r = std::fabs(block.radius);
        if (count > 0 && r != radius) {
            flush();
            count = 0;
        }
        radius = r;
        count += block.count;
    }
    flush();
    out << "]";
}

// Writes one JSON object. Runs, positions and colours are matched by the cloud's order alone, so
// all three must go through the blocks in the same order.
void writeSceneData(std::ostream& out, const ViewerScene& scene, const Bounds& bounds)
{
    const std::vector<std::uint8_t> positions = quantisedPositions(scene.cloud, bounds);
    // A total of 0 turns into the point count through the max, so the page never claims fewer
    // points than it holds.
    out << "{\"count\":" << pointCount(scene.cloud)
        << ",\"total\":" << std::max(scene.total, pointCount(scene.cloud))
        << ",\"min\":" << numbers(bounds.lo) << ",\"max\":" << numbers(bounds.hi)
        << ",\"maxRadius\":" << number(bounds.max_radius) << ",\"runs\":";
    writeRuns(out, scene.cloud);
    out << ",\"positions\":\"";
    writeBase64(out, positions.data(), positions.size());
    out << "\",\"colours\":\"";
    writeBase64(out, scene.rgb.data(), scene.rgb.size());
    out << "\"}";
}

// Both kinds of quote are escaped as well, so the text also holds inside an attribute value.
void writeEscaped(std::ostream& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out << "&amp;";
            break;
        case '<':
            out << "&lt;";
            break;
        case '>':
            out << "&gt;";
            break;
        case '"':
            out << "&quot;";
            break;
        case '\'':
            out << "&#39;";
            break;
        default:
            out << c;
        }
    }
}

void writeParameters(std::ostream& out, const ViewerScene& scene)
{
    for (const auto& [name, value] : scene.parameters) {
        out << "<tr><th>";
        writeEscaped(out, name);
        out << "</th><td>";
        writeEscaped(out, value);
        out << "</td></tr>\n";
    }
}

// The template's @@NAME@@ markers and what replaces each.
void writeField(std::ostream& out, std::string_view name, const ViewerScene& scene,
                const Bounds& bounds)
{
    // Names must match exactly, spaces included. An unknown one throws only when its marker is
    // reached, after the template text before it has been written.
    if (name == "TITLE")
        writeEscaped(out, scene.title);
    else if (name == "PARAMETERS")
        writeParameters(out, scene);
    else if (name == "SCENE")
        writeSceneData(out, scene, bounds);
    else if (name == "POINTS")
        out << grouped(pointCount(scene.cloud));
    else if (name == "VIEWER_SCRIPT")
        out << viewerScript();
    else
        throw std::logic_error("the viewer page template has an unknown field " +
                               std::string(name));
}

}  // namespace

void writeViewerPage(std::ostream& out, const ViewerScene& scene)
{
    const std::size_t points = pointCount(scene.cloud);
    // Colours belong to points by index alone, so the size has to fit exactly: 2 points need 6
    // bytes.
    if (scene.rgb.size() != 3 * points)
        throw std::invalid_argument("the viewer page needs 3 colour bytes for each of " +
                                    std::to_string(points) + " points, not " +
                                    std::to_string(scene.rgb.size()) + " bytes");
    const Bounds bounds = checkedBounds(scene.cloud);
    const std::string_view page = viewerPageTemplate();
    std::size_t at = 0;
    // Only the template is searched, so an @@ inside a title or a value stays plain text. In
    // a@@TITLE@@b, open is 1 and close is 8, the name is the 5 characters from 3, and at becomes
    // 10, which leaves b for the copy after the loop.
    for (std::size_t open = page.find("@@"); open != std::string_view::npos;
         open = page.find("@@", at)) {
        const std::size_t close = page.find("@@", open + 2);
        if (close == std::string_view::npos)
            throw std::logic_error("the viewer page template has an unclosed field");
        out << page.substr(at, open - at);
        writeField(out, page.substr(open + 2, close - open - 2), scene, bounds);
        at = close + 2;
    }
    out << page.substr(at);
    // Flushing before the test makes an error in the last buffered bytes show up here and not
    // after the return.
    out.flush();
    if (!out)
        throw std::runtime_error("writing the viewer page failed");
}

}  // namespace kxrun
