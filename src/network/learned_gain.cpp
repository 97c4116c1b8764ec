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

// Some of these serve only the one-lane form (the x86-64 lanes write the
// same values in network/gain_*_body.h).
constexpr float kLn2 = 0.693147182f;  // 0x3F317218
constexpr float kSmallest = 1.0e-30f;
[[maybe_unused]] constexpr float kSnrFloor = 1.0e-4f;
// The normalised features are held within this magnitude, so a level far
// outside the training range cannot drive the first layer anywhere the
// training did not reach.
[[maybe_unused]] constexpr float kFeatureBound = 16.0f;
// Coherence denominators are at least this (band powers below it are
// silence).
[[maybe_unused]] constexpr float kCoherenceFloor = 1.0f;

[[maybe_unused]] const LearnedGainTables& tables() { return kTables.learnedGain; }

[[maybe_unused]] inline bool finite(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// |x| with the sign bit cleared (one instruction): for -0 and NaN it differs
// from x < 0 ? -x : x only where expNegative gives 1 for both.
inline float magnitude(float x) { return __builtin_fabsf(x); }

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
    float p = kExpNegativeTerms[0];
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) p = p * t + kExpNegativeTerms[i];
    const uint32_t scaleBits = static_cast<uint32_t>(127 - n) << 23;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return p * scale;
}

// The band sums of N per-bin arrays: out[q][b] = sum over the bins, in
// ascending order, of their shares of v[q][k]. The bins come band by band
// (bandIndex never decreases), so band j is complete once the bins of index
// j are done: two running sums per array, band j's (the upper shares of the
// bins of index j - 1 so far, then the lower shares of those of index j) and
// band j + 1's, give the same additions in the same order as adding into
// out[] bin by bin, and the arrays share one walk over the bins.
template <int N>
void bandSums(const float* const (&v)[N], float (*out)[kGainBands]) {
    const LearnedGainTables& t = tables();
    float sum[N];
    for (int q = 0; q < N; ++q) sum[q] = 0.0f;
    int k = 0;
    for (int j = 0; j < kGainBands - 1; ++j) {
        float next[N];
        for (int q = 0; q < N; ++q) next[q] = 0.0f;
        for (; k < kBins && t.bandIndex[k] == j; ++k) {
            const float lower = t.weightLower[k];
            const float upper = t.weightUpper[k];
#pragma GCC unroll 8
            for (int q = 0; q < N; ++q) {
                const float x = v[q][k];
                sum[q] = sum[q] + lower * x;
                next[q] = next[q] + upper * x;
            }
        }
        for (int q = 0; q < N; ++q) {
            out[q][j] = sum[q];
            sum[q] = next[q];
        }
    }
    for (int q = 0; q < N; ++q) out[q][kGainBands - 1] = sum[q];
}

}  // namespace

#if defined(__arm__)
// ARM (VFPv3): sixteen units (a block of the weights) at a time, their sums
// held in s16-s31 for the whole column, the block's weights read in the
// order they lie. Inputs twelve at a time, four to a register load (s12-s15):
// the weights come in twelve to a load (s0-s11), four loads for three
// inputs' 48; the rest of the inputs eight, four, two and one at a time
// (s8-s15), each input's sixteen weights in two loads of eight (s0-s7).
// VMLA.F32 on VFPv3 rounds the product to single precision and then rounds
// the sum (it is not the fused VFMA of VFPv4), so `acc = acc + w * x` gives
// the same bits as a separate multiply and add, and every unit's sum runs
// over the inputs in ascending order as on every path.
#define TUL_MAC(acc, w, x) "vmla.f32 " acc ", " w ", " x "\n\t"
// The three inputs of a load cycle, by where their sixteen weights begin in
// s0-s11: at s0 (after a load), at s4, at s8.
#define TUL_IN0(x) \
    "vldmia %[w]!, {s0-s11}\n\t" TUL_MAC("s16", "s0", x) TUL_MAC("s17", "s1", x) TUL_MAC("s18", "s2", x) \
    TUL_MAC("s19", "s3", x) TUL_MAC("s20", "s4", x) TUL_MAC("s21", "s5", x) TUL_MAC("s22", "s6", x) \
    TUL_MAC("s23", "s7", x) TUL_MAC("s24", "s8", x) TUL_MAC("s25", "s9", x) TUL_MAC("s26", "s10", x) \
    TUL_MAC("s27", "s11", x) "vldmia %[w]!, {s0-s11}\n\t" TUL_MAC("s28", "s0", x) TUL_MAC("s29", "s1", x) \
    TUL_MAC("s30", "s2", x) TUL_MAC("s31", "s3", x)
