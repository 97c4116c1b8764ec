// The learned gain: features, network and blend (learned_gain.h).
#include "network/learned_gain.h"

#include <cstdint>
#include <cstring>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "network/network_lanes.h"
#ifdef TUL_LANES_SSE2
#include "dsp/lanes_sse2.h"
#include "network/gain_features_body.h"
#include "network/gain_network_body.h"
#endif
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kLn2 = 0.693147182f;  // 0x3F317218
constexpr float kSmallest = 1.0e-30f;
constexpr float kSnrFloor = 1.0e-4f;
// The normalised features are held within this magnitude, so a level far
// outside the training range cannot drive the first layer anywhere the
// training did not reach.
constexpr float kFeatureBound = 16.0f;
// Coherence denominators are at least this (band powers below it are
// silence).
constexpr float kCoherenceFloor = 1.0f;

const LearnedGainTables& tables() { return kTables.learnedGain; }

inline bool finite(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

inline float magnitude(float x) { return x < 0.0f ? -x : x; }

// e^(-m) for m >= 0, in an exactly specified form: m log2(e) = n + f with n
// its integer part, e^(-m) = 2^-n e^(-f ln 2), the second factor by its
// Taylor polynomial of degree 7 in t = f ln 2 (0 <= t < 0.694; error below
// 2e-6), Horner's rule, each operation rounded on its own; 2^-n from its
// bits. Beyond m = 87 (and for NaN) the result is 0 or 1 as the limits say.
inline float expNegative(float m) {
    if (!(m > 0.0f)) return 1.0f;  // 0 and NaN
    const float y = m * 1.44269502f;
    if (!(y < 126.0f)) return 0.0f;
    const int32_t n = floatToI32(y);
    const float t = (y - static_cast<float>(n)) * 0.693147182f;
    float p = -1.98412701e-4f;      // -1/5040
    p = p * t + 1.38888892e-3f;     // 1/720
    p = p * t + -8.33333377e-3f;    // -1/120
    p = p * t + 4.16666679e-2f;     // 1/24
    p = p * t + -1.66666672e-1f;    // -1/6
    p = p * t + 0.5f;
    p = p * t + -1.0f;
    p = p * t + 1.0f;
    const uint32_t scaleBits = static_cast<uint32_t>(127 - n) << 23;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return p * scale;
}

// The band sums of the five quantities of each bin, sums[b][q], one at a time
// (the ARM target, the scalar form): quantities(k, v) sets v[0..4] to bin k's.
// Band j's sums (cur, the lower shares) and band j + 1's (next, the upper
// ones) are held in registers until the band index rises past j.
template <class Quantities>
inline void bandRowsOneByOne(Quantities quantities, float (*sums)[kGainRow]) {
    const LearnedGainTables& t = tables();
    std::memset(sums, 0, kGainBands * sizeof *sums);
    float cur[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float next[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int j = 0;
    for (int k = 0; k < kBins; ++k) {
        float v[5];
        quantities(k, v);
        const int b = t.bandIndex[k];
        if (b != j) {
#pragma GCC unroll 1
            do {
                for (int q = 0; q < 5; ++q) {
                    sums[j][q] = cur[q];
                    cur[q] = next[q];
                    next[q] = 0.0f;
                }
                ++j;
            } while (j < b);
        }
        const float lower = t.weightLower[k];
        const float upper = t.weightUpper[k];
        for (int q = 0; q < 5; ++q) {
            cur[q] = cur[q] + lower * v[q];
            next[q] = next[q] + upper * v[q];
        }
    }
    for (int q = 0; q < 5; ++q) {
        sums[j][q] = cur[q];
        sums[j + 1][q] = next[q];
    }
}

}  // namespace

#if defined(__arm__)
// Scalar floating point: eight units at a time, their sums in registers (the
// compiler's multiply-accumulate on this target rounds the product and the
// sum each on its own, as written).
void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    for (int j = 0; j < units; j += 8) {
        float a0 = bias[j], a1 = bias[j + 1], a2 = bias[j + 2], a3 = bias[j + 3];
        float a4 = bias[j + 4], a5 = bias[j + 5], a6 = bias[j + 6], a7 = bias[j + 7];
        const float* w = weights + j;
#pragma GCC unroll 1
        for (int i = 0; i < inputs; ++i, w += units) {
            const float xi = x[i];
            a0 = a0 + w[0] * xi;
            a1 = a1 + w[1] * xi;
            a2 = a2 + w[2] * xi;
            a3 = a3 + w[3] * xi;
            a4 = a4 + w[4] * xi;
            a5 = a5 + w[5] * xi;
            a6 = a6 + w[6] * xi;
            a7 = a7 + w[7] * xi;
        }
        out[j] = a0;
        out[j + 1] = a1;
        out[j + 2] = a2;
        out[j + 3] = a3;
        out[j + 4] = a4;
        out[j + 5] = a5;
        out[j + 6] = a6;
        out[j + 7] = a7;
    }
}
#else
// Four-lane vectors, sixteen units at a time (four registers).
typedef float Lanes4 __attribute__((vector_size(16)));

void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    for (int j = 0; j < units; j += 16) {
        Lanes4 acc[4];
        std::memcpy(acc, bias + j, sizeof acc);
        const float* w = weights + j;
        for (int i = 0; i < inputs; ++i, w += units) {
            Lanes4 row[4];
            std::memcpy(row, w, sizeof row);
            const float xi = x[i];
            acc[0] = acc[0] + row[0] * xi;
            acc[1] = acc[1] + row[1] * xi;
            acc[2] = acc[2] + row[2] * xi;
            acc[3] = acc[3] + row[3] * xi;
        }
        std::memcpy(out + j, acc, sizeof acc);
    }
}
#endif

