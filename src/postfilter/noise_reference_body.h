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

// In lanes the gain's three cases are selected, the middle one computed only
// where a lane of the group takes it; one lane (the ARM target) computes only
// the case it takes.
template <class L>
void noiseReferencePass(NoiseReferenceState* state, const NoiseReferenceArrays& ioIn,
                        const NoiseReferenceBlock& blkIn) {
    // Copies of their own: the float stores could otherwise alias the
    // caller's pointers and values, and they would be read again for every
    // group.
    const NoiseReferenceArrays io = ioIn;
    const NoiseReferenceBlock blk = blkIn;
    // The lanes run over the interleaved type (dsp/lanes_interleaved.h); the
    // scalar form over its one lane.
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
        F g1;
        if constexpr (W == 1) {
            // One lane: only the case taken is computed.
            if (v > lsaHigh) {
                g1 = r;
            } else if (v > lsaLow) {
                g1 = P::expScaled(expIntegralLanes<P>(v) * half * q10) * r;
                g1 = g1 < ceiling ? g1 : ceiling;
            } else {
                g1 = one;
            }
        } else {
            const M high = P::gt(v, lsaHigh);
            const M mid = P::andNot(high, P::gt(v, lsaLow));
            g1 = P::select(high, r, one);
            if (P::any(mid)) {
                F lsa = P::expScaled(expIntegralLanes<P>(v) * half * q10) * r;
                lsa = P::select(P::lt(lsa, ceiling), lsa, ceiling);
                g1 = P::select(mid, lsa, g1);
            }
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
