// The library's profiles as data: what a profile changes, one record per
// profile, and the record in force for a block.
//
// Where the choice is stored is part of the block's documented layout: the
// last float of `gain` (kProfileSlot, instance.h), 1.0f for the enhanced
// profile and anything else for the default one. Selecting a profile
// (control code 4) stores that value and installs the settings a stage keeps
// in its own state (the output tracker's gain floor, the classifier's
// models); the pipeline reads the others from the record in force on every
// block and hands each stage the one it needs.
#ifndef TUL_INTERFACE_PROFILE_H
#define TUL_INTERFACE_PROFILE_H

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "postfilter/noise_reference.h"
#include "postfilter/noise_tracker.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace tul {

// The values of control code 4 that name a profile (any other value selects
// the default profile).
enum class ProfileId : int32_t { kDefault = 0, kEnhanced = 1 };

// The classifier's model sets (tables/constant_tables.h: kTables.gmm and
// kTables.enhancedGmm). A record names its set rather than pointing at it,
// so that the records hold no address and need no relocation.
enum class ModelSet : int32_t { kDefault = 0, kEnhanced = 1 };

// The tables of a model set.
const GmmTables& modelTables(ModelSet set);

// The lean toward channel A switched off (Profile::leanSnr).
constexpr float kNoLean = 0.0f;

struct Profile {
    ProfileId id;
    // Classifier: the running mean that normalises c0 (cmnUpdate's argument).
    EnergyMean energyMean;
    // Beamformer: the noise canceller's adaptation step
    // (BeamformerArrays::cancellerStep).
    float cancellerStep;
    // Beamformer output: where channel A's smoothed a priori SNR s is high
    // the output moves from the beamformer output Z toward channel A's own
    // spectrum A, X = Z + (A - Z) s / (s + leanSnr), half way at
    // s = leanSnr; kNoLean keeps the beamformer output.
    float leanSnr;
    // Postfilter: the output tracker's gain floor (stored in
    // outTracker.floorMode when the profile is selected).
    FloorMode outputFloor;
    // Classifier: the speech and non-speech models (bound into the block's
    // GmmBinding when the profile is selected).
    ModelSet models;
    // The noise reference from the blocking branch and its gain, in place of
    // the output tracker's presence and gain (postfilter/noise_reference.h):
    // run only with the room declared (interface/enhanced_room.h), else the
    // profile runs without it, in the form that fits kInstanceBytes.
    bool noiseReference;
    NoiseReferenceSettings noiseReferenceSettings;
    // Speech detector (classifier/speech_detector.h): whether the full form
    // (the room past the Instance bound, enhanced_room.h) takes the block's
    // speech probability from the detector and steers the beamformer's
    // adaptation by the detector's probability of the block before.
    bool speechDetector;
    // The learned gain (network/learned_gain.h) on the noise reference's
    // results, combined with its gain: run only where the noise reference
    // runs (the room declared).
    bool learnedGain;
    // The settings of further stages follow here, each with its value in
    // both records.
};

// The library's default profile.
extern const Profile kDefaultProfile;
// The enhanced profile (control code 4, value 1): tul.h says what it changes
// and why.
extern const Profile kEnhancedProfile;

// The record of a value of control code 4.
const Profile& profileOfControl(int value);

// The record in force for the block, from the value stored at kProfileSlot.
const Profile& activeProfile(const Instance* instance);

// Stores the profile's choice in the block and installs the settings the
// stages keep in their own state.
void selectProfile(Instance* instance, const Profile& profile);

}  // namespace tul

#endif