#ifdef TUL_LANES_AVX2
namespace {

using AffineFunction = void (*)(const float*, const float*, const float*, int, int, float*);

// Resolver, run by the dynamic loader before any call (dsp/dispatch.h).
AffineFunction resolveAffine() __asm__("tul_resolve_affine");
TUL_NO_INSTRUMENT __attribute__((used)) AffineFunction resolveAffine() {
    return avx2Usable() ? affineAvx2 : affinePortable;
}

}  // namespace

void affineLanes(const float* weights, const float* bias, const float* x, int inputs, int units, float* out)
    __attribute__((ifunc("tul_resolve_affine")));
#else
void affineLanes(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    affinePortable(weights, bias, x, inputs, units, out);
}
#endif

float lnAny(float x) {
    if (!(x >= kSmallest)) x = kSmallest;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu) - 127;
    const uint32_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    return lnScaled(mantissa, 23) + static_cast<float>(exponent) * kLn2;
}

float tableSigmoid(float x) {
    const float e = expNegative(magnitude(x));
    const float s = 1.0f / (1.0f + e);
    return x < 0.0f ? 1.0f - s : s;
}

float tableTanh(float x) {
    const float m = magnitude(x);
    const float e = expNegative(m + m);
    const float t = (1.0f - e) / (1.0f + e);
    return x < 0.0f ? -t : t;
}

void learnedGainReset(const LearnedGainMemory& memory) {
    std::memset(memory.hidden, 0, kGainRecurrent * sizeof(float));
    std::memset(memory.cross, 0, 4 * kGainBands * sizeof(float));
    std::memset(memory.features, 0, kGainFeatures * sizeof(float));
}

#ifdef TUL_LANES_SSE2
template void channelFeaturesLanes<4>(const LearnedGainMemory&, const float*, const float*, const float*);
template void trackerFeaturesLanes<4>(const LearnedGainMemory&, const TrackerView&);
#endif
#ifdef TUL_LANES_AVX2
// Instantiated in the AVX2 region.
extern template void channelFeaturesLanes<8>(const LearnedGainMemory&, const float*, const float*, const float*);
extern template void trackerFeaturesLanes<8>(const LearnedGainMemory&, const TrackerView&);

namespace {

using ChannelFeaturesFunction = void (*)(const LearnedGainMemory&, const float*, const float*, const float*);
using TrackerFeaturesFunction = void (*)(const LearnedGainMemory&, const TrackerView&);

// Resolvers, run by the dynamic loader before any call (dsp/dispatch.h).
ChannelFeaturesFunction resolveChannelFeatures() __asm__("tul_resolve_channel_features");
TUL_NO_INSTRUMENT __attribute__((used)) ChannelFeaturesFunction resolveChannelFeatures() {
    return avx2Usable() ? &channelFeaturesLanes<8> : &channelFeaturesLanes<4>;
}
TrackerFeaturesFunction resolveTrackerFeatures() __asm__("tul_resolve_tracker_features");
TUL_NO_INSTRUMENT __attribute__((used)) TrackerFeaturesFunction resolveTrackerFeatures() {
    return avx2Usable() ? &trackerFeaturesLanes<8> : &trackerFeaturesLanes<4>;
}

}  // namespace

void channelFeatures(const LearnedGainMemory& memory, const float* a, const float* b, const float* h)
    __attribute__((ifunc("tul_resolve_channel_features")));
void trackerFeatures(const LearnedGainMemory& memory, const TrackerView& tracker)
    __attribute__((ifunc("tul_resolve_tracker_features")));
