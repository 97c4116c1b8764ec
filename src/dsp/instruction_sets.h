// Which per-bin paths this build has. Every per-bin pass is written once over
// a lane type (dsp/lanes_scalar.h, dsp/lanes_sse2.h, dsp/lanes_avx2.h) and
// instantiated for the widths named here:
//   TUL_LANES_SSE2  four lanes; x86-64 (SSE2 is its baseline)
//   TUL_LANES_AVX2  eight lanes besides, chosen when the library is loaded
//                   where the processor has AVX2 (dsp/dispatch.h)
// Without either, the passes run one lane at a time (the scalar form, the ARM
// target's path). CMake's TUL_LANES=scalar builds a host library with the
// scalar form alone (TUL_SCALAR_LANES), TUL_AVX2=OFF one without the AVX2
// path (TUL_NO_AVX2); the library and its tests are built with the same
// definitions.
#ifndef TUL_DSP_INSTRUCTION_SETS_H
#define TUL_DSP_INSTRUCTION_SETS_H

#include <cstdint>  // the C library's own definitions (__GLIBC__)

#if defined(__SSE2__) && !defined(TUL_SCALAR_LANES)
#define TUL_LANES_SSE2 1
#endif

// The choice at load time is an indirect function, resolved by the dynamic
// loader (ELF, glibc).
#if defined(TUL_LANES_SSE2) && defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && \
    !defined(TUL_NO_AVX2)
#define TUL_LANES_AVX2 1
#endif

#endif
