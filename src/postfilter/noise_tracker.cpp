// Noise tracker: minima-controlled recursive averaging with two iterations of
// minimum search (after Cohen's IMCRA). Each run smooths the power spectrum
// across frequency and time, tracks its minimum over sub-windows of 20 runs,
// then repeats the smoothing and minimum search on the powers of the bins a
// rough speech-presence indicator marks as absent. The noise update, the
// gain and the presence probability that follow are in postfilter_gain.cpp.
//
// Departures from the published method: the minima are stored as 16-bit band
// codes (see band_codes.h), and only three sub-window minima are kept, plus
// the running minimum of the current sub-window. The first 19 runs after a
// clear only follow the smoothed power; the minimum search starts at run 20.
#include <cstring>

#include "dsp/dispatch.h"
#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "dsp/smoothing.h"
#include "postfilter/band_codes.h"
#include "postfilter/minima_body.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace tul {

namespace {

constexpr int32_t kSubWindowRuns = 20;

}  // namespace

template bool minimaFirstPass<lanes::Scalar>(NoiseTracker*, const float*, float*);
template void minimaSecondPass<lanes::Scalar>(NoiseTracker*, const float*, const float*);
#ifdef TUL_LANES_SSE2
template bool minimaFirstPass<lanes::Sse2>(NoiseTracker*, const float*, float*);
template void minimaSecondPass<lanes::Sse2>(NoiseTracker*, const float*, const float*);
#endif
TUL_DISPATCH(minimaFirstPass)
TUL_DISPATCH(minimaSecondPass)

int noiseTrackerClear(NoiseTracker* tracker) {
    if (tracker == nullptr) return STATUS_BAD_ARGUMENT;
    std::memset(tracker->prevCleanSnr, 0, sizeof tracker->prevCleanSnr);
    std::memset(tracker->smoothedSnr, 0, sizeof tracker->smoothedSnr);
    std::memset(tracker->noisePsd, 0, sizeof tracker->noisePsd);
    std::memset(tracker->noiseUnbiased, 0, sizeof tracker->noiseUnbiased);
    std::memset(tracker->minPower2, 0, sizeof tracker->minPower2);
    std::memset(tracker->smoothPower1, 0, sizeof tracker->smoothPower1);
    std::memset(tracker->smoothPower2, 0, sizeof tracker->smoothPower2);
    std::memset(tracker->subMin1, 0, sizeof tracker->subMin1);
    std::memset(tracker->subMin2, 0, sizeof tracker->subMin2);
    std::memset(tracker->minCode1, 0, sizeof tracker->minCode1);
    std::memset(tracker->runMin1, 0, sizeof tracker->runMin1);
    std::memset(tracker->runMin2, 0, sizeof tracker->runMin2);
    // The three-tap smoothing's full output: bins 0..255 and one more on each side.
    std::memset(tracker->smoothOut, 0, (kBins + 2) * sizeof(float));
    tracker->peakSnrDb = 0.0f;
    tracker->frameSnrMean = 0.0f;
    tracker->framesSeen = 0u;
    tracker->subWindowFrames = 0;
    return STATUS_OK;
}

// A run, with or without its last pass (the presence and the GainVector).
static inline void runTracker(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb,
                              bool presenceAndGain) {
    const float* power = arrays.power;
    tracker->speechProbIn = speechProb;
    tracker->framesSeen = tracker->framesSeen + 1u;
    if (tracker->framesSeen == 1u) {
        // A fresh tracker starts from the first spectrum as its noise.
        for (int k = 0; k < kBins; ++k) {
            tracker->noiseUnbiased[k] = power[k];
            tracker->noisePsd[k] = power[k];
            tracker->prevCleanSnr[k] = 1.0f;
        }
    }
    trackMinima(tracker, arrays);
    const float snrSum = updateNoiseAndGain(tracker, arrays);
    rotateSubWindows(tracker);
    if (presenceAndGain) estimatePresenceAndFloorGain(tracker, arrays.gain, snrSum);
    std::memcpy(arrays.snrCopy, tracker->snrOut, kBins * sizeof(float));
    std::memcpy(arrays.presenceCopy, tracker->presenceOut, kBins * sizeof(float));
    tracker->smoothedProbOut = tracker->smoothedProb;
}

