#include "param_limits.hpp"

#include <array>
#include <cstdint>

namespace kxrun {
namespace {

struct IntLimit {
    std::string_view node_type;
    std::string_view param;
    std::int32_t min;
    std::int32_t max;
    std::string_view why;
};

// mandelbulb:
// - the sampler's accepted-sample counter is a signed 32-bit integer that
//   can reach gridsize^3, which fits up to a gridsize of 1290;
// - a chunk keeps its worker handles in a table of 64 and sizes its task
//   array from "threads", so neither a negative count nor more than 64 is
//   safe;
// - "chunks" below 1 yields no output node at all, which is never what a
//   command line run wants.
constexpr std::array<IntLimit, 4> kIntLimits{{
    {"mandelbulb", "gridsize", 1, 1290, "gridsize^3 samples must fit the plug-in's 32-bit counter"},
    {"mandelbulb", "max_iter", 0, 2147483647, "a negative iteration limit means nothing"},
    {"mandelbulb", "chunks", 1, 2147483647, "at least one output node"},
    {"mandelbulb", "threads", 1, 64, "the plug-in runs at most 64 workers per chunk"},
}};

}  // namespace

std::optional<std::string> checkLimits(std::string_view node_type, std::string_view param,
                                       const ParamValue& value) {
    const auto* i = std::get_if<std::int32_t>(&value);
    if (i == nullptr) return std::nullopt;
    for (const IntLimit& limit : kIntLimits) {
        if (limit.node_type != node_type || limit.param != param) continue;
        if (*i >= limit.min && *i <= limit.max) return std::nullopt;
        std::string range = limit.max == 2147483647 ? "an int of at least " + std::to_string(limit.min)
                                                    : "an int from " + std::to_string(limit.min) + " to " +
                                                          std::to_string(limit.max);
        return "out of range; expected " + range + " (" + std::string(limit.why) + ")";
    }
    return std::nullopt;
}

}  // namespace kxrun
