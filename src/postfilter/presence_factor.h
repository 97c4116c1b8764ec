// The smoothed SNR's share of speech, as the presence probability's local,
// global and frame factors use it, and the table decibels it is judged in.
#ifndef TUL_POSTFILTER_PRESENCE_FACTOR_H
#define TUL_POSTFILTER_PRESENCE_FACTOR_H

#include "dsp/kernels.h"
#include "dsp/kernels_lanes.h"

#if defined(__SSE2__) && !defined(TUL_PRESENCE_SCALAR)
#include <emmintrin.h>
#endif

namespace tul {

// 10 log10(x) through the table logarithm; -100 for x <= 0 (and NaN).
inline float decibels(float x) {
    if (x > 0.0f) return lnQ20(x) * 4.3429446f;
    return -100.0f;
}

// Below kPresenceFactorLow (and for NaN) the share is 0.005, from
// kPresenceFactorHigh on it is 1: decibels(x) reads x only through the integer
// u = floatToU32(x * 2^20), which grows with x, and the share is 0.005 for
// every u up to 104959 and 1 for every u from 332288 on (a test checks every
// u). x * 2^20 is exact, so x < 104960 / 2^20 gives u <= 104959 and
// x >= 332288 / 2^20 gives u >= 332288. Between the two the logarithm decides.
constexpr float kPresenceFactorLow = 0x1.9ap-4f;    // 104960 / 2^20, about 0.1001
constexpr float kPresenceFactorHigh = 0x1.448p-2f;  // 332288 / 2^20, about 0.3169

// Share of speech implied by a smoothed SNR in dB: none up to -10 dB, all
// from -5 dB, linear in between. Outside the narrow range where it varies the
// result is known without the logarithm.
inline float presenceFactor(float x) {
    if (!(x >= kPresenceFactorLow)) return 0.005f;
    if (x >= kPresenceFactorHigh) return 1.0f;
    const float d = decibels(x);
    if (d <= -10.0f) return 0.005f;
    if (d < -5.0f) return (d + 10.0f) * 0.199f + 0.005f;
    return 1.0f;
}

// x[0 .. n) replaced by presenceFactor of each. With SSE2, four values at a
// time: lanes outside the varying range take 0.005 or 1 by mask, and only a
// group with a lane inside it goes through the logarithm, lane by lane.
inline void presenceFactorsInPlace(float* x, int n) {
    int k = 0;
#if defined(__SSE2__) && !defined(TUL_PRESENCE_SCALAR)
    const __m128 low = _mm_set1_ps(kPresenceFactorLow);
    const __m128 high = _mm_set1_ps(kPresenceFactorHigh);
    const __m128 none = _mm_set1_ps(0.005f);
    const __m128 all = _mm_set1_ps(1.0f);
    for (; k + 3 < n; k += 4) {
        const __m128 v = _mm_loadu_ps(x + k);
        const __m128 below = _mm_cmpnge_ps(v, low);  // NaN included
        const __m128 above = _mm_cmpge_ps(v, high);
        if (_mm_movemask_ps(_mm_or_ps(below, above)) == 15) {
            _mm_storeu_ps(x + k, _mm_or_ps(_mm_and_ps(below, none), _mm_andnot_ps(below, all)));
        } else {
#ifdef TUL_KERNEL_LANES
            // The logarithm in lanes: the lanes inside the range are
            // positive, so decibels is lnQ20 * 4.3429446 there; the others
            // keep their constant.
            const __m128 d = _mm_mul_ps(lanes::lnQ20(v), _mm_set1_ps(4.3429446f));
            const __m128 ramp = _mm_add_ps(_mm_mul_ps(_mm_add_ps(d, _mm_set1_ps(10.0f)), _mm_set1_ps(0.199f)), none);
            __m128 share = lanes::select(_mm_cmplt_ps(d, _mm_set1_ps(-5.0f)), ramp, all);
            share = lanes::select(_mm_cmple_ps(d, _mm_set1_ps(-10.0f)), none, share);
            share = lanes::select(below, none, lanes::select(above, all, share));
            _mm_storeu_ps(x + k, share);
#else
            for (int j = 0; j < 4; ++j) x[k + j] = presenceFactor(x[k + j]);
#endif
        }
    }
#endif
    for (; k < n; ++k) x[k] = presenceFactor(x[k]);
}

}  // namespace tul

#endif
