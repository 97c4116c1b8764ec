// The per-bin pieces of the postfilter's last pass: the presence factors of a
// run, the speech presence probability of one bin and its floored gain. The
// fused pass estimatePresenceAndFloorGain (noise_tracker.h) is built from
// them; they are here so that the presence and the gain floor can also be
// computed as two separate passes and compared bit for bit with it.
#ifndef TUL_POSTFILTER_POSTFILTER_GAIN_H
#define TUL_POSTFILTER_POSTFILTER_GAIN_H

#include <cstdint>

#include "dsp/convert.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/kernels_lanes.h"
#include "postfilter/noise_tracker.h"

namespace tul {

// ln of the gain floors of floor modes 0 (-15 dB) and 1 (-12 dB); mode 2
// takes the per-bin lnFloorTable.
constexpr float kLnFloorMinus15Db = -1.7269388f;
constexpr float kLnFloorMinus12Db = -1.381551f;

// e^(a / 1024) for a log-domain value a already scaled by 1024.
inline float expScaled(float a) { return expQ10(floatToQ10(a)); }

// The smoothed SNRs' local and global presence factors of this run, written
// over the smoothing outputs (local[k] at presenceOut + 1 + k, global[k] at
// gain + 3 + k, gain being the run's 288-float gain area), and the frame
// factor returned.
float presenceFactors(NoiseTracker* tracker, float* gain);

// The speech presence probability of bin k from its factors.
inline float presenceBin(const NoiseTracker* tracker, int k, float frame, const float* local,
                         const float* global) {
    const float q0 = 1.0f - (global[k] * local[k]) * frame;
    float p;
    if (q0 < 1e-15f) {
        p = 1.0f;
    } else if (q0 < 0.9f) {
        const float v = tracker->vOut[k];
        const float xi = tracker->snrOut[k];
        if (v > 30.0f) {
            p = 1.0f;
        } else {
            p = (1.0f - q0) / ((1.0f - q0) + ((xi + 1.0f) * q0) * expScaled(-v * kQ10));
        }
    } else {
        p = 0.0f;
    }
    return p > tracker->smoothedProb ? p : tracker->smoothedProb;
}

// The gain of one bin: the log-domain blend of the LSA gain g and the floor
// by the presence probability p, limited to the 16-bit exponent range.
inline float flooredGain(float p, float g, float floorLn) {
    float c = (p * lnQ20(g) + (1.0f - p) * floorLn) * kQ10;
    if (c < 0.0f) {
        if (!(c > -32768.0f)) c = -32768.0f;
    } else {
        if (!(c < 32767.0f)) c = 32767.0f;
    }
    return expQ10(floatToQ10(c));
}

#ifdef TUL_KERNEL_LANES
struct FloorLaneConstants {
    __m128 one;
    __m128 q10;
    __m128 lowest;
    __m128 highest;
};

constexpr FloorLaneConstants kFloorLaneConstants = {
    lanes::splat(1.0f), lanes::splat(kQ10), lanes::splat(-32768.0f), lanes::splat(32767.0f)};

// flooredGain of four bins at once, each lane the same operations in the
// same order.
inline __m128 flooredGainLanes(__m128 p, __m128 g, __m128 floorLn) {
    const FloorLaneConstants* k = lanes::opaque(&kFloorLaneConstants);
    const __m128 blend = _mm_add_ps(_mm_mul_ps(p, lanes::lnQ20(g)), _mm_mul_ps(_mm_sub_ps(k->one, p), floorLn));
    __m128 c = _mm_mul_ps(blend, k->q10);
    const __m128 negative = _mm_cmplt_ps(c, _mm_setzero_ps());
    const __m128 low = _mm_and_ps(negative, _mm_cmpngt_ps(c, k->lowest));
    const __m128 high = _mm_andnot_ps(negative, _mm_cmpnlt_ps(c, k->highest));  // NaN too
    c = lanes::select(low, k->lowest, c);
    c = lanes::select(high, k->highest, c);
    // c is now an int16 value or between two: the truncation is the
    // conversion and already in the 16-bit range.
    return lanes::expQ10(_mm_cvttps_epi32(c));
}
#endif

}  // namespace tul

#endif
