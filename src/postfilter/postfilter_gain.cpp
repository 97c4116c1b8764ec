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

#include "dsp/convert.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/kernels_lanes.h"
#include "dsp/smoothing.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/presence_factor.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kSnrFloor = 0.063095726f;  // -12 dB
constexpr float kSnrCeiling = 500.0f;

inline float maxOf(float a, float b) { return a > b ? a : b; }

// The noise update of bin k, steered by the soft speech-presence decision.
inline void updateNoiseBin(NoiseTracker* tracker, int k, float yk, float smk, float sk, float a0,
                           float e) {
    const float lambda = tracker->noisePsd[k] + 1e-15f;
    float xr = yk > lambda ? e * tracker->prevCleanSnr[k] + (yk / lambda - 1.0f) * (1.0f - e)
                           : e * tracker->prevCleanSnr[k];
    if (!(xr > 0.0158f)) xr = 0.0158f;
    if (!(xr < 500.0f)) xr = 500.0f;

    if (yk > 1.66f * smk && yk < 4.98f * smk && sk < 2.7722f * smk) {
        // Uncertain: average with the conditional presence probability;
        // beyond v = 30 speech is taken as present and the noise frozen.
        const float u = yk * xr;
        const float w = (xr + 1.0f) * lambda;
        if (!(w * 30.0f < u)) {
            const float v = u / w;
            const float num = yk * 0.30120483f - smk * 0.5f;
            const float den = (xr + 1.0f) * (smk * 1.5f - yk * 0.30120483f);
            const float p = num / (den * expScaled(-v * kQ10) + num);
            const float a = (1.0f - a0) * p + a0;
            tracker->noiseUnbiased[k] = (tracker->noiseUnbiased[k] - yk) * a + yk;
        }
    } else if (!(yk > 1.66f * smk) && !(sk > 2.7722f * smk)) {
        // Absent: plain recursive averaging.
        tracker->noiseUnbiased[k] = (tracker->noiseUnbiased[k] - yk) * a0 + yk;
    }
    // Present: the noise estimate is frozen.
}

// The a priori SNR and the log-spectral-amplitude gain of bin k.
inline void updateGainBin(NoiseTracker* tracker, int k, float yk, float f) {
    const float g = yk / (tracker->noisePsd[k] + 1e-15f);
    const float prev = tracker->prevCleanSnr[k];
    float xa = g > 1.0f ? f * prev + (g - 1.0f) * (1.0f - f) : f * prev;
    if (!(xa > 0.12619145f)) xa = 0.12619145f;
    float c;
    if (xa > 10.0f) {
        c = g;
    } else {
        const float h = xa / (xa + 1.0f);
        c = h * h * g;
    }
    float xi = prev * 0.25f + c * 0.75f;
    if (!(xi > kSnrFloor)) xi = kSnrFloor;
    if (!(xi < kSnrCeiling)) xi = kSnrCeiling;
    tracker->smoothedSnr[k] = tracker->smoothedSnr[k] + (xi - tracker->smoothedSnr[k]) * 0.3f;

    const float r = xi / (xi + 1.0f);
    const float v = g * r;
    float gain;
    if (v > 5.0f) {
        gain = r;
    } else if (v > 0.01f) {
        gain = expScaled(expIntegral(v) * 0.5f * kQ10) * r;
        if (!(gain < 20.0f)) gain = 20.0f;
    } else {
        gain = 1.0f;
    }
    tracker->prevCleanSnr[k] = gain * gain * g;
    tracker->snrOut[k] = xi;
    tracker->vOut[k] = v;
    tracker->lsaGainOut[k] = gain;
}

}  // namespace

