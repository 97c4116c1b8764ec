// The smoothed SNR's share of speech, as the presence probability's local,
// global and frame factors use it, and the table decibels it is judged in.
#ifndef TUL_POSTFILTER_PRESENCE_FACTOR_H
#define TUL_POSTFILTER_PRESENCE_FACTOR_H

#include "dsp/kernels.h"
#include "postfilter/presence_factor_constants.h"

namespace tul {

// 10 log10(x) through the table logarithm; -100 for x <= 0 (and NaN).
inline float decibels(float x) {
    if (x > 0.0f) return lnQ20(x) * presence_factor::kDecibels;
    return presence_factor::kNoLevel;
}

// Share of speech implied by a smoothed SNR in dB: none up to -10 dB, all
// from -5 dB, linear in between. Outside the narrow range where it varies the
// result is known without the logarithm (the scalar form of
// presenceFactorLanes, postfilter/presence_factor_body.h).
float presenceFactor(float x);

// x[0 .. n) replaced by presenceFactor of each.
void presenceFactorsInPlace(float* x, int n);

}  // namespace tul

#endif
