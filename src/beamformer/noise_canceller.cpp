// Fixed beamformer, blocking branch and adaptive noise canceller of the
// transfer-function generalised sidelobe canceller, per bin:
//   Y = (A + conj(H) B) / (|H|^2 + 1)   speech as microphone A receives it
//   U = B - H A                         noise reference (speech blocked)
//   Z = Y - conj(G) U                   output
// G adapts by a complex NLMS step normalised by the mean power of the two
// channels.
//
// Departures from plain NLMS:
//   - adaptation is gated per bin by the speech presence times a weight c that
//     rises with the block's speech probabilities, so with speech likely only
//     clearly noisy bins adapt;
//   - once the transfer function is being learnt, the error is not Z but the
//     fixed beamformer output shrunk toward its noise share, Y/(c xi + 1),
//     minus the canceller term, so that speech leaking into U is not cancelled;
//   - a step that would take |G| above 20 is not taken: G is instead scaled by
//     20/|candidate|, which pulls it toward 0.

#include "beamformer/beamformer.h"
#include "beamformer/canceller_body.h"
#include "beamformer/canceller_constants.h"
#include "beamformer/canceller_lanes.h"
#include "dsp/dispatch.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"

namespace tul {

namespace {

constexpr float kCertainSpeech = 0.9f;     // a speech probability above it: c = 1
constexpr float kCertainSmoothed = 0.7f;   // a smoothed probability above it: c = 1
constexpr float kLikelyNoise = 0.3f;       // both probabilities below it: c = 0.01
constexpr float kNoiseWeight = 0.01f;

// How strongly the block's speech probabilities hold adaptation back.
float adaptationWeight(float smoothedProb, float speechProb) {
    float c = speechProb > smoothedProb ? speechProb : smoothedProb;
    if (speechProb > kCertainSpeech || smoothedProb > kCertainSmoothed) {
        c = 1.0f;
    } else if (smoothedProb < kLikelyNoise && speechProb < kLikelyNoise) {
        c = kNoiseWeight;
    }
    return c;
}

}  // namespace

template void cancelNoisePass<lanes::Scalar>(BeamformerState*, const float*, const float*, const float*,
                                             const float*, float, float, float*);
#ifdef TUL_LANES_SSE2
template void cancelNoisePass<lanes::Sse2>(BeamformerState*, const float*, const float*, const float*,
                                           const float*, float, float, float*);
#endif
TUL_DISPATCH(cancelNoisePass)

void cancelNoise(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* snr, float smoothedProb, float speechProb, float* out, float step) {
    static_assert(sizeof(Complex) == 2 * sizeof(float), "Complex is two packed floats");
    const float c = adaptationWeight(smoothedProb, speechProb);
    TUL_LANES_CALL(cancelNoisePass)(state, a, b, presence, snr, c, step, out);
}

}  // namespace tul
