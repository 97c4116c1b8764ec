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
#include "beamformer/canceller_lanes.h"
#include "dsp/frame_geometry.h"

#ifdef TUL_CANCELLER_SSE2
#include <emmintrin.h>
#endif

namespace tul {

namespace {

constexpr float kGateLimit = 0.3f;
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

#ifdef TUL_CANCELLER_SSE2
// Four bins at a time in SSE2 lanes: every lane does the scalar loop's
// operations in the same order, each rounded on its own, so the results are
// bit for bit those of the scalar loops. Complex values are stored
// interleaved (re, im); they are split into a lane of real and a lane of
// imaginary parts and merged back on store.
inline void loadComplex4(const float* p, __m128* re, __m128* im) {
    const __m128 lo = _mm_loadu_ps(p);
    const __m128 hi = _mm_loadu_ps(p + 4);
    *re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    *im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void storeComplex4(float* p, __m128 re, __m128 im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

inline const float* floats(const Complex* c) { return &c->re; }
inline float* floats(Complex* c) { return &c->re; }

// The fixed beamformer output and the mean power, bins 0..255.
void beamformVector(BeamformerState* state, const float* a, const float* b, float* out) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 keep = _mm_set1_ps(0.95f);
    for (int k = 0; k < kBins; k += 4) {
        __m128 hre, him, are, aim, bre, bim;
        loadComplex4(floats(&state->rtf[k]), &hre, &him);
        loadComplex4(a + 2 * k, &are, &aim);
        loadComplex4(b + 2 * k, &bre, &bim);
        const __m128 n = _mm_div_ps(one, _mm_add_ps(_mm_add_ps(_mm_mul_ps(hre, hre), _mm_mul_ps(him, him)), one));
        const __m128 yre = _mm_mul_ps(_mm_add_ps(_mm_add_ps(are, _mm_mul_ps(bre, hre)), _mm_mul_ps(bim, him)), n);
        const __m128 yim = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(aim, _mm_mul_ps(bim, hre)), _mm_mul_ps(bre, him)), n);
        storeComplex4(out + 2 * k, yre, yim);
        const __m128 e = _mm_mul_ps(
            _mm_add_ps(_mm_add_ps(_mm_loadu_ps(state->power + k), _mm_mul_ps(bre, bre)), _mm_mul_ps(bim, bim)), half);
        const __m128 m = _mm_loadu_ps(state->meanPower + k);
        _mm_storeu_ps(state->meanPower + k, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m, e), keep), e));
    }
}

// The canceller output and its adaptation, bins 0..255. A bin whose gate is
// open takes the candidate coefficient when it lies within the bound; a bin
// past the bound goes through storeBounded (its square root) on its own.
void cancelVector(BeamformerState* state, const float* a, const float* b, const float* presence,
                  const float* snr, float c, float stepSize, float* out) {
    const __m128 cv = _mm_set1_ps(c);
    const __m128 gateLimit = _mm_set1_ps(kGateLimit);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 step = _mm_set1_ps(stepSize);
    const __m128 tiny = _mm_set1_ps(1e-15f);
    const __m128 bound = _mm_set1_ps(kMaxSquaredMagnitude);
    const bool shrink = state->rtfActive == 1;
    for (int k = 0; k < kBins; k += 4) {
        __m128 hre, him, gre, gim, are, aim, bre, bim, yre, yim;
        loadComplex4(floats(&state->rtf[k]), &hre, &him);
        loadComplex4(floats(&state->ancFilter[k]), &gre, &gim);
        loadComplex4(a + 2 * k, &are, &aim);
        loadComplex4(b + 2 * k, &bre, &bim);
        loadComplex4(out + 2 * k, &yre, &yim);
        const __m128 ure = _mm_sub_ps(bre, _mm_sub_ps(_mm_mul_ps(are, hre), _mm_mul_ps(aim, him)));
        const __m128 uim = _mm_sub_ps(bim, _mm_add_ps(_mm_mul_ps(aim, hre), _mm_mul_ps(are, him)));
        const __m128 dre = _mm_add_ps(_mm_mul_ps(ure, gre), _mm_mul_ps(uim, gim));
        const __m128 dim = _mm_sub_ps(_mm_mul_ps(uim, gre), _mm_mul_ps(ure, gim));
        const __m128 zre = _mm_sub_ps(yre, dre);
        const __m128 zim = _mm_sub_ps(yim, dim);
        storeComplex4(out + 2 * k, zre, zim);

        const __m128 open = _mm_cmplt_ps(_mm_mul_ps(_mm_loadu_ps(presence + k), cv), gateLimit);
        if (_mm_movemask_ps(open) == 0) continue;

        __m128 ere = zre, eim = zim;
        if (shrink) {
            const __m128 t = _mm_div_ps(one, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(snr + k), cv), one));
            ere = _mm_sub_ps(_mm_mul_ps(yre, t), dre);
            eim = _mm_sub_ps(_mm_mul_ps(yim, t), dim);
        }
        const __m128 sre = _mm_add_ps(_mm_mul_ps(ure, ere), _mm_mul_ps(uim, eim));
        const __m128 sim = _mm_sub_ps(_mm_mul_ps(uim, ere), _mm_mul_ps(ure, eim));
        const __m128 mu = _mm_div_ps(step, _mm_add_ps(_mm_loadu_ps(state->meanPower + k), tiny));
        const __m128 candRe = _mm_add_ps(_mm_mul_ps(sre, mu), gre);
        const __m128 candIm = _mm_add_ps(_mm_mul_ps(sim, mu), gim);
        const __m128 m = _mm_add_ps(_mm_mul_ps(candRe, candRe), _mm_mul_ps(candIm, candIm));
        const __m128 past = _mm_and_ps(open, _mm_cmpgt_ps(m, bound));
        const __m128 take = _mm_andnot_ps(past, open);
        const __m128 newRe = _mm_or_ps(_mm_and_ps(take, candRe), _mm_andnot_ps(take, gre));
        const __m128 newIm = _mm_or_ps(_mm_and_ps(take, candIm), _mm_andnot_ps(take, gim));
        storeComplex4(floats(&state->ancFilter[k]), newRe, newIm);
        const int pastMask = _mm_movemask_ps(past);
        if (pastMask != 0) {
            alignas(16) float re[4], im[4];
            _mm_store_ps(re, candRe);
            _mm_store_ps(im, candIm);
            for (int j = 0; j < 4; ++j) {
                if ((pastMask >> j) & 1) {
                    storeBounded(&state->ancFilter[k + j], re[j], im[j], kMaxMagnitude, kMaxSquaredMagnitude);
                }
            }
        }
    }
}
#endif

}  // namespace

