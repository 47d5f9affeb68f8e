// A test plug-in that describes its node types, built several ways (see
// CMakeLists.txt):
//   KX_TEST_DESCRIBED: type "described", through the description calls,
//     with a few calls that a host must refuse;
//   KX_TEST_NAMED_BY_FILE: a type named after the plug-in's own file name,
//     and no description calls, so that a test can copy the file beside
//     description files of its own;
//   KX_TEST_HOSTILE: type "hostile", whose parameter names and descriptions
//     hold spaces, line breaks and terminal escapes.
// Every type expands into `nodes` points nodes of one point; each index
// starts `workers` plug-in threads, and with `report` set it reports its
// own progress in ten steps.
#include "kx.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(KX_TEST_NAMED_BY_FILE)
#include <dlfcn.h>
#endif

namespace {

KtString name(const char* text)
{
    return KxCreateKtStringData_private(text);
}

#if defined(KX_TEST_HOSTILE)
// Names and texts a host must show escaped, and quote where they have spaces.
constexpr const char* kNodes = "node count";
constexpr const char* kWorkers = "work\ners";
constexpr const char* kReport = "re\x1b[31mport";
#else
constexpr const char* kNodes = "nodes";
constexpr const char* kWorkers = "workers";
constexpr const char* kReport = "report";
#endif

uint32_t worker(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

void parameters(KtList* params, KtNodeEntry*)
{
    KxNodeParamInt(params, -1, kNodes, 3);
    KxNodeParamInt(params, -1, kWorkers, 4);
    KxNodeParamBool(params, -1, kReport, false);
    KxNodeParamFlt(params, -1, "size", 1.0f);
    KxNodeParamVec(params, -1, "where", 0.0f, 0.0f, 0.0f);
#if defined(KX_TEST_DESCRIBED)
    KxNodeParamDescribe(params, kNodes, "output nodes", "1 to 100");
    KxNodeParamLimits(params, kNodes, 0, HUGE_VAL, "a negative count means nothing");
    KxNodeParamDescribe(params, kWorkers, "threads per node", nullptr);
    KxNodeParamLimits(params, kWorkers, 1, 64, "the node needs a worker");
    KxNodeParamLimits(params, "size", -HUGE_VAL, 10.0, "larger is too large");
    const char* const bad_work[] = {"size"};
    KxNodeWork(params, "floats", 1, bad_work);
    const char* const work[] = {kNodes, kWorkers};
    KxNodeWork(params, "threads", 2, work);
    // Refused, each with a message: the first description stays.
    KxNodeParamDescribe(params, kNodes, "said again", nullptr);
    KxNodeParamDescribe(params, "absent", "of nothing", nullptr);
    KxNodeParamLimits(params, kReport, 0, 1, "a bool has no limits");
    KxNodeParamLimits(params, "where", 0, 1, "nor has a vector");
    KxNodeParamLimits(params, "size", 2, 1, "upside down");
    KxNodeWork(params, "again", 1, work);
#elif defined(KX_TEST_HOSTILE)
    KxNodeParamDescribe(params, kNodes, "two\nlines and a \x1b[2Jclear", "\a1 to 9");
    KxNodeParamLimits(params, kWorkers, 1, 64, "why\rnot");
#endif
}

int init(KtNode* node, void** user_data)
{
    *user_data = node;
    return 1;
}

int cleanup(const KtNode*, void*)
{
    return 1;
}

int numNodes(const KtNode* node, void*)
{
    return KxNodeGetInt(node, name(kNodes));
}

KtNode* getNode(const KtNode* node, void*, int)
{
    const int workers = KxNodeGetInt(node, name(kWorkers));
    const bool report = KxNodeGetBool(node, name(kReport));
    if (report)
        KxReportProgress(0, 10);
    std::vector<void*> threads;
    for (int k = 0; k < workers; ++k)
        threads.push_back(KxThreadCreate(worker, nullptr, 0));
    for (void* t : threads) {
        KxThreadWait(t);
        KxThreadClose(t);
    }
    if (report)
        for (uint64_t step = 1; step <= 10; ++step)
            KxReportProgress(step, 10);
    const KtVector one{0.0f, 0.0f, 0.0f};
    KtNode* out = KxNode(nullptr, name("points"), name(""), nullptr);
    KxNodeSetArray(out, name("points"), KxArrayConvert(1, 1, KX_TYPE_VECTOR, &one));
    KxNodeSetFlt(out, name("radius"), KxNodeGetFlt(node, name("size")));
    return out;
}

const KtCommonMethods common = {nullptr, nullptr, parameters, nullptr, nullptr, nullptr};
const KtProceduralMethods procedural = {init, cleanup, numNodes, getNode, nullptr};
const KtNodeMethods methods = {&common, &procedural};

const char* typeName()
{
#if defined(KX_TEST_NAMED_BY_FILE)
    // The file's name without folder or extension, kept for the process.
    static const std::string own = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&typeName), &info) == 0 || info.dli_fname == nullptr)
            return std::string("unnamed");
        std::string file = info.dli_fname;
        file = file.substr(file.find_last_of('/') + 1);
        return file.substr(0, file.find('.'));
    }();
    return own.c_str();
#elif defined(KX_TEST_HOSTILE)
    return "hostile";
#else
    return "described";
#endif
}

}  // namespace

extern "C" KX_PLUGIN_EXPORT bool NodeLoader(int index, KtNodeDescription* out)
{
    if (index != 0)
        return false;
    out->node_kind = KX_NODE_PROCEDURAL;
    out->output_type = KX_TYPE_NONE;
    out->name = typeName();
    out->methods = &methods;
    std::memcpy(out->version, KX_VERSION, sizeof(KX_VERSION));
    return true;
}
