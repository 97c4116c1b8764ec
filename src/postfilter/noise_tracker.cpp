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

#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels_lanes.h"
#include "dsp/smoothing.h"
#include "postfilter/band_codes.h"
#include "tul/tul.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr int32_t kSubWindowRuns = 20;

#ifdef TUL_KERNEL_LANES
static_assert(kCodeBands[0].begin % 8 == 0 && kCodeBands[1].begin % 8 == 0 && kCodeBands[2].begin % 8 == 0 &&
                  kCodeBands[2].end % 8 == 0,
              "the minimum search takes each band eight bins at a time");

// Eight 16-bit codes as two float vectors (exact).
inline void codesToFloat(__m128i codes, __m128* low, __m128* high) {
    const __m128i zero = _mm_setzero_si128();
    *low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(codes, zero));
    *high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(codes, zero));
}

// powerToBandCode of each lane, as 32-bit lanes.
inline __m128i bandCodeLanes(__m128 x, __m128 scale) {
    const __m128 p = _mm_mul_ps(x, scale);
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(p, _mm_set1_ps(65535.0f)));  // NaN not
    return lanes::select(below, lanes::floatToU32(p), _mm_set1_epi32(65535));
}

// Eight codes of at most 65535 in two 32-bit vectors packed into 16 bits:
// moved into the signed range, packed without saturating, moved back.
inline __m128i packCodes(__m128i low, __m128i high) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
}

// minCode of eight unsigned 16-bit lanes (the signed minimum on biased values).
inline __m128i minCodes(__m128i a, __m128i b) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    return _mm_xor_si128(_mm_min_epi16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
}

inline __m128i loadCodes(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeCodes(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The first iteration's per-bin step (see trackMinima) for bins k .. k + 7;
// returns whether any of them is marked absent.
inline bool firstIterationLanes(NoiseTracker* tracker, const float* y, float* smoothed, int k,
                                __m128 scale, __m128 readBack) {
    float* s = tracker->smoothPower1;
    __m128 m[2];
    codesToFloat(loadCodes(tracker->minCode1 + k), &m[0], &m[1]);
    __m128i runCode[2];
    __m128i minCodeOut[2];
    int absentMask = 0;
    for (int h = 0; h < 2; ++h) {
        const int b = k + 4 * h;
        const __m128 sPrev = _mm_loadu_ps(s + b);
        const __m128 sk = _mm_add_ps(sPrev, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(smoothed + b), sPrev), _mm_set1_ps(0.1f)));
        __m128 mk = _mm_mul_ps(m[h], readBack);
        mk = lanes::select(_mm_cmplt_ps(mk, sk), mk, sk);
        const __m128 absent = _mm_and_ps(_mm_cmplt_ps(_mm_loadu_ps(y + b), _mm_mul_ps(_mm_set1_ps(7.636f), mk)),
                                         _mm_cmplt_ps(sk, _mm_mul_ps(_mm_set1_ps(2.7722f), mk)));
        _mm_storeu_ps(smoothed + b, _mm_and_ps(absent, _mm_set1_ps(1.0f)));
        absentMask |= _mm_movemask_ps(absent);
        runCode[h] = bandCodeLanes(sk, scale);
        minCodeOut[h] = bandCodeLanes(mk, scale);
        _mm_storeu_ps(s + b, sk);
    }
    storeCodes(tracker->runMin1 + k, minCodes(loadCodes(tracker->runMin1 + k), packCodes(runCode[0], runCode[1])));
    storeCodes(tracker->minCode1 + k, packCodes(minCodeOut[0], minCodeOut[1]));
    return absentMask != 0;
}

// The second iteration's per-bin step for bins k .. k + 7.
inline void secondIterationLanes(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed,
                                 int k, __m128 scale) {
    float* s2 = tracker->smoothPower2;
    __m128i code[2];
    for (int h = 0; h < 2; ++h) {
        const int b = k + 4 * h;
        const __m128 ib = _mm_loadu_ps(indicatorSmoothed + b);
        const __m128 sPrev = _mm_loadu_ps(s2 + b);
        const __m128 updated = _mm_add_ps(
            sPrev, _mm_mul_ps(_mm_sub_ps(_mm_div_ps(_mm_loadu_ps(powerSmoothed + b), ib), sPrev), _mm_set1_ps(0.1f)));
        const __m128 sk = lanes::select(_mm_cmpgt_ps(ib, _mm_setzero_ps()), updated, sPrev);
        _mm_storeu_ps(s2 + b, sk);
        const __m128 minPrev = _mm_loadu_ps(tracker->minPower2 + b);
        _mm_storeu_ps(tracker->minPower2 + b, lanes::select(_mm_cmplt_ps(minPrev, sk), minPrev, sk));
        code[h] = bandCodeLanes(sk, scale);
    }
    storeCodes(tracker->runMin2 + k, minCodes(loadCodes(tracker->runMin2 + k), packCodes(code[0], code[1])));
}
#endif

}  // namespace

#ifdef TUL_KERNEL_LANES
bool minimaFirstSse2(NoiseTracker* tracker, const float* y, float* smoothed) {
    bool anyAbsent = false;
    for (const CodeBand& band : kCodeBands) {
        const __m128 scale = _mm_set1_ps(band.scale);
        const __m128 readBack = _mm_set1_ps(band.readBack);
        for (int k = band.begin; k < band.end; k += 8) {
            anyAbsent = firstIterationLanes(tracker, y, smoothed, k, scale, readBack) || anyAbsent;
        }
    }
    return anyAbsent;
}

