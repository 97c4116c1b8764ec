// Binding of the sub-blocks' pointers, and the Instance arrays each stage
// works on.
#include "interface/binding.h"

#include "interface/instance.h"
#include "interface/profile.h"

namespace tul {

namespace {

// The pointers of each sub-block, from the address of the Instance holding
// it: fixed offsets, the same at initialisation and on every process call.
void bindClassifierPointers(ClassifierState* state, Instance* owner) {
    state->owner = owner;
    state->spectrum = owner->specA;
    state->frame = owner->specB;
}

void bindTrackerPointers(NoiseTracker* tracker, Instance* owner) {
    tracker->owner = owner;
    tracker->snrOut = owner->scratch;
    tracker->vOut = owner->scratch + kBins;
    tracker->lsaGainOut = owner->specB + kSplitOddOffset;
    tracker->smoothOut = owner->scratch;
    tracker->presenceOut = owner->specB;
}

void bindBeamformerPointers(BeamformerState* state, Instance* owner) {
    state->owner = owner;
    state->tracker = &owner->refTracker;
    state->power = owner->powerSpec;
    state->spectrumA = owner->specA;
    state->spectrumB = owner->specB;
}

}  // namespace

int classifierReset(Instance* owner, ClassifierState* state) {
    bindClassifierPointers(state, owner);
    return classifierClear(state);
}

int noiseTrackerBind(NoiseTracker* tracker, Instance* owner) {
    if (tracker == nullptr || owner == nullptr) return STATUS_BAD_ARGUMENT;
    tracker->smoothedProb = 0.0f;
    tracker->smoothedProbOut = 0.0f;
    bindTrackerPointers(tracker, owner);
    noiseTrackerClear(tracker);
    return STATUS_OK;
}

int beamformerInit(Instance* owner, BeamformerState* state) {
    bindBeamformerPointers(state, owner);
    beamformerReset(state);
    noiseTrackerBind(&owner->refTracker, owner);
    return 0;
}

void bindAgain(Instance* instance) {
    bindClassifierPointers(&instance->classifier, instance);
    bindTrackerPointers(&instance->outTracker, instance);
    bindBeamformerPointers(&instance->beamformer, instance);
    bindTrackerPointers(&instance->refTracker, instance);
    // The modes of the two trackers, and the settings the profile in force
    // installs (the models and the output tracker's floor).
    instance->outTracker.probMode = kProbFromReference;
    instance->refTracker.probMode = kProbOwnSmoothing;
    instance->refTracker.floorMode = kFloorMinus15Db;
    selectProfile(instance, activeProfile(instance));
    // The counters each stage steps, in their ranges.
    classifierKeepCounts(&instance->classifier);
    beamformerKeepCounts(&instance->beamformer);
    noiseTrackerKeepCounts(&instance->outTracker);
    noiseTrackerKeepCounts(&instance->refTracker);
    if (EnhancedRoom* room = enhancedRoom(instance)) noiseReferenceKeepCounts(&room->noiseReference.state);
}

// One result serves both trackers' runs; adoptedProb points into refTracker even when outTracker
// runs.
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
