// The learned gain's network (network/learned_gain.h) with its element-wise
// steps in vector lanes: the features' normalisation, tanh of the first
// layer, the recurrent unit's gates and state, the sigmoid of the band gains.
// Written once over the width W (four lanes in the x86-64 baseline, eight in
// AVX2, network/gain_network_avx2.cpp); each lane does the operations of
// the one-unit functions (learned_gain.cpp: expNegative, tableTanh,
// tableSigmoid) in their order, every case computed and the one a lane takes
// selected, so every width gives the same bits. The fully connected layers
// are affineLanes (network/network_lanes.h).
#ifndef TUL_NETWORK_GAIN_NETWORK_BODY_H
#define TUL_NETWORK_GAIN_NETWORK_BODY_H

#include <cstdint>
#include <cstring>

#include "network/learned_gain.h"
#include "network/network_lanes.h"
#include "tables/constant_tables.h"

namespace tul {

template <int W>
struct GainLanes;

template <>
struct GainLanes<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
};

template <>
struct GainLanes<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
};

// The network on the block's features (learnedGainNetwork).
template <int W>
void gainNetworkLanes(const LearnedGainMemory& memory);

namespace gain_lanes {

template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F splat(float x) {
    typename GainLanes<W>::F v;
    for (int i = 0; i < W; ++i) v[i] = x;
    return v;
}

template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F load(const float* p) {
    typename GainLanes<W>::F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int W>
__attribute__((always_inline)) inline void store(float* p, typename GainLanes<W>::F v) {
    std::memcpy(p, &v, sizeof v);
}

// expNegative of each lane: for m > 0 with y = m log2(e) below 126,
// 2^-n times the polynomial in t = (y - n) ln 2, n = trunc(y); 0 where y is
// not below 126, 1 where m is not above 0 (NaN too).
template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F expNegativeLanes(typename GainLanes<W>::F m) {
    using F = typename GainLanes<W>::F;
    using I = typename GainLanes<W>::I;
    using U = typename GainLanes<W>::U;
    const F y = m * 1.44269502f;
    const I inRange = y < 126.0f;  // NaN false
    // Lanes out of range convert to anything; their result is replaced.
    const F yInRange = inRange ? y : splat<W>(0.0f);
    const I n = __builtin_convertvector(yInRange, I);
    const F t = (yInRange - __builtin_convertvector(n, F)) * 0.693147182f;
    F p = splat<W>(kExpNegativeTerms[0]);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) p = p * t + kExpNegativeTerms[i];
    const U scaleBits = ((U)(127 - n)) << 23;
    F scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    const F e = inRange ? p * scale : splat<W>(0.0f);
    return m > 0.0f ? e : splat<W>(1.0f);
}

template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F sigmoidLanes(typename GainLanes<W>::F x) {
    using F = typename GainLanes<W>::F;
    const auto negative = x < 0.0f;
    const F e = expNegativeLanes<W>(negative ? -x : x);
    const F s = 1.0f / (1.0f + e);
    return negative ? 1.0f - s : s;
}

template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F tanhLanes(typename GainLanes<W>::F x) {
    using F = typename GainLanes<W>::F;
    const auto negative = x < 0.0f;
    const F m = negative ? -x : x;
    const F e = expNegativeLanes<W>(m + m);
    const F t = (1.0f - e) / (1.0f + e);
    return negative ? -t : t;
}

// Whether every lane of v is finite (its exponent not all ones).
template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::U finiteLanes(typename GainLanes<W>::F v) {
    using U = typename GainLanes<W>::U;
    U bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

namespace {

// The normalised feature: (f - mean) scale held within -16 .. 16 (NaN to -16).
inline float normalisedFeature(float f, float mean, float scale) {
    float z = (f - mean) * scale;
    if (!(z >= -16.0f)) z = -16.0f;
    if (z > 16.0f) z = 16.0f;
    return z;
}

}  // namespace

}  // namespace gain_lanes

template <int W>
void gainNetworkLanes(const LearnedGainMemory& memory) {
    using F = typename GainLanes<W>::F;
    using U = typename GainLanes<W>::U;
    using gain_lanes::load;
    using gain_lanes::store;
    static_assert(kGainHidden % W == 0 && kGainRecurrent % W == 0 && kGainBands % W == 0, "whole groups");
    const LearnedGainTables& t = kTables.learnedGain;
    float* inputs = memory.work + kGainGates;      // the first layer's units
    float* gatesIn = memory.work;                  // kGainGates: the gates' input parts
    float* gatesState = memory.work + kGainGates;  // kGainGates: their state parts (over the first layer)
    float normalised[kGainFeatures];
    constexpr int whole = kGainFeatures - kGainFeatures % W;
    for (int i = 0; i < whole; i += W) {
        F z = (load<W>(memory.features + i) - load<W>(t.featureMean + i)) * load<W>(t.featureScale + i);
        z = z >= -16.0f ? z : gain_lanes::splat<W>(-16.0f);
        z = z > 16.0f ? gain_lanes::splat<W>(16.0f) : z;
        store<W>(normalised + i, z);
    }
    for (int i = whole; i < kGainFeatures; ++i) {
        normalised[i] = gain_lanes::normalisedFeature(memory.features[i], t.featureMean[i], t.featureScale[i]);
    }
    affineLanes(t.inputWeights, t.inputBias, normalised, kGainFeatures, kGainHidden, inputs);
    for (int j = 0; j < kGainHidden; j += W) store<W>(inputs + j, gain_lanes::tanhLanes<W>(load<W>(inputs + j)));
    affineLanes(t.gateInputWeights, t.gateInputBias, inputs, kGainHidden, kGainGates, gatesIn);
    affineLanes(t.gateStateWeights, t.gateStateBias, memory.hidden, kGainRecurrent, kGainGates, gatesState);
    // The new state into the reset gate's slots, a group of units at a time
    // (a group reads its own slots before it writes them).
    U sound = gain_lanes::finiteLanes<W>(gain_lanes::splat<W>(0.0f));
    for (int j = 0; j < kGainRecurrent; j += W) {
        const F r = gain_lanes::sigmoidLanes<W>(load<W>(gatesIn + j) + load<W>(gatesState + j));
        const F z = gain_lanes::sigmoidLanes<W>(load<W>(gatesIn + kGainRecurrent + j) +
                                                load<W>(gatesState + kGainRecurrent + j));
        const F n = gain_lanes::tanhLanes<W>(load<W>(gatesIn + 2 * kGainRecurrent + j) +
                                             r * load<W>(gatesState + 2 * kGainRecurrent + j));
        const F next = (1.0f - z) * n + z * load<W>(memory.hidden + j);
        sound = sound & gain_lanes::finiteLanes<W>(next);
        store<W>(gatesIn + j, next);
    }
    bool allSound = true;
    for (int i = 0; i < W; ++i) allSound = allSound && sound[i] != 0;
    if (allSound) {
        std::memcpy(memory.hidden, gatesIn, kGainRecurrent * sizeof(float));
    } else {
        std::memset(memory.hidden, 0, kGainRecurrent * sizeof(float));
    }
    float* bandGain = memory.work + kGainGates;
    affineLanes(t.outputWeights, t.outputBias, memory.hidden, kGainRecurrent, kGainBands, bandGain);
    for (int b = 0; b < kGainBands; b += W) store<W>(bandGain + b, gain_lanes::sigmoidLanes<W>(load<W>(bandGain + b)));
}

}  // namespace tul

#endif
