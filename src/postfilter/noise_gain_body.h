// The noise update steered by the soft speech-presence decision, the bias
// correction, the two-stage a priori SNR and the log-spectral-amplitude gain,
// bin by bin in one pass, written once over the lane type L
// (dsp/lanes_scalar.h, dsp/lanes_sse2.h, dsp/lanes_avx2.h): each lane does
// the same operations in the same order, so every width gives the same bits.
// A step no lane of a group takes is skipped (in the scalar form, a branch).
// Included by postfilter_gain.cpp and, inside its AVX2 region,
// postfilter_gain_avx2.cpp.
#ifndef TUL_POSTFILTER_NOISE_GAIN_BODY_H
#define TUL_POSTFILTER_NOISE_GAIN_BODY_H

#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "postfilter/noise_gain_constants.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"

namespace tul {

namespace {

template <class L>
struct NoiseGainLanes {
    using F = typename L::F;
    F one, tiny, xrFloor, xrCeiling, uncertainLow, uncertainHigh, indicator, freeze, yShare, half, oneAndHalf;
    F xaFloor, xaLinear, prevShare, newShare, snrFloor, snrCeiling, snrMemory, lsaHigh, lsaLow, gainCeiling;
    F fixedBias, q10;
    F eiNear, eiMid, eiNearSlope, eiNearOffset, eiMidSlope, eiMidOffset, eiFarSlope, eiFarOffset, eiFarFloor, two30;
};

template <class L>
constexpr NoiseGainLanes<L> kNoiseGainLanes = {
    L::splat(noise_gain::kOne),         L::splat(noise_gain::kTiny),         L::splat(noise_gain::kXrFloor),
    L::splat(noise_gain::kXrCeiling),   L::splat(noise_gain::kUncertainLow), L::splat(noise_gain::kUncertainHigh),
    L::splat(noise_gain::kIndicator),   L::splat(noise_gain::kFreeze),       L::splat(noise_gain::kYShare),
    L::splat(noise_gain::kHalf),        L::splat(noise_gain::kOneAndHalf),   L::splat(noise_gain::kXaFloor),
    L::splat(noise_gain::kXaLinear),    L::splat(noise_gain::kPrevShare),    L::splat(noise_gain::kNewShare),
    L::splat(noise_gain::kSnrFloor),    L::splat(noise_gain::kSnrCeiling),   L::splat(noise_gain::kSnrMemory),
    L::splat(noise_gain::kLsaHigh),     L::splat(noise_gain::kLsaLow),       L::splat(noise_gain::kGainCeiling),
    L::splat(noise_gain::kFixedBias),   L::splat(kQ10),
    L::splat(noise_gain::kEiNear),      L::splat(noise_gain::kEiMid),        L::splat(noise_gain::kEiNearSlope),
    L::splat(noise_gain::kEiNearOffset), L::splat(noise_gain::kEiMidSlope),  L::splat(noise_gain::kEiMidOffset),
    L::splat(noise_gain::kEiFarSlope),  L::splat(noise_gain::kEiFarOffset),  L::splat(noise_gain::kEiFarFloor),
    L::splat(noise_gain::kTwo30),
};

// The run's own uniform values.
template <class L>
struct NoiseGainRun {
    typename L::F e, oneMinusE, a0, oneMinusA0, f, oneMinusF;
};

// expIntegral of each lane (dsp/kernels.h): the logarithm's two ranges and
// the exponential's computed where a lane needs them, each lane's case
// selected.
template <class L>
inline typename L::F expIntegralLanes(typename L::F x) {
    using F = typename L::F;
    using M = typename L::M;
    if constexpr (L::kWidth == 1) return expIntegral(x);  // one lane: the scalar kernel's branches
    const NoiseGainLanes<L>* k = L::opaque(&kNoiseGainLanes<L>);
    const M tenth = L::lt(x, k->eiNear);
    const M belowOne = L::lt(x, k->eiMid);
    F out = L::zero();
    const int lnLanes = L::bits(belowOne) | L::bits(tenth);
    if (lnLanes != 0) {
        const F ln = L::lnScaled(L::floatToU32(x * k->two30), 30);
        const F near = ln * k->eiNearSlope - k->eiNearOffset;
        const F mid = ln * k->eiMidSlope + k->eiMidOffset;
        out = L::select(tenth, near, mid);
    }
    if (lnLanes != L::kAllBits) {
        F t = x * k->eiFarSlope - k->eiFarOffset;
        t = L::select(L::le(t, k->eiFarFloor), k->eiFarFloor, t);
        const F far = L::expScaledBy(t, k->q10);
        out = L::select(L::either(tenth, belowOne), out, far);
    }
    return out;
}

// The noise update of bins b .. b + L::kWidth - 1, steered by the soft
// speech-presence decision, and the bias correction: uncertain bins average
// with the conditional presence probability (beyond v = 30 speech is taken
// as present and the noise frozen), absent ones plainly, present ones keep
// the estimate. Returns the corrected estimate, as stored in noisePsd.
template <class L>
__attribute__((always_inline)) inline typename L::F noiseStep(NoiseTracker* tracker, int b, const NoiseGainPass& pass,
                                                              const NoiseGainRun<L>& run, typename L::F bias,
                                                              typename L::F yk, typename L::F prev) {
    using F = typename L::F;
    using M = typename L::M;
    const NoiseGainLanes<L>* k = L::opaque(&kNoiseGainLanes<L>);
    const F one = k->one;
    const F smk = L::load(pass.minPower2 + b);
    const F sk = L::load(pass.smoothPower1 + b);
    F noise = L::load(tracker->noiseUnbiased + b);
    const F lambda = L::load(tracker->noisePsd + b) + k->tiny;
    const F ePrev = run.e * prev;
    F xr = L::choose(L::gt(yk, lambda), [&] { return ePrev + (yk / lambda - one) * run.oneMinusE; },
                     [&] { return ePrev; });
    xr = L::select(L::ngt(xr, k->xrFloor), k->xrFloor, xr);
    xr = L::select(L::nlt(xr, k->xrCeiling), k->xrCeiling, xr);
    // The average with the conditional presence probability, v = u / w.
    const auto averagedNoise = [&](F xr1, F u, F w) __attribute__((always_inline)) {
        const F v = u / w;
        const F yScaled = yk * k->yShare;
        const F num = yScaled - smk * k->half;
        const F den = xr1 * (smk * k->oneAndHalf - yScaled);
        const F ex = L::expScaledBy(L::negate(v), k->q10);
        const F p = num / (den * ex + num);
        const F a = run.oneMinusA0 * p + run.a0;
        return (noise - yk) * a + yk;
    };
    const auto absentNoise = [&]() __attribute__((always_inline)) { return (noise - yk) * run.a0 + yk; };
    if constexpr (L::kWidth == 1) {
        // One lane: plain branches, each condition tested where it decides,
        // and the estimate stored where it changes.
        if (yk > k->uncertainLow * smk && yk < k->uncertainHigh * smk && sk < k->indicator * smk) {
            const F xr1 = xr + one;
            const F u = yk * xr;
            const F w = xr1 * lambda;
            if (!(w * k->freeze < u)) {
                noise = averagedNoise(xr1, u, w);
                L::store(tracker->noiseUnbiased + b, noise);
            }
        } else if (!(yk > k->uncertainLow * smk) && !(sk > k->indicator * smk)) {
            noise = absentNoise();
            L::store(tracker->noiseUnbiased + b, noise);
        }
    } else {
        const M aboveLow = L::gt(yk, k->uncertainLow * smk);
        const F indicator = k->indicator * smk;
        const M uncertain = L::both(L::both(aboveLow, L::lt(yk, k->uncertainHigh * smk)), L::lt(sk, indicator));
        const M absent = L::andNot(uncertain, L::andNot(aboveLow, L::ngt(sk, indicator)));
        if (L::any(uncertain)) {
            const F xr1 = xr + one;
            const F u = yk * xr;
            const F w = xr1 * lambda;
            const M averaged = L::andNot(L::lt(w * k->freeze, u), uncertain);
            if (L::any(averaged)) noise = L::select(averaged, averagedNoise(xr1, u, w), noise);
        }
        noise = L::select(absent, absentNoise(), noise);
        L::store(tracker->noiseUnbiased + b, noise);
    }
    const F psd = noise * bias;
    L::store(tracker->noisePsd + b, psd);
    return psd;
}

// The a priori SNR xi of bins b .. in two decision-directed stages from
// g = y / noise and the last run's clean SNR prev, and the smoothed SNR's
// step; returns xi.
template <class L>
__attribute__((always_inline)) inline typename L::F snrStep(NoiseTracker* tracker, int b, const NoiseGainRun<L>& run,
                                                            typename L::F g, typename L::F prev) {
    using F = typename L::F;
    const NoiseGainLanes<L>* k = L::opaque(&kNoiseGainLanes<L>);
    const F one = k->one;
    const F fPrev = run.f * prev;
    F xa = L::choose(L::gt(g, one), [&] { return fPrev + (g - one) * run.oneMinusF; }, [&] { return fPrev; });
    xa = L::select(L::ngt(xa, k->xaFloor), k->xaFloor, xa);
    const F c = L::choose(L::gt(xa, k->xaLinear), [&] { return g; },
                          [&] {
                              const F h = xa / (xa + one);
                              return (h * h) * g;
                          });
    F xi = prev * k->prevShare + c * k->newShare;
    xi = L::select(L::ngt(xi, k->snrFloor), k->snrFloor, xi);
    xi = L::select(L::nlt(xi, k->snrCeiling), k->snrCeiling, xi);
    const F smoothed = L::load(tracker->smoothedSnr + b);
    L::store(tracker->smoothedSnr + b, smoothed + (xi - smoothed) * k->snrMemory);
    return xi;
}

// The gain under speech presence of bins b .. from g, r = xi / (xi + 1) and
// v = g r: r above v = 5, 1 below v = 0.01, the log-spectral-amplitude gain
// between; stores it and the next run's clean SNR.
template <class L>
__attribute__((always_inline)) inline void gainStep(NoiseTracker* tracker, int b, typename L::F g, typename L::F r,
                                                    typename L::F v) {
    using F = typename L::F;
    using M = typename L::M;
    const NoiseGainLanes<L>* k = L::opaque(&kNoiseGainLanes<L>);
    const F one = k->one;
    const auto lsaGain = [&]() __attribute__((always_inline)) {
        const F ei = expIntegralLanes<L>(v);
        const F lsa = L::expScaledBy(ei * k->half, k->q10) * r;
        return L::select(L::nlt(lsa, k->gainCeiling), k->gainCeiling, lsa);
    };
    F gain;
    if constexpr (L::kWidth == 1) {
        // One lane: plain branches.
        if (v > k->lsaHigh) {
            gain = r;
        } else if (v > k->lsaLow) {
            gain = lsaGain();
        } else {
            gain = one;
        }
    } else {
        const M high = L::gt(v, k->lsaHigh);
        const M mid = L::andNot(high, L::gt(v, k->lsaLow));
        gain = L::select(high, r, one);
        if (L::any(mid)) gain = L::select(mid, lsaGain(), gain);
    }
    L::store(tracker->prevCleanSnr + b, (gain * gain) * g);
    L::store(tracker->lsaGainOut + b, gain);
}

// g = y / (noise + 1e-15), the corrected noise estimate given.
template <class L>
__attribute__((always_inline)) inline typename L::F snrOf(typename L::F y, typename L::F psd) {
    return y / (psd + L::opaque(&kNoiseGainLanes<L>)->tiny);
}

// r = xi / (xi + 1).
template <class L>
__attribute__((always_inline)) inline typename L::F shareOf(typename L::F xi) {
    return xi / (xi + L::opaque(&kNoiseGainLanes<L>)->one);
}

// Bins b .. b + L::kWidth - 1: the three steps in their order.
template <class L>
__attribute__((always_inline)) inline void noiseAndGainGroup(NoiseTracker* tracker, int b, const NoiseGainPass& pass,
                                                             const NoiseGainRun<L>& run, typename L::F bias) {
    using F = typename L::F;
    const F yk = L::load(pass.power + b);
    const F prev = L::load(tracker->prevCleanSnr + b);
    const F psd = noiseStep<L>(tracker, b, pass, run, bias, yk, prev);
    const F g = snrOf<L>(yk, psd);
    const F xi = snrStep<L>(tracker, b, run, g, prev);
    const F r = shareOf<L>(xi);
    const F v = g * r;
    L::store(tracker->snrOut + b, xi);
    L::store(tracker->vOut + b, v);
    gainStep<L>(tracker, b, g, r, v);
}

}  // namespace

// Each bin's noise update, bias correction and gain read and write only that
// bin: in the scalar form one pass takes the three steps bin by bin; in the
// lanes each step takes a pass of its own over all bins (three shorter
// dependent chains per group, so that consecutive groups overlap), a later
// pass reading what the earlier ones stored and forming g and r again from
// it (the same operations on the same values, so the same bits).
template <class L>
void noiseAndGainPass(NoiseTracker* tracker, const NoiseGainPass& passIn) {
    using F = typename L::F;
    // A copy of its own: the tracker's float stores could otherwise alias the
    // caller's pointers and values, and they would be read again for every bin.
    const NoiseGainPass pass = passIn;
    const NoiseGainRun<L> run = {L::splat(pass.e),  L::splat(1.0f - pass.e), L::splat(pass.a0),
                                 L::splat(1.0f - pass.a0), L::splat(pass.f), L::splat(1.0f - pass.f)};
    constexpr int W = L::kWidth;
    // The first pass: all three steps (one lane) or the noise update.
    const auto first = [&](int k, F bias) __attribute__((always_inline)) {
        if constexpr (W == 1) {
            noiseAndGainGroup<L>(tracker, k, pass, run, bias);
        } else {
            noiseStep<L>(tracker, k, pass, run, bias, L::load(pass.power + k), L::load(tracker->prevCleanSnr + k));
        }
    };
    if (pass.bias == nullptr) {
        const F bias = L::opaque(&kNoiseGainLanes<L>)->fixedBias;
        for (int k = 0; k < kBins; k += W) first(k, bias);
    } else {
        for (int k = 0; k < kBins; k += W) first(k, L::load(pass.bias + k));
    }
    if constexpr (W > 1) {
        for (int k = 0; k < kBins; k += W) {
            const F g = snrOf<L>(L::load(pass.power + k), L::load(tracker->noisePsd + k));
            const F xi = snrStep<L>(tracker, k, run, g, L::load(tracker->prevCleanSnr + k));
            L::store(tracker->snrOut + k, xi);
            L::store(tracker->vOut + k, g * shareOf<L>(xi));
        }
        for (int k = 0; k < kBins; k += W) {
            const F g = snrOf<L>(L::load(pass.power + k), L::load(tracker->noisePsd + k));
            gainStep<L>(tracker, k, g, shareOf<L>(L::load(tracker->snrOut + k)), L::load(tracker->vOut + k));
        }
    }
}

}  // namespace tul

#endif
