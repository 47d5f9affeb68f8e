/*
 * Loads the plug-in on the first call that needs its node type and keeps that type for the life of
 * the process; the loader and method-table lookups both go through it first, so any of the three
 * may be called first.
 */
#include "loaded_plugin.h"

#include "loaded_type.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>

const kx::NodeType& mandelbulbType()
{
    static const kx::NodeType& type = loadNodeTypeOrAbort(BULBSCATTER_PLUGIN_PATH, "mandelbulb");
    return type;
}

KtNodeLoaderFn pluginNodeLoader()
{
    // Neither branch below closes its module handle, so the returned entry stays callable; a
    // failed open or lookup gives null.
    mandelbulbType();
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(BULBSCATTER_PLUGIN_PATH);
    FARPROC entry = module ? GetProcAddress(module, KX_NODE_LOADER_SYMBOL) : nullptr;
    return reinterpret_cast<KtNodeLoaderFn>(reinterpret_cast<void*>(entry));
#else
    void* module = dlopen(BULBSCATTER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    void* entry = module ? dlsym(module, KX_NODE_LOADER_SYMBOL) : nullptr;
    return reinterpret_cast<KtNodeLoaderFn>(entry);
#endif
}

const KtProceduralMethods& mandelbulbProcedural()
{
    const KtProceduralMethods* p = mandelbulbType().proceduralMethods();
    if (p == nullptr)
        std::abort();
    return *p;
}
