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
#include "dsp/lanes_interleaved.h"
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
    F fixedBias, q10, halfQ10;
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
    L::splat(noise_gain::kFixedBias),   L::splat(kQ10),                   L::splat(noise_gain::kHalfQ10),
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
__attribute__((always_inline)) inline typename L::F expIntegralLanes(const NoiseGainLanes<L>* k, typename L::F x) {
    using F = typename L::F;
    using M = typename L::M;
    if constexpr (L::kWidth == 1) {
        // One lane: the scalar kernel's branches (dsp/kernels.h, expIntegral),
        // its constants those the pass holds.
        if (x < k->eiNear) return lnScaledBy<30>(floatToU32Scaled<30>(x)) * k->eiNearSlope - k->eiNearOffset;
        if (x < k->eiMid) return lnScaledBy<30>(floatToU32Scaled<30>(x)) * k->eiMidSlope + k->eiMidOffset;
        float t = x * k->eiFarSlope - k->eiFarOffset;
        if (t <= k->eiFarFloor) t = k->eiFarFloor;
        return expScaledQ10(t);
    }
    const M tenth = L::lt(x, k->eiNear);
    const M belowOne = L::lt(x, k->eiMid);
    F out = L::zero();
    const int lnLanes = L::bits(belowOne) | L::bits(tenth);
    if (lnLanes != 0) {
        const F ln = L::lnScaledOf(x * k->two30, 30);
        const F near = ln * k->eiNearSlope - k->eiNearOffset;
        const F mid = ln * k->eiMidSlope + k->eiMidOffset;
        out = L::select(tenth, near, mid);
    }
    if (lnLanes != L::kAllBits) {
        F t = x * k->eiFarSlope - k->eiFarOffset;
        // t <= floor ? floor : t is max(floor, t): the floor (-30) is not
        // zero, so where t equals it both are the same bits.
        t = L::max(k->eiFarFloor, t);
        const F far = L::expScaledBy(t, k->q10);
        out = L::select(L::either(tenth, belowOne), out, far);
    }
    return out;
}

template <class L>
inline typename L::F expIntegralLanes(typename L::F x) {
    return expIntegralLanes<L>(L::opaque(&kNoiseGainLanes<L>), x);
}

// Bin b's entries in the tracker's arrays. The arrays lie one after another
// in the tracker, kBins floats each; one pointer serves two neighbours, the
// second's entry kBins floats beyond the first's (within the offset a VFP
// load or store takes, from a pointer one float beyond the first's entry).
// The scalar loop advances the three pointers itself, so it holds three
// registers for six arrays.
struct TrackerBin {
    static constexpr int kAhead = 1;  // the pointers run this many floats ahead of bin b
    float* cleanPair;  // prevCleanSnr, then smoothedSnr
    float* noisePair;  // noisePsd, then noiseUnbiased
    float* powerPair;  // minPower2, then smoothPower1

    TrackerBin(NoiseTracker* tracker, int b)
        : cleanPair(tracker->prevCleanSnr + b + kAhead),
          noisePair(tracker->noisePsd + b + kAhead),
          powerPair(tracker->minPower2 + b + kAhead) {}
    static float* second(float* pair) {
        return reinterpret_cast<float*>(reinterpret_cast<char*>(pair) + (kBins - kAhead) * sizeof(float));
    }
    float* prevCleanSnr() const { return cleanPair - kAhead; }
    float* smoothedSnr() const { return second(cleanPair); }
    float* noisePsd() const { return noisePair - kAhead; }
    float* noiseUnbiased() const { return second(noisePair); }
    const float* minPower2() const { return powerPair - kAhead; }
    const float* smoothPower1() const { return second(powerPair); }
    void next() {
        ++cleanPair;
        ++noisePair;
        ++powerPair;
    }
};


// The noise update of bins b .. b + L::kWidth - 1, steered by the soft
// speech-presence decision, and the bias correction: uncertain bins average
// with the conditional presence probability (beyond v = 30 speech is taken
// as present and the noise frozen), absent ones plainly, present ones keep
// the estimate. Returns the corrected estimate, as stored in noisePsd.
template <class L>
__attribute__((always_inline)) inline typename L::F noiseStep(const NoiseGainLanes<L>* k, const TrackerBin& at,
                                                              const NoiseGainRun<L>& run, typename L::F bias,
                                                              typename L::F yk, typename L::F prev) {
    using F = typename L::F;
    using M = typename L::M;
    const F one = k->one;
    const F smk = L::load(at.minPower2());
    const F sk = L::load(at.smoothPower1());
    F noise = L::load(at.noiseUnbiased());
    const F lambda = L::load(at.noisePsd()) + k->tiny;
    const F ePrev = run.e * prev;
    F xr = L::choose(L::gt(yk, lambda), [&] { return ePrev + (yk / lambda - one) * run.oneMinusE; },
                     [&] { return ePrev; });
    xr = L::atMost(L::atLeast(xr, k->xrFloor), k->xrCeiling);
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
                L::store(at.noiseUnbiased(), noise);
            }
        } else if (!(yk > k->uncertainLow * smk) && !(sk > k->indicator * smk)) {
            noise = absentNoise();
            L::store(at.noiseUnbiased(), noise);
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
        L::store(at.noiseUnbiased(), noise);
    }
    const F psd = noise * bias;
    L::store(at.noisePsd(), psd);
    return psd;
}

