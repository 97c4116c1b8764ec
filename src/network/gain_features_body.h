// The learned gain's band sums (network/learned_gain.h) in vector lanes,
// written once over the width W (four lanes in the x86-64 baseline, eight in
// AVX2, network/gain_network_avx2.cpp). A band's sum takes its bins in
// ascending order, so the lanes run across the quantities summed, not across
// bins: each bin's five quantities form a row of eight floats (the last three
// zero) and the bins' rows are added into the band rows in bin order, each
// lane doing the one-quantity sum's operations in its order, so every width
// gives the same bits. The bins' quantities themselves are formed W bins at
// a time, in lanes across bins.
#ifndef TUL_NETWORK_GAIN_FEATURES_BODY_H
#define TUL_NETWORK_GAIN_FEATURES_BODY_H

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "dsp/frame_geometry.h"
#include "network/gain_network_body.h"
#include "network/learned_gain.h"
#include "tables/constant_tables.h"

namespace tul {

// The rows of W bins from their five quantities in lanes across bins:
// row[i] (kGainRow / W vectors) holds bin i's q[0..4] and three zeros.
template <int W>
__attribute__((always_inline)) inline void binRows(const typename GainLanes<W>::F* q,
                                                   typename GainLanes<W>::F (*row)[kGainRow / W]) {
    using F = typename GainLanes<W>::F;
    const F zero = gain_lanes::splat<W>(0.0f);
    if constexpr (W == 8) {
        // Pairs interleaved, then quadruples, then the 128-bit halves.
        const F t0 = __builtin_shufflevector(q[0], q[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const F t1 = __builtin_shufflevector(q[0], q[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const F t2 = __builtin_shufflevector(q[2], q[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const F t3 = __builtin_shufflevector(q[2], q[3], 2, 10, 3, 11, 6, 14, 7, 15);
        const F t4 = __builtin_shufflevector(q[4], zero, 0, 8, 1, 9, 4, 12, 5, 13);
        const F t5 = __builtin_shufflevector(q[4], zero, 2, 10, 3, 11, 6, 14, 7, 15);
#define TUL_LOW(a, b) __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13)
#define TUL_HIGH(a, b) __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15)
        const F u[8] = {TUL_LOW(t0, t2), TUL_HIGH(t0, t2), TUL_LOW(t1, t3),   TUL_HIGH(t1, t3),
                        TUL_LOW(t4, zero), TUL_HIGH(t4, zero), TUL_LOW(t5, zero), TUL_HIGH(t5, zero)};
#undef TUL_HIGH
#undef TUL_LOW
        for (int i = 0; i < 4; ++i) {
            row[i][0] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            row[i + 4][0] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    } else {
        static_assert(W == 4, "four or eight lanes");
        const F t0 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(q[0], q[1], 2, 6, 3, 7);
        const F t2 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
        const F t3 = __builtin_shufflevector(q[2], q[3], 2, 6, 3, 7);
        row[0][0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        row[1][0] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        row[2][0] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        row[3][0] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        row[0][1] = __builtin_shufflevector(q[4], zero, 0, 4, 4, 4);
        row[1][1] = __builtin_shufflevector(q[4], zero, 1, 4, 4, 4);
        row[2][1] = __builtin_shufflevector(q[4], zero, 2, 4, 4, 4);
        row[3][1] = __builtin_shufflevector(q[4], zero, 3, 4, 4, 4);
    }
}

// Band sums of five per-bin quantities, sums[b][q] (rows of kGainRow floats):
// quantities(k, q) sets q[0..4] to the quantities of bins k .. k + W - 1, in
// lanes across bins.
template <int W, class Quantities>
__attribute__((always_inline)) inline void gainBandRows(Quantities quantities, float (*sums)[kGainRow]) {
    using F = typename GainLanes<W>::F;
    constexpr int kParts = kGainRow / W;  // vectors in a row
    const LearnedGainTables& t = kTables.learnedGain;
    std::memset(sums, 0, kGainBands * sizeof *sums);
    // Band j takes the lower shares (cur), band j + 1 the upper ones (next).
    F cur[kParts], next[kParts];
    for (int m = 0; m < kParts; ++m) cur[m] = next[m] = gain_lanes::splat<W>(0.0f);
    int j = 0;
    for (int k = 0; k < kBins; k += W) {
        F q[5];
        quantities(k, q);
        F rows[W][kParts];
        binRows<W>(q, rows);
        if (t.bandIndex[k + W - 1] == j) {
            // The whole group within band j's segment (the index never falls).
#pragma GCC unroll 8
            for (int i = 0; i < W; ++i) {
                const float lower = t.weightLower[k + i];
                const float upper = t.weightUpper[k + i];
                for (int m = 0; m < kParts; ++m) {
                    cur[m] = cur[m] + lower * rows[i][m];
                    next[m] = next[m] + upper * rows[i][m];
                }
            }
            continue;
        }
#pragma GCC unroll 8
        for (int i = 0; i < W; ++i) {
            const int b = t.bandIndex[k + i];
            if (b != j) {
                // The index has risen: the bands below it are complete.
#pragma GCC unroll 1
                do {
                    for (int m = 0; m < kParts; ++m) gain_lanes::store<W>(sums[j] + m * W, cur[m]);
                    for (int m = 0; m < kParts; ++m) {
                        cur[m] = next[m];
                        next[m] = gain_lanes::splat<W>(0.0f);
                    }
                    ++j;
                } while (j < b);
            }
            const float lower = t.weightLower[k + i];
            const float upper = t.weightUpper[k + i];
            for (int m = 0; m < kParts; ++m) {
                cur[m] = cur[m] + lower * rows[i][m];
                next[m] = next[m] + upper * rows[i][m];
            }
        }
    }
    for (int m = 0; m < kParts; ++m) {
        gain_lanes::store<W>(sums[j] + m * W, cur[m]);
        gain_lanes::store<W>(sums[j + 1] + m * W, next[m]);
    }
}

// The lane layer of width W (dsp/lanes_sse2.h, dsp/lanes_avx2.h), for its
// table kernels.
template <int W>
struct GainKernelLanes;
template <>
struct GainKernelLanes<4> {
    using L = lanes::Sse2;
};
template <>
struct GainKernelLanes<8> {
    using L = lanes::Avx2;
};

// lnAny of each lane: the table logarithm of the mantissa plus the exponent
// times ln 2.
template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F lnAnyLanes(typename GainLanes<W>::F x) {
    using F = typename GainLanes<W>::F;
    using I = typename GainLanes<W>::I;
    using U = typename GainLanes<W>::U;
    using L = typename GainKernelLanes<W>::L;
    x = x >= 1.0e-30f ? x : gain_lanes::splat<W>(1.0e-30f);  // NaN too
    U bits;
    std::memcpy(&bits, &x, sizeof bits);
    const I exponent = (I)((bits >> 23) & 0xFFu) - 127;
    const U mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    typename L::I m;
    std::memcpy(&m, &mantissa, sizeof m);
    const typename L::F ln = L::lnScaled(m, 23);
    F lnF;
    std::memcpy(&lnF, &ln, sizeof lnF);
    return lnF + __builtin_convertvector(exponent, F) * 0.693147182f;
}

// Quantity q of bands j .. j + W - 1 from the rows.
template <int W>
__attribute__((always_inline)) inline typename GainLanes<W>::F bandColumn(const float (*sums)[kGainRow], int j,
                                                                           int q) {
    typename GainLanes<W>::F v;
    for (int i = 0; i < W; ++i) v[i] = sums[j + i][q];
    return v;
}

// W interleaved complex values as a vector of real and one of imaginary parts.
template <int W>
__attribute__((always_inline)) inline void loadComplexLanes(const float* p, typename GainLanes<W>::F* re,
                                                            typename GainLanes<W>::F* im) {
    using F = typename GainLanes<W>::F;
    const F lo = gain_lanes::load<W>(p);
    const F hi = gain_lanes::load<W>(p + W);
    if constexpr (W == 8) {
        *re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
        *im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
    } else {
        *re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        *im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    }
}

// The band sums of gainFeaturesFromChannels: |A|^2, |B - H A|^2, |B|^2,
// Re and Im of A conj(B).
template <int W>
void channelBandRows(const float* a, const float* b, const float* h, float (*sums)[kGainRow]) {
    using F = typename GainLanes<W>::F;
    gainBandRows<W>(
        [&](int k, F* q) __attribute__((always_inline)) {
            F ar, ai, br, bi, hr, hi;
            loadComplexLanes<W>(a + 2 * k, &ar, &ai);
            loadComplexLanes<W>(b + 2 * k, &br, &bi);
            loadComplexLanes<W>(h + 2 * k, &hr, &hi);
            const F er = br - (hr * ar - hi * ai);
            const F ei = bi - (hr * ai + hi * ar);
            q[0] = ar * ar + ai * ai;
            q[1] = er * er + ei * ei;
            q[2] = br * br + bi * bi;
            q[3] = ar * br + ai * bi;
            q[4] = ai * br - ar * bi;
        },
        sums);
}

// The band sums of gainFeaturesFromTracker: power, noise, gain, presence,
// clean.
template <int W>
void trackerBandRows(const TrackerView& view, float (*sums)[kGainRow]) {
    using F = typename GainLanes<W>::F;
    const TrackerView v = view;
    gainBandRows<W>(
        [&](int k, F* q) __attribute__((always_inline)) {
            q[0] = gain_lanes::load<W>(v.power + k);
            q[1] = gain_lanes::load<W>(v.noise + k);
            q[2] = gain_lanes::load<W>(v.gain + k);
            q[3] = gain_lanes::load<W>(v.presence + k);
            q[4] = gain_lanes::load<W>(v.clean + k);
        },
        sums);
}

// gainFeaturesFromChannels, W bands at a time.
template <int W>
void channelFeaturesLanes(const LearnedGainMemory& memoryIn, const float* a, const float* b, const float* h) {
    using F = typename GainLanes<W>::F;
    using U = typename GainLanes<W>::U;
    using gain_lanes::load;
    using gain_lanes::store;
    const LearnedGainMemory memory = memoryIn;
    float sums[kGainBands][kGainRow];
    channelBandRows<W>(a, b, h, sums);
    float* f = memory.features;
    float* saa = memory.cross;
    float* sbb = memory.cross + kGainBands;
    float* sre = memory.cross + 2 * kGainBands;
    float* sim = memory.cross + 3 * kGainBands;
    U sound = gain_lanes::finiteLanes<W>(gain_lanes::splat<W>(0.0f));
    for (int j = 0; j < kGainBands; j += W) {
        const F s0 = bandColumn<W>(sums, j, 0);
        store<W>(f + j, lnAnyLanes<W>(1.0f + s0));
        store<W>(f + 2 * kGainBands + j, lnAnyLanes<W>(1.0f + bandColumn<W>(sums, j, 1)));
        const F na = kCoherenceKeep * load<W>(saa + j) + kCoherenceTake * s0;
        const F nb = kCoherenceKeep * load<W>(sbb + j) + kCoherenceTake * bandColumn<W>(sums, j, 2);
        const F nr = kCoherenceKeep * load<W>(sre + j) + kCoherenceTake * bandColumn<W>(sums, j, 3);
        const F ni = kCoherenceKeep * load<W>(sim + j) + kCoherenceTake * bandColumn<W>(sums, j, 4);
        sound = sound & gain_lanes::finiteLanes<W>(na) & gain_lanes::finiteLanes<W>(nb) &
                gain_lanes::finiteLanes<W>(nr) & gain_lanes::finiteLanes<W>(ni);
        store<W>(saa + j, na);
        store<W>(sbb + j, nb);
        store<W>(sre + j, nr);
        store<W>(sim + j, ni);
    }
    // A non-finite statistic (a hostile block) starts the statistics again.
    bool allSound = true;
    for (int i = 0; i < W; ++i) allSound = allSound && sound[i] != 0;
    if (!allSound) std::memset(memory.cross, 0, 4 * kGainBands * sizeof(float));
    for (int j = 0; j < kGainBands; j += W) {
        F den = load<W>(saa + j) * load<W>(sbb + j);
        den = den >= 1.0f ? den : gain_lanes::splat<W>(1.0f);  // NaN too
        const F re = load<W>(sre + j);
        const F im = load<W>(sim + j);
        F c = (re * re + im * im) / den;
        c = c <= 1.0f ? c : gain_lanes::splat<W>(1.0f);
        store<W>(f + 7 * kGainBands + j, c);
    }
}

// gainFeaturesFromTracker, W bands at a time.
template <int W>
void trackerFeaturesLanes(const LearnedGainMemory& memoryIn, const TrackerView& tracker) {
    using F = typename GainLanes<W>::F;
    using gain_lanes::load;
    using gain_lanes::store;
    const LearnedGainMemory memory = memoryIn;
    float sums[kGainBands][kGainRow];
    trackerBandRows<W>(tracker, sums);
    float* f = memory.features;
    const float* norm = kTables.learnedGain.bandNorm;
    for (int j = 0; j < kGainBands; j += W) {
        const F noise = bandColumn<W>(sums, j, 1);
        store<W>(f + kGainBands + j, lnAnyLanes<W>(1.0f + bandColumn<W>(sums, j, 0)));
        store<W>(f + 3 * kGainBands + j, lnAnyLanes<W>(1.0f + noise));
        store<W>(f + 4 * kGainBands + j, bandColumn<W>(sums, j, 2) * load<W>(norm + j));
        store<W>(f + 5 * kGainBands + j, bandColumn<W>(sums, j, 3) * load<W>(norm + j));
        store<W>(f + 6 * kGainBands + j, lnAnyLanes<W>(1.0e-4f + bandColumn<W>(sums, j, 4) / (1.0f + noise)));
    }
    f[8 * kGainBands] = tracker.speechProb;
    f[8 * kGainBands + 1] = tracker.smoothedProb;
}

// blendGain's bins 3..255: each bin's interpolated band gain, blended
// (any blend but Statistical), where finite; bins 3 .. W - 1 one at a time,
// then W at a time.
template <int W>
void blendGainLanes(const float* bandGain, float* gain, GainBlend blend) {
    using F = typename GainLanes<W>::F;
    using U = typename GainLanes<W>::U;
    using gain_lanes::load;
    using gain_lanes::store;
    const LearnedGainTables& t = kTables.learnedGain;
    for (int k = 3; k < W; ++k) {
        const int b = t.bandIndex[k];
        const float g = t.weightLower[k] * bandGain[b] + t.weightUpper[k] * bandGain[b + 1];
        const float blended = blendedGain(g, gain[k], blend);
        uint32_t bits;
        std::memcpy(&bits, &blended, sizeof bits);
        if ((bits & 0x7F800000u) != 0x7F800000u) gain[k] = blended;
    }
    for (int k = W; k < kBins; k += W) {
        F lowerGain, upperGain;
        for (int i = 0; i < W; ++i) {
            const int b = t.bandIndex[k + i];
            lowerGain[i] = bandGain[b];
            upperGain[i] = bandGain[b + 1];
        }
        const F g = load<W>(t.weightLower + k) * lowerGain + load<W>(t.weightUpper + k) * upperGain;
        const F x = load<W>(gain + k);
        F blended = g;
        if (blend != GainBlend::NetworkOnly) {
            // m = sqrt(g x), then sqrt(g m) (the library's) or sqrt(x m).
            const F other = blend == GainBlend::StatisticalLean ? x : g;
            if constexpr (W == 8) {
                const F mean = _mm256_sqrt_ps(g * x);
                blended = blend == GainBlend::EvenMean ? mean : _mm256_sqrt_ps(other * mean);
            } else {
                const F mean = _mm_sqrt_ps(g * x);
                blended = blend == GainBlend::EvenMean ? mean : _mm_sqrt_ps(other * mean);
            }
        }
        const U keep = gain_lanes::finiteLanes<W>(blended);
        store<W>(gain + k, keep ? blended : x);
    }
}

}  // namespace tul

#endif
