// Healing of stages whose output went non-finite, and the output of a window
// at the sample bound.
#include "interface/safeguards.h"

#include <cstddef>
#include <cstring>

#include "beamformer/beamformer.h"
#include "dsp/finite.h"
#include "interface/marker.h"
#include "postfilter/noise_reference.h"
#include "postfilter/noise_tracker.h"

namespace tul {

void silenceBlock(Instance* instance) {
    std::memset(instance->specB, 0, kHop * sizeof(float));
    std::memset(instance->olaTail, 0, sizeof instance->olaTail);
}

void healBeamformer(Instance* instance) {
    beamformerHeal(&instance->beamformer);
    // The reference tracker too, if what it handed the beamformer this block
    // was not finite (its own state is then not); its bins start from their
    // neighbours' noise estimates (powerSpec now holds the beamformer's).
    if (!allFinite(instance->snrCopy, kBins) || !allFinite(instance->presenceCopy, kBins) ||
        !finiteSum(instance->refTracker.smoothedProbOut)) {
        noiseTrackerHeal(&instance->refTracker, nullptr);
    }
    silenceBlock(instance);
}

bool outputFinite(const Instance* instance) { return allFinite(instance->specB, kHop); }

void healOutput(Instance* instance, EnhancedRoom* room) {
    if (room != nullptr) {
        const NoiseReferenceState& state = room->noiseReference.state;
        if (!allFinite(&state.refPower[0], static_cast<int>(offsetof(NoiseReferenceState, blocks) / sizeof(float)))) {
            noiseReferenceClear(&room->noiseReference.state);
        }
    }
    // The output tracker is healed if its gain was not finite (powerSpec
    // holds the powers it ran on); a non-finite overlap tail alone is
    // cleared with the block.
    if (!allFinite(instance->gain, kBins)) noiseTrackerHeal(&instance->outTracker, instance->powerSpec);
    silenceBlock(instance);
}

void keepDetectorFinite(SpeechDetectorState* state, float* speechProb, float fallback) {
    // The floats of the state, energyFloor to logit, and the probability.
    constexpr size_t kFirst = offsetof(SpeechDetectorState, energyFloor);
    static_assert((sizeof(SpeechDetectorState) - kFirst) % sizeof(float) == 0, "floats to the end");
    const float* x = &state->energyFloor;
    float sum = *speechProb;
    for (size_t i = 0; i < (sizeof(SpeechDetectorState) - kFirst) / sizeof(float); ++i) sum = sum + x[i];
    if (finiteSum(sum)) return;
    speechDetectorClear(state);
    *speechProb = fallback;
}

void fadeOutBoundWindow(Instance* instance) {
    std::memcpy(instance->specB, instance->olaTail, kHop * sizeof(float));
    std::memset(instance->olaTail, 0, sizeof instance->olaTail);
    // A tail no processed block leaves (a damaged one) gives silence.
    if (!outputFinite(instance)) silenceBlock(instance);
    if (instance->markerOn != 0) markerAdd(instance->specB, &instance->marker, kHop);
}

}  // namespace tul
