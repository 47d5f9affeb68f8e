// The plug-in's entry: the one node type it provides, its method tables and
// its parameter declarations.
#include "plugin_methods.h"

#include <cstring>

namespace {

const KtCommonMethods kx_common_mtds = {nullptr, nullptr, Parameters, nullptr, nullptr, nullptr};
const KtProceduralMethods kx_proc_mtds = {ProceduralInit, ProceduralCleanup, ProceduralNumNodes,
                                          ProceduralGetNode, nullptr};
const KtNodeMethods kx_node_mtds = {&kx_common_mtds, &kx_proc_mtds};
const KtNodeMethods* const MandelbulbMtd = &kx_node_mtds;

const char kNodeName[] = "mandelbulb";

}  // namespace

void Parameters(KtList* params, KtNodeEntry* entry)
{
    (void)entry;
    KxNodeParamInt(params, -1, "gridsize", 200);
    KxNodeParamInt(params, -1, "max_iter", 10);
    KxNodeParamFlt(params, -1, "power", 8.0f);
    KxNodeParamFlt(params, -1, "spheremult", 1.0f);
    KxNodeParamFlt(params, -1, "orbitthresh", 0.05f);
    KxNodeParamInt(params, -1, "chunks", 30);
    KxNodeParamInt(params, -1, "threads", 8);
    KxNodeParamBool(params, -1, "julia", false);
    KxNodeParamVec(params, -1, "Cval", -0.161224f, 1.04f, 0.183673f);
    KxNodeParamFlt(params, -1, "step_size", 0.0f);
}

bool NodeLoader(int index, KtNodeDescription* out)
{
    if (index > 0)
        return false;
    out->node_kind = KX_NODE_PROCEDURAL;
    out->output_type = KX_TYPE_NONE;
    out->name = kNodeName;
    out->methods = MandelbulbMtd;
    // Seven characters and the NUL; the rest of the field is the host's.
    std::memcpy(out->version, KX_VERSION, sizeof(KX_VERSION));
    return true;
}
