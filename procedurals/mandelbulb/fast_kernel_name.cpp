/*
 * Asks the dispatcher on each call which build rows go to, so a forced build changes the answer.
 */
#include "fast_kernel_name.h"

#if BULBSCATTER_FAST_KERNEL
#include "fast_kernel.h"

#include <array>
#include <string>
#endif

const char* bulbscatterKernelName(float power)
{
#if BULBSCATTER_FAST_KERNEL
    if (fastKernelApplies(power)) {
        // One static text per build, named as the dispatcher names it.
        static const std::array<std::string, kFastPathCount> names = [] {
            std::array<std::string, kFastPathCount> n;
            for (size_t p = 0; p < n.size(); ++p)
                n[p] = std::string("fast-integer-power/") + fastPathName(static_cast<FastPath>(p));
            return n;
        }();
        // The table is static and const, so the pointer outlives the call; Avx2, value 3, gives
        // "fast-integer-power/avx2".
        return names[static_cast<size_t>(fastKernelPath())].c_str();
    }
#else
    (void)power;
#endif
    // Powers such as 2.5, 33 or NaN also end here.
    return "c-library";
}
