// The processor check the load-time choice of the AVX2 lanes runs
// (dsp/dispatch.h).
#include "dsp/dispatch.h"

#ifdef TUL_LANES_AVX2

#include <cpuid.h>

namespace tul {

// Run by the load-time resolvers, before any sanitizer runtime is set up: no
// instrumentation, no memory but registers.
TUL_NO_INSTRUMENT bool avx2Usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned maxLeaf = a;
    if (maxLeaf < 7) return false;
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    // The operating system saves the XMM and YMM state (XCR0 bits 1 and 2).
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 6u) != 6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

}  // namespace tul

#endif