#define TUL_IN1(x) \
    TUL_MAC("s16", "s4", x) TUL_MAC("s17", "s5", x) TUL_MAC("s18", "s6", x) TUL_MAC("s19", "s7", x) \
    TUL_MAC("s20", "s8", x) TUL_MAC("s21", "s9", x) TUL_MAC("s22", "s10", x) TUL_MAC("s23", "s11", x) \
    "vldmia %[w]!, {s0-s11}\n\t" TUL_MAC("s24", "s0", x) TUL_MAC("s25", "s1", x) TUL_MAC("s26", "s2", x) \
    TUL_MAC("s27", "s3", x) TUL_MAC("s28", "s4", x) TUL_MAC("s29", "s5", x) TUL_MAC("s30", "s6", x) \
    TUL_MAC("s31", "s7", x)
#define TUL_IN2(x) \
    TUL_MAC("s16", "s8", x) TUL_MAC("s17", "s9", x) TUL_MAC("s18", "s10", x) TUL_MAC("s19", "s11", x) \
    "vldmia %[w]!, {s0-s11}\n\t" TUL_MAC("s20", "s0", x) TUL_MAC("s21", "s1", x) TUL_MAC("s22", "s2", x) \
    TUL_MAC("s23", "s3", x) TUL_MAC("s24", "s4", x) TUL_MAC("s25", "s5", x) TUL_MAC("s26", "s6", x) \
    TUL_MAC("s27", "s7", x) TUL_MAC("s28", "s8", x) TUL_MAC("s29", "s9", x) TUL_MAC("s30", "s10", x) \
    TUL_MAC("s31", "s11", x)
#define TUL_VMLA8(x)                                                                      \
    "vmla.f32 s16, s0, " x "\n\tvmla.f32 s17, s1, " x "\n\tvmla.f32 s18, s2, " x "\n\t" \
    "vmla.f32 s19, s3, " x "\n\tvmla.f32 s20, s4, " x "\n\tvmla.f32 s21, s5, " x "\n\t"   \
    "vmla.f32 s22, s6, " x "\n\tvmla.f32 s23, s7, " x "\n\t"
#define TUL_VMLA8_HIGH(x)                                                                 \
    "vmla.f32 s24, s0, " x "\n\tvmla.f32 s25, s1, " x "\n\tvmla.f32 s26, s2, " x "\n\t" \
    "vmla.f32 s27, s3, " x "\n\tvmla.f32 s28, s4, " x "\n\tvmla.f32 s29, s5, " x "\n\t"   \
    "vmla.f32 s30, s6, " x "\n\tvmla.f32 s31, s7, " x "\n\t"
// One input's sixteen weights of the block times input register x; w ends
// on the next input's.
#define TUL_ROW16(x)                          \
    "vldmia %[w]!, {s0-s7}\n\t" TUL_VMLA8(x) \
    "vldmia %[w]!, {s0-s7}\n\t" TUL_VMLA8_HIGH(x)

