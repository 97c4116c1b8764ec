// Relative transfer function estimator of the transfer-function generalised
// sidelobe canceller: per bin, H = B/A of the speech, learnt from the
// cross-spectrum B conj(A) minus a presence-gated estimate of its noise part,
// divided by the speech power at microphone A.
//
// Departures from the textbook estimate (a ratio of averaged spectra):
//   - H moves by a normalised gradient step toward (cross-spectrum - noise
//     part) / speech power instead of being set to the ratio; the step grows
//     with the smaller of the two speech probabilities above 0.5 and with the
//     Wiener weight of the bin, and is normalised by the squared smoothed
//     power of channel A;
//   - the noise part is the noise cross-spectrum scaled by 1.46, a fixed
//     over-subtraction;
//   - the speech power is the reference tracker's gain squared times |A|^2;
//   - nothing moves during a warm-up of nine updates, nor after six or more
//     consecutive quiet updates (mean presence below 0.35);
//   - a step that would take |H| above 3 is not taken: H is instead scaled by
//     3/|candidate|, which pulls it toward 0.

#include "beamformer/beamformer.h"
#include "beamformer/canceller_lanes.h"
#include "beamformer/rtf_body.h"
#include "beamformer/rtf_constants.h"
#include "dsp/dispatch.h"
#include "dsp/frame_geometry.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"

namespace tul {

namespace {

constexpr float kQuietPresenceSum = 89.6f;   // 256 bins at a mean presence of 0.35
constexpr int32_t kQuietRunLimit = 5;
constexpr int32_t kWarmUpUpdates = 9;
constexpr float kStepFrom = 0.5f;            // the step grows with the smaller probability above it
constexpr float kStepSlope = 0.012f;

}  // namespace

template void rtfSmoothPass<lanes::Scalar>(BeamformerState*, const float*, const float*, const float*,
                                           const float*);
template void rtfAdaptPass<lanes::Scalar>(BeamformerState*, const float*, const float*, float, bool);
#ifdef TUL_LANES_SSE2
template void rtfSmoothPass<lanes::Sse2>(BeamformerState*, const float*, const float*, const float*,
                                         const float*);
template void rtfAdaptPass<lanes::Sse2>(BeamformerState*, const float*, const float*, float, bool);
#endif
TUL_DISPATCH(rtfSmoothPass)
TUL_DISPATCH(rtfAdaptPass)

void estimateRtf(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* gain, const float* wiener, float smoothedProb, float speechProb) {
    const float* power = state->power;

    if (state->frameCount == 1) {
        for (int k = 0; k < kBins; ++k) {
            const float are = a[2 * k], aim = a[2 * k + 1];
            const float bre = b[2 * k], bim = b[2 * k + 1];
            const float cre = bre * are + bim * aim;
            const float cim = bim * are - bre * aim;
            state->crossSpec[k].re = cre;
            state->crossSpec[k].im = cim;
            state->noiseCrossSpec[k].re = cre;
            state->noiseCrossSpec[k].im = cim;
            state->refPower[k] = power[k];
            state->meanPower[k] = power[k];
            state->speechPower[k] = 0.0f;
        }
    }

    TUL_LANES_CALL(rtfSmoothPass)(state, a, b, presence, gain);

    float presenceSum = 0.0f;
    for (int k = 0; k < kBins; ++k) presenceSum = presenceSum + presence[k];
    if (presenceSum < kQuietPresenceSum) {
        state->quietRun = state->quietRun + 1;
    } else {
        state->quietRun = 0;
    }
    int32_t active = 1;
    if (state->quietRun > kQuietRunLimit) {
        state->quietRun = kQuietRunLimit;
        active = 0;
    }
    if (state->frameCount > kWarmUpUpdates) {
        state->frameCount = kWarmUpUpdates + 2;
    } else {
        active = 0;
    }

    if (active == 1) {
        const float least = smoothedProb < speechProb ? smoothedProb : speechProb;
        const float excess = least - kStepFrom;
        const float step = excess > 0.0f ? excess * kStepSlope : 0.0f;
        TUL_LANES_CALL(rtfAdaptPass)(state, presence, wiener, step, step > 0.0f);
    }

    state->rtfActive = active;
}

}  // namespace tul

namespace tul {

void beamformerKeepCounts(BeamformerState* state) {
    // Between blocks the update count is 0 (no update yet) up to the warm-up
    // plus two, where the estimator holds it; the quiet run 0 up to its limit.
    constexpr int32_t kMostUpdates = kWarmUpUpdates + 2;
    if (state->frameCount < 0) state->frameCount = 0;
    if (state->frameCount > kMostUpdates) state->frameCount = kMostUpdates;
    if (state->quietRun < 0) state->quietRun = 0;
    if (state->quietRun > kQuietRunLimit) state->quietRun = kQuietRunLimit;
}

}  // namespace tul
