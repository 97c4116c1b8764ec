// The constants of the table kernels (dsp/kernels.h) and the conversions
// (dsp/convert.h) as their lane forms use them (dsp/lanes_sse2.h,
// dsp/lanes_avx2.h).
#ifndef TUL_DSP_KERNEL_CONSTANTS_H
#define TUL_DSP_KERNEL_CONSTANTS_H

#include <cstdint>

namespace tul {
namespace kernel {

constexpr float kTwo20 = 1048576.0f;     // lnQ20's scale
constexpr float kTwo30 = 1073741824.0f;  // the exponential integral's logarithm scale
constexpr float kTwo31 = 2147483648.0f;
constexpr float kTwo32 = 4294967296.0f;
constexpr float kExpLow = 1.0e-15f;     // expQ10 below b = -6143
constexpr float kExpHigh = 1048576.0f;  // expQ10 above b = 5120
constexpr float kCodeLimit = 65535.0f;  // the largest 16-bit band code
constexpr int32_t kLnIndexMask = 511;   // lnScaled's nine-bit table index
constexpr int32_t kLn2Q16Half = 22713;  // 45426 / 2, 45426 = round(65536 ln 2)
constexpr int32_t kLnOffset = 1408206;  // 45426 * 31
constexpr int32_t kExpIntLimit = 5;     // expQ10's integer table covers n = -5 .. 5
constexpr int32_t kExpRound = 32767;    // expQ10's rounding of the scaled products

}  // namespace kernel
}  // namespace tul

#endif
