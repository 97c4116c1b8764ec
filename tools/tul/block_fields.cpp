// The one place where the tool reads the library's internal state: kept
// small so that a change of the Instance layout touches this file only.
#include "block_fields.h"

#include "interface/instance.h"

namespace cli {

BlockFields readBlockFields(const Instance* block) {
    BlockFields f;
    f.processed = block->processingOn != 0 && block->energyA > 0.0f && block->energyB > 0.0f;
    f.speechProb = block->speechProb;
    f.smoothedSpeechProb = block->refTracker.smoothedProbOut;
    double presence = 0.0, gain = 0.0;
    for (int k = 0; k < 256; ++k) {
        presence += block->avgPresence[k];
        gain += block->avgGain[k];
    }
    f.meanPresence = static_cast<float>(presence / 256.0);
    f.meanGain = static_cast<float>(gain / 256.0);
    return f;
}

}  // namespace cli
