// Test probe: runs one of an Instance's noise
// trackers on a given power spectrum and speech probability, the way the
// pipeline runs it, and copies out what the run produced.
#ifndef TUL_TESTS_SUPPORT_TRACKER_PROBE_H
#define TUL_TESTS_SUPPORT_TRACKER_PROBE_H

struct Instance;

namespace tul {

struct NoiseTracker;

enum class ProbeTracker { Reference, Output };

struct TrackerProbeResult {
    float gain[256];       // final gain (the GainVector)
    float presence[256];   // speech presence probability
    float snr[256];        // a priori SNR
    float noisePsd[256];   // bias-corrected noise power estimate
    float smoothedProb;    // the tracker's smoothed speech probability
};

// The tracker `which` of an Instance (refTracker or outTracker).
NoiseTracker* probeTracker(Instance* instance, ProbeTracker which);

// Writes the Instance's powerSpec (256 floats from `power`) and speechProb,
// runs the chosen tracker once and, if `result` is not null, copies its
// outputs there. The Instance must have been initialised. Running the
// trackers in another order than the pipeline does (refTracker first in each
// block) changes what outTracker adopts as its smoothed speech probability.
void trackerProbeRun(Instance* instance, ProbeTracker which, const float* power, float speechProb,
                     TrackerProbeResult* result);

}  // namespace tul

#endif
