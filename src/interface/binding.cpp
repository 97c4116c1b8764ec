// Binding of the sub-blocks' pointers, and the Instance arrays each stage
// works on.
#include "interface/binding.h"

#include "interface/instance.h"

namespace tul {

int classifierReset(Instance* owner, ClassifierState* state) {
    state->owner = owner;
    state->spectrum = owner->specA;
    state->frame = owner->specB;
    return classifierClear(state);
}

int noiseTrackerBind(NoiseTracker* tracker, Instance* owner) {
    if (tracker == nullptr || owner == nullptr) return STATUS_BAD_ARGUMENT;
    tracker->smoothedProb = 0.0f;
    tracker->smoothedProbOut = 0.0f;
    tracker->owner = owner;
    tracker->snrOut = owner->scratch;
    tracker->vOut = owner->scratch + kBins;
    tracker->lsaGainOut = owner->specB + kSplitOddOffset;
    tracker->smoothOut = owner->scratch;
    tracker->presenceOut = owner->specB;
    noiseTrackerClear(tracker);
    return STATUS_OK;
}

int beamformerInit(Instance* owner, BeamformerState* state) {
    state->owner = owner;
    state->tracker = &owner->refTracker;
    state->power = owner->powerSpec;
    state->spectrumA = owner->specA;
    state->spectrumB = owner->specB;
    beamformerReset(state);
    noiseTrackerBind(&owner->refTracker, owner);
    return 0;
}

TrackerArrays trackerArrays(Instance* instance) {
    TrackerArrays arrays;
    arrays.power = instance->powerSpec;
    arrays.gain = instance->gain;
    arrays.snrCopy = instance->snrCopy;
    arrays.presenceCopy = instance->presenceCopy;
    arrays.adoptedProb = &instance->refTracker.smoothedProb;
    return arrays;
}

BeamformerArrays beamformerArrays(Instance* instance) {
    BeamformerArrays arrays;
    arrays.ringA = instance->ringA;
    arrays.ringB = instance->ringB;
    arrays.ringPos = instance->ringPos;
    arrays.scratch = instance->scratch;
    arrays.snr = instance->snrCopy;
    arrays.presence = instance->presenceCopy;
    arrays.gain = instance->gain;
    arrays.avgSnr = instance->avgSnr;
    arrays.avgWiener = instance->avgWiener;
    arrays.avgPresence = instance->avgPresence;
    arrays.avgGain = instance->avgGain;
    arrays.lastSpeechProb = &instance->lastSpeechProb;
    arrays.lastSmoothedProb = &instance->lastSmoothedProb;
    return arrays;
}

}  // namespace tul
