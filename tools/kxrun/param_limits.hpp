// Ranges that kxrun enforces on top of a parameter's declared type.
//
// A node type's declarations only say "int" or "float"; the plug-ins use
// their values unchecked. A few values are known to crash or hang a node
// type instead of producing an empty or odd result, and those are refused
// here, before anything is expanded, with the reason.
#pragma once

#include "value_parse.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kxrun {

// Null when the value is acceptable; otherwise what is expected, e.g.
// "an int from 1 to 64 (the plug-in runs at most 64 workers per chunk)".
std::optional<std::string> checkLimits(std::string_view node_type, std::string_view param,
                                       const ParamValue& value);

}  // namespace kxrun