void noiseTrackerRun(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb) {
    runTracker(tracker, arrays, speechProb, true);
}

void noiseTrackerRunNoiseOnly(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb) {
    runTracker(tracker, arrays, speechProb, false);
}

void trackMinima(NoiseTracker* tracker, const TrackerArrays& arrays) {
    const float* y = arrays.power;
    const float* window3 = kTables.smoothing.smoothWindow3;
    float* s = tracker->smoothPower1;
    // smoothed[k] is bin k's value in the 258-float convolution output.
    float* smoothed = tracker->smoothOut + 1;
    convolve(y, kBins, window3, 3, tracker->smoothOut);

    if (tracker->framesSeen <= 19u) {
        // Warm-up: follow the smoothed power; both minima equal it.
        if (tracker->framesSeen <= 1u) {
            for (int k = 0; k < kBins; ++k) s[k] = smoothed[k];
        } else {
            for (int k = 0; k < kBins; ++k) s[k] = s[k] + (smoothed[k] - s[k]) * 0.1f;
        }
        for (int k = 0; k < kBins; ++k) {
            tracker->smoothPower2[k] = s[k];
            tracker->minPower2[k] = s[k];
        }
        for (int k = 0; k < kBins; ++k) {
            const uint16_t code = powerToCode(s[k], k);
            tracker->minCode1[k] = code;
            tracker->runMin1[k] = code;
            tracker->runMin2[k] = code;
        }
        return;
    }

    // First iteration: minimum of the smoothed power and a rough indicator of
    // speech absence, written over the smoothed value it no longer needs.
    const bool anyAbsent = TUL_LANES_CALL(minimaFirstPass)(tracker, y, smoothed);
    if (!anyAbsent) return;

    // Second iteration: smoothing restricted to the bins marked absent.
    float* indicatorSmoothed = tracker->presenceOut + 1;
    float* powerSmoothed = arrays.gain + 1;
    convolve(smoothed, kBins, window3, 3, tracker->presenceOut);
    for (int k = 0; k < kBins; ++k) smoothed[k] = smoothed[k] * y[k];
    convolve(smoothed, kBins, window3, 3, arrays.gain);
    // Smoothing, minimum and running minimum of each bin in one pass: they
    // touch no other bin.
    TUL_LANES_CALL(minimaSecondPass)(tracker, indicatorSmoothed, powerSmoothed);
}

void rotateSubWindows(NoiseTracker* tracker) {
    tracker->subWindowFrames = tracker->subWindowFrames + 1;
    if (tracker->subWindowFrames != kSubWindowRuns) return;
    tracker->subWindowFrames = 0;

    if (tracker->framesSeen == 20u) {
        // The first rotation only fills the three slots.
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < kBins; ++k) {
                tracker->subMin1[j][k] = powerToCode(tracker->smoothPower1[k], k);
                tracker->subMin2[j][k] = powerToCode(tracker->smoothPower2[k], k);
            }
        }
        return;
    }

    for (int k = 0; k < kBins; ++k) {
        tracker->subMin1[0][k] = tracker->subMin1[1][k];
        tracker->subMin1[1][k] = tracker->subMin1[2][k];
        tracker->subMin2[0][k] = tracker->subMin2[1][k];
        tracker->subMin2[1][k] = tracker->subMin2[2][k];
    }
    for (int k = 0; k < kBins; ++k) {
        tracker->subMin1[2][k] = tracker->runMin1[k];
        tracker->subMin2[2][k] = tracker->runMin2[k];
        tracker->minCode1[k] = minCode(minCode(tracker->subMin1[0][k], tracker->subMin1[1][k]),
                                       tracker->subMin1[2][k]);
        const uint16_t m2 = minCode(minCode(tracker->subMin2[0][k], tracker->subMin2[1][k]),
                                    tracker->subMin2[2][k]);
        tracker->minPower2[k] = codeToPower(m2, k);
        tracker->runMin2[k] = powerToCode(tracker->smoothPower2[k], k);
        tracker->runMin1[k] = powerToCode(tracker->smoothPower1[k], k);
    }
}

}  // namespace tul

