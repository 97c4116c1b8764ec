// The minimum search's two per-bin steps (see trackMinima), written once over
// the lane type L (dsp/lanes_scalar.h, dsp/lanes_sse2.h, dsp/lanes_avx2.h),
// band by band so each band's code scales stay out of the per-bin work: each
// lane does the same operations in the same order, so every width gives the
// same bits. Included by noise_tracker.cpp and, inside its AVX2 region,
// noise_tracker_avx2.cpp.
#ifndef TUL_POSTFILTER_MINIMA_BODY_H
#define TUL_POSTFILTER_MINIMA_BODY_H

#include "postfilter/band_codes.h"
#include "postfilter/minima_constants.h"
#include "postfilter/noise_tracker.h"

namespace tul {

namespace {

template <class L>
struct MinimaLanes {
    using F = typename L::F;
    F memory, absentPower, indicator, one;
};

template <class L>
constexpr MinimaLanes<L> kMinimaLanes = {
    L::splat(minima::kMemory), L::splat(minima::kAbsentPower), L::splat(minima::kIndicator), L::splat(minima::kOne),
};

}  // namespace

static_assert(kCodeBands[0].begin % 8 == 0 && kCodeBands[1].begin % 8 == 0 && kCodeBands[2].begin % 8 == 0 &&
                  kCodeBands[2].end % 8 == 0,
              "the minimum search takes each band in whole groups of up to eight bins");

// The first iteration: the minimum of the smoothed power and a rough
// indicator of speech absence, written over the smoothed value it no longer
// needs; returns whether any bin is marked absent.
template <class L>
bool minimaFirstPass(NoiseTracker* tracker, const float* y, float* smoothed) {
    using F = typename L::F;
    using M = typename L::M;
    const MinimaLanes<L>* c = L::opaque(&kMinimaLanes<L>);
    float* s = tracker->smoothPower1;
    int absentBits = 0;
    for (const CodeBand& band : kCodeBands) {
        // The scales in locals: the float stores below could otherwise alias
        // them, and they would be read again for every bin.
        const F scale = L::splat(band.scale);
        const F readBack = L::splat(band.readBack);
        const int end = band.end;
        for (int k = band.begin; k < end; k += L::kWidth) {
            const F m = L::codesToFloat(L::loadCodes(tracker->minCode1 + k)) * readBack;
            const F sPrev = L::load(s + k);
            const F sk = sPrev + (L::load(smoothed + k) - sPrev) * c->memory;
            const F mk = L::min(m, sk);
            const M absent = L::bothThen(L::lt(L::load(y + k), c->absentPower * mk),
                                         [&] { return L::lt(sk, c->indicator * mk); });
            L::store(smoothed + k, L::onlyWhere(absent, c->one));
            absentBits |= L::bits(absent);
            L::storeCodes(tracker->runMin1 + k,
                          L::minCodes(L::loadCodes(tracker->runMin1 + k), L::toCodes(sk * scale)));
            L::storeCodes(tracker->minCode1 + k, L::toCodes(mk * scale));
            L::store(s + k, sk);
        }
    }
    return absentBits != 0;
}

// The second iteration: smoothing restricted to the bins marked absent, its
// minimum and running minimum, in one pass (they touch no other bin).
template <class L>
void minimaSecondPass(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed) {
    using F = typename L::F;
    const MinimaLanes<L>* c = L::opaque(&kMinimaLanes<L>);
    float* s2 = tracker->smoothPower2;
    for (const CodeBand& band : kCodeBands) {
        const F scale = L::splat(band.scale);
        const int end = band.end;
        for (int k = band.begin; k < end; k += L::kWidth) {
            const F ib = L::load(indicatorSmoothed + k);
            const F sPrev = L::load(s2 + k);
            const F updated = sPrev + (L::load(powerSmoothed + k) / ib - sPrev) * c->memory;
            const F sk = L::select(L::gt(ib, L::zero()), updated, sPrev);
            L::store(s2 + k, sk);
            const F minPrev = L::load(tracker->minPower2 + k);
            L::store(tracker->minPower2 + k, L::min(minPrev, sk));
            L::storeCodes(tracker->runMin2 + k,
                          L::minCodes(L::loadCodes(tracker->runMin2 + k), L::toCodes(sk * scale)));
        }
    }
}

}  // namespace tul

#endif
