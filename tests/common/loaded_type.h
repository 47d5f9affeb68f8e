// Loading a plug-in through the host library in a test or benchmark, where
// a plug-in that does not load leaves nothing to measure or check.
#pragma once

#include "kx/host.hpp"

// The node type `type_name` after loading the plug-in at `plugin_path`.
// When the type is not there, names the plug-in and the loader's errors on
// stderr and aborts.
const kx::NodeType& loadNodeTypeOrAbort(const char* plugin_path, const char* type_name);
