// The plug-in as the host loads it: one load per test process.
#pragma once

#include "kx/host.hpp"

// The mandelbulb node type, registered by loading the built plug-in
// through the host library.
const kx::NodeType& mandelbulbType();

// The plug-in's NodeLoader, looked up in the module the way a host does.
KtNodeLoaderFn pluginNodeLoader();

// The procedural methods, reached from the registered type's tables.
const KtProceduralMethods& mandelbulbProcedural();
