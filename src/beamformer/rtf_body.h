// The transfer-function estimator's per-bin passes, written once over the
// lane type L (dsp/lanes_scalar.h, dsp/lanes_sse2.h, dsp/lanes_avx2.h), each
// lane doing the operations in their order, so every width gives the same
// bits. Included by rtf_estimator.cpp and, inside its AVX2 region,
// rtf_estimator_avx2.cpp.
#ifndef TUL_BEAMFORMER_RTF_BODY_H
#define TUL_BEAMFORMER_RTF_BODY_H

#include "beamformer/beamformer.h"
#include "beamformer/bounded_update.h"
#include "beamformer/rtf_constants.h"
#include "dsp/frame_geometry.h"

namespace tul {

template <class L>
struct RtfLanes {
    typename L::F alpha;
    typename L::F noiseScale;
    typename L::F presenceShare;
    typename L::F noiseMemory;
    typename L::F refKeep;
    typename L::F movePresence;
    typename L::F bound;
    typename L::F one;
};

template <class L>
constexpr RtfLanes<L> kRtfLanes = {
    L::splat(rtf::kAlpha),   L::splat(rtf::kNoiseScale),   L::splat(rtf::kPresenceShare),
    L::splat(rtf::kNoiseMemory), L::splat(rtf::kRefKeep),  L::splat(rtf::kMovePresence),
    L::splat(rtf::kMaxSquaredMagnitude), L::splat(rtf::kOne),
};

// The smoothed cross-spectrum, speech power and noise cross-spectrum, bins 0..255.
template <class L>
void rtfSmoothPass(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain) {
    using F = typename L::F;
    const RtfLanes<L>* c = L::opaque(&kRtfLanes<L>);
    const float* power = state->power;
    L::eachGroup(0, kBins, [&](int k) __attribute__((always_inline)) {
        F are, aim, bre, bim, xre, xim, nre, nim;
        L::loadComplex(a + 2 * k, &are, &aim);
        L::loadComplex(b + 2 * k, &bre, &bim);
        const F cre = bre * are + bim * aim;
        const F cim = bim * are - bre * aim;
        const F alpha = c->alpha;
        L::loadComplex(&state->crossSpec[k].re, &xre, &xim);
        L::storeComplex(&state->crossSpec[k].re, cre + (xre - cre) * alpha, cim + (xim - cim) * alpha);
        const F g = L::load(gain + k);
        const F d = (g * g) * L::load(power + k);
        L::store(state->speechPower + k, (L::load(state->speechPower + k) - d) * alpha + d);
        const F beta = L::load(presence + k) * c->presenceShare + c->noiseMemory;
        const F sre = c->noiseScale * cre;
        const F sim = c->noiseScale * cim;
        L::loadComplex(&state->noiseCrossSpec[k].re, &nre, &nim);
        L::storeComplex(&state->noiseCrossSpec[k].re, sre + (nre - sre) * beta, sim + (nim - sim) * beta);
    });
}

// The smoothed reference power, and the transfer function's step where the
// bin's presence is not below 0.4 (adapt: step > 0); a candidate past the
// bound goes through storeBounded on its own.
template <class L>
void rtfAdaptPass(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt) {
    using F = typename L::F;
    using M = typename L::M;
    constexpr int W = L::kWidth;
    const RtfLanes<L>* c = L::opaque(&kRtfLanes<L>);
    const F stepLanes = L::splat(step);
    const float* power = state->power;
    // The smoothed reference power of bins k ...
    const auto refPowerOf = [&](int k) __attribute__((always_inline)) {
        const F pk = L::load(power + k);
        const F r = pk + (L::load(state->refPower + k) - pk) * c->refKeep;
        L::store(state->refPower + k, r);
        return r;
    };
    if (!adapt) {
        for (int k = 0; k < kBins; k += W) refPowerOf(k);
        return;
    }
    for (int k = 0; k < kBins; k += W) {
        const F r = refPowerOf(k);
        const M moves = L::nlt(L::load(presence + k), c->movePresence);
        if (!L::any(moves)) continue;
        const F s = L::load(state->speechPower + k);
        const F mu = (s * (L::load(wiener + k) * stepLanes)) * (c->one / (r * r + c->one));
        F hre, him, xre, xim, nre, nim;
        L::loadComplex(&state->rtf[k].re, &hre, &him);
        L::loadComplex(&state->crossSpec[k].re, &xre, &xim);
        L::loadComplex(&state->noiseCrossSpec[k].re, &nre, &nim);
        const F candRe = ((xre - nre) - hre * s) * mu + hre;
        const F candIm = ((xim - nim) - him * s) * mu + him;
        const F m = candRe * candRe + candIm * candIm;
        const M past = L::both(moves, L::gt(m, c->bound));
        const M take = L::andNot(past, moves);
        L::storeComplex(&state->rtf[k].re, L::select(take, candRe, hre), L::select(take, candIm, him));
        if (L::any(past)) {
            const int pastBits = L::bits(past);
            for (int j = 0; j < W; ++j) {
                if ((pastBits >> j) & 1) {
                    storeBounded(&state->rtf[k + j], L::lane(candRe, j), L::lane(candIm, j), rtf::kMaxMagnitude,
                                 rtf::kMaxSquaredMagnitude);
                }
            }
        }
    }
}

}  // namespace tul

#endif
