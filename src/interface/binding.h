// Initialisation binds every sub-block's pointers to the Instance arrays its
// stages work on; per processed block, the driver hands the stages those
// arrays. Only this layer knows the Instance; the stages below it see the
// arrays alone.
#ifndef TUL_INTERFACE_BINDING_H
#define TUL_INTERFACE_BINDING_H

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "postfilter/noise_tracker.h"
#include "tul/tul.h"

namespace tul {

// Classifier reset: owner, spectrum (specA) and frame (specB) bound, every
// value at its start.
int classifierReset(Instance* owner, ClassifierState* state);

// owner, snrOut and vOut (scratch floats 0..255 and 256..511), lsaGainOut
// (specB floats 260..515), smoothOut (scratch) and presenceOut (specB)
// bound; the smoothed probabilities at 0 and the estimates cleared.
// STATUS_BAD_ARGUMENT for a null pointer.
int noiseTrackerBind(NoiseTracker* tracker, Instance* owner);

// Beamformer set-up: owner, tracker (refTracker), power (powerSpec),
// spectrumA (specA) and spectrumB (specB) bound, the starting values set,
// then refTracker bound.
int beamformerInit(Instance* owner, BeamformerState* state);

// Every pointer that initialisation binds, stored again from the block's own
// address; the models, counts and tracker modes of the block's profile; the
// counters of the stages brought into their ranges. A process call runs it
// before any stage, so that no pointer, model count or counter the stages
// use is taken as the block holds it: a damaged field cannot send a read or
// a write outside the block and the tables. On a sound block every field
// keeps its value.
void bindAgain(Instance* instance);

// The arrays of an Instance that the trackers' runs and the beamformer's
// stages take (the canceller step is the beamformer's own default, which
// the pipeline replaces with the profile's).
TrackerArrays trackerArrays(Instance* instance);
BeamformerArrays beamformerArrays(Instance* instance);

}  // namespace tul

#endif
