// The noise reference's per-bin passes (postfilter/noise_reference.h,
// noise_reference_lanes.h): the branch's power of the block, and the pass
// of the gain: the output power smoothed, the ratio learnt in noise blocks, the noise
// estimate from the scaled branch and the tracker's, its decision-directed a
// priori SNR, the log-spectral-amplitude gain, the presence from the
// likelihood ratio and the floored gain, bin by bin in one pass, written once
// over the lane type L (dsp/lanes_scalar.h, dsp/lanes_sse2.h,
// dsp/lanes_avx2.h; the gain over L's interleaved type, dsp/lanes_interleaved.h):
// each lane does the scalar operations in their order, so every width gives
// the same bits. Included by noise_reference.cpp and,
// inside its AVX2 region, noise_reference_avx2.cpp.
#ifndef TUL_POSTFILTER_NOISE_REFERENCE_BODY_H
#define TUL_POSTFILTER_NOISE_REFERENCE_BODY_H

#include <cstddef>

#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/lanes_interleaved.h"
#include "postfilter/noise_gain_body.h"
#include "postfilter/noise_reference.h"
#include "postfilter/noise_reference_lanes.h"
#include "postfilter/presence_floor_body.h"

namespace tul {

template <class L>
void referencePowerPass(NoiseReferenceState* state, const float* a, const float* b, const float* h, float keepIn) {
    using F = typename L::F;
    constexpr int W = L::kWidth;
    const F keep = L::splat(keepIn);
    for (int k = 0; k < kBins; k += W) {
        F ar, ai, br, bi, hr, hi;
        L::loadComplex(a + 2 * k, &ar, &ai);
        L::loadComplex(b + 2 * k, &br, &bi);
        L::loadComplex(h + 2 * k, &hr, &hi);
        const F ur = br - (hr * ar - hi * ai);
        const F ui = bi - (hr * ai + hi * ar);
        const F p = ur * ur + ui * ui;
        L::store(state->refPower + k, p + (L::load(state->refPower + k) - p) * keep);
    }
}

// The pass one lane wide (the ARM target, the scalar host build), with the
// block's three choices of whether the ratio learns, whether it has been
// learnt and whether the branch's weight is pulled toward 1 taken once, for
// the whole loop: only the case of the gain a bin takes is computed, the
// logarithm of a gain of 1 is held, and e^(ei / 2) takes ei * 512 (exactly
// (ei * 0.5) * 1024) in one fixed-point conversion.
template <class L, bool kNoiseBlock, bool kLearnt, bool kTrust>
void noiseReferenceOneLane(NoiseReferenceState* state, const NoiseReferenceArrays& io,
                           const NoiseReferenceBlock& blk) {
    const float tiny = 1e-10f;
    const float keep = blk.keep;
    const float ratioStep = blk.ratioStep;
    const float leanSnr = blk.leanSnr;
    const float belowWeight = blk.belowWeight;
    const float directed = blk.directed;
    const float freshShare = blk.fresh;
    const float snrMin = blk.snrMin;
    const float odds = blk.odds;
    const float floorLn = blk.floorLn;
    const float pull = blk.pull;
    // lnQ20(1), the logarithm flooredGainLanes takes of a gain of 1.
    float lnOne = L::lnQ20(1.0f);
    L::pin(lnOne);
    // The kernels' integer constants, held for the loop.
    uint32_t expHalf = 32767u;
    int32_t ln2Q16 = 45426;
    L::pinInt(expHalf);
    L::pinInt(ln2Q16);
    const auto lnQ20Held = [&](float x) __attribute__((always_inline)) {
        return lnScaledByHeld<20>(floatToU32Scaled<20>(x), ln2Q16);
    };
    // Pointers of their own, each advanced by the loop: the power pair
    // (refPower, then outPower), the ratio pair (ratioOut, then ratioRef)
    // and the estimate pair (clean, then noise), the second of each kBins
    // floats beyond the first (within the offset a VFP load or store takes
    // from a pointer one float beyond the first's entry).
    static_assert(offsetof(NoiseReferenceState, outPower) == offsetof(NoiseReferenceState, refPower) + kBins * 4 &&
                      offsetof(NoiseReferenceState, ratioRef) == offsetof(NoiseReferenceState, ratioOut) + kBins * 4 &&
                      offsetof(NoiseReferenceState, noise) == offsetof(NoiseReferenceState, clean) + kBins * 4,
                  "the pairs lie one after the other");
    float* powerPair = state->refPower + 1;
    float* ratioPair = state->ratioOut + 1;
    float* estimatePair = state->clean + 1;
    float* presence = state->presence;
    const float* power = io.power;
    const float* snrA = io.snrA;
    const float* trackerNoise = io.trackerNoise;
    float* gain = io.gain;
    float* const gainEnd = io.gain + kBins;
    // The second array's entry of a pair pointer's bin (as TrackerBin's).
    const auto second = [](float* pair) __attribute__((always_inline)) {
        return reinterpret_cast<float*>(reinterpret_cast<char*>(pair) + (kBins - 1) * sizeof(float));
    };
    do {
        L::pinPointer(powerPair);
        L::pinPointer(ratioPair);
        L::pinPointer(estimatePair);
        const float px = *power;
        const float sx = px + (*second(powerPair) - px) * keep;
        *second(powerPair) = sx;
        const float su = powerPair[-1];
        float ratio = 0.0f;
        float w = 0.0f;
        if constexpr (kLearnt || kNoiseBlock) {
            float ratioOut = ratioPair[-1];
            float ratioRef = *second(ratioPair);
            if constexpr (kNoiseBlock) {
                ratioOut = ratioOut + (sx - ratioOut) * ratioStep;
                ratioRef = ratioRef + (su - ratioRef) * ratioStep;
                ratioPair[-1] = ratioOut;
                *second(ratioPair) = ratioRef;
            }
            if constexpr (kLearnt) {
                ratio = ratioOut / (ratioRef + tiny);
                w = leanSnr / (leanSnr + *snrA);
            }
        }
        const float tracker = *trackerNoise;
        const float fromBranch = ratio * su;
        if constexpr (kTrust) w = w + (1.0f - w) * pull;
        if (fromBranch < tracker) w = w * belowWeight;
        const float n = tracker + (fromBranch - tracker) * w + tiny;
        *second(estimatePair) = n;
        const float g = px / n;
        const float fresh = g > 1.0f ? g - 1.0f : 0.0f;
        float xi = directed * (estimatePair[-1] / n) + freshShare * fresh;
        xi = xi > snrMin ? xi : snrMin;
        xi = xi < 1000.0f ? xi : 1000.0f;
        const float r = xi / (xi + 1.0f);
        const float v = g * r;
        float g1;
        float lnG;
        if (v > 5.0f) {
            g1 = r;
            lnG = lnQ20Held(g1);
        } else if (v > 0.01f) {
            const float ei = expIntegralLanes<L>(v);
            g1 = expQ10Held(lowInt16(floatToI32Scaled<9>(ei)), expHalf) * r;
            g1 = g1 < 20.0f ? g1 : 20.0f;
            lnG = lnQ20Held(g1);
        } else {
            g1 = 1.0f;
            lnG = lnOne;
        }
        estimatePair[-1] = g1 * g1 * px;
        float c = v * -kQ10;
        c = c > -32768.0f ? c : -32768.0f;
        const float p = 1.0f / (1.0f + odds * (1.0f + xi) * expQ10Held(floatToQ10(c), expHalf));
        *presence = p;
        // flooredGainLanes' one-lane form on that logarithm.
        *gain = expQ10Held(static_cast<int16_t>(L::exponentQ10(p * lnG + (presence_floor::kOne - p) * floorLn)),
                           expHalf);
        ++powerPair;
        ++ratioPair;
        ++estimatePair;
        ++presence;
        ++power;
        ++snrA;
        ++trackerNoise;
        ++gain;
    } while (gain != gainEnd);
}

// In lanes the gain's three cases are selected, the middle one computed only
// where a lane of the group takes it; one lane (the ARM target) takes
// noiseReferenceOneLane.
template <class L>
void noiseReferencePass(NoiseReferenceState* state, const NoiseReferenceArrays& ioIn,
                        const NoiseReferenceBlock& blkIn) {
    // Copies of their own: the float stores could otherwise alias the
    // caller's pointers and values, and they would be read again for every
    // group.
    const NoiseReferenceArrays io = ioIn;
    const NoiseReferenceBlock blk = blkIn;
    if constexpr (L::kWidth == 1) {
        switch ((blk.noiseBlock ? 4 : 0) + (blk.learnt ? 2 : 0) + (blk.trust ? 1 : 0)) {
            case 0: noiseReferenceOneLane<L, false, false, false>(state, io, blk); break;
            case 1: noiseReferenceOneLane<L, false, false, true>(state, io, blk); break;
            case 2: noiseReferenceOneLane<L, false, true, false>(state, io, blk); break;
            case 3: noiseReferenceOneLane<L, false, true, true>(state, io, blk); break;
            case 4: noiseReferenceOneLane<L, true, false, false>(state, io, blk); break;
            case 5: noiseReferenceOneLane<L, true, false, true>(state, io, blk); break;
            case 6: noiseReferenceOneLane<L, true, true, false>(state, io, blk); break;
            default: noiseReferenceOneLane<L, true, true, true>(state, io, blk); break;
        }
        return;
    }
    // The lanes run over the interleaved type (dsp/lanes_interleaved.h).
    using P = lanes::Interleaved<L>;
    using F = typename P::F;
    using M = typename P::M;
    constexpr int W = P::kWidth;
    static_assert(kBins % W == 0, "the pass takes whole groups");
    const F zero = P::zero();
    const F one = P::splat(1.0f);
    const F tiny = P::splat(1e-10f);
    const F keep = P::splat(blk.keep);
    const F ratioStep = P::splat(blk.ratioStep);
    const F leanSnr = P::splat(blk.leanSnr);
    const F belowWeight = P::splat(blk.belowWeight);
    const F directed = P::splat(blk.directed);
    const F freshShare = P::splat(blk.fresh);
    const F snrMin = P::splat(blk.snrMin);
    const F snrMax = P::splat(1000.0f);
    const F lsaHigh = P::splat(5.0f);
    const F lsaLow = P::splat(0.01f);
    const F half = P::splat(0.5f);
    const F q10 = P::splat(kQ10);
    const F ceiling = P::splat(20.0f);
    const F minusQ10 = P::splat(-kQ10);
    const F lowest = P::splat(-32768.0f);
    const F odds = P::splat(blk.odds);
    const F floorLn = P::splat(blk.floorLn);
    const F pull = P::splat(blk.pull);
    for (int k = 0; k < kBins; k += W) {
        const F px = P::load(io.power + k);
        const F sx = px + (P::load(state->outPower + k) - px) * keep;
        P::store(state->outPower + k, sx);
        const F su = P::load(state->refPower + k);
        F ratioOut = P::load(state->ratioOut + k);
        F ratioRef = P::load(state->ratioRef + k);
        if (blk.noiseBlock) {
            ratioOut = ratioOut + (sx - ratioOut) * ratioStep;
            ratioRef = ratioRef + (su - ratioRef) * ratioStep;
            P::store(state->ratioOut + k, ratioOut);
            P::store(state->ratioRef + k, ratioRef);
        }
        const F tracker = P::load(io.trackerNoise + k);
        F ratio = zero;
        F w = zero;
        if (blk.learnt) {
            ratio = ratioOut / (ratioRef + tiny);
            w = leanSnr / (leanSnr + P::load(io.snrA + k));
        }
        const F fromBranch = ratio * su;
        if (blk.trust) w = w + (one - w) * pull;
        // Where the scaled branch is below the tracker's estimate, the weight
        // is scaled down (to nothing by default: the branch only raises it).
        w = P::select(P::lt(fromBranch, tracker), w * belowWeight, w);
        const F n = tracker + (fromBranch - tracker) * w + tiny;
        P::store(state->noise + k, n);
        // Decision-directed a priori SNR on that noise.
        const F g = px / n;
        const F fresh = P::select(P::gt(g, one), g - one, zero);
        F xi = directed * (P::load(state->clean + k) / n) + freshShare * fresh;
        xi = P::select(P::gt(xi, snrMin), xi, snrMin);
        xi = P::select(P::lt(xi, snrMax), xi, snrMax);
        // The log-spectral-amplitude gain (lsaGain's three cases).
        const F r = xi / (xi + one);
        const F v = g * r;
        const M high = P::gt(v, lsaHigh);
        const M mid = P::andNot(high, P::gt(v, lsaLow));
        F g1 = P::select(high, r, one);
        if (P::any(mid)) {
            F lsa = P::expScaled(expIntegralLanes<P>(v) * half * q10) * r;
            lsa = P::select(P::lt(lsa, ceiling), lsa, ceiling);
            g1 = P::select(mid, lsa, g1);
        }
        P::store(state->clean + k, g1 * g1 * px);
        // Presence from the likelihood ratio: p = 1 / (1 + odds (1 + xi) e^-v).
        F c = v * minusQ10;
        c = P::select(P::gt(c, lowest), c, lowest);
        const F p = one / (one + odds * (one + xi) * P::expQ10(P::floatToQ10(c)));
        P::store(state->presence + k, p);
        P::store(io.gain + k, flooredGainLanes<P>(p, g1, floorLn));
    }
}

}  // namespace tul

#endif
