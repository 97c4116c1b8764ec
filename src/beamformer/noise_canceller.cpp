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
#include "beamformer/bounded_update.h"
#include "dsp/frame_geometry.h"

namespace tul {

namespace {

constexpr float kGateLimit = 0.3f;
constexpr float kStep = 0.02f;
constexpr float kMaxMagnitude = 20.0f;
constexpr float kMaxSquaredMagnitude = 400.0f;

// How strongly the block's speech probabilities hold adaptation back.
float adaptationWeight(float smoothedProb, float speechProb) {
    float c = speechProb > smoothedProb ? speechProb : smoothedProb;
    if (speechProb > 0.9f || smoothedProb > 0.7f) {
        c = 1.0f;
    } else if (smoothedProb < 0.3f && speechProb < 0.3f) {
        c = 0.01f;
    }
    return c;
}

}  // namespace

void cancelNoise(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* snr, float smoothedProb, float speechProb, float* out) {
    const float* power = state->power;
    const float c = adaptationWeight(smoothedProb, speechProb);

    for (int k = 0; k < kBins; ++k) {
        const Complex h = state->rtf[k];
        const float are = a[2 * k], aim = a[2 * k + 1];
        const float bre = b[2 * k], bim = b[2 * k + 1];
        const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
        out[2 * k] = ((are + bre * h.re) + bim * h.im) * n;
        out[2 * k + 1] = ((aim + bim * h.re) - bre * h.im) * n;
        const float e = ((power[k] + bre * bre) + bim * bim) * 0.5f;
        state->meanPower[k] = (state->meanPower[k] - e) * 0.95f + e;
    }

    for (int k = 0; k < kBins; ++k) {
        const Complex h = state->rtf[k];
        const Complex g = state->ancFilter[k];
        const float are = a[2 * k], aim = a[2 * k + 1];
        const float bre = b[2 * k], bim = b[2 * k + 1];
        const float yre = out[2 * k], yim = out[2 * k + 1];

        const float ure = bre - (are * h.re - aim * h.im);
        const float uim = bim - (aim * h.re + are * h.im);
        const float dre = ure * g.re + uim * g.im;
        const float dim = uim * g.re - ure * g.im;
        const float zre = yre - dre;
        const float zim = yim - dim;
        out[2 * k] = zre;
        out[2 * k + 1] = zim;

        if (!(presence[k] * c < kGateLimit)) continue;

        float ere = zre, eim = zim;
        if (state->rtfActive == 1) {
            const float t = 1.0f / (snr[k] * c + 1.0f);
            ere = yre * t - dre;
            eim = yim * t - dim;
        }
        const float gre = ure * ere + uim * eim;
        const float gim = uim * ere - ure * eim;
        const float mu = kStep / (state->meanPower[k] + 1e-15f);
        const float candRe = gre * mu + g.re;
        const float candIm = gim * mu + g.im;
        storeBounded(&state->ancFilter[k], candRe, candIm, kMaxMagnitude, kMaxSquaredMagnitude);
    }
}

}  // namespace tul