void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    for (int j = 0; j < units; j += 16) {
        const float* w = weights + j * inputs;
        const float* xi = x;
        int twelves = inputs / 12;
        const int rest = inputs - 12 * twelves;
        __asm__ volatile(
            "vldmia %[b], {s16-s31}\n\t"
            "cmp %[twelves], #0\n\t"
            "beq 5f\n"
            "1:\n\t"
            "vldmia %[x]!, {s12-s15}\n\t"
            TUL_IN0("s12") TUL_IN1("s13") TUL_IN2("s14") TUL_IN0("s15")
            "vldmia %[x]!, {s12-s15}\n\t"
            TUL_IN1("s12") TUL_IN2("s13") TUL_IN0("s14") TUL_IN1("s15")
            "vldmia %[x]!, {s12-s15}\n\t"
            TUL_IN2("s12") TUL_IN0("s13") TUL_IN1("s14") TUL_IN2("s15")
            "subs %[twelves], %[twelves], #1\n\t"
            "bne 1b\n"
            "5:\n\t"
            "tst %[rest], #8\n\t"
            "beq 6f\n\t"
            "vldmia %[x]!, {s8-s15}\n\t"
            TUL_ROW16("s8")
            TUL_ROW16("s9")
            TUL_ROW16("s10")
            TUL_ROW16("s11")
            TUL_ROW16("s12")
            TUL_ROW16("s13")
            TUL_ROW16("s14")
            TUL_ROW16("s15")
            "6:\n\t"
            "tst %[rest], #4\n\t"
            "beq 2f\n\t"
            "vldmia %[x]!, {s8-s11}\n\t"
            TUL_ROW16("s8")
            TUL_ROW16("s9")
            TUL_ROW16("s10")
            TUL_ROW16("s11")
            "2:\n\t"
            "tst %[rest], #2\n\t"
            "beq 3f\n\t"
            "vldmia %[x]!, {s8-s9}\n\t"
            TUL_ROW16("s8")
            TUL_ROW16("s9")
            "3:\n\t"
            "tst %[rest], #1\n\t"
            "beq 4f\n\t"
            "vldmia %[x]!, {s8}\n\t"
            TUL_ROW16("s8")
            "4:\n\t"
            "vstmia %[o], {s16-s31}\n\t"
            : [w] "+r"(w), [x] "+r"(xi), [twelves] "+r"(twelves)
            : [b] "r"(bias + j), [o] "r"(out + j), [rest] "r"(rest)
            : "cc", "memory", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
              "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26",
              "s27", "s28", "s29", "s30", "s31");
    }
}
#undef TUL_ROW16
#undef TUL_VMLA8_HIGH
#undef TUL_VMLA8
#undef TUL_IN2
#undef TUL_IN1
#undef TUL_IN0
#undef TUL_MAC
#else
// Four-lane vectors, sixteen units at a time (four registers).
typedef float Lanes4 __attribute__((vector_size(16)));

