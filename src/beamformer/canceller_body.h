// The fixed beamformer, the mean power and the noise canceller per bin, written
// once over the lane type L (dsp/lanes_scalar.h, dsp/lanes_sse2.h,
// dsp/lanes_avx2.h): every lane does the same operations in the same order,
// each rounded on its own, so every width gives the same bits. Included by
// noise_canceller.cpp and, inside its AVX2 region, noise_canceller_avx2.cpp.
#ifndef TUL_BEAMFORMER_CANCELLER_BODY_H
#define TUL_BEAMFORMER_CANCELLER_BODY_H

#include <type_traits>

#include "beamformer/beamformer.h"
#include "beamformer/bounded_update.h"
#include "beamformer/canceller_constants.h"
#include "dsp/frame_geometry.h"

namespace tul {

template <class L>
struct CancellerLanes {
    typename L::F one;
    typename L::F half;
    typename L::F keep;
    typename L::F gateLimit;
    typename L::F tiny;
    typename L::F bound;
};

template <class L>
constexpr CancellerLanes<L> kCancellerLanes = {
    L::splat(canceller::kOne),  L::splat(canceller::kHalf), L::splat(canceller::kMeanPowerKeep),
    L::splat(canceller::kGateLimit), L::splat(canceller::kTiny), L::splat(canceller::kMaxSquaredMagnitude),
};

// Each bin's steps read and write only that bin, so the fixed beamformer, the
// mean power and the canceller run in one pass, L::kWidth bins at a time.
// out receives the canceller output; c is the adaptation weight. A bin whose
// gate is open takes the candidate coefficient when it lies within the bound;
// a bin past the bound goes through storeBounded (its square root) on its own.
template <class L>
void cancelNoisePass(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float stepSize, float* out) {
    using F = typename L::F;
    using M = typename L::M;
    constexpr int W = L::kWidth;
    const CancellerLanes<L>* k = L::opaque(&kCancellerLanes<L>);
    const F cv = L::splat(c);
    const F step = L::splat(stepSize);
    const float* power = state->power;
    // The bins, with the error shrunk toward the noise share or not (the
    // transfer function's state, tested once: the canceller's stores do not
    // change it).
    const auto bins = [&](auto shrinkTag) __attribute__((always_inline)) {
        constexpr bool kShrink = decltype(shrinkTag)::value;
        const auto group = [&](int bin) __attribute__((always_inline)) {
            F hre, him, are, aim, bre, bim;
            L::loadComplex(&state->rtf[bin].re, &hre, &him);
            L::loadComplex(a + 2 * bin, &are, &aim);
            L::loadComplex(b + 2 * bin, &bre, &bim);
            const F one = k->one;
            const F n = one / ((hre * hre + him * him) + one);
            const F yre = ((are + bre * hre) + bim * him) * n;
            const F yim = ((aim + bim * hre) - bre * him) * n;
            const F e = ((L::load(power + bin) + bre * bre) + bim * bim) * k->half;
            const F meanPower = (L::load(state->meanPower + bin) - e) * k->keep + e;
            L::store(state->meanPower + bin, meanPower);

            F gre, gim;
            L::loadComplex(&state->ancFilter[bin].re, &gre, &gim);
            const F ure = bre - (are * hre - aim * him);
            const F uim = bim - (aim * hre + are * him);
            const F dre = ure * gre + uim * gim;
            const F dim = uim * gre - ure * gim;
            const F zre = yre - dre;
            const F zim = yim - dim;
            L::storeComplex(out + 2 * bin, zre, zim);

            const M open = L::lt(L::load(presence + bin) * cv, k->gateLimit);
            if (!L::any(open)) return;

            F ere = zre, eim = zim;
            if constexpr (kShrink) {
                const F t = one / (L::load(snr + bin) * cv + one);
                ere = yre * t - dre;
                eim = yim * t - dim;
            }
            const F sre = ure * ere + uim * eim;
            const F sim = uim * ere - ure * eim;
            const F mu = step / (meanPower + k->tiny);
            const F candRe = sre * mu + gre;
            const F candIm = sim * mu + gim;
            if constexpr (W == 1) {
                // One lane: the gate is open here.
                storeBounded(&state->ancFilter[bin], candRe, candIm, canceller::kMaxMagnitude,
                             canceller::kMaxSquaredMagnitude);
                return;
            }
            const F m = candRe * candRe + candIm * candIm;
            const M past = L::both(open, L::gt(m, k->bound));
            const M take = L::andNot(past, open);
            L::storeComplex(&state->ancFilter[bin].re, L::select(take, candRe, gre), L::select(take, candIm, gim));
            if (L::any(past)) {
                const int pastBits = L::bits(past);
                for (int j = 0; j < W; ++j) {
                    if ((pastBits >> j) & 1) {
                        storeBounded(&state->ancFilter[bin + j], L::lane(candRe, j), L::lane(candIm, j),
                                     canceller::kMaxMagnitude, canceller::kMaxSquaredMagnitude);
                    }
                }
            }
        };
        L::eachGroup(0, kBins, group);
    };
    if (state->rtfActive == 1) {
        bins(std::true_type{});
    } else {
        bins(std::false_type{});
    }
}

}  // namespace tul

#endif
