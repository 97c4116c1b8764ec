// What a tuner looks at per block, read from the state block after a
// process call.
#ifndef TUL_TOOLS_TUL_BLOCK_FIELDS_H
#define TUL_TOOLS_TUL_BLOCK_FIELDS_H

#include "tul/tul.h"

namespace cli {

struct BlockFields {
    bool processed;            // the pipeline ran (processing on, both channels with energy)
    float speechProb;          // the classifier's speech probability
    float smoothedSpeechProb;  // its recursive average in the reference tracker
    // Channel A's postfilter (the reference tracker, whose results steer the
    // beamformer), means over bins 0..255. The output postfilter's gain does
    // not outlive the process call: synthesis reuses its array.
    float meanPresence;  // speech presence probability
    float meanGain;      // gain
};

// Reads the fields of the latest process call. The only place in the tool
// that looks inside the Instance.
BlockFields readBlockFields(const Instance* block);

}  // namespace cli

#endif
