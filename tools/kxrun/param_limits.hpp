// Ranges that kxrun enforces on top of a parameter's declared type.
//
// A node type's declarations only say "int" or "float". A few values are
// known to make a node type expand to nothing at all, and those are refused
// here, before anything is expanded, with the reason.
#pragma once

#include "value_parse.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kxrun {

// Null when the value is acceptable; otherwise what is expected, e.g.
// "an int of at least 1 (a chunk without workers samples nothing)".
std::optional<std::string> checkLimits(std::string_view node_type, std::string_view param,
                                       const ParamValue& value);

}  // namespace kxrun
