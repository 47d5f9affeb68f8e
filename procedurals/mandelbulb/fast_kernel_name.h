// Which sampling kernel expands a node. The two kernels keep slightly
// different sets of points, so a host that writes points out records it;
// kxrun links this beside the plug-in it is built with.
#pragma once

// The kernel that samples a node of this "power" in this build on this
// processor: "c-library", or "fast-integer-power/" followed by the
// instruction set ("scalar", "sse2", "avx2", "avx512"). The text is static.
const char* bulbscatterKernelName(float power);
