// A minimal procedural: node type "dots" expands into one "points" node of
// `count` points on the x axis, `spacing` apart. It also shows the optional
// calls: a parameter described with its sensible range and hard limits
// (a host shows them and refuses what lies outside the limits), and the
// expansion's progress reported to the host as it goes.
#include <kx.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

KtString name(const char* text)
{
    return KxCreateKtStringData_private(text);
}

void parameters(KtList* params, KtNodeEntry*)
{
    KxNodeParamInt(params, -1, "count", 10);
    KxNodeParamDescribe(params, "count", "points along the x axis", "1 to 1000");
    KxNodeParamLimits(params, "count", 0, HUGE_VAL, "a negative count means nothing");
    KxNodeParamFlt(params, -1, "spacing", 0.1f);
    // How much work a node is, so that a host can give a rate.
    const char* const work[] = {"count"};
    KxNodeWork(params, "points", 1, work);
}

// The node itself is all the state an expansion needs.
int init(KtNode* node, void** user_data)
{
    *user_data = node;
    return 1;
}

int cleanup(const KtNode*, void*)
{
    return 1;
}

int numNodes(const KtNode*, void*)
{
    return 1;
}

KtNode* getNode(const KtNode* node, void*, int)
{
    const int count = KxNodeGetInt(node, name("count"));
    const float spacing = KxNodeGetFlt(node, name("spacing"));
    if (count <= 0)
        return nullptr;
    std::vector<KtVector> points;
    for (int k = 0; k < count; ++k) {
        points.push_back({float(k) * spacing, 0.0f, 0.0f});
        if ((k + 1) % 256 == 0)
            KxReportProgress(uint64_t(k + 1), uint64_t(count));
    }
    KtArray* array = KxArrayConvert(uint32_t(count), 1, KX_TYPE_VECTOR, points.data());
    if (array == nullptr)
        return nullptr;
    KtNode* out = KxNode(nullptr, name("points"), name("dots"), nullptr);
    KxNodeSetArray(out, name("points"), array);
    KxNodeSetFlt(out, name("radius"), spacing / 2);
    return out;
}

const KtCommonMethods common = {nullptr, nullptr, parameters, nullptr, nullptr, nullptr};
const KtProceduralMethods procedural = {init, cleanup, numNodes, getNode, nullptr};
const KtNodeMethods methods = {&common, &procedural};

}  // namespace

extern "C" KX_PLUGIN_EXPORT bool NodeLoader(int index, KtNodeDescription* out)
{
    if (index != 0)
        return false;
    out->node_kind = KX_NODE_PROCEDURAL;
    out->output_type = KX_TYPE_NONE;
    out->name = "dots";
    out->methods = &methods;
    std::strncpy(out->version, KX_VERSION, sizeof out->version - 1);
    return true;
}
