// The node types the host knows: the built-ins, then what plug-ins brought.
// Types are never removed, so a NodeType pointer stays valid for the life of
// the process.
#pragma once

#include "kx/host.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace kx::detail {

// The type, now registered; or null when a type of that name exists
// already (nothing changes then).
const NodeType* registerType(std::unique_ptr<NodeType> type);

}  // namespace kx::detail
