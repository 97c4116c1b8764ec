// Full linear convolution in three runs: the partial overlap at the start, the
// middle run where the window lies wholly inside the input, and the partial
// overlap at the end. Every output is the sum of its products in increasing
// input index from 0.0, so the grouping of the middle run changes no bit.
// The postfilter's window lengths, 3 and 7, get their own instances with the
// length fixed at compile time, so their inner loops unroll; the sums and
// their order are those of the general form. The middle run is written once
// over the lane type (dsp/lanes_scalar.h, dsp/lanes_sse2.h): with SSE2 it
// computes eight outputs at a time in vector lanes, each lane still adding
// its products one at a time in increasing input index from 0.0, so every bit
// is the same as the scalar sums. (ARMv7's NEON would flush denormals, so the
// ARM target keeps the scalar form, four outputs at a time.)
#include "dsp/smoothing.h"

#include <cstring>

#include "dsp/instruction_sets.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"

namespace tul {

namespace {

// The widest lanes every processor of the target has.
#ifdef TUL_LANES_SSE2
using Widest = lanes::Sse2;
#else
using Widest = lanes::Scalar;
#endif

// Middle outputs y[n], n = first .. a - 1, in steps of G vectors of L lanes
// (4 outputs in the scalar form, 8 in SSE2 lanes) for as long as a whole step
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

template <typename Len>
inline void convolveRuns(const float* __restrict x, uint32_t a, const float* __restrict w, Len len,
                         float* __restrict y) {
    const uint32_t L = len();
    // Start: y[n] for n = 0..L-2 uses x[0..n].
    for (uint32_t n = 0; n + 1 < L; ++n) {
        float s = 0.0f;
        for (uint32_t j = 0; j <= n; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
    // Middle: y[n] for n = L-1..a-1 uses x[n-L+1..n]; in the widest lanes,
    // then four at a time in scalar sums (windows of three taps or more),
    // then one at a time.
    uint32_t n = convolveMiddle<Widest>(x, a, w, len, y, L - 1);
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

void convolve(const float* x, uint32_t a, const float* w, uint32_t L, float* y) {
    if (L == 3u) {
        convolveRuns(x, a, w, FixedLength<3>{}, y);
    } else if (L == 7u) {
        convolveRuns(x, a, w, FixedLength<7>{}, y);
    } else {
        convolveRuns(x, a, w, RuntimeLength{L}, y);
    }
}

}  // namespace tul
