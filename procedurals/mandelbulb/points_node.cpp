#include "points_node.h"

#include "settings.h"

#include <cstdio>

float pointsRadius()
{
    return (2.0f / (float)UI_gridsize) * UI_spheremult;
}

KtNode* makePointsNode(const KtVector* points, uint32_t count)
{
    KtArray* array = KxArrayConvert(count, 1, KX_TYPE_VECTOR, points);
    if (array == nullptr) {
        // A node without its points would report success for lost samples.
        std::fprintf(stderr, "mandelbulb: the host could not make an array of %u points\n", count);
        return nullptr;
    }
    KtNode* node = KxNode(nullptr, KxCreateKtStringData_private("points"),
                          KxCreateKtStringData_private(""), nullptr);
    KxNodeSetArray(node, KxCreateKtStringData_private("points"), array);
    KxNodeSetFlt(node, KxCreateKtStringData_private("radius"), pointsRadius());
    KxNodeSetInt(node, KxCreateKtStringData_private("mode"), 1);
    KxNodeSetFlt(node, KxCreateKtStringData_private("step_size"), UI_step_size);
    return node;
}
