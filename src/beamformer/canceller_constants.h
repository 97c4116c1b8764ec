// The fixed beamformer's and the noise canceller's constants, shared by the
// adaptation weight and the per-bin pass (beamformer/canceller_body.h).
#ifndef TUL_BEAMFORMER_CANCELLER_CONSTANTS_H
#define TUL_BEAMFORMER_CANCELLER_CONSTANTS_H

namespace tul {
namespace canceller {

constexpr float kGateLimit = 0.3f;  // a bin adapts while presence * c is below it
constexpr float kMaxMagnitude = 20.0f;
constexpr float kMaxSquaredMagnitude = 400.0f;
constexpr float kMeanPowerKeep = 0.95f;  // the mean power's memory
constexpr float kHalf = 0.5f;            // the mean of the two channels' powers
constexpr float kOne = 1.0f;
constexpr float kTiny = 1e-15f;          // keeps the step's normaliser positive

}  // namespace canceller
}  // namespace tul

#endif
