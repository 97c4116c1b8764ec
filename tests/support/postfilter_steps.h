// The postfilter's last pass as two separate passes over the bins: first the
// speech presence probability of every bin, then every bin's floored gain.
// The library runs them fused (estimatePresenceAndFloorGain); the tests run
// both forms on the same streams and require the same bits.
#ifndef TUL_TESTS_SUPPORT_POSTFILTER_STEPS_H
#define TUL_TESTS_SUPPORT_POSTFILTER_STEPS_H

namespace tul {

struct NoiseTracker;
struct TrackerArrays;

// The presence probability into presenceOut. gain: the run's 288-float gain
// area (the presence factors' work space).
void estimatePresence(NoiseTracker* tracker, float* gain);
// The GainVector into gain from presenceOut and lsaGainOut, with the floor of
// the tracker's floor mode.
void applyGainFloor(NoiseTracker* tracker, float* gain);

// noiseTrackerRun with the last pass as the two passes above.
void noiseTrackerRunSeparateSteps(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb);

}  // namespace tul

#endif
