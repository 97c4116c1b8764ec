// The learned gain's fully connected layers in vector lanes: out[j] = bias[j]
// + sum over i, in ascending order, of weights[i * units + j] * x[i], one
// accumulator per output unit (the lanes run across units), multiply and add
// rounded separately. Every path gives the same bits. On x86-64 the AVX2
// path (eight units a lane register) is chosen once, when the library is
// loaded, where the processor has it (as for every pass, dsp/dispatch.h);
// elsewhere four-lane vectors, or on the ARM target eight scalar sums in
// registers.
#ifndef TUL_NETWORK_NETWORK_LANES_H
#define TUL_NETWORK_NETWORK_LANES_H

#include "dsp/dispatch.h"

namespace tul {

// units a multiple of 16.
void affineLanes(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);

void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);
#ifdef TUL_LANES_AVX2
// Only where avx2Usable() holds.
void affineAvx2(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);
#endif

}  // namespace tul

#endif
