// Parameters of host nodes as kxrun shows and records them: the value kind
// of a declared type, a node's current value, the --list table and the
// PLY comments.
#pragma once

#include "point_block.hpp"
#include "value_parse.hpp"

#include <kx/host.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kxrun {

// Null for types a command line cannot set (arrays).
std::optional<ValueKind> valueKindOf(kx::ParamType type);

ParamValue toParamValue(const kx::Value& value);

// The value `node` holds for `decl` (its default unless set).
std::optional<ParamValue> currentValue(const kx::Node& node, const kx::ParamDecl& decl);

// Sets a parsed value; false if the node refused it.
bool setValue(kx::Node& node, const std::string& name, const ParamValue& value);

// One block per type: its name and kind, then one line per parameter in
// declaration order with its type and default.
std::string listText(const std::vector<const kx::NodeType*>& types);

// Names of the parameters, comma separated, in declaration order.
std::string paramNames(const kx::NodeType& type);

// Comments of the PLY file: the producer, the node type, one line for
// every parameter of the node type in declaration order with the value the
// node was expanded with, and the sphere radius. Later lines that describe
// the run (the kernel that produced the points, say) go after these.
std::vector<std::string> plyComments(const kx::Node& node, const PointCloud& cloud);

}  // namespace kxrun