#elif defined(TUL_LANES_SSE2)
namespace {

void channelFeatures(const LearnedGainMemory& memory, const float* a, const float* b, const float* h) {
    channelFeaturesLanes<4>(memory, a, b, h);
}
void trackerFeatures(const LearnedGainMemory& memory, const TrackerView& tracker) {
    trackerFeaturesLanes<4>(memory, tracker);
}

}  // namespace
#else
namespace {

void channelRows(const float* a, const float* b, const float* h, float (*sums)[kGainRow]) {
    bandRowsOneByOne(
        [&](int k, float* v) {
            const float ar = a[2 * k], ai = a[2 * k + 1];
            const float br = b[2 * k], bi = b[2 * k + 1];
            const float hr = h[2 * k], hi = h[2 * k + 1];
            const float er = br - (hr * ar - hi * ai);
            const float ei = bi - (hr * ai + hi * ar);
            v[0] = ar * ar + ai * ai;
            v[1] = er * er + ei * ei;
            v[2] = br * br + bi * bi;
            v[3] = ar * br + ai * bi;
            v[4] = ai * br - ar * bi;
        },
        sums);
}
void trackerRows(const TrackerView& view, float (*sums)[kGainRow]) {
    bandRowsOneByOne(
        [&](int k, float* v) {
            v[0] = view.power[k];
            v[1] = view.noise[k];
            v[2] = view.gain[k];
            v[3] = view.presence[k];
            v[4] = view.clean[k];
        },
        sums);
}

}  // namespace
#endif

void gainFeaturesFromChannels(const LearnedGainMemory& memory, const float* a, const float* b, const float* h) {
#ifdef TUL_LANES_SSE2
    channelFeatures(memory, a, b, h);
#else
    // Band sums of |A|^2, |B - H A|^2, |B|^2 and A conj(B), each band's sum
    // in ascending bin order.
    float sums[kGainBands][kGainRow];
    channelRows(a, b, h, sums);
    float* f = memory.features;
    float* saa = memory.cross;
    float* sbb = memory.cross + kGainBands;
    float* sre = memory.cross + 2 * kGainBands;
    float* sim = memory.cross + 3 * kGainBands;
    for (int j = 0; j < kGainBands; ++j) {
        f[j] = lnAny(1.0f + sums[j][0]);
        f[2 * kGainBands + j] = lnAny(1.0f + sums[j][1]);
        saa[j] = kCoherenceKeep * saa[j] + kCoherenceTake * sums[j][0];
        sbb[j] = kCoherenceKeep * sbb[j] + kCoherenceTake * sums[j][2];
        sre[j] = kCoherenceKeep * sre[j] + kCoherenceTake * sums[j][3];
        sim[j] = kCoherenceKeep * sim[j] + kCoherenceTake * sums[j][4];
    }
    // A non-finite statistic (a hostile block) starts the statistics again.
    bool sound = true;
    for (int j = 0; j < 4 * kGainBands; ++j) sound = sound && finite(memory.cross[j]);
    if (!sound) std::memset(memory.cross, 0, 4 * kGainBands * sizeof(float));
    for (int j = 0; j < kGainBands; ++j) {
        float den = saa[j] * sbb[j];
        if (!(den >= kCoherenceFloor)) den = kCoherenceFloor;
        float c = (sre[j] * sre[j] + sim[j] * sim[j]) / den;
        if (!(c <= 1.0f)) c = 1.0f;
        f[7 * kGainBands + j] = c;
    }
#endif
}

void gainFeaturesFromTracker(const LearnedGainMemory& memory, const TrackerView& tracker) {
#ifdef TUL_LANES_SSE2
    trackerFeatures(memory, tracker);
#else
    float* f = memory.features;
    // Band sums of the power, noise, gain, presence and clean power.
    float sums[kGainBands][kGainRow];
    trackerRows(tracker, sums);
    const float* norm = tables().bandNorm;
    for (int j = 0; j < kGainBands; ++j) {
        f[kGainBands + j] = lnAny(1.0f + sums[j][0]);
        f[3 * kGainBands + j] = lnAny(1.0f + sums[j][1]);
        f[4 * kGainBands + j] = sums[j][2] * norm[j];
        f[5 * kGainBands + j] = sums[j][3] * norm[j];
        f[6 * kGainBands + j] = lnAny(kSnrFloor + sums[j][4] / (1.0f + sums[j][1]));
    }
    f[8 * kGainBands] = tracker.speechProb;
    f[8 * kGainBands + 1] = tracker.smoothedProb;
#endif
}

#ifdef TUL_LANES_SSE2
template void gainNetworkLanes<4>(const LearnedGainMemory&);
#endif
#ifdef TUL_LANES_AVX2
extern template void gainNetworkLanes<8>(const LearnedGainMemory&);  // in the AVX2 region

namespace {

using NetworkFunction = void (*)(const LearnedGainMemory&);

// Resolver, run by the dynamic loader before any call (dsp/dispatch.h).
NetworkFunction resolveGainNetwork() __asm__("tul_resolve_gain_network");
TUL_NO_INSTRUMENT __attribute__((used)) NetworkFunction resolveGainNetwork() {
    return avx2Usable() ? &gainNetworkLanes<8> : &gainNetworkLanes<4>;
}

}  // namespace

