/*
 * Loads a plug-in and looks up a node type, judging success by the lookup alone: loader errors are
 * printed only when the type is missing.
 */
#include "loaded_type.h"

#include <cstdlib>
#include <iostream>

const kx::NodeType& loadNodeTypeOrAbort(const char* plugin_path, const char* type_name)
{
    const kx::LoadResult r = kx::loadPlugins({plugin_path});
    const kx::NodeType* t = kx::findNodeType(type_name);
    if (t == nullptr) {
        std::cerr << "the plug-in " << plugin_path << " did not load a node type \"" << type_name
                  << "\"\n";
        for (const std::string& e : r.errors)
            std::cerr << e << "\n";
        std::abort();
    }
    return *t;
}
