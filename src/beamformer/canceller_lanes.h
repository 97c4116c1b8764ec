// The fixed beamformer, the noise canceller and the transfer-function
// estimator's per-bin loops over bins 0..255 in vector lanes on x86-64: four bins at a time in SSE2, eight in AVX2 where the
// processor has it (chosen once, when the library is loaded, like the
// postfilter passes). Every lane does the scalar loop's operations in its
// order, so both give the scalar bits.
#ifndef TUL_BEAMFORMER_CANCELLER_LANES_H
#define TUL_BEAMFORMER_CANCELLER_LANES_H

#include "beamformer/beamformer.h"
#include "postfilter/postfilter_lanes.h"

#if defined(__SSE2__) && !defined(TUL_CANCELLER_SCALAR)
#define TUL_CANCELLER_SSE2 1
#endif

namespace tul {

#ifdef TUL_CANCELLER_SSE2
// out receives the canceller output; c is the adaptation weight.
void cancelNoiseSse2(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float step, float* out);
#if defined(TUL_AVX2_LANES) && defined(TUL_KERNEL_LANES)
#define TUL_CANCELLER_AVX2 1
// Only where avx2Usable() holds.
void cancelNoiseAvx2(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float step, float* out);
#endif
// The transfer-function estimator's per-bin loops (rtf_lanes_body.h): the
// smoothed spectra, and the reference power with the bounded step.
void rtfSmoothSse2(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain);
void rtfAdaptSse2(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt);
#ifdef TUL_CANCELLER_AVX2
void rtfSmoothAvx2(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain);
void rtfAdaptAvx2(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt);
#endif
// The chosen path.
void rtfSmoothLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                    const float* gain);
void rtfAdaptLanes(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt);
void cancelNoiseLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                      const float* snr, float c, float step, float* out);
#endif

}  // namespace tul

#endif