void updateNoiseAndGain(NoiseTracker* tracker, const TrackerArrays& arrays) {
    const float* y = arrays.power;
    const float* sm = tracker->minPower2;
    const float* s = tracker->smoothPower1;
    const float q = tracker->speechProbIn;

    // How fast the noise may follow this run, from the speech probability.
    float a0;
    if (tracker->probMode == 1) {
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
    // in their own order.
    if (tracker->probMode == 0) {
        for (int k = 0; k < kBins; ++k) {
            updateNoiseBin(tracker, k, y[k], sm[k], s[k], a0, e);
            tracker->noisePsd[k] = tracker->noiseUnbiased[k] * 1.4685f;
            updateGainBin(tracker, k, y[k], f);
        }
    } else {
        const float* bias = kTables.smoothing.biasTable;
        for (int k = 0; k < kBins; ++k) {
            updateNoiseBin(tracker, k, y[k], sm[k], s[k], a0, e);
            tracker->noisePsd[k] = tracker->noiseUnbiased[k] * bias[k];
            updateGainBin(tracker, k, y[k], f);
        }
    }
}

// The smoothed SNRs' local and global presence factors, written over the
// smoothing outputs (local[k] at presenceOut + 1 + k, global[k] at gain + 3 + k),
// and the frame factor returned.
float presenceFactors(NoiseTracker* tracker, float* gain) {
    float* local = tracker->presenceOut + 1;  // Zl[k], then Pl[k]
    float* global = gain + 3;                 // Zg[k], then Pg[k]
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow3, 3, tracker->presenceOut);
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow7, 7, gain);

    float sum = 0.0f;
    for (int k = 2; k < kBins; ++k) sum = sum + tracker->smoothedSnr[k];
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


void estimatePresenceAndFloorGain(NoiseTracker* tracker, float* gain) {
    const float frame = presenceFactors(tracker, gain);
    const float* local = tracker->presenceOut + 1;
    const float* global = gain + 3;
    float* presence = tracker->presenceOut;
    const float* lsaGain = tracker->lsaGainOut;
    // Bin k's gain overwrites gain[k], the global factor of bin k - 3, which
    // is consumed; the bins still to come read gain[k + 4] and beyond.
    const int16_t mode = tracker->floorMode;
#ifdef TUL_KERNEL_LANES
    // Four bins at a time: a group whose bins all have a certain presence
    // (q0 below 1e-15 or not below 0.9) takes it by mask, any other group bin
    // by bin; the floored gain in lanes. The group's factors are read before
    // its presence and gain are stored over the factors of earlier bins.
    const float* lnFloor = kTables.smoothing.lnFloorTable;
    const __m128 fixedFloor = _mm_set1_ps(mode == 0 ? kLnFloorMinus15Db : kLnFloorMinus12Db);
    const bool perBinFloor = !(mode == 0 || mode == 1);
    const __m128 frameLanes = _mm_set1_ps(frame);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 smoothedProb = _mm_set1_ps(tracker->smoothedProb);
    for (int k = 0; k < kBins; k += 4) {
        const __m128 q0 = _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(global + k), _mm_loadu_ps(local + k)),
                                                     frameLanes));
        const __m128 certain = _mm_cmplt_ps(q0, _mm_set1_ps(1e-15f));
        const __m128 uncertain = _mm_andnot_ps(certain, _mm_cmplt_ps(q0, _mm_set1_ps(0.9f)));
        __m128 p;
        if (_mm_movemask_ps(uncertain) == 0) {
            // max_ps(a, b) is a > b ? a : b, as presenceBin takes it.
            p = _mm_max_ps(_mm_and_ps(certain, one), smoothedProb);
        } else {
            alignas(16) float group[4];
            for (int j = 0; j < 4; ++j) group[j] = presenceBin(tracker, k + j, frame, local, global);
            p = _mm_load_ps(group);
        }
        const __m128 floorLn = perBinFloor ? _mm_loadu_ps(lnFloor + k) : fixedFloor;
        const __m128 g = flooredGainLanes(p, _mm_loadu_ps(lsaGain + k), floorLn);
        _mm_storeu_ps(presence + k, p);
        _mm_storeu_ps(gain + k, g);
    }
#else
    if (mode == 0 || mode == 1) {
        const float floorLn = mode == 0 ? kLnFloorMinus15Db : kLnFloorMinus12Db;
        for (int k = 0; k < kBins; ++k) {
            presence[k] = presenceBin(tracker, k, frame, local, global);
            gain[k] = flooredGain(presence[k], lsaGain[k], floorLn);
        }
    } else {
        const float* lnFloor = kTables.smoothing.lnFloorTable;
        for (int k = 0; k < kBins; ++k) {
            presence[k] = presenceBin(tracker, k, frame, local, global);
            gain[k] = flooredGain(presence[k], lsaGain[k], lnFloor[k]);
        }
    }
#endif
}

}  // namespace tul