#ifdef TUL_CANCELLER_SSE2
void cancelNoiseSse2(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float step, float* out) {
    beamformVector(state, a, b, out);
    cancelVector(state, a, b, presence, snr, c, step, out);
}

#ifdef TUL_CANCELLER_AVX2
namespace {

using CancelFunction = void (*)(BeamformerState*, const float*, const float*, const float*, const float*, float,
                                float, float*);

// Run by the dynamic loader before any call (see postfilter_gain.cpp).
CancelFunction resolveCancelNoise() __asm__("tul_resolve_cancel_noise");
TUL_NO_INSTRUMENT __attribute__((used)) CancelFunction resolveCancelNoise() {
    return avx2Usable() ? cancelNoiseAvx2 : cancelNoiseSse2;
}

}  // namespace

void cancelNoiseLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                      const float* snr, float c, float step, float* out)
    __attribute__((ifunc("tul_resolve_cancel_noise")));
#else
void cancelNoiseLanes(BeamformerState* state, const float* a, const float* b, const float* presence,
                      const float* snr, float c, float step, float* out) {
    cancelNoiseSse2(state, a, b, presence, snr, c, step, out);
}
#endif
#endif

void cancelNoise(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* snr, float smoothedProb, float speechProb, float* out, float step) {
    const float c = adaptationWeight(smoothedProb, speechProb);

#ifdef TUL_CANCELLER_SSE2
    static_assert(sizeof(Complex) == 2 * sizeof(float), "Complex is two packed floats");
    cancelNoiseLanes(state, a, b, presence, snr, c, step, out);
#else
    // Each bin's steps read and write only that bin, so the fixed
    // beamformer, the mean power and the canceller run bin by bin in one pass.
    // The transfer function's state, read once: the canceller's stores do not
    // change it.
    const float* power = state->power;
    const bool rtfActive = state->rtfActive == 1;
    for (int k = 0; k < kBins; ++k) {
        const Complex h = state->rtf[k];
        const float are = a[2 * k], aim = a[2 * k + 1];
        const float bre = b[2 * k], bim = b[2 * k + 1];
        const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
        const float yre = ((are + bre * h.re) + bim * h.im) * n;
        const float yim = ((aim + bim * h.re) - bre * h.im) * n;
        const float e = ((power[k] + bre * bre) + bim * bim) * 0.5f;
        const float meanPower = (state->meanPower[k] - e) * 0.95f + e;
        state->meanPower[k] = meanPower;

        const Complex g = state->ancFilter[k];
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
        if (rtfActive) {
            const float t = 1.0f / (snr[k] * c + 1.0f);
            ere = yre * t - dre;
            eim = yim * t - dim;
        }
        const float gre = ure * ere + uim * eim;
        const float gim = uim * ere - ure * eim;
        const float mu = step / (meanPower + 1e-15f);
        const float candRe = gre * mu + g.re;
        const float candIm = gim * mu + g.im;
        storeBounded(&state->ancFilter[k], candRe, candIm, kMaxMagnitude, kMaxSquaredMagnitude);
    }
#endif
}

}  // namespace tul
