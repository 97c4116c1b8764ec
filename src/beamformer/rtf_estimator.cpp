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

#include <cstring>

#include "beamformer/beamformer.h"
#include "beamformer/bounded_update.h"
#include "beamformer/canceller_lanes.h"
#include "beamformer/rtf_constants.h"
#include "dsp/frame_geometry.h"

namespace tul {

namespace {

using namespace rtf;

constexpr float kQuietPresenceSum = 89.6f;   // 256 bins at a mean presence of 0.35
constexpr int32_t kQuietRunLimit = 5;
constexpr int32_t kWarmUpUpdates = 9;

#ifdef TUL_CANCELLER_SSE2
#define TUL_RTF_N 4
#include "beamformer/rtf_lanes_body.h"
#undef TUL_RTF_N
#endif

}  // namespace

#ifdef TUL_CANCELLER_SSE2
void rtfSmoothSse2(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain) {
    rtfSmoothBody(state, a, b, presence, gain);
}

void rtfAdaptSse2(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt) {
    rtfAdaptBody(state, presence, wiener, step, adapt);
}

#ifdef TUL_CANCELLER_AVX2
namespace {

using RtfSmoothFunction = void (*)(BeamformerState*, const float*, const float*, const float*, const float*);
using RtfAdaptFunction = void (*)(BeamformerState*, const float*, const float*, float, bool);

// Run by the dynamic loader before any call (see postfilter_gain.cpp).
RtfSmoothFunction resolveRtfSmooth() __asm__("tul_resolve_rtf_smooth");
TUL_NO_INSTRUMENT __attribute__((used)) RtfSmoothFunction resolveRtfSmooth() {
    return avx2Usable() ? rtfSmoothAvx2 : rtfSmoothSse2;
}
RtfAdaptFunction resolveRtfAdapt() __asm__("tul_resolve_rtf_adapt");
TUL_NO_INSTRUMENT __attribute__((used)) RtfAdaptFunction resolveRtfAdapt() {
    return avx2Usable() ? rtfAdaptAvx2 : rtfAdaptSse2;
}

}  // namespace

void rtfSmoothLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                    const float* gain) __attribute__((ifunc("tul_resolve_rtf_smooth")));
void rtfAdaptLanes(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt)
    __attribute__((ifunc("tul_resolve_rtf_adapt")));
#else
void rtfSmoothLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                    const float* gain) {
    rtfSmoothSse2(state, a, b, presence, gain);
}
void rtfAdaptLanes(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt) {
    rtfAdaptSse2(state, presence, wiener, step, adapt);
}
#endif
#endif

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

#ifdef TUL_CANCELLER_SSE2
    rtfSmoothLanes(state, a, b, presence, gain);
#else
    for (int k = 0; k < kBins; ++k) {
        const float are = a[2 * k], aim = a[2 * k + 1];
        const float bre = b[2 * k], bim = b[2 * k + 1];
        const float cre = bre * are + bim * aim;
        const float cim = bim * are - bre * aim;

        Complex& cross = state->crossSpec[k];
        cross.re = cre + (cross.re - cre) * kAlpha;
        cross.im = cim + (cross.im - cim) * kAlpha;

        const float g = gain[k];
        const float d = (g * g) * power[k];
        state->speechPower[k] = (state->speechPower[k] - d) * kAlpha + d;

        const float beta = presence[k] * 0.1f + 0.9f;
        const float sre = kNoiseScale * cre;
        const float sim = kNoiseScale * cim;
        Complex& noise = state->noiseCrossSpec[k];
        noise.re = sre + (noise.re - sre) * beta;
        noise.im = sim + (noise.im - sim) * beta;
    }
#endif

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
        const float excess = least - 0.5f;
        const float step = excess > 0.0f ? excess * 0.012f : 0.0f;
#ifdef TUL_CANCELLER_SSE2
        rtfAdaptLanes(state, presence, wiener, step, step > 0.0f);
#else
        for (int k = 0; k < kBins; ++k) {
            const float pk = power[k];
            const float r = pk + (state->refPower[k] - pk) * 0.95f;
            state->refPower[k] = r;
            if (presence[k] < 0.4f || !(step > 0.0f)) continue;

            const float s = state->speechPower[k];
            const float mu = (s * (wiener[k] * step)) * (1.0f / (r * r + 1.0f));
            const Complex h = state->rtf[k];
            const Complex& cross = state->crossSpec[k];
            const Complex& noise = state->noiseCrossSpec[k];
            const float candRe = ((cross.re - noise.re) - h.re * s) * mu + h.re;
            const float candIm = ((cross.im - noise.im) - h.im * s) * mu + h.im;
            storeBounded(&state->rtf[k], candRe, candIm, kMaxMagnitude, kMaxSquaredMagnitude);
        }
#endif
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
