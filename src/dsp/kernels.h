// Table-driven logarithm and exponential kernels. lnScaled and expQ10 work in
// integer arithmetic and convert to float only at the end, so their results
// come in fixed quantisation steps.
#ifndef TUL_DSP_KERNELS_H
#define TUL_DSP_KERNELS_H

#include <cstdint>

namespace tul {

// About ln(x * 2^-q), floored to a multiple of 1/1024 (x = 0 counts as 1).
float lnScaled(uint32_t x, int16_t q);

// About e^(b/1024); 1e-15 below b = -6143, 2^20 above b = 5120.
float expQ10(int16_t b);

// About ln(e^a + e^b) for finite a and b.
float logAdd(float a, float b);

// About the exponential integral E1(x).
float expIntegral(float x);

// ln(v) for 0 <= v < 4096 in the postfilter's form: lnScaled(v * 2^20, 20).
float lnQ20(float v);

}  // namespace tul

#endif