namespace tul {

void noiseTrackerKeepCounts(NoiseTracker* tracker) {
    // Between runs the sub-window count is 0 .. kSubWindowRuns - 1.
    if (static_cast<uint32_t>(tracker->subWindowFrames) >= static_cast<uint32_t>(kSubWindowRuns)) {
        tracker->subWindowFrames = 0;
    }
}

}  // namespace tul

namespace tul {

void noiseTrackerHeal(NoiseTracker* tracker, const float* power) {
    // Scalars back to their cleared values.
    if (!finiteSum(tracker->peakSnrDb)) tracker->peakSnrDb = 0.0f;
    if (!finiteSum(tracker->frameSnrMean)) tracker->frameSnrMean = 0.0f;
    if (!finiteSum(tracker->smoothedProb)) tracker->smoothedProb = 0.0f;
    if (!finiteSum(tracker->smoothedProbOut)) tracker->smoothedProbOut = 0.0f;
    // A bin with a non-finite estimate starts from the power it sees now,
    // as a fresh tracker starts from its first spectrum; its neighbours,
    // which the smoothing across frequency couples to it, are looked at as
    // any bin is.
    for (int k = 0; k < kBins; ++k) {
        const float sum = tracker->prevCleanSnr[k] + tracker->smoothedSnr[k] + tracker->noisePsd[k] +
                          tracker->noiseUnbiased[k] + tracker->minPower2[k] + tracker->smoothPower1[k] +
                          tracker->smoothPower2[k];
        if (finiteSum(sum)) continue;
        // Without a finite power (power is null, or its bin is not finite),
        // the nearest bin's finite noise estimate, else 0.
        float p = 0.0f;
        if (power != nullptr && finiteSum(power[k])) {
            p = power[k];
        } else {
            for (int d = 1; d < kBins; ++d) {
                if (k - d >= 0 && finiteSum(tracker->noisePsd[k - d])) {
                    p = tracker->noisePsd[k - d];
                    break;
                }
                if (k + d < kBins && finiteSum(tracker->noisePsd[k + d])) {
                    p = tracker->noisePsd[k + d];
                    break;
                }
            }
        }
        tracker->prevCleanSnr[k] = 1.0f;
        tracker->smoothedSnr[k] = 0.0f;
        tracker->noisePsd[k] = p;
        tracker->noiseUnbiased[k] = p;
        tracker->minPower2[k] = p;
        tracker->smoothPower1[k] = p;
        tracker->smoothPower2[k] = p;
        const uint16_t code = powerToCode(p, k);
        tracker->minCode1[k] = code;
        tracker->runMin1[k] = code;
        tracker->runMin2[k] = code;
        for (int j = 0; j < 3; ++j) {
            tracker->subMin1[j][k] = code;
            tracker->subMin2[j][k] = code;
        }
    }
}

bool noiseTrackerStateFinite(const NoiseTracker* tracker) {
    // Valid input keeps every estimate finite; a non-finite one can stay in
    // a bin without reaching the gain (the minima store it as code 0), so
    // the arrays are looked at in turn, half an array per run: all seven
    // within 14 runs.
    const float* const arrays[] = {tracker->prevCleanSnr, tracker->smoothedSnr,  tracker->noisePsd,
                                   tracker->noiseUnbiased, tracker->minPower2,   tracker->smoothPower1,
                                   tracker->smoothPower2};
    constexpr uint32_t kArrays = sizeof arrays / sizeof arrays[0];
    constexpr int kHalf = kBins / 2;
    const uint32_t turn = tracker->framesSeen % (2u * kArrays);
    const float* x = arrays[turn / 2u] + kHalf * static_cast<int>(turn % 2u);
    return finiteSum(tracker->smoothedProb + tracker->peakSnrDb + tracker->frameSnrMean) && allFinite(x, kHalf);
}

}  // namespace tul
