/* Compiled as strict C99: the host interface header must stay plain C, and
 * the node description record must keep the layout plug-ins write. */
#include "kx.h"

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
typedef char check_kind_offset[offsetof(KtNodeDescription, node_kind) == 0 ? 1 : -1];
typedef char check_code_offset[offsetof(KtNodeDescription, output_type) == 4 ? 1 : -1];
typedef char check_name_offset[offsetof(KtNodeDescription, name) == 8 ? 1 : -1];
typedef char check_methods_offset[offsetof(KtNodeDescription, methods) == 16 ? 1 : -1];
typedef char check_version_offset[offsetof(KtNodeDescription, version) == 24 ? 1 : -1];
#endif
typedef char check_vector_size[sizeof(KtVector) == 12 ? 1 : -1];
typedef char check_string_size[sizeof(KtString) == sizeof(void*) ? 1 : -1];
typedef char check_version_text[sizeof(KX_VERSION) == 8 ? 1 : -1];

int host_header_check_uses_every_slot(const KtNodeMethods* m);
int host_header_check_uses_every_slot(const KtNodeMethods* m)
{
    const KtProceduralMethods* p = (const KtProceduralMethods*)m->derived;
    return (m->common->Parameters != NULL) + (p->ProceduralGetNode != NULL);
}
