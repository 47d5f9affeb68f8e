// Nodes the host made for a plug-in (KxNode) and has not yet taken back. A
// procedural hands such nodes over from ProceduralGetNode; only a node on
// this list may be wrapped into an owner, so that a stray or repeated
// pointer from a plug-in is refused instead of freed twice.
#pragma once

#include "kx/host.hpp"

namespace kx::detail {

void markHandedOut(Node* node);
// True (and the node leaves the list) when `node` was handed out and not
// taken back yet.
bool takeBack(Node* node);

}  // namespace kx::detail
