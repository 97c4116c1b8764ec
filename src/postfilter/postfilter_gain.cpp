// Postfilter gain: the noise update steered by a soft speech-presence
// decision (IMCRA), the decision-directed a priori SNR, and the
// log-spectral-amplitude gain under speech presence weighted by the speech
// presence probability against a gain floor (Cohen's OM-LSA).
//
// Parameters: Bmin 1.66, gamma0 4.6, gamma1 3, zeta0 1.67. Departures from the
// published methods: the a priori SNR is estimated in two decision-directed
// stages (the first only decides how much of the a posteriori SNR enters the
// second), the noise update uses a rough a priori SNR of its own with a
// heavier memory, the bias correction is a fixed factor or a per-bin table,
// and every exponential and logarithm is a table kernel in steps of 1/1024.
#include "postfilter/postfilter_gain.h"

#include "dsp/dispatch.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "dsp/smoothing.h"
#include "postfilter/noise_gain_body.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_factor.h"
#include "postfilter/presence_factor_body.h"
#include "postfilter/presence_floor_body.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

inline float maxOf(float a, float b) { return a > b ? a : b; }

}  // namespace

template float noiseAndGainPass<lanes::Scalar>(NoiseTracker*, const NoiseGainPass&);
template void presenceAndFloorPass<lanes::Scalar>(NoiseTracker*, const PresenceFloorPass&);
template void presenceFactorsPass<lanes::Scalar>(float*, int);
#ifdef TUL_LANES_SSE2
template float noiseAndGainPass<lanes::Sse2>(NoiseTracker*, const NoiseGainPass&);
template void presenceAndFloorPass<lanes::Sse2>(NoiseTracker*, const PresenceFloorPass&);
template void presenceFactorsPass<lanes::Sse2>(float*, int);
#endif
TUL_DISPATCH(noiseAndGainPass)
TUL_DISPATCH(presenceAndFloorPass)
TUL_DISPATCH(presenceFactorsPass)

float flooredGain(float p, float g, float floorLn) { return flooredGainLanes<lanes::Scalar>(p, g, floorLn); }

float presenceFactor(float x) { return presenceFactorLanes<lanes::Scalar>(x); }

void presenceFactorsInPlace(float* x, int n) {
    const int whole = n - n % 8;
    TUL_LANES_CALL(presenceFactorsPass)(x, whole);
    presenceFactorsPass<lanes::Scalar>(x + whole, n - whole);
}

float updateNoiseAndGain(NoiseTracker* tracker, const TrackerArrays& arrays) {
    const float* y = arrays.power;
    const float q = tracker->speechProbIn;

    // How fast the noise may follow this run, from the speech probability.
    float a0;
    if (tracker->probMode == kProbFromReference) {
        tracker->smoothedProb = *arrays.adoptedProb;
        a0 = 0.75f + 0.2f * maxOf(q, tracker->smoothedProb);
    } else {
        tracker->smoothedProb = 0.15f * q + 0.85f * tracker->smoothedProb;
        a0 = 0.85f;
    }
    const float t = 1.0f - maxOf(tracker->smoothedProb, q);
    float e = 0.85f + 0.15f * t;
    if (e > 0.98f) e = 0.98f;
    float f = 0.7f + 0.2f * t;
    if (f > 0.9f) f = 0.9f;

    // One pass over the bins: each bin's noise update, bias correction and
    // gain read and write only that bin, so the three steps run bin by bin
    // in their own order (in vector lanes, a group of bins at a time).
    const NoiseGainPass pass = {y, tracker->probMode == kProbOwnSmoothing ? nullptr : kTables.smoothing.biasTable,
                                a0, e, f};
    return TUL_LANES_CALL(noiseAndGainPass)(tracker, pass);
}

// The smoothed SNRs' local and global presence factors, written over the
// smoothing outputs (local[k] at presenceOut + 1 + k, global[k] at gain + 3 + k),
// and the frame factor returned.
float presenceFactors(NoiseTracker* tracker, float* gain) {
    float sum = 0.0f;
    for (int k = 2; k < kBins; ++k) sum = sum + tracker->smoothedSnr[k];
    return presenceFactors(tracker, gain, sum);
}

float presenceFactors(NoiseTracker* tracker, float* gain, float sum) {
    float* local = tracker->presenceOut + 1;  // Zl[k], then Pl[k]
    float* global = gain + 3;                 // Zg[k], then Pg[k]
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow3, 3, tracker->presenceOut);
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow7, 7, gain);

    const float mean = sum * 0.003937008f;
    const float prev = tracker->frameSnrMean;
    tracker->frameSnrMean = mean;

    // Frame factor: speech is possible in this frame when its mean SNR is
    // near the peak of the last rise.
    const float d = decibels(mean);
    float frame;
    if (d <= -10.0f) {
        frame = 0.005f;
    } else if (mean - prev >= 0.0f) {
        float peak = d;
        if (peak <= 0.0f) peak = 0.0f;
        if (peak >= 10.0f) peak = 10.0f;
        tracker->peakSnrDb = peak;
        frame = 1.0f;
    } else if (d >= tracker->peakSnrDb - 5.0f) {
        frame = 1.0f;
    } else if (d <= tracker->peakSnrDb - 10.0f) {
        frame = 0.005f;
    } else {
        frame = (d - tracker->peakSnrDb + 10.0f) * 0.199f + 0.005f;
    }

    // The factors, then the sum of the local ones over bins 2..126 in order.
    presenceFactorsInPlace(local, kBins);
    presenceFactorsInPlace(global, kBins);
    float localSum = 0.0f;
    for (int k = 2; k <= 126; ++k) localSum = localSum + local[k];

    // Few locally active bins in the speech band: no speech in its core.
    if (localSum * 0.008f < 0.25f) {
        for (int k = 16; k <= 113; ++k) local[k] = 0.005f;
    }
    return frame;
}


void estimatePresenceAndFloorGain(NoiseTracker* tracker, float* gain, float snrSum) {
    const float frame = presenceFactors(tracker, gain, snrSum);
    const float* local = tracker->presenceOut + 1;
    const float* global = gain + 3;
    float* presence = tracker->presenceOut;
    const float* lsaGain = tracker->lsaGainOut;
    // Bin k's gain overwrites gain[k], the global factor of bin k - 3, which
    // is consumed; the bins still to come read gain[k + 4] and beyond.
    const int16_t mode = tracker->floorMode;
    const PresenceFloorPass pass = {frame,    local,
                                    global,   lsaGain,
                                    presence, gain,
                                    mode == kFloorMinus15Db || mode == kFloorMinus12Db ? nullptr : kTables.smoothing.lnFloorTable,
                                    mode == kFloorMinus15Db ? kLnFloorMinus15Db : kLnFloorMinus12Db};
    TUL_LANES_CALL(presenceAndFloorPass)(tracker, pass);
}

}  // namespace tul
