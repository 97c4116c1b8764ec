// The transfer-function estimator's smoothing and bound constants, shared by
// its scalar loops and its vector lanes.
#ifndef TUL_BEAMFORMER_RTF_CONSTANTS_H
#define TUL_BEAMFORMER_RTF_CONSTANTS_H

namespace tul {
namespace rtf {

constexpr float kAlpha = 12.0f / 13.0f;  // weight of the old value, 0.9230769
constexpr float kNoiseScale = 1.46f;
constexpr float kMaxMagnitude = 3.0f;
constexpr float kMaxSquaredMagnitude = 9.0f;

}  // namespace rtf
}  // namespace tul

#endif
