// Parameters of host nodes as kxrun shows them: the value kind of a
// declared type, the limits a node type sets, the --list table.
#pragma once

#include "core/run_record.hpp"
#include "core/value_parse.hpp"

#include <kx/host.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kxrun {

// Sets a parsed value; false if the node refused it.
bool setValue(kx::Node& node, const std::string& name, const kx::Value& value);

// Null when the node type sets no hard limits on `decl` or `value` lies
// within them; otherwise what is expected, e.g. "out of range; expected an
// int of at least 1 (a chunk without workers samples nothing)".
std::optional<std::string> limitRefusal(const kx::ParamDecl& decl, const kx::Value& value);

// How much work expanding `node` is, in the unit its type names, for node
// types that say so.
std::optional<double> workCount(const kx::Node& node);

// One block per type: its name and kind, then one line per parameter in
// declaration order with its type, default and, where the node type
// describes it, what it does and its sensible range.
std::string listText(const std::vector<const kx::NodeType*>& types);

// Names of the parameters, comma separated, in declaration order, each
// as a run record gives it (quoted where it is no plain word).
std::string paramNames(const kx::NodeType& type);

}  // namespace kxrun
