// The fixed beamformer, the noise canceller and the transfer-function
// estimator's per-bin passes over bins 0..255, templates over the lane type
// (beamformer/canceller_body.h, beamformer/rtf_body.h) instantiated for each
// width the build has (dsp/instruction_sets.h): one lane in the scalar form,
// four in SSE2, eight in AVX2 where the processor has it (dsp/dispatch.h).
// Every width gives the same bits.
#ifndef TUL_BEAMFORMER_CANCELLER_LANES_H
#define TUL_BEAMFORMER_CANCELLER_LANES_H

#include "beamformer/beamformer.h"
#include "dsp/dispatch.h"

namespace tul {

// out receives the canceller output; c is the adaptation weight.
template <class L>
void cancelNoisePass(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float step, float* out);
// The smoothed spectra; the reference power with the bounded step.
template <class L>
void rtfSmoothPass(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain);
template <class L>
void rtfAdaptPass(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt);

}  // namespace tul

#endif
