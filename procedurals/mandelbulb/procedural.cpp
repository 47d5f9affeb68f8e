// Set-up and bookkeeping of a mandelbulb node's expansion.
#include "plugin_methods.h"
#include "settings.h"

int ProceduralInit(KtNode* node, void** user_data)
{
    *user_data = node;
    UI_gridsize = KxNodeGetInt(node, KxCreateKtStringData_private("gridsize"));
    UI_max_iter = KxNodeGetInt(node, KxCreateKtStringData_private("max_iter"));
    UI_power = KxNodeGetFlt(node, KxCreateKtStringData_private("power"));
    UI_spheremult = KxNodeGetFlt(node, KxCreateKtStringData_private("spheremult"));
    const float orbitthresh = KxNodeGetFlt(node, KxCreateKtStringData_private("orbitthresh"));
    UI_orbitthresh = orbitthresh * orbitthresh;
    UI_chunks = KxNodeGetInt(node, KxCreateKtStringData_private("chunks"));
    UI_threads = KxNodeGetInt(node, KxCreateKtStringData_private("threads"));
    UI_julia = KxNodeGetBool(node, KxCreateKtStringData_private("julia"));
    UI_Cval = KxNodeGetVec(node, KxCreateKtStringData_private("Cval"));
    UI_step_size = KxNodeGetFlt(node, KxCreateKtStringData_private("step_size"));
    G_counter = 0;
    return 1;
}

int ProceduralNumNodes(const KtNode* node, void* user_data)
{
    (void)node;
    (void)user_data;
    return UI_chunks;
}

int ProceduralCleanup(const KtNode* node, void* user_data)
{
    (void)node;
    (void)user_data;
    return 1;
}