// The a priori SNR xi of bins b .. in two decision-directed stages from
// g = y / noise and the last run's clean SNR prev, and the smoothed SNR's
// step; returns xi.
template <class L>
__attribute__((always_inline)) inline typename L::F snrStep(const NoiseGainLanes<L>* k, const TrackerBin& at,
                                                            const NoiseGainRun<L>& run, typename L::F g,
                                                            typename L::F prev) {
    using F = typename L::F;
    const F one = k->one;
    const F fPrev = run.f * prev;
    F xa = L::choose(L::gt(g, one), [&] { return fPrev + (g - one) * run.oneMinusF; }, [&] { return fPrev; });
    xa = L::atLeast(xa, k->xaFloor);
    const F c = L::choose(L::gt(xa, k->xaLinear), [&] { return g; },
                          [&] {
                              const F h = xa / (xa + one);
                              return (h * h) * g;
                          });
    F xi = prev * k->prevShare + c * k->newShare;
    xi = L::atMost(L::atLeast(xi, k->snrFloor), k->snrCeiling);
    const F smoothed = L::load(at.smoothedSnr());
    L::store(at.smoothedSnr(), smoothed + (xi - smoothed) * k->snrMemory);
    return xi;
}

// The gain under speech presence of bins b .. from g, r = xi / (xi + 1) and
// v = g r: r above v = 5, 1 below v = 0.01, the log-spectral-amplitude gain
// between; stores it and the next run's clean SNR.
template <class L>
__attribute__((always_inline)) inline void gainStep(const NoiseGainLanes<L>* k, const TrackerBin& at, float* lsaGainOut,
                                                    typename L::F g, typename L::F r, typename L::F v) {
    using F = typename L::F;
    using M = typename L::M;
    const F one = k->one;
    const auto lsaGain = [&]() __attribute__((always_inline)) {
        const F ei = expIntegralLanes<L>(k, v);
        // e^(ei / 2): (ei * 0.5) * 1024 is ei * 512 exactly (a product by a
        // power of two), so the exponent is one product of ei (on VFP, one
        // fixed-point conversion).
        F halfExp;
        if constexpr (L::kWidth == 1) {
            halfExp = expQ10(lowInt16(floatToI32Scaled<9>(ei)));
        } else {
            halfExp = L::expScaledBy(ei, k->halfQ10);
        }
        const F lsa = halfExp * r;
        return L::atMost(lsa, k->gainCeiling);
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
    L::store(at.prevCleanSnr(), (gain * gain) * g);
    L::store(lsaGainOut, gain);
}

// sum + x[0] + .. + x[n - 1], in that order, unrolled.
template <int n>
__attribute__((always_inline)) inline float sumInOrder(float sum, const float* x) {
#pragma GCC unroll 64
    for (int j = 0; j < n; ++j) sum = sum + x[j];
    return sum;
}

// g = y / (noise + 1e-15), the corrected noise estimate given.
template <class L>
__attribute__((always_inline)) inline typename L::F snrOf(const NoiseGainLanes<L>* k, typename L::F y,
                                                          typename L::F psd) {
    return y / (psd + k->tiny);
}

// r = xi / (xi + 1).
template <class L>
__attribute__((always_inline)) inline typename L::F shareOf(const NoiseGainLanes<L>* k, typename L::F xi) {
    return xi / (xi + k->one);
}

}  // namespace

