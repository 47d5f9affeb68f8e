/*
 * Builds, expands and counts mandelbulb nodes for the benchmarks. The helpers stack: expanding
 * makes a fresh node, making a node asks for the type, and asking for the type loads the plug-in
 * the first time.
 */
#include "bench_support.h"

#include "loaded_type.h"
#include "platform/platform.hpp"

const kx::NodeType& benchMandelbulbType()
{
    static const kx::NodeType& type = loadNodeTypeOrAbort(BULBSCATTER_PLUGIN_PATH, "mandelbulb");
    return type;
}

kx::NodePtr mandelbulbNode(int32_t gridsize, int32_t threads)
{
    kx::NodePtr node = kx::createNode(benchMandelbulbType().name());
    node->setInt("gridsize", gridsize);
    node->setInt("threads", threads);
    return node;
}

kx::ExpandResult expandMandelbulb(int32_t gridsize, int32_t threads, int jobs)
{
    kx::NodePtr node = mandelbulbNode(gridsize, threads);
    kx::ExpandOptions options;
    options.jobs = jobs;
    // Lives until the return value is built, so the whole expansion runs silenced.
    kxrun::StdoutSilencer quiet(true);
    return kx::expand(*node, options);
}

uint64_t pointCount(const kx::ExpandResult& result)
{
    uint64_t points = 0;
    for (const kx::NodePtr& out : result.nodes)
        if (out && out->getArray("points"))
            points += out->getArray("points")->count();
    return points;
}
