// Restarts of stages whose state went non-finite, and the output of a window
// at the sample bound.
#include "interface/safeguards.h"

#include <cstring>

#include "beamformer/beamformer.h"
#include "interface/marker.h"
#include "postfilter/noise_tracker.h"

namespace tul {

void silenceBlock(Instance* instance) {
    std::memset(instance->specB, 0, kHop * sizeof(float));
    std::memset(instance->olaTail, 0, sizeof instance->olaTail);
}

namespace {

bool finite(const float* x, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum = sum + x[i];
    return sum - sum == 0.0f;
}

}  // namespace

void restartBeamformer(Instance* instance) {
    // The first update after the reset sets the cross spectra, the
    // statistics and the probabilities it blends from that block alone.
    beamformerReset(&instance->beamformer);
    // The reference tracker too, if what it handed the beamformer this block
    // was not finite (its own state is then not).
    if (!finite(instance->snrCopy, kBins) || !finite(instance->presenceCopy, kBins) ||
        !(instance->refTracker.smoothedProbOut - instance->refTracker.smoothedProbOut == 0.0f)) {
        noiseTrackerRestart(&instance->refTracker);
    }
    silenceBlock(instance);
}

bool outputFinite(const Instance* instance) { return finite(instance->specB, kHop); }

void restartOutput(Instance* instance) {
    // The output tracker starts over if its gain was not finite; a
    // non-finite overlap tail alone is cleared with the block.
    if (!finite(instance->gain, kBins)) noiseTrackerRestart(&instance->outTracker);
    silenceBlock(instance);
}

void fadeOutBoundWindow(Instance* instance) {
    std::memcpy(instance->specB, instance->olaTail, kHop * sizeof(float));
    std::memset(instance->olaTail, 0, sizeof instance->olaTail);
    // A tail no processed block leaves (a damaged one) gives silence.
    if (!outputFinite(instance)) silenceBlock(instance);
    if (instance->markerOn != 0) markerAdd(instance->specB, &instance->marker, kHop);
}

}  // namespace tul
