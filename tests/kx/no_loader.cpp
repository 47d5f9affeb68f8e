// A shared library that is no plug-in: it exports a function, but not the
// entry the host looks for.
#include "kx.h"

extern "C" KX_PLUGIN_EXPORT int kxTestSomethingElse(void)
{
    return 1;
}
