// Parameters of host nodes as kxrun shows and records them: the value kind
// of a declared type, a node's current value, the --list table and the
// PLY comments.
#pragma once

#include "cli/value_parse.hpp"

#include <kx/host.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kxrun {

// Null for types a command line cannot set (arrays).
std::optional<ValueKind> valueKindOf(kx::ParamType type);

// The value `node` holds for `decl` (its default unless set).
std::optional<kx::Value> currentValue(const kx::Node& node, const kx::ParamDecl& decl);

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

// Names of the parameters, comma separated, in declaration order.
std::string paramNames(const kx::NodeType& type);

// Lines that describe the expanded node, for the outputs that keep
// comments: the producer, the node type, and one line for every parameter
// of the node type in declaration order with the value the node was
// expanded with.
std::vector<std::string> nodeComments(const kx::Node& node);

}  // namespace kxrun
