// The presence factors, written once over the lane type L (dsp/lanes_scalar.h,
// dsp/lanes_sse2.h, dsp/lanes_avx2.h): lanes outside the varying range take
// 0.005 or 1 by mask, and only a group with a lane inside it goes through the
// logarithm. Every width gives the scalar bits.
#ifndef TUL_POSTFILTER_PRESENCE_FACTOR_BODY_H
#define TUL_POSTFILTER_PRESENCE_FACTOR_BODY_H

#include "dsp/dispatch.h"
#include "dsp/lanes_interleaved.h"
#include "postfilter/presence_factor_constants.h"

namespace tul {

namespace {

template <class L>
struct PresenceFactorLanes {
    using F = typename L::F;
    F low, high, none, all, decibels, rampFrom, rampOffset, rampTo, rampSlope;
};

template <class L>
constexpr PresenceFactorLanes<L> kPresenceFactorLanes = {
    L::splat(kPresenceFactorLow),          L::splat(kPresenceFactorHigh),
    L::splat(presence_factor::kNone),      L::splat(presence_factor::kAll),
    L::splat(presence_factor::kDecibels),  L::splat(presence_factor::kRampFrom),    L::splat(presence_factor::kRampOffset),
    L::splat(presence_factor::kRampTo),    L::splat(presence_factor::kRampSlope),
};

}  // namespace

// presenceFactor of each lane.
template <class L>
inline typename L::F presenceFactorLanes(typename L::F v) {
    using F = typename L::F;
    using M = typename L::M;
    const PresenceFactorLanes<L>* k = L::opaque(&kPresenceFactorLanes<L>);
    M below{}, above{};
    if constexpr (L::kWidth == 1) {
        // One lane: plain branches.
        if (!(v >= k->low)) return k->none;  // NaN included
        if (v >= k->high) return k->all;
    } else {
        below = L::nge(v, k->low);  // NaN included
        above = L::ge(v, k->high);
        if (L::all(L::either(below, above))) return L::select(below, k->none, k->all);
    }
    // The logarithm in lanes: the lanes inside the range are positive, so
    // decibels is lnQ20 * 4.3429446 there; the others keep their constant.
    const F d = L::lnQ20(v) * k->decibels;
    const F ramp = (d + k->rampOffset) * k->rampSlope + k->none;
    F share = L::select(L::lt(d, k->rampTo), ramp, k->all);
    share = L::select(L::le(d, k->rampFrom), k->none, share);
    if constexpr (L::kWidth == 1) return share;
    return L::select(below, k->none, L::select(above, k->all, share));
}

// The lane type the presence factors run over: L's interleaved type
// (dsp/lanes_interleaved.h), but the SSE2 lanes' own groups of four: a pair
// of them takes both groups through the logarithm whenever either needs it,
// more instructions on SSE2 for no time the benchmark shows it saving.
template <class L>
struct PresenceFactorLanesOf {
    using Type = lanes::Interleaved<L>;
};
template <>
struct PresenceFactorLanesOf<lanes::Sse2> {
    using Type = lanes::Sse2;
};

// x[0 .. n) replaced by presenceFactor of each, L::kWidth at a time; n is a
// multiple of the width. Where the lanes run a wider type
// (PresenceFactorLanesOf), its groups first and L's for what is left.
template <class L>
void presenceFactorsPass(float* x, int n) {
    using P = typename PresenceFactorLanesOf<L>::Type;
    int k = 0;
    if constexpr (P::kWidth != L::kWidth) {
        for (; k + P::kWidth <= n; k += P::kWidth) P::store(x + k, presenceFactorLanes<P>(P::load(x + k)));
    }
    for (; k < n; k += L::kWidth) L::store(x + k, presenceFactorLanes<L>(L::load(x + k)));
}

}  // namespace tul

#endif
