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
#include "postfilter/noise_tracker.h"
#include "postfilter/presence_floor_constants.h"

namespace tul {

using presence_floor::kLnFloorMinus12Db;
using presence_floor::kLnFloorMinus15Db;

// e^(a / 1024) for a log-domain value a already scaled by 1024.
inline float expScaled(float a) { return expQ10(floatToQ10(a)); }

// The smoothed SNRs' local and global presence factors of this run, written
// over the smoothing outputs (local[k] at presenceOut + 1 + k, global[k] at
// gain + 3 + k, gain being the run's 288-float gain area), and the frame
// factor returned.
float presenceFactors(NoiseTracker* tracker, float* gain);
// The same with the smoothed SNRs' sum over bins 2 .. kBins - 1 given (as
// updateNoiseAndGain returns it).
float presenceFactors(NoiseTracker* tracker, float* gain, float snrSum);

// The speech presence probability of bin k from its factors.
inline float presenceBin(const NoiseTracker* tracker, int k, float frame, const float* local,
                         const float* global) {
    const float q0 = presence_floor::kOne - (global[k] * local[k]) * frame;
    float p;
    if (q0 < presence_floor::kCertain) {
        p = 1.0f;
    } else if (q0 < presence_floor::kUncertain) {
        const float v = tracker->vOut[k];
        const float xi = tracker->snrOut[k];
        if (v > presence_floor::kFreeze) {
            p = 1.0f;
        } else {
            p = (1.0f - q0) / ((1.0f - q0) + ((xi + 1.0f) * q0) * expScaledQ10(-v));
        }
    } else {
        p = 0.0f;
    }
    return p > tracker->smoothedProb ? p : tracker->smoothedProb;
}

// The gain of one bin: the log-domain blend of the LSA gain g and the floor
// by the presence probability p, limited to the 16-bit exponent range (the
// scalar form of flooredGainLanes, postfilter/presence_floor_body.h).
float flooredGain(float p, float g, float floorLn);

}  // namespace tul

#endif