void gainNetworkDispatched(const LearnedGainMemory& memory) __attribute__((ifunc("tul_resolve_gain_network")));
#endif

void learnedGainNetwork(const LearnedGainMemory& memory) {
#if defined(TUL_LANES_AVX2)
    gainNetworkDispatched(memory);
#elif defined(TUL_LANES_SSE2)
    gainNetworkLanes<4>(memory);
#else
    // One unit at a time (the ARM target, the scalar form).
    const LearnedGainTables& t = tables();
    float* inputs = memory.work + kGainGates;      // the first layer's units
    float* gatesIn = memory.work;                  // kGainGates: the gates' input parts
    float* gatesState = memory.work + kGainGates;  // kGainGates: their state parts (over the first layer)
    float normalised[kGainFeatures];
    for (int i = 0; i < kGainFeatures; ++i) {
        float z = (memory.features[i] - t.featureMean[i]) * t.featureScale[i];
        if (!(z >= -kFeatureBound)) z = -kFeatureBound;  // NaN too
        if (z > kFeatureBound) z = kFeatureBound;
        normalised[i] = z;
    }
    affineLanes(t.inputWeights, t.inputBias, normalised, kGainFeatures, kGainHidden, inputs);
    for (int j = 0; j < kGainHidden; ++j) inputs[j] = tableTanh(inputs[j]);
    affineLanes(t.gateInputWeights, t.gateInputBias, inputs, kGainHidden, kGainGates, gatesIn);
    affineLanes(t.gateStateWeights, t.gateStateBias, memory.hidden, kGainRecurrent, kGainGates, gatesState);
    // The new state into the reset gate's slots, unit by unit.
    bool sound = true;
    for (int j = 0; j < kGainRecurrent; ++j) {
        const float r = tableSigmoid(gatesIn[j] + gatesState[j]);
        const float z = tableSigmoid(gatesIn[kGainRecurrent + j] + gatesState[kGainRecurrent + j]);
        const float n = tableTanh(gatesIn[2 * kGainRecurrent + j] + r * gatesState[2 * kGainRecurrent + j]);
        const float next = (1.0f - z) * n + z * memory.hidden[j];
        sound = sound && finite(next);
        gatesIn[j] = next;
    }
    if (sound) {
        std::memcpy(memory.hidden, gatesIn, kGainRecurrent * sizeof(float));
    } else {
        std::memset(memory.hidden, 0, kGainRecurrent * sizeof(float));
    }
    float* bandGain = memory.work + kGainGates;
    affineLanes(t.outputWeights, t.outputBias, memory.hidden, kGainRecurrent, kGainBands, bandGain);
    for (int b = 0; b < kGainBands; ++b) bandGain[b] = tableSigmoid(bandGain[b]);
#endif
}

#ifdef TUL_LANES_SSE2
template void blendGainLanes<4>(const float*, float*, bool);
#endif
#ifdef TUL_LANES_AVX2
extern template void blendGainLanes<8>(const float*, float*, bool);  // in the AVX2 region

namespace {

using BlendFunction = void (*)(const float*, float*, bool);

// Resolver, run by the dynamic loader before any call (dsp/dispatch.h).
BlendFunction resolveBlend() __asm__("tul_resolve_blend_gain");
TUL_NO_INSTRUMENT __attribute__((used)) BlendFunction resolveBlend() {
    return avx2Usable() ? &blendGainLanes<8> : &blendGainLanes<4>;
}

}  // namespace

void blendDispatched(const float* bandGain, float* gain, bool networkOnly)
    __attribute__((ifunc("tul_resolve_blend_gain")));
#endif

void blendGain(const LearnedGainMemory& memory, float* gain, GainBlend blend) {
    if (blend == GainBlend::Statistical) return;
#if defined(TUL_LANES_AVX2)
    blendDispatched(memory.work + kGainGates, gain, blend == GainBlend::NetworkOnly);
#elif defined(TUL_LANES_SSE2)
    blendGainLanes<4>(memory.work + kGainGates, gain, blend == GainBlend::NetworkOnly);
#else
    const LearnedGainTables& t = tables();
    const float* bandGain = memory.work + kGainGates;
    for (int k = 3; k < kBins; ++k) {
        const int b = t.bandIndex[k];
        const float g = t.weightLower[k] * bandGain[b] + t.weightUpper[k] * bandGain[b + 1];
        const float blended = blend == GainBlend::NetworkOnly ? g : __builtin_sqrtf(g * gain[k]);
        if (finite(blended)) gain[k] = blended;
    }
#endif
}

}  // namespace tul