void affinePortable(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    for (int j = 0; j < units; j += 16) {
        Lanes4 acc[4];
        std::memcpy(acc, bias + j, sizeof acc);
        const float* w = weights + j * inputs;
        for (int i = 0; i < inputs; ++i, w += kUnitBlock) {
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
#endif

#ifndef TUL_LANES_SSE2
namespace {

// Band sums of |A|^2, |B - H A|^2, |B|^2 and A conj(B), bin by bin (each
// band's sum in ascending bin order, with running sums as bandSums), and
// with kPower the branch power of each bin.
template <bool kPower>
void channelSums(const float* a, const float* b, const float* h, BranchPower branch, float (*sums)[kGainBands]) {
    const LearnedGainTables& t = tables();
    float sum[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int k = 0;
    for (int j = 0; j < kGainBands - 1; ++j) {
        float next[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (; k < kBins && t.bandIndex[k] == j; ++k) {
            const float ar = a[2 * k], ai = a[2 * k + 1];
            const float br = b[2 * k], bi = b[2 * k + 1];
            const float hr = h[2 * k], hi = h[2 * k + 1];
            const float er = br - (hr * ar - hi * ai);
            const float ei = bi - (hr * ai + hi * ar);
            const float v[5] = {ar * ar + ai * ai, er * er + ei * ei, br * br + bi * bi, ar * br + ai * bi,
                                ai * br - ar * bi};
            if constexpr (kPower) branch.power[k] = v[1] + (branch.power[k] - v[1]) * branch.keep;
            const float lower = t.weightLower[k];
            const float upper = t.weightUpper[k];
#pragma GCC unroll 5
            for (int q = 0; q < 5; ++q) {
                sum[q] = sum[q] + lower * v[q];
                next[q] = next[q] + upper * v[q];
            }
        }
#pragma GCC unroll 5
        for (int q = 0; q < 5; ++q) {
            sums[q][j] = sum[q];
            sum[q] = next[q];
        }
    }
#pragma GCC unroll 5
    for (int q = 0; q < 5; ++q) sums[q][kGainBands - 1] = sum[q];
}

}  // namespace
#endif

void gainFeaturesFromChannels(const LearnedGainMemory& memory, const float* a, const float* b, const float* h,
                              BranchPower branch) {
#ifdef TUL_LANES_SSE2
    channelFeatures(memory, a, b, h);
    // The noise reference's pass in lanes takes the branch power on these
    // builds; here, for a caller that asks, a plain walk.
    if (branch.power != nullptr) {
        for (int k = 0; k < kBins; ++k) {
            const float ar = a[2 * k], ai = a[2 * k + 1];
            const float br = b[2 * k], bi = b[2 * k + 1];
            const float hr = h[2 * k], hi = h[2 * k + 1];
            const float er = br - (hr * ar - hi * ai);
            const float ei = bi - (hr * ai + hi * ar);
            const float p = er * er + ei * ei;
            branch.power[k] = p + (branch.power[k] - p) * branch.keep;
        }
    }
#else
    float sums[5][kGainBands];
    if (branch.power != nullptr) {
        channelSums<true>(a, b, h, branch, sums);
    } else {
        channelSums<false>(a, b, h, branch, sums);
    }
    float* f = memory.features;
    float* saa = memory.cross;
    float* sbb = memory.cross + kGainBands;
    float* sre = memory.cross + 2 * kGainBands;
    float* sim = memory.cross + 3 * kGainBands;
    for (int j = 0; j < kGainBands; ++j) {
        f[j] = lnAny(1.0f + sums[0][j]);
        f[2 * kGainBands + j] = lnAny(1.0f + sums[1][j]);
        saa[j] = kCoherenceKeep * saa[j] + kCoherenceTake * sums[0][j];
        sbb[j] = kCoherenceKeep * sbb[j] + kCoherenceTake * sums[2][j];
        sre[j] = kCoherenceKeep * sre[j] + kCoherenceTake * sums[3][j];
        sim[j] = kCoherenceKeep * sim[j] + kCoherenceTake * sums[4][j];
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
    // Band sums of the power, the noise, the clean power and (for their
    // means) the gain and the presence.
    float* f = memory.features;
    const float* const arrays[5] = {tracker.power, tracker.noise, tracker.clean, tracker.gain, tracker.presence};
    float sums[5][kGainBands];
    bandSums(arrays, sums);
    const float* norm = tables().bandNorm;
    for (int j = 0; j < kGainBands; ++j) {
        const float noise = sums[1][j];
        f[kGainBands + j] = lnAny(1.0f + sums[0][j]);
        f[3 * kGainBands + j] = lnAny(1.0f + noise);
        f[4 * kGainBands + j] = sums[3][j] * norm[j];
        f[5 * kGainBands + j] = sums[4][j] * norm[j];
        f[6 * kGainBands + j] = lnAny(kSnrFloor + sums[2][j] / (1.0f + noise));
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
    // The new state into the reset gate's slots, unit by unit. x - x is 0
    // for a finite x and NaN for any other, so the sum of those differences
    // stays 0 exactly while every unit's new state is finite.
    float check = 0.0f;
    for (int j = 0; j < kGainRecurrent; ++j) {
        const float r = tableSigmoid(gatesIn[j] + gatesState[j]);
        const float z = tableSigmoid(gatesIn[kGainRecurrent + j] + gatesState[kGainRecurrent + j]);
        const float n = tableTanh(gatesIn[2 * kGainRecurrent + j] + r * gatesState[2 * kGainRecurrent + j]);
        const float next = (1.0f - z) * n + z * memory.hidden[j];
        check = check + (next - next);
        gatesIn[j] = next;
    }
    if (check == 0.0f) {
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
template void blendGainLanes<4>(const float*, float*, GainBlend);
#endif
#ifdef TUL_LANES_AVX2
extern template void blendGainLanes<8>(const float*, float*, GainBlend);  // in the AVX2 region

namespace {

using BlendFunction = void (*)(const float*, float*, GainBlend);

// Resolver, run by the dynamic loader before any call (dsp/dispatch.h).
BlendFunction resolveBlend() __asm__("tul_resolve_blend_gain");
TUL_NO_INSTRUMENT __attribute__((used)) BlendFunction resolveBlend() {
    return avx2Usable() ? &blendGainLanes<8> : &blendGainLanes<4>;
}

}  // namespace

void blendDispatched(const float* bandGain, float* gain, GainBlend blend)
    __attribute__((ifunc("tul_resolve_blend_gain")));
#endif

void blendGain(const LearnedGainMemory& memory, float* gain, GainBlend blend) {
    if (blend == GainBlend::Statistical) return;
#if defined(TUL_LANES_AVX2)
    blendDispatched(memory.work + kGainGates, gain, blend);
#elif defined(TUL_LANES_SSE2)
    blendGainLanes<4>(memory.work + kGainGates, gain, blend);
#else
    const LearnedGainTables& t = tables();
    const float* bandGain = memory.work + kGainGates;
    for (int k = 3; k < kBins; ++k) {
        const int b = t.bandIndex[k];
        const float g = t.weightLower[k] * bandGain[b] + t.weightUpper[k] * bandGain[b + 1];
        const float blended = blendedGain(g, gain[k], blend);
        if (finite(blended)) gain[k] = blended;
    }
#endif
}

}  // namespace tul
