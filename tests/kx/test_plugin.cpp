// A small procedural plug-in for the host library's tests. Built several
// times with other names and versions (see CMakeLists.txt): node number i of
// "counting" is a "points" node of i + 1 points, and its "mode" tells how
// often index i was asked for.
#include "counting_params.hpp"
#include "kx.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#ifndef KX_TEST_VERSION
// The plug-in claims the version it is built against unless the build defines another one.
#define KX_TEST_VERSION KX_VERSION
#endif

namespace {

// The state of one expansion: countingInit creates it and hands it out as user_data, the other
// methods get it back, and countingCleanup frees it. All but the counters stay unchanged after
// countingInit.
struct Expansion {
    int count = 0;
    int null_every = 0;
    KtVector origin{};
    float spacing = 0.0f;
    int fault = counting::kNoFault;
    // One counter per index, atomic so that several threads may ask for nodes at the same time.
    std::unique_ptr<std::atomic<int>[]> requests;
};

KtString name(const char* text)
{
    return KxCreateKtStringData_private(text);
}

uint32_t failingWorker(void*)
{
    return 1;
}

// Makes a refused call on a plug-in thread. It returns 0 if the call gave the neutral zero, and 2
// otherwise.
uint32_t refusedCallWorker(void*)
{
    return KxNodeGetInt(nullptr, name("count")) == 0 ? 0 : 2;
}

// Runs one plug-in thread with `entry` and waits for it.
void runWorker(KtThreadEntryFn entry)
{
    // The order matters: the handle is needed for the wait and may be closed only after it.
    void* t = KxThreadCreate(entry, nullptr, 0);
    KxThreadWait(t);
    KxThreadClose(t);
}

// The faults that strike in ProceduralGetNode, on its first index.
void injectGetNodeFault(int fault)
{
    switch (fault) {
    case counting::kThrowInGetNode:
        throw std::runtime_error("fault in ProceduralGetNode");
    case counting::kGetUnknownParam:
        (void)KxNodeGetFlt(nullptr, name("no_such_param"));
        break;
    case counting::kWorkerReturnsOne:
        runWorker(failingWorker);
        break;
    case counting::kWorkerRefusedCall:
        runWorker(refusedCallWorker);
        break;
    case counting::kArrayTooLarge: {
        const KtVector one{};
        // There is one vector behind the pointer, while 0xFFFFFFFF of them would take over 51 GB,
        // so the request has to be refused before any element is read. Whatever comes back goes
        // straight to KxArrayDestroy.
        KxArrayDestroy(KxArrayConvert(0xFFFFFFFFu, 255, KX_TYPE_VECTOR, &one));
        break;
    }
    // Reached without a fault, and for the faults that strike in one of the other methods.
    default:
        break;
    }
}

}  // namespace

