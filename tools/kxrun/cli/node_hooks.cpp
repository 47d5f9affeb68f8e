/*
 * Holds the rules and texts for the mandelbulb node type, looked up by node type and parameter
 * name. checkLimits tests a value against the limit tables and paramDescription finds a help text,
 * while sampleCount and progressTextsPerChunk compute figures from a node's own parameters.
 * progressTextsIn counts, in the plug-in's output, the texts whose expected number
 * progressTextsPerChunk gives. Other node types get the neutral answer, null or 0.
 */
#include "cli/node_hooks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kxrun {
namespace {

// Bounds one int parameter. Both ends are themselves allowed, and why ends up in parentheses after
// the expected range.
struct IntLimit {
    std::string_view node_type;
    std::string_view param;
    std::int32_t min;
    std::int32_t max;
    std::string_view why;
};

// mandelbulb: values with which a node expands to nothing at all or that
// mean nothing, which is never what a command line run wants. (The plug-in
// itself copes with any value: it counts in 64 bits and bounds its workers.)
constexpr std::array<IntLimit, 4> kIntLimits{{
    {"mandelbulb", "gridsize", 1, 2147483647, "a grid of no samples has no points"},
    {"mandelbulb", "max_iter", 0, 2147483647, "a negative iteration limit means nothing"},
    {"mandelbulb", "chunks", 1, 2147483647, "at least one output node"},
    {"mandelbulb", "threads", 1, 2147483647, "a chunk without workers samples nothing"},
}};

// There is no upper bound here, so positive infinity passes.
struct FloatLimit {
    std::string_view node_type;
    std::string_view param;
    float min;
    std::string_view why;
};

// The plug-in draws whatever sphere size it is given; a negative one gives
// every point a negative radius, which no reader takes as a sphere.
constexpr std::array<FloatLimit, 1> kFloatLimits{{
    {"mandelbulb", "spheremult", 0.0f, "a sphere cannot have a negative size"},
}};

std::optional<std::string> checkFloat(std::string_view node_type, std::string_view param,
                                      float value)
{
    for (const FloatLimit& limit : kFloatLimits) {
        // A row is passed over when it belongs to another parameter or when the value satisfies
        // it. NaN compares false with >=, so it is refused along with values below the minimum.
        if (limit.node_type != node_type || limit.param != param || value >= limit.min)
            continue;
        return "out of range; expected a float of at least " + formatFloat(limit.min) + " (" +
               std::string(limit.why) + ")";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> checkLimits(std::string_view node_type, std::string_view param,
                                       const kx::Value& value)
{
    // The kind of value held picks the table. Bools and vectors match neither kind and are
    // accepted as they are.
    if (const auto* f = std::get_if<float>(&value))
        return checkFloat(node_type, param, *f);
    const auto* i = std::get_if<std::int32_t>(&value);
    if (i == nullptr)
        return std::nullopt;
    for (const IntLimit& limit : kIntLimits) {
        if (limit.node_type != node_type || limit.param != param)
            continue;
        if (*i >= limit.min && *i <= limit.max)
            return std::nullopt;
        // No int32 can exceed 2147483647, so a row with that maximum has in effect only a lower
        // bound and the message names just that one.
        std::string range =
            limit.max == 2147483647
                ? "an int of at least " + std::to_string(limit.min)
                : "an int from " + std::to_string(limit.min) + " to " + std::to_string(limit.max);
        return "out of range; expected " + range + " (" + std::string(limit.why) + ")";
    }
    return std::nullopt;
}

std::optional<double> sampleCount(const kx::Node& node)
{
    const kx::NodeType& type = node.type();
    if (type.name() != "mandelbulb")
        return std::nullopt;
    const int index = type.findParam("gridsize");
    // The declaration is checked before the value is read, so getInt is reached only for a
    // parameter that exists and is an int.
    if (index < 0 || type.params()[static_cast<std::size_t>(index)].type != kx::ParamType::Int)
        return std::nullopt;
    // The product is taken in double because a cube soon outgrows an int: a gridsize of 2000 makes
    // 8e9 samples.
    const double g = node.getInt("gridsize");
    return g * g * g;
}

namespace {

// Reads an int parameter, or gives fallback when the type does not declare it as an int. With the
// fallback of 0 for threads, progressTextsPerChunk ends at 0, its answer for a node that does not
// say.
std::int32_t intParam(const kx::Node& node, const char* name, std::int32_t fallback)
{
    const kx::NodeType& type = node.type();
    const int index = type.findParam(name);
    if (index < 0 || type.params()[static_cast<std::size_t>(index)].type != kx::ParamType::Int)
        return fallback;
    return node.getInt(name);
}

// Each of a mandelbulb chunk's workers ends with this line.
constexpr std::string_view kWorkerDone = "finished 1 thread of chunk ";

}  // namespace

double progressTextsPerChunk(const kx::Node& node)
{
    if (node.type().name() != "mandelbulb")
        return 0.0;
    // The plug-in runs `threads` workers a chunk, bounded by the chunk's
    // slices (and never fewer than 64 allowed).
    const double threads = intParam(node, "threads", 0);
    const double grid = intParam(node, "gridsize", 0);
    const double chunks = intParam(node, "chunks", 1);
    // A chunks value of 0 or less counts as no slices, which avoids a division by zero and leaves
    // 64 as the bound below.
    const double slices = chunks > 0 ? grid / chunks : 0.0;
    // With threads 100, gridsize 100 and chunks 10 a chunk has 10 slices, the bound is raised to
    // 64 and the answer is 64. With threads 16 and the same grid it is 16.
    return std::min(threads, std::max(slices, 64.0));
}

int progressTextsIn(std::string_view node_type, std::string_view line)
{
    if (node_type != "mandelbulb")
        return 0;
    int n = 0;
    // Workers may write their texts onto one line, so every occurrence counts. Each search resumes
    // behind the previous match, and two texts in a line give 2.
    for (std::size_t at = line.find(kWorkerDone); at != std::string_view::npos;
         at = line.find(kWorkerDone, at + kWorkerDone.size()))
        ++n;
    return n;
}

namespace {

struct ParamText {
    std::string_view node_type;
    std::string_view param;
    std::string_view text;
};

// paramDescription returns views into these literals, which live as long as the program, so
// callers need not copy them. The ranges in the texts are advice only; checkLimits refuses by the
// limit tables and does not look here.
constexpr ParamText kDescriptions[] = {
    {"mandelbulb", "gridsize",
     "samples per axis of the cube [-1.25, 1.25); the work grows with its cube (16 to 1000)"},
    {"mandelbulb", "max_iter",
     "most iterations of the fractal map per sample; 0 keeps no point (5 to 50)"},
    {"mandelbulb", "power", "exponent N of the map; 8 gives the classic bulb (2 to 16)"},
    {"mandelbulb", "spheremult",
     "multiplier of the sphere radius, which is 2/gridsize scene units at 1 (0.5 to 3)"},
    {"mandelbulb", "orbitthresh",
     "least distance, in scene units, between a sample and its orbit's end for it to be kept; "
     "larger keeps fewer (0 to 0.5)"},
    {"mandelbulb", "chunks",
     "output nodes the grid's x-slices are split into, expanded at once (1 to gridsize)"},
    {"mandelbulb", "threads", "worker threads per chunk (1 to 64)"},
    {"mandelbulb", "julia",
     "Julia mode: add Cval instead of the start point at each iteration (true or false)"},
    {"mandelbulb", "Cval", "the Julia constant x,y,z, used with julia=true (each -1.5 to 1.5)"},
    {"mandelbulb", "step_size",
     "handed unchanged to each output node's step_size for the renderer; the points do not "
     "change (0 or more)"},
};

}  // namespace

std::optional<std::string_view> paramDescription(std::string_view node_type, std::string_view param)
{
    for (const ParamText& d : kDescriptions) {
        if (d.node_type == node_type && d.param == param)
            return d.text;
    }
    return std::nullopt;
}

}  // namespace kxrun
