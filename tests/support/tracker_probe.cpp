/*
 * Feeds a tracker through the Instance's own buffers, so a probe run overwrites the Instance's
 * spectrum, speechProb and gain data and advances the tracker's state.
 */
#include "support/tracker_probe.h"

#include <cstring>

#include "interface/binding.h"
#include "interface/instance.h"
#include "postfilter/noise_tracker.h"

namespace tul {

NoiseTracker* probeTracker(Instance* instance, ProbeTracker which) {
    return which == ProbeTracker::Reference ? &instance->refTracker : &instance->outTracker;
}

void trackerProbeRun(Instance* instance, ProbeTracker which, const float* power, float speechProb,
                     TrackerProbeResult* result) {
    NoiseTracker* tracker = probeTracker(instance, which);
    std::memcpy(instance->powerSpec, power, sizeof instance->powerSpec);
    instance->speechProb = speechProb;
    noiseTrackerRun(tracker, trackerArrays(instance), instance->speechProb);
    // A null result skips only the copying; the tracker has already advanced.
    if (result == nullptr) return;
    // Gain, presence and SNR come from buffers both trackers share, so they must be copied before
    // the other one runs.
    std::memcpy(result->gain, instance->gain, sizeof result->gain);
    std::memcpy(result->presence, instance->presenceCopy, sizeof result->presence);
    std::memcpy(result->snr, instance->snrCopy, sizeof result->snr);
    std::memcpy(result->noisePsd, tracker->noisePsd, sizeof result->noisePsd);
    result->smoothedProb = tracker->smoothedProb;
}

}  // namespace tul
