// The speech presence probability and the floored gain, bin by bin in one
// pass, written once over the lane type L (dsp/lanes_scalar.h,
// dsp/lanes_sse2.h, dsp/lanes_avx2.h): each lane does the same operations in
// the same order, so every width gives the same bits. Included by
// postfilter_gain.cpp and, inside its AVX2 region, postfilter_gain_avx2.cpp.
#ifndef TUL_POSTFILTER_PRESENCE_FLOOR_BODY_H
#define TUL_POSTFILTER_PRESENCE_FLOOR_BODY_H

#include "dsp/frame_geometry.h"
#include "dsp/lanes_interleaved.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_floor_constants.h"

namespace tul {

namespace {

template <class L>
struct PresenceFloorLanes {
    using F = typename L::F;
    F one, certain, uncertain, q10, lowest, highest, freeze;
};

template <class L>
constexpr PresenceFloorLanes<L> kPresenceFloorLanes = {
    L::splat(presence_floor::kOne), L::splat(presence_floor::kCertain), L::splat(presence_floor::kUncertain),
    L::splat(kQ10),                 L::splat(presence_floor::kLowest),  L::splat(presence_floor::kHighest),
    L::splat(presence_floor::kFreeze),
};

}  // namespace

// The gain of each lane: the log-domain blend of the LSA gain g and the floor
// by the presence probability p, limited to the 16-bit exponent range.
template <class L>
inline typename L::F flooredGainLanes(typename L::F p, typename L::F g, typename L::F floorLn) {
    using F = typename L::F;
    const PresenceFloorLanes<L>* k = L::opaque(&kPresenceFloorLanes<L>);
    const F blend = p * L::lnQ20(g) + (k->one - p) * floorLn;
    if constexpr (L::kWidth == 1) {
        // One lane: the exponent trunc(1024 blend) held in the int16 range
        // (NaN to its top) by the lane layer, on VFP one 16-bit fixed-point
        // conversion.
        return L::expQ10(L::exponentQ10(blend));
    } else {
        // Held at the highest (NaN too), then at the lowest: the lowest is
        // negative and the highest positive, so each value is held at the
        // bound it passes and keeps its bits otherwise (-0 too).
        const F c = L::max(L::atMost(blend * k->q10, k->highest), k->lowest);
        // c is now an int16 value or between two: the truncation is the
        // conversion and already in the 16-bit range.
        return L::expQ10(L::truncate(c));
    }
}

// The presence of a group in lanes: the certain bins (q0 below 1e-15 or not
// below 0.9) by mask, and only where a group holds others the middle branch
// of presenceBin (which the scalar form takes bin by bin); the floored gain
// in lanes. A group's factors are read before its presence is stored over the local factors of
// earlier bins (local[k] is presence[k + 1]) and its gain over the global
// factors of earlier ones (global[k] is gain[k + 3]). The scalar form takes
// both bin by bin in one pass; the lanes take the presence of every bin in a
// pass, then the floored gain in another (shorter dependent chains, so that
// consecutive groups overlap), each over the interleaved lane type.
template <class L>
void presenceAndFloorPass(NoiseTracker* tracker, const PresenceFloorPass& passIn) {
    // A copy of its own: the float stores could otherwise alias the caller's
    // pointers and values, and they would be read again for every bin.
    const PresenceFloorPass pass = passIn;
    // The lanes run over the interleaved type (dsp/lanes_interleaved.h); the
    // scalar form over its one lane.
    using P = lanes::Interleaved<L>;
    using F = typename P::F;
    using M = typename P::M;
    constexpr int W = P::kWidth;
    static_assert(kBins % W == 0, "the passes take whole groups");
    const PresenceFloorLanes<P>* c = P::opaque(&kPresenceFloorLanes<P>);
    const F frame = P::splat(pass.frame);
    const F smoothedProb = P::splat(tracker->smoothedProb);
    // The presence of bins k .. k + W - 1.
    const auto presenceOf = [&](int k) __attribute__((always_inline)) {
        if constexpr (W == 1) {
            return presenceBin(tracker, k, pass.frame, pass.local, pass.global);
        } else {
            const F q0 = c->one - (P::load(pass.global + k) * P::load(pass.local + k)) * frame;
            const M certain = P::lt(q0, c->certain);
            const M uncertain = P::andNot(certain, P::lt(q0, c->uncertain));
            // max(a, b) is a > b ? a : b, as presenceBin takes it.
            F p = P::onlyWhere(certain, c->one);
            if (P::any(uncertain)) {
                // presenceBin's middle branch in lanes, in its order: beyond
                // v = 30 present, else (1 - q0) / ((1 - q0) + ((xi + 1) q0) e^-v).
                const F v = P::load(tracker->vOut + k);
                const F xi = P::load(tracker->snrOut + k);
                const F absent = c->one - q0;
                const F odds = absent / (absent + ((xi + c->one) * q0) * P::expScaledBy(P::negate(v), c->q10));
                const F middle = P::select(P::gt(v, c->freeze), c->one, odds);
                p = P::select(uncertain, middle, p);
            }
            return P::max(p, smoothedProb);
        }
    };
    if constexpr (W > 1) {
        for (int k = 0; k < kBins; k += W) P::store(pass.presence + k, presenceOf(k));
    }
    // The floored gain of bins k .. k + W - 1, with the floor's logarithm
    // for each (in the scalar form, the presence first).
    const auto gainOf = [&](int k, F floorLn) __attribute__((always_inline)) {
        F p;
        if constexpr (W == 1) {
            p = presenceOf(k);
            P::store(pass.presence + k, p);
        } else {
            p = P::load(pass.presence + k);
        }
        P::store(pass.gain + k, flooredGainLanes<P>(p, P::load(pass.lsaGain + k), floorLn));
    };
    if (pass.lnFloor != nullptr) {
        for (int k = 0; k < kBins; k += W) gainOf(k, P::load(pass.lnFloor + k));
    } else {
        const F fixedFloor = P::splat(pass.fixedFloor);
        for (int k = 0; k < kBins; k += W) gainOf(k, fixedFloor);
    }
}

}  // namespace tul

#endif
