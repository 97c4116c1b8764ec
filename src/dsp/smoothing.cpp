// Full linear convolution in three runs: the partial overlap at the start, the
// middle run where the window lies wholly inside the input, and the partial
// overlap at the end. Every output is the sum of its products in increasing
// input index from 0.0, so the grouping of the middle run changes no bit.
// The postfilter's window lengths, 3 and 7, get their own instances with the
// length fixed at compile time, so their inner loops unroll; the sums and
// their order are those of the general form. The middle run is written once
// over the lane type (dsp/smoothing_body.h): with SSE2 it computes eight
// outputs at a time in vector lanes, with AVX2 sixteen, each lane still adding
// its products one at a time in increasing input index from 0.0, so every bit
// is the same as the scalar sums. (ARMv7's NEON would flush denormals, so the
// ARM target keeps the scalar form, four outputs at a time.)
#include "dsp/smoothing.h"

#include "dsp/dispatch.h"
#include "dsp/instruction_sets.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "dsp/smoothing_body.h"

namespace tul {

template void convolvePass<lanes::Scalar>(const float*, uint32_t, const float*, uint32_t, float*);
#ifdef TUL_LANES_SSE2
template void convolvePass<lanes::Sse2>(const float*, uint32_t, const float*, uint32_t, float*);
#endif
TUL_DISPATCH(convolvePass)

void convolve(const float* x, uint32_t a, const float* w, uint32_t L, float* y) {
    TUL_LANES_CALL(convolvePass)(x, a, w, L, y);
}

}  // namespace tul
