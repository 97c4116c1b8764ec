// Smoothing of per-bin values across frequency by full linear convolution.
#ifndef TUL_DSP_SMOOTHING_H
#define TUL_DSP_SMOOTHING_H

#include <cstdint>

namespace tul {

// y[n] = sum over j of x[j] * w[n - j], n = 0 .. a + L - 2, products added one
// at a time in increasing j from 0.0. Requires a >= L >= 1; y must not overlap
// x or w.
void convolve(const float* x, uint32_t a, const float* w, uint32_t L, float* y);

}  // namespace tul

#endif
