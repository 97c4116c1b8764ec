// The constants of the noise update and the gain under speech presence
// (postfilter/noise_gain_body.h).
#ifndef TUL_POSTFILTER_NOISE_GAIN_CONSTANTS_H
#define TUL_POSTFILTER_NOISE_GAIN_CONSTANTS_H

namespace tul {
namespace noise_gain {

constexpr float kOne = 1.0f;
constexpr float kTiny = 1e-15f;             // keeps the noise estimate positive
constexpr float kXrFloor = 0.0158f;         // the noise update's rough a priori SNR, its range
constexpr float kXrCeiling = 500.0f;
constexpr float kUncertainLow = 1.66f;      // Bmin: y above Bmin * Smin may be speech
constexpr float kUncertainHigh = 4.98f;     // gamma1 * Bmin: y above it is speech
constexpr float kIndicator = 2.7722f;       // zeta0 * Bmin: S above it is speech
constexpr float kFreeze = 30.0f;            // beyond v = 30 speech is present, the noise frozen
constexpr float kYShare = 0.30120483f;      // 1 / (2 Bmin), in the presence ratio
constexpr float kHalf = 0.5f;
constexpr float kOneAndHalf = 1.5f;
constexpr float kXaFloor = 0.12619145f;     // the first a priori SNR stage's floor (-9 dB)
constexpr float kXaLinear = 10.0f;          // above it the first stage takes g as it stands
constexpr float kPrevShare = 0.25f;         // the second stage's blend
constexpr float kNewShare = 0.75f;
constexpr float kSnrFloor = 0.063095726f;   // -12 dB
constexpr float kSnrCeiling = 500.0f;
constexpr float kSnrMemory = 0.3f;          // the smoothed SNR's step
constexpr float kLsaHigh = 5.0f;            // above v = 5 the gain is xi / (xi + 1)
constexpr float kLsaLow = 0.01f;            // below v = 0.01 it is 1
constexpr float kGainCeiling = 20.0f;
constexpr float kFixedBias = 1.4685f;       // the bias correction of probability mode 0
constexpr float kHalfQ10 = 512.0f;          // the gain's exponent ei / 2 in steps of 1/1024: ei * 512
// The exponential integral's three ranges (dsp/kernels.h, expIntegral).
constexpr float kEiNear = 0.1f;
constexpr float kEiMid = 1.0f;
constexpr float kEiNearSlope = -1.0032202f;
constexpr float kEiNearOffset = 0.6f;
constexpr float kEiMidSlope = -0.6705507f;
constexpr float kEiMidOffset = 0.166f;
constexpr float kEiFarSlope = -1.1973443f;
constexpr float kEiFarOffset = 0.59867215f;
constexpr float kEiFarFloor = -30.0f;
constexpr float kTwo30 = 1073741824.0f;     // the logarithm's scale in the near and middle ranges

}  // namespace noise_gain
}  // namespace tul

#endif