// Each bin's noise update, bias correction and gain read and write only that
// bin: in the scalar form one pass takes the three steps bin by bin; in the
// lanes each step takes a pass of its own over all bins (three shorter
// dependent chains per group, so that consecutive groups overlap), a later
// pass reading what the earlier ones stored and forming g and r again from
// it (the same operations on the same values, so the same bits).
template <class L>
float noiseAndGainPass(NoiseTracker* tracker, const NoiseGainPass& passIn) {
    using F = typename L::F;
    // A copy of its own: the tracker's float stores could otherwise alias the
    // caller's pointers and values, and they would be read again for every bin.
    const NoiseGainPass pass = passIn;
    // The lanes run over the interleaved type (dsp/lanes_interleaved.h); the
    // scalar form over its one lane.
    using P = lanes::Interleaved<L>;
    const NoiseGainRun<P> run = {P::splat(pass.e),  P::splat(1.0f - pass.e), P::splat(pass.a0),
                                 P::splat(1.0f - pass.a0), P::splat(pass.f), P::splat(1.0f - pass.f)};
    constexpr int W = L::kWidth;
    float* snrOut = tracker->snrOut;
    float* vOut = tracker->vOut;
    float* lsaGainOut = tracker->lsaGainOut;
    const NoiseGainLanes<P>* k = P::opaque(&kNoiseGainLanes<P>);
    if constexpr (W == 1) {
        // One lane: the three steps bin by bin, the constants the bins use
        // most held in registers through the loop (else each would be loaded
        // again for every bin) and the tracker's arrays reached through the
        // three pointers of a TrackerBin, advanced bin by bin.
        NoiseGainLanes<L> held = kNoiseGainLanes<L>;
        L::pin(held.newShare);
        L::pin(held.prevShare);
        L::pin(held.snrFloor);
        L::pin(held.snrMemory);
        L::pin(held.lsaHigh);
        L::pin(held.lsaLow);
        L::pin(held.xaLinear);
        L::pin(held.gainCeiling);
        L::pin(held.eiNear);
        L::pin(held.eiNearSlope);
        L::pin(held.eiMidSlope);
        L::pin(held.eiMidOffset);
        L::pin(held.eiNearOffset);
        L::pin(held.snrCeiling);
        L::pin(held.xaFloor);
        L::pin(held.xrFloor);
        L::pin(held.eiFarSlope);
        L::pin(held.eiFarOffset);
        L::pin(held.freeze);
        k = &held;
        const auto loop = [&](const float* bias) __attribute__((always_inline)) {
            TrackerBin at(tracker, 0);
            for (int b = 0; b < kBins; ++b) {
                L::pinPointer(at.cleanPair);
                L::pinPointer(at.noisePair);
                L::pinPointer(at.powerPair);
                const F yk = pass.power[b];
                const F prev = L::load(at.prevCleanSnr());
                const F psd = noiseStep<L>(k, at, run, bias == nullptr ? k->fixedBias : bias[b], yk, prev);
                const F g = snrOf<L>(k, yk, psd);
                const F xi = snrStep<L>(k, at, run, g, prev);
                const F r = shareOf<L>(k, xi);
                const F v = g * r;
                snrOut[b] = xi;
                vOut[b] = v;
                gainStep<L>(k, at, lsaGainOut + b, g, r, v);
                at.next();
            }
        };
        if (pass.bias == nullptr) {
            loop(nullptr);
        } else {
            loop(pass.bias);
        }
        float sum = 0.0f;
        for (int b = 2; b < kBins; ++b) sum = sum + tracker->smoothedSnr[b];
        return sum;
    } else {
        // The lanes: the three steps in passes of their own.
        using G = typename P::F;
        constexpr int PW = P::kWidth;
        static_assert(kBins % PW == 0, "the passes take whole interleaved groups");
        const auto first = [&](int b, G bias) __attribute__((always_inline)) {
            const TrackerBin at(tracker, b);
            noiseStep<P>(k, at, run, bias, P::load(pass.power + b), P::load(at.prevCleanSnr()));
        };
        if (pass.bias == nullptr) {
            const G bias = k->fixedBias;
            for (int b = 0; b < kBins; b += PW) first(b, bias);
        } else {
            for (int b = 0; b < kBins; b += PW) first(b, P::load(pass.bias + b));
        }
        for (int b = 0; b < kBins; b += PW) {
            const TrackerBin at(tracker, b);
            const G g = snrOf<P>(k, P::load(pass.power + b), P::load(at.noisePsd()));
            const G xi = snrStep<P>(k, at, run, g, P::load(at.prevCleanSnr()));
            P::store(snrOut + b, xi);
            P::store(vOut + b, g * shareOf<P>(k, xi));
        }
        // The third pass, the longest, also takes the smoothed SNRs' sum, one
        // chain of dependent additions in bin order beside its lanes.
        const float* smoothedSnr = tracker->smoothedSnr;
        float sum = 0.0f;
        for (int b = 0; b < kBins; b += PW) {
            const TrackerBin at(tracker, b);
            const G g = snrOf<P>(k, P::load(pass.power + b), P::load(at.noisePsd()));
            gainStep<P>(k, at, lsaGainOut + b, g, shareOf<P>(k, P::load(snrOut + b)), P::load(vOut + b));
            if (b == 0) {
                sum = sumInOrder<PW - 2>(sum, smoothedSnr + 2);
            } else {
                sum = sumInOrder<PW>(sum, smoothedSnr + b);
            }
        }
        return sum;
    }
}

}  // namespace tul

#endif
