// The beamformer's share of one processed block, as the block driver runs it:
// analysis of channel A, the reference tracker's run on it (with the
// Instance's speechProb), then the blending and the sub-frame updates with
// the given speech probability.
#ifndef TUL_TESTS_SUPPORT_BEAMFORMER_BLOCK_H
#define TUL_TESTS_SUPPORT_BEAMFORMER_BLOCK_H

namespace tul {
struct BeamformerState;
}

namespace testsupport {

void runBeamformerBlock(tul::BeamformerState* state, float speechProb);

}  // namespace testsupport

#endif