extern "C" {

static void countingParameters(KtList* params, KtNodeEntry* entry)
{
    (void)entry;
    // The order of these calls is the order of the type's parameter list, which the loader test
    // checks by index: kCount is 0 and kFault is 5.
    KxNodeParamInt(params, -1, counting::kCount, counting::kCountDefault);
    KxNodeParamInt(params, -1, counting::kNullEvery, counting::kNullEveryDefault);
    KxNodeParamBool(params, -1, counting::kFailInit, counting::kFailInitDefault);
    KxNodeParamVec(params, -1, counting::kOrigin, counting::kOriginDefault.x,
                   counting::kOriginDefault.y, counting::kOriginDefault.z);
    KxNodeParamFlt(params, -1, counting::kSpacing, counting::kSpacingDefault);
    KxNodeParamInt(params, -1, counting::kFault, counting::kFaultDefault);
}

static int countingInit(KtNode* node, void** user_data)
{
    // Returns before anything is allocated, so a failed init leaves nothing to free. The throw
    // below also comes before the allocation.
    if (KxNodeGetBool(node, name(counting::kFailInit)))
        return 0;
    const int fault = KxNodeGetInt(node, name(counting::kFault));
    if (fault == counting::kThrowInInit)
        throw std::runtime_error("fault in ProceduralInit");
    auto* e = new Expansion;
    e->fault = fault;
    e->count = KxNodeGetInt(node, name(counting::kCount));
    e->null_every = KxNodeGetInt(node, name(counting::kNullEvery));
    e->origin = KxNodeGetVec(node, name(counting::kOrigin));
    e->spacing = KxNodeGetFlt(node, name(counting::kSpacing));
    // A negative count gives no counters, while countingNumNodes still returns the negative number
    // as it is.
    const std::size_t slots = e->count > 0 ? std::size_t(e->count) : 0;
    e->requests = std::make_unique<std::atomic<int>[]>(slots);
    for (std::size_t i = 0; i < slots; ++i)
        e->requests[i] = 0;
    *user_data = e;
    return 1;
}

static int countingNumNodes(const KtNode* node, void* user_data)
{
    (void)node;
    const auto* e = static_cast<Expansion*>(user_data);
    if (e->fault == counting::kThrowInNumNodes)
        throw std::runtime_error("fault in ProceduralNumNodes");
    return e->count;
}

static KtNode* countingGetNode(const KtNode* node, void* user_data, int i)
{
    (void)node;
    auto* e = static_cast<Expansion*>(user_data);
    // Guards the access to the counters; with a negative or zero count every index ends here.
    if (i < 0 || i >= e->count)
        return nullptr;
    // Strikes before the request is counted, so a throw leaves the counter of index 0 as it was.
    if (i == 0)
        injectGetNodeFault(e->fault);
    // The increment and the read are one atomic step, so two calls for the same index get
    // different numbers, 1 and 2. Requests answered with null below are counted too.
    const int asked = ++e->requests[std::size_t(i)];
    // With null_every = 3 the indices 2, 5 and 8 give null. Zero turns this off, and testing it
    // first avoids a division by zero.
    if (e->null_every > 0 && (i + 1) % e->null_every == 0)
        return nullptr;
    // Index i gets i + 1 points in a row along x, moved by i in y. With origin (1, 2, 3), spacing
    // 0.5 and i = 2 they are (1, 4, 3), (1.5, 4, 3) and (2, 4, 3).
    std::vector<KtVector> points;
    for (int k = 0; k <= i; ++k)
        points.push_back(
            {e->origin.x + float(k) * e->spacing, e->origin.y + float(i), e->origin.z});
    KtArray* array =
        KxArrayConvert(static_cast<uint32_t>(points.size()), 1, KX_TYPE_VECTOR, points.data());
    KtNode* out = KxNode(nullptr, name("points"), name(""), nullptr);
    // The node owns the array from here on, so it is not destroyed in this function.
    KxNodeSetArray(out, name("points"), array);
    KxNodeSetFlt(out, name("radius"), e->spacing);
    KxNodeSetInt(out, name("mode"), asked);
    return out;
}

static int countingCleanup(const KtNode* node, void* user_data)
{
    (void)node;
    // Takes ownership before the fault is looked at, so the state is freed even when this function
    // throws.
    std::unique_ptr<Expansion> e(static_cast<Expansion*>(user_data));
    if (e->fault == counting::kThrowInCleanup)
        throw std::runtime_error("fault in ProceduralCleanup");
    return 1;
}

static const KtCommonMethods common_methods = {nullptr, nullptr, countingParameters,
                                               nullptr, nullptr, nullptr};
// The slots go by position: cleanup comes second, before the two methods that are called ahead of
// it.
static const KtProceduralMethods procedural_methods = {countingInit, countingCleanup,
                                                       countingNumNodes, countingGetNode, nullptr};
static const KtNodeMethods methods = {&common_methods, &procedural_methods};

KX_PLUGIN_EXPORT bool NodeLoader(int index, KtNodeDescription* out)
{
    // Static, as the description only gets a pointer to the name, which must stay valid after the
    // return.
    static const char* const names[] = {
#ifdef KX_TEST_UNREACHABLE_NAMES
        // Names a command line cannot give, then one it can.
        "a=b",
        "-q",
        "two words",
        "tab\tname",
        "bell\a",
        "unreachable_ok",
#else
        KX_TEST_TYPE,
#endif
#ifdef KX_TEST_SECOND_TYPE
        KX_TEST_SECOND_TYPE,
#endif
    };
    // The host asks with rising indices until it gets false: with two names, 0 and 1 succeed and 2
    // ends the list.
    if (index < 0 || index >= int(sizeof names / sizeof names[0]))
        return false;
    out->node_kind = KX_NODE_PROCEDURAL;
    out->output_type = KX_TYPE_NONE;
    out->name = names[index];
    out->methods = &methods;
    // The size includes the closing zero of the text, so the copy in the description is
    // terminated.
    std::memcpy(out->version, KX_TEST_VERSION, sizeof(KX_TEST_VERSION));
    return true;
}

}  // extern "C"
