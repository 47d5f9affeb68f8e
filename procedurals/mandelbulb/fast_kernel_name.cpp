#include "fast_kernel_name.h"

#if BULBSCATTER_FAST_KERNEL
#include "fast_kernel.h"
#endif

const char* bulbscatterKernelName(float power)
{
#if BULBSCATTER_FAST_KERNEL
    if (fastKernelApplies(power)) {
        switch (fastKernelPath()) {
        case FastPath::Sse2:
            return "fast-integer-power/sse2";
        case FastPath::Avx2:
            return "fast-integer-power/avx2";
        case FastPath::Avx512:
            return "fast-integer-power/avx512";
        case FastPath::Automatic:
        case FastPath::Scalar:
            break;
        }
        return "fast-integer-power/scalar";
    }
#else
    (void)power;
#endif
    return "c-library";
}
