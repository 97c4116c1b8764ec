/*
 * Runs the reference tracker between the beamformer's analysis and its update, because the update
 * takes the smoothedProbOut that this run stores. The speechProb argument reaches only the update.
 */
#include "support/beamformer_block.h"

#include "beamformer/beamformer.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "postfilter/noise_tracker.h"

namespace testsupport {

void runBeamformerBlock(tul::BeamformerState* state, float speechProb) {
    Instance* in = state->owner;
    const tul::BeamformerArrays arrays = tul::beamformerArrays(in);
    tul::beamformerAnalyse(state, arrays);
    tul::noiseTrackerRun(state->tracker, tul::trackerArrays(in), in->speechProb);
    tul::beamformerUpdate(state, arrays, speechProb, state->tracker->smoothedProbOut);
}

}  // namespace testsupport
