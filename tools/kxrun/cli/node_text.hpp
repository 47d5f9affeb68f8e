// Parameters of host nodes as kxrun shows and records them: the value kind
// of a declared type, a node's current value, the --list table and the
// PLY comments.
#pragma once

#include "core/value_parse.hpp"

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

// One block per type: its name and kind, then one line per parameter in
// declaration order with its type, default and, where the node type has
// one, what it does.
std::string listText(const std::vector<const kx::NodeType*>& types);

// Names of the parameters, comma separated, in declaration order.
std::string paramNames(const kx::NodeType& type);

// Lines that describe the expanded node, for the outputs that keep
// comments: the producer, the node type, and one line for every parameter
// of the node type in declaration order with the value the node was
// expanded with.
std::vector<std::string> nodeComments(const kx::Node& node);

}  // namespace kxrun
