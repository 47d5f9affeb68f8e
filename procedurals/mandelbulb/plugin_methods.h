// The methods the host reaches through the plug-in's tables. They have C
// linkage to match the table slots; only NodeLoader is exported.
#pragma once

#include "kx.h"

extern "C" {

void Parameters(KtList* params, KtNodeEntry* entry);

int ProceduralInit(KtNode* node, void** user_data);
int ProceduralCleanup(const KtNode* node, void* user_data);
int ProceduralNumNodes(const KtNode* node, void* user_data);
KtNode* ProceduralGetNode(const KtNode* node, void* user_data, int i);

KX_PLUGIN_EXPORT bool NodeLoader(int index, KtNodeDescription* out);
}
