// The choice among a pass's lane widths (dsp/instruction_sets.h). A pass is a
// function template over the lane type, instantiated for each width the
// build has; TUL_LANES_CALL(f) names the instance a call runs:
//   - with the AVX2 path, an indirect function resolved once, when the
//     library is loaded: f<lanes::Avx2> where avx2Usable() holds, else
//     f<lanes::Sse2> (TUL_DISPATCH(f) defines it and its resolver, in the
//     file that instantiates f<lanes::Sse2>; the dynamic loader runs the
//     resolver from cpuid, so no state of the library's own holds the choice);
//   - with SSE2 alone, f<lanes::Sse2>;
//   - in the scalar form, f<lanes::Scalar>.
#ifndef TUL_DSP_DISPATCH_H
#define TUL_DSP_DISPATCH_H

#include "dsp/instruction_sets.h"

namespace tul {
namespace lanes {

struct Scalar;
struct Sse2;
struct Avx2;

}  // namespace lanes

#ifdef TUL_LANES_AVX2
// Code the dynamic loader runs while it relocates the library: no sanitizer
// or coverage instrumentation.
#if defined(__clang__)
#define TUL_NO_INSTRUMENT __attribute__((no_sanitize("address", "thread", "undefined", "coverage")))
#else
#define TUL_NO_INSTRUMENT __attribute__((no_sanitize("address", "thread", "undefined"), no_instrument_function))
#endif

// The processor has AVX2 and the operating system keeps the YMM registers
// (dsp/dispatch.cpp). Also run by the load-time resolvers, before any
// sanitizer runtime is set up.
bool avx2Usable();

#define TUL_DISPATCH(f)                                                                            \
    using f##Function = decltype(f<::tul::lanes::Sse2>);                                           \
    extern template f##Function f<::tul::lanes::Avx2>; /* instantiated in the AVX2 region */       \
    namespace {                                                                                    \
    f##Function* f##Resolver() __asm__("tul_resolve_" #f);                                         \
    TUL_NO_INSTRUMENT __attribute__((used)) f##Function* f##Resolver() {                           \
        return ::tul::avx2Usable() ? &f<::tul::lanes::Avx2> : &f<::tul::lanes::Sse2>;              \
    }                                                                                              \
    }                                                                                              \
    f##Function f##Dispatched __attribute__((ifunc("tul_resolve_" #f)));
#define TUL_LANES_CALL(f) f##Dispatched
#elif defined(TUL_LANES_SSE2)
#define TUL_DISPATCH(f)
#define TUL_LANES_CALL(f) f<::tul::lanes::Sse2>
#else
#define TUL_DISPATCH(f)
#define TUL_LANES_CALL(f) f<::tul::lanes::Scalar>
#endif

}  // namespace tul

#endif
