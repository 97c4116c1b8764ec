// The transfer-function estimator's smoothing and bound constants, shared by
// its set-up and its per-bin pass (beamformer/rtf_body.h).
#ifndef TUL_BEAMFORMER_RTF_CONSTANTS_H
#define TUL_BEAMFORMER_RTF_CONSTANTS_H

namespace tul {
namespace rtf {

constexpr float kAlpha = 12.0f / 13.0f;  // weight of the old value, 0.9230769
constexpr float kNoiseScale = 1.46f;
constexpr float kMaxMagnitude = 3.0f;
constexpr float kMaxSquaredMagnitude = 9.0f;
constexpr float kPresenceShare = 0.1f;   // the noise cross-spectrum's memory: presence * 0.1 + 0.9
constexpr float kNoiseMemory = 0.9f;
constexpr float kRefKeep = 0.95f;        // the reference power's memory
constexpr float kMovePresence = 0.4f;    // H moves where the presence is not below it
constexpr float kOne = 1.0f;

}  // namespace rtf
}  // namespace tul

#endif
