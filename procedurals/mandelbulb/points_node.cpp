/*
 * Wraps a run of points in one host node of type "points", with a single radius for the whole
 * node. The array is made first, then the strings, then the node; a failure on the way is reported
 * on stderr and returns null.
 */
#include "points_node.h"

#include <cstdio>

float pointsRadius(const Settings& s)
{
    // With UI_gridsize 200 and UI_spheremult 1.5 this gives 0.01 * 1.5 = 0.015.
    return (2.0f / (float)s.UI_gridsize) * s.UI_spheremult;
}

KtNode* makePointsNode(const Settings& s, const KtVector* points, uint32_t count)
{
    KtArray* array = KxArrayConvert(count, 1, KX_TYPE_VECTOR, points);
    if (array == nullptr) {
        // A node without its points would report success for lost samples.
        std::fprintf(stderr, "mandelbulb: the host could not make an array of %u points\n", count);
        return nullptr;
    }
    const KtString type = KxCreateKtStringData_private("points");
    const KtString empty = KxCreateKtStringData_private("");
    const KtString radius = KxCreateKtStringData_private("radius");
    const KtString mode = KxCreateKtStringData_private("mode");
    const KtString step_size = KxCreateKtStringData_private("step_size");
    KtNode* node = nullptr;
    // A null string leaves node null, so the one check below covers both failures.
    if (type != nullptr && empty != nullptr && radius != nullptr && mode != nullptr &&
        step_size != nullptr)
        node = KxNode(nullptr, type, empty, nullptr);
    if (node == nullptr) {
        // No node holds the array yet, so it must be destroyed here.
        KxArrayDestroy(array);
        std::fprintf(stderr, "mandelbulb: the host could not make a \"points\" node\n");
        return nullptr;
    }
    // The "points" name is the type's name, interned once.
    KxNodeSetArray(node, type, array);
    KxNodeSetFlt(node, radius, pointsRadius(s));
    KxNodeSetInt(node, mode, 1);
    KxNodeSetFlt(node, step_size, s.UI_step_size);
    return node;
}
