// Full linear convolution in three runs: the partial overlap at the start, the
// middle run where the window lies wholly inside the input, and the partial
// overlap at the end. Every output is the sum of its products in increasing
// input index from 0.0, so the grouping of the middle run changes no bit.
// The postfilter's window lengths, 3 and 7, get their own instances with the
// length fixed at compile time, so their inner loops unroll; the sums and
// their order are those of the general form. Where there is a 4-lane vector
// unit that keeps IEEE single precision (SSE2), the middle run computes eight
// outputs at a time in vector lanes: each lane still adds its products one at
// a time in increasing input index from 0.0, so every bit is the same as the
// scalar sums. (ARMv7's NEON would flush denormals, so the ARM target keeps
// the scalar blocked form.)
#include "dsp/smoothing.h"

#include <cstring>

namespace tul {

namespace {

#if defined(__SSE2__) && !defined(TUL_SMOOTHING_SCALAR)
typedef float V4 __attribute__((vector_size(16)));  // four single-precision lanes

inline V4 load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Middle outputs y[n], n = first .. the last multiple of 8 before a, eight at
// a time; returns the first n not computed.
template <typename Len>
inline uint32_t convolveMiddleVector(const float* x, uint32_t a, const float* w, Len len, float* y,
                                     uint32_t first) {
    const uint32_t L = len();
    uint32_t n = first;
    for (; n + 7 < a; n += 8) {
        const float* xs = x + (n + 1 - L);
        V4 s0 = {0.0f, 0.0f, 0.0f, 0.0f};
        V4 s1 = s0;
        for (uint32_t i = 0; i < L; ++i) {
            const float wi = w[L - 1 - i];
            const V4 wv = {wi, wi, wi, wi};
            s0 = s0 + load4(xs + i) * wv;
            s1 = s1 + load4(xs + i + 4) * wv;
        }
        store4(y + n, s0);
        store4(y + n + 4, s1);
    }
    return n;
}
#endif

// y overlaps neither x nor w (the interface's contract), so in the scalar form
// the compiler may keep the weights and inputs in registers across the stores
// (the vector form's code is as good without the promise).
#if defined(__SSE2__) && !defined(TUL_SMOOTHING_SCALAR)
#define TUL_SMOOTHING_RESTRICT
#else
#define TUL_SMOOTHING_RESTRICT __restrict
#endif

template <typename Len>
inline void convolveRuns(const float* TUL_SMOOTHING_RESTRICT x, uint32_t a,
                         const float* TUL_SMOOTHING_RESTRICT w, Len len, float* TUL_SMOOTHING_RESTRICT y) {
    const uint32_t L = len();
    // Start: y[n] for n = 0..L-2 uses x[0..n].
    for (uint32_t n = 0; n + 1 < L; ++n) {
        float s = 0.0f;
        for (uint32_t j = 0; j <= n; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
    // Middle: y[n] for n = L-1..a-1 uses x[n-L+1..n]; eight outputs at a time
    // in vector lanes, or four at a time in scalar sums.
    uint32_t n = L - 1;
#if defined(__SSE2__) && !defined(TUL_SMOOTHING_SCALAR)
    n = convolveMiddleVector(x, a, w, len, y, n);
#endif
    if (L >= 3) {
        for (; n + 3 < a; n += 4) {
            const float* xs = x + (n + 1 - L);
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            for (uint32_t i = 0; i < L; ++i) {
                const float wi = w[L - 1 - i];
                s0 = s0 + xs[i] * wi;
                s1 = s1 + xs[i + 1] * wi;
                s2 = s2 + xs[i + 2] * wi;
                s3 = s3 + xs[i + 3] * wi;
            }
            y[n] = s0;
            y[n + 1] = s1;
            y[n + 2] = s2;
            y[n + 3] = s3;
        }
    }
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
