// The learned gain's fully connected layers in vector lanes: out[j] = bias[j]
// + sum over i, in ascending order, of weight (i, j) * x[i], one
// accumulator per output unit (the lanes run across units), multiply and add
// rounded separately. The weights come in blocks of 16 units, each block
// input after input (weightIndex): a block's weights are read in the order
// they lie, with no step from one input's to the next's. Every path gives the same bits. On x86-64 the AVX2
// path (eight units a lane register) is chosen once, when the library is
// loaded, where the processor has it (as for every pass, dsp/dispatch.h);
// elsewhere four-lane vectors, or on the ARM target eight scalar sums in
// registers.
#ifndef TUL_NETWORK_NETWORK_LANES_H
#define TUL_NETWORK_NETWORK_LANES_H

#include "dsp/dispatch.h"
#include "network/learned_gain.h"

namespace tul {

// The units of one block of the weights.
constexpr int kUnitBlock = 16;

// Where weight (input i, unit j) of a layer of `inputs` inputs lies: block
// j / 16, input i's sixteen weights of it, unit j % 16 among them.
constexpr int weightIndex(int i, int j, int inputs) {
    return (j / kUnitBlock) * inputs * kUnitBlock + i * kUnitBlock + j % kUnitBlock;
}

// e^-t for t in [0, ln 2): the terms of its polynomial from the highest
// power down, evaluated p = p * t + term (each step rounded on its own).
constexpr float kExpNegativeTerms[8] = {
    -1.98412701e-4f,  // -1/5040
    1.38888892e-3f,   // 1/720
    -8.33333377e-3f,  // -1/120
    4.16666679e-2f,   // 1/24
    -1.66666672e-1f,  // -1/6
    0.5f,
    -1.0f,
    1.0f,
};

// One bin's blend of the network's gain g with the statistical gain s, for
// every blend but GainBlend::Statistical (which keeps s).
inline float blendedGain(float g, float s, GainBlend blend) {
    if (blend == GainBlend::NetworkOnly) return g;
    const float mean = __builtin_sqrtf(g * s);
    return blend == GainBlend::EvenMean          ? mean
           : blend == GainBlend::StatisticalLean ? __builtin_sqrtf(s * mean)
                                                 : __builtin_sqrtf(g * mean);
}

// units a multiple of 16; weights as weightIndex places them.
void affineLanes(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);

void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);
#ifdef TUL_LANES_AVX2
// Only where avx2Usable() holds.
void affineAvx2(const float* weights, const float* bias, const float* x, int inputs, int units, float* out);
#endif

}  // namespace tul

#endif
