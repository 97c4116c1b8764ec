// The two profiles' records, and the record in force for a block.
#include "interface/profile.h"

#include "interface/instance.h"

namespace tul {

const Profile kDefaultProfile = {
    ProfileId::kDefault,
    EnergyMean::kShort,
    kCancellerStep,
    kNoLean,
    kFloorPerBin,
    ModelSet::kDefault,
    false,
    NoiseReferenceSettings{},
    false,
    false,
};

// With the output leaning toward channel A where channel A is already clean,
// the canceller no longer adds reverberant speech back there and may follow
// the noise four times faster. The lean constant (20, i.e. 13 dB) and the step
// were chosen by tul-tune-profile on scenes of the training talkers only; the
// models by tul-train-gmm --profile enhanced, for the long c0 mean. With the
// room declared the noise reference gives the gain, with the settings
// tul-tune-profile --sweep chose on training talkers (their defaults), and
// the speech detector (tul-train-detector) the speech probability, and
// the learned gain combines its network's gain with the noise reference's
// (scripts/train_gain.sh, training talkers only). The network's inputs are
// the noise reference's results, so the network is trained on the noise
// reference as the record runs it: with every setting at its default
// (the branch trusted in pauses, trustBelow 0.8, the ratio's step 0.02).

const Profile kEnhancedProfile = {
    ProfileId::kEnhanced,
    EnergyMean::kLong,
    0.08f,
    20.0f,
    kFloorMinus15Db,
    ModelSet::kEnhanced,
    true,
    NoiseReferenceSettings{},
    true,
    true,
};

const GmmTables& modelTables(ModelSet set) {
    return set == ModelSet::kEnhanced ? kTables.enhancedGmm : kTables.gmm;
}

const Profile& profileOfControl(int value) {
    return value == static_cast<int>(ProfileId::kEnhanced) ? kEnhancedProfile : kDefaultProfile;
}

const Profile& activeProfile(const Instance* instance) {
    return instance->gain[kProfileSlot] == 1.0f ? kEnhancedProfile : kDefaultProfile;
}

void selectProfile(Instance* instance, const Profile& profile) {
    instance->gain[kProfileSlot] = profile.id == ProfileId::kEnhanced ? 1.0f : 0.0f;
    instance->outTracker.floorMode = profile.outputFloor;
    gmmBindModels(&instance->gmm, modelTables(profile.models).header);
}

}  // namespace tul
