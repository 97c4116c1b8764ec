// The full linear convolution (dsp/smoothing.h) written once over the lane
// type of its middle run (dsp/lanes_scalar.h, dsp/lanes_sse2.h,
// dsp/lanes_avx2.h): every output is the sum of its products in increasing
// input index from 0.0, so the grouping of the middle run changes no bit.
// Included by smoothing.cpp and, inside its AVX2 region, smoothing_avx2.cpp.
#ifndef TUL_DSP_SMOOTHING_BODY_H
#define TUL_DSP_SMOOTHING_BODY_H

#include <cstdint>

#include "dsp/dispatch.h"
#include "dsp/smoothing.h"

namespace tul {

namespace {

// Middle outputs y[n], n = first .. a - 1, in steps of G vectors of L lanes
// (4 outputs in the scalar form, 8 in SSE2 lanes, 16 in AVX2 lanes) for as long as a whole step
// fits; returns the first n not computed. Each output is its own sum, its
// products added in increasing input index from 0.0. y overlaps neither x nor
// w (the interface's contract), so the weights and inputs stay in registers
// across the stores.
template <class L, typename Len>
inline uint32_t convolveMiddle(const float* __restrict x, uint32_t a, const float* __restrict w, Len len,
                               float* __restrict y, uint32_t first) {
    using F = typename L::F;
    constexpr uint32_t W = L::kWidth;
    constexpr uint32_t G = W == 1 ? 4 : 2;
    const uint32_t taps = len();
    uint32_t n = first;
    for (; n + G * W <= a; n += G * W) {
        const float* xs = x + (n + 1 - taps);
        F s[G];
        for (uint32_t g = 0; g < G; ++g) s[g] = L::zero();
        for (uint32_t i = 0; i < taps; ++i) {
            const F wi = L::splat(w[taps - 1 - i]);
            for (uint32_t g = 0; g < G; ++g) s[g] = s[g] + L::load(xs + i + g * W) * wi;
        }
        for (uint32_t g = 0; g < G; ++g) L::store(y + n + g * W, s[g]);
    }
    return n;
}

template <class Lanes, typename Len>
inline void convolveRuns(const float* __restrict x, uint32_t a, const float* __restrict w, Len len,
                         float* __restrict y) {
    const uint32_t L = len();
    // Start: y[n] for n = 0..L-2 uses x[0..n].
    for (uint32_t n = 0; n + 1 < L; ++n) {
        float s = 0.0f;
        for (uint32_t j = 0; j <= n; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
    // Middle: y[n] for n = L-1..a-1 uses x[n-L+1..n]; in lanes of the
    // pass's width (then of four where it is wider), then four at a time in
    // scalar sums (windows of three taps or more), then one at a time.
    uint32_t n = L - 1;
    if constexpr (Lanes::kWidth > 1) n = convolveMiddle<Lanes>(x, a, w, len, y, n);
    if constexpr (Lanes::kWidth > 4) n = convolveMiddle<lanes::Sse2>(x, a, w, len, y, n);
    if (L >= 3) n = convolveMiddle<lanes::Scalar>(x, a, w, len, y, n);
    for (; n < a; ++n) {
        const float* xs = x + (n + 1 - L);
        float s = 0.0f;
        for (uint32_t i = 0; i < L; ++i) s = s + xs[i] * w[L - 1 - i];
        y[n] = s;
    }
    // End: y[n] for n = a..a+L-2 uses x[n-L+1..a-1].
    for (n = a; n + 1 < a + L; ++n) {
        float s = 0.0f;
        for (uint32_t j = n + 1 - L; j < a; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
}

template <uint32_t N>
struct FixedLength {
    constexpr uint32_t operator()() const { return N; }
};

struct RuntimeLength {
    uint32_t n;
    uint32_t operator()() const { return n; }
};

}  // namespace

// convolve with the middle run in lanes of the type Lanes.
template <class Lanes>
void convolvePass(const float* x, uint32_t a, const float* w, uint32_t L, float* y) {
    if (L == 3u) {
        convolveRuns<Lanes>(x, a, w, FixedLength<3>{}, y);
    } else if (L == 7u) {
        convolveRuns<Lanes>(x, a, w, FixedLength<7>{}, y);
    } else {
        convolveRuns<Lanes>(x, a, w, RuntimeLength{L}, y);
    }
}

}  // namespace tul

#endif
