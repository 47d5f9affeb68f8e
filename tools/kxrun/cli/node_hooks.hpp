// Everything kxrun knows about particular node types, in one place.
//
// The rest of kxrun handles any procedural node through its declarations
// alone. A node type's declarations only say "int" or "float"; a few values
// are known to make a node type expand to nothing at all, or to something
// meaningless, and those are refused here, before anything is expanded, with
// the reason. The summary's sample rate also needs to know how many samples
// a node takes, and the progress bar how far a chunk has come, which only
// the node type can say.
#pragma once

#include "core/value_parse.hpp"

#include <kx/host.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kxrun {

// Null when the value is acceptable; otherwise what is expected, e.g.
// "an int of at least 1 (a chunk without workers samples nothing)".
std::optional<std::string> checkLimits(std::string_view node_type, std::string_view param,
                                       const kx::Value& value);

// How many samples expanding `node` takes, for node types that say so.
std::optional<double> sampleCount(const kx::Node& node);

// One line on what `param` of `node_type` does, its unit and a sensible
// range, for --list; null when the node type has no descriptions.
std::optional<std::string_view> paramDescription(std::string_view node_type,
                                                 std::string_view param);

// How many progress texts each chunk of `node` writes on standard output,
// each marking a share of the chunk done; 0 when the node type does not say.
double progressTextsPerChunk(const kx::Node& node);

// How many such texts a line of the plug-in's output holds.
int progressTextsIn(std::string_view node_type, std::string_view line);

}  // namespace kxrun
