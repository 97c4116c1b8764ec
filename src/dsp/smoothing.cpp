// Full linear convolution in three runs: the partial overlap at the start, the
// middle run where the window lies wholly inside the input, and the partial
// overlap at the end. Every output is the sum of its products in increasing
// input index from 0.0, so the grouping of the middle run changes no bit.
#include "dsp/smoothing.h"

namespace tul {

void convolve(const float* x, uint32_t a, const float* w, uint32_t L, float* y) {
    // Start: y[n] for n = 0..L-2 uses x[0..n].
    for (uint32_t n = 0; n + 1 < L; ++n) {
        float s = 0.0f;
        for (uint32_t j = 0; j <= n; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
    // Middle: y[n] for n = L-1..a-1 uses x[n-L+1..n]; four outputs at a time.
    uint32_t n = L - 1;
    if (L >= 4) {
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
        float s = 0.0f;
        for (uint32_t j = n + 1 - L; j <= n; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
    // End: y[n] for n = a..a+L-2 uses x[n-L+1..a-1].
    for (n = a; n + 1 < a + L; ++n) {
        float s = 0.0f;
        for (uint32_t j = n + 1 - L; j < a; ++j) s = s + x[j] * w[n - j];
        y[n] = s;
    }
}

}  // namespace tul