void minimaSecondSse2(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed) {
    for (const CodeBand& band : kCodeBands) {
        const __m128 scale = _mm_set1_ps(band.scale);
        for (int k = band.begin; k < band.end; k += 8) {
            secondIterationLanes(tracker, indicatorSmoothed, powerSmoothed, k, scale);
        }
    }
}

#ifdef TUL_AVX2_LANES
namespace {

using MinimaFirstFunction = bool (*)(NoiseTracker*, const float*, float*);
using MinimaSecondFunction = void (*)(NoiseTracker*, const float*, const float*);

// Resolvers, run by the dynamic loader before any call (see postfilter_gain.cpp).
MinimaFirstFunction resolveMinimaFirst() __asm__("tul_resolve_minima_first");
TUL_NO_INSTRUMENT __attribute__((used)) MinimaFirstFunction resolveMinimaFirst() {
    return avx2Usable() ? minimaFirstAvx2 : minimaFirstSse2;
}
MinimaSecondFunction resolveMinimaSecond() __asm__("tul_resolve_minima_second");
TUL_NO_INSTRUMENT __attribute__((used)) MinimaSecondFunction resolveMinimaSecond() {
    return avx2Usable() ? minimaSecondAvx2 : minimaSecondSse2;
}

}  // namespace

bool minimaFirstLanes(NoiseTracker* tracker, const float* y, float* smoothed)
    __attribute__((ifunc("tul_resolve_minima_first")));
void minimaSecondLanes(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed)
    __attribute__((ifunc("tul_resolve_minima_second")));
#else
bool minimaFirstLanes(NoiseTracker* tracker, const float* y, float* smoothed) {
    return minimaFirstSse2(tracker, y, smoothed);
}
void minimaSecondLanes(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed) {
    minimaSecondSse2(tracker, indicatorSmoothed, powerSmoothed);
}
#endif
#endif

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

void noiseTrackerRun(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb) {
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
    updateNoiseAndGain(tracker, arrays);
    rotateSubWindows(tracker);
    estimatePresenceAndFloorGain(tracker, arrays.gain);
    std::memcpy(arrays.snrCopy, tracker->snrOut, kBins * sizeof(float));
    std::memcpy(arrays.presenceCopy, tracker->presenceOut, kBins * sizeof(float));
    tracker->smoothedProbOut = tracker->smoothedProb;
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
    // Band by band, so each band's code scales stay out of the per-bin work.
    bool anyAbsent = false;
#ifdef TUL_KERNEL_LANES
    // Eight bins at a time (the bands are whole groups of eight), in SSE2 or
    // AVX2 lanes.
    anyAbsent = minimaFirstLanes(tracker, y, smoothed);
#else
    for (const CodeBand& band : kCodeBands) {
        // The scales in locals: the float stores below could otherwise
        // alias them, and they would be read again for every bin.
        const float scale = band.scale;
        const float readBack = band.readBack;
        const int end = band.end;
        for (int k = band.begin; k < end; ++k) {
            float m = static_cast<float>(tracker->minCode1[k]) * readBack;
            const float sk = s[k] + (smoothed[k] - s[k]) * 0.1f;
            if (!(m < sk)) m = sk;
            const bool absent = y[k] < 7.636f * m && sk < 2.7722f * m;
            smoothed[k] = absent ? 1.0f : 0.0f;
            anyAbsent = anyAbsent || absent;
            tracker->runMin1[k] = minCode(tracker->runMin1[k], powerToBandCode(sk, scale));
            tracker->minCode1[k] = powerToBandCode(m, scale);
            s[k] = sk;
        }
    }
#endif
    if (!anyAbsent) return;

    // Second iteration: smoothing restricted to the bins marked absent.
    float* indicatorSmoothed = tracker->presenceOut + 1;
    float* powerSmoothed = arrays.gain + 1;
    convolve(smoothed, kBins, window3, 3, tracker->presenceOut);
    for (int k = 0; k < kBins; ++k) smoothed[k] = smoothed[k] * y[k];
    convolve(smoothed, kBins, window3, 3, arrays.gain);
    // Smoothing, minimum and running minimum of each bin in one pass: they
    // touch no other bin.
#ifdef TUL_KERNEL_LANES
    minimaSecondLanes(tracker, indicatorSmoothed, powerSmoothed);
#else
    // The smoothed power kept in a register across the minimum's store (the
    // float stores could alias it, and it would be read again).
    float* s2 = tracker->smoothPower2;
    for (const CodeBand& band : kCodeBands) {
        const float scale = band.scale;
        const int end = band.end;
        for (int k = band.begin; k < end; ++k) {
            const float ib = indicatorSmoothed[k];
            float s2k = s2[k];
            if (ib > 0.0f) {
                s2k = s2k + (powerSmoothed[k] / ib - s2k) * 0.1f;
                s2[k] = s2k;
            }
            if (!(tracker->minPower2[k] < s2k)) tracker->minPower2[k] = s2k;
            tracker->runMin2[k] = minCode(tracker->runMin2[k], powerToBandCode(s2k, scale));
        }
    }
#endif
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
