// Set-up and bookkeeping of a mandelbulb node's expansion.
#include "plugin_methods.h"
#include "settings_registry.h"

#include <cstdio>
#include <memory>
#include <new>

namespace {

// Reads the node's parameters in declaration order. False when a name
// could not be interned: reading it would give a zero instead of the
// node's value.
bool readSettings(const KtNode* node, Settings& s)
{
    // The lambdas below can only clear this flag, so one failed name fails the whole read even
    // when every later name succeeds.
    bool named = true;
    auto name = [&named](const char* text) {
        const KtString k = KxCreateKtStringData_private(text);
        named = named && k != nullptr;
        return k;
    };
    auto getInt = [&](const char* text) {
        const KtString k = name(text);
        return k != nullptr ? KxNodeGetInt(node, k) : 0;
    };
    auto getFlt = [&](const char* text) {
        const KtString k = name(text);
        return k != nullptr ? KxNodeGetFlt(node, k) : 0.0f;
    };
    s.UI_gridsize = getInt("gridsize");
    s.UI_max_iter = getInt("max_iter");
    s.UI_power = getFlt("power");
    s.UI_spheremult = getFlt("spheremult");
    const float orbitthresh = getFlt("orbitthresh");
    // Squared once here so that the sampler can compare squared distances without taking a root:
    // 0.05 is stored as about 0.0025.
    s.UI_orbitthresh = orbitthresh * orbitthresh;
    s.UI_chunks = getInt("chunks");
    s.UI_threads = getInt("threads");
    const KtString julia = name("julia");
    s.UI_julia = julia != nullptr && KxNodeGetBool(node, julia);
    const KtString cval = name("Cval");
    s.UI_Cval = cval != nullptr ? KxNodeGetVec(node, cval) : KtVector{0.0f, 0.0f, 0.0f};
    s.UI_step_size = getFlt("step_size");
    s.G_counter = 0;
    return named;
}

}  // namespace

int ProceduralInit(KtNode* node, void** user_data)
{
    *user_data = node;
    // Both make_shared and storeSettings can throw; the catch below turns that into the same 0
    // return as a failed name.
    try {
        auto settings = std::make_shared<Settings>();
        if (!readSettings(node, *settings)) {
            std::fprintf(stderr, "mandelbulb: a parameter name could not be made (out of memory); "
                                 "the node is not set up\n");
            return 0;
        }
        // The record is published only when every parameter has been read, so findSettings never
        // hands out a half-filled one.
        storeSettings(node, std::move(settings));
        return 1;
    } catch (...) {
        std::fprintf(stderr, "mandelbulb: out of memory; the node is not set up\n");
        return 0;
    }
}

int ProceduralNumNodes(const KtNode* node, void* user_data)
{
    (void)user_data;
    // This shared pointer keeps the record alive for the rest of the call, even if it is replaced
    // or released in the registry meanwhile.
    const std::shared_ptr<Settings> settings = findSettings(node);
    if (!settings) {
        std::fprintf(stderr, "mandelbulb: the node was not set up; it gives no nodes\n");
        return 0;
    }
    return settings->UI_chunks;
}

int ProceduralCleanup(const KtNode* node, void* user_data)
{
    (void)user_data;
    // Also fine after a failed set-up, since releasing a node that has no record does nothing.
    releaseSettings(node);
    return 1;
}
