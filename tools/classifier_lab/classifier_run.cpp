/*
 * Runs mono samples block by block through a fresh engine instance and the opening classifier
 * stages, collecting the features and speech probability of each block that has energy.
 */
#include "classifier_run.h"

#include <cstring>
#include <memory>

#include "classifier/classifier.h"
#include "interface/driver.h"
#include "interface/instance.h"
#include "interface/profile.h"
#include "tul/tul.h"

namespace classifierlab {

std::vector<BlockResult> runClassifier(const std::vector<float>& samples, bool enhanced) {
    std::unique_ptr<Instance> instance(new Instance());
    tulInitialise(instance.get());
    const tul::Profile& profile = enhanced ? tul::kEnhancedProfile : tul::kDefaultProfile;
    tulControl(instance.get(), TUL_CONTROL_PROFILE, static_cast<int>(profile.id));
    std::vector<BlockResult> out;
    FramePair frames[TUL_BLOCK_FRAMES];
    // Whole blocks only: 2.5 blocks of samples give 2 hops and the tail is dropped; less than one
    // block returns an empty result.
    const size_t hops = samples.size() / TUL_BLOCK_FRAMES;
    for (size_t n = 0; n < hops; ++n) {
        for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
            frames[i].a = samples[n * TUL_BLOCK_FRAMES + i];
            frames[i].b = frames[i].a;
        }
        tul::pushBlock(instance.get(), frames, TUL_BLOCK_FRAMES);
        // Written as a negated test so that a NaN energy is skipped too, not just zero. The block
        // has already been pushed, so it still counts as input.
        if (!(instance->energyA > 0.0f && instance->energyB > 0.0f)) continue;
        // The first three stages of processBlock.
        tul::mfccFrame(&instance->classifier, instance->ringA, instance->ringPos, instance->scratch);
        tul::cmnUpdate(&instance->classifier, profile.energyMean);
        tul::speechProbability(&instance->gmm, instance->classifier.features, &instance->speechProb);
        BlockResult r;
        // The input block index, not the position in out: if block 0 is skipped, the first result
        // carries 1.
        r.block = static_cast<int>(n);
        std::memcpy(r.features, instance->classifier.features, sizeof r.features);
        r.speechProb = instance->speechProb;
        out.push_back(r);
    }
    return out;
}

}  // namespace classifierlab
