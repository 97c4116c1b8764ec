// Beamformer scheduler: state set-up, the analysis frames of each processed
// block and the sub-frame updates.
//
// Method: transfer-function generalised sidelobe canceller (relative transfer
// function A -> B, fixed beamformer, blocking branch, NLMS noise canceller).
// Where this departs from the textbook form:
//   - blocks advance by 256 samples but the adaptive parts advance on a
//     128-sample sub-hop: every block after the first makes an "early" update
//     on the window moved 128 samples back (joined from the kept history)
//     before the update on its own window;
//   - the channel-A statistics that steer the updates (a priori SNR, Wiener
//     weight, presence, gain) come from one run of the reference noise tracker
//     per block; the early update uses the mean of this block's and the
//     previous processed block's values, the block update this block's own.
// Only the canceller output of the block-window update reaches the driver.
// The reference tracker runs between beamformerAnalyse and beamformerUpdate,
// on the power spectrum of channel A's block window; the block driver makes
// the three calls.
#include "beamformer/beamformer.h"

#include <cstring>

#include "dsp/fft.h"
#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "dsp/instruction_sets.h"
#include "tables/constant_tables.h"

#ifdef TUL_LANES_SSE2
#include <emmintrin.h>
#endif

namespace tul {

namespace {

// Windows frame samples n0 .. n0 + count - 1, read from src[0 .. count), into
// the split transform input: even samples at n / 2, odd ones at
// kSplitOddOffset + (n - 1) / 2.
// window: the sine window as floats (exactly its Q15 integers).
inline void windowRun(float* __restrict scratch, const float* __restrict src, int n0, int count,
                      const float* __restrict window) {
    int i = 0;
    if ((n0 & 1) != 0 && count > 0) {
        scratch[kSplitOddOffset + (n0 - 1) / 2] = (src[0] * window[n0]) * kQ15;
        i = 1;
    }
    // From here on sample n0 + i is even: pair j is samples n0 + i + 2j and
    // n0 + i + 2j + 1, going to floats (n0 + i) / 2 + j of the even and the
    // odd half. Each pointer steps once per group of pairs, so the unrolled
    // loop addresses every sample by a constant offset.
    const int n = n0 + i;
    float* even = scratch + n / 2;
    float* odd = scratch + kSplitOddOffset + n / 2;
    const float* x = src + i;
    const float* w = window + n;
    const int pairs = (count - i) / 2;
    int j = 0;
#ifdef TUL_LANES_SSE2
    // Four pairs at a time: the same two products per sample, then split
    // into four even and four odd outputs.
    const __m128 q15 = _mm_set1_ps(kQ15);
    for (; j + 3 < pairs; j += 4) {
        const __m128 x0 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + 2 * j), _mm_loadu_ps(w + 2 * j)), q15);
        const __m128 x1 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + 2 * j + 4), _mm_loadu_ps(w + 2 * j + 4)), q15);
        _mm_storeu_ps(even + j, _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(odd + j, _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; j < pairs; ++j) {
        even[j] = (x[2 * j] * w[2 * j]) * kQ15;
        odd[j] = (x[2 * j + 1] * w[2 * j + 1]) * kQ15;
    }
    if (i + 2 * pairs < count) even[pairs] = (x[2 * pairs] * w[2 * pairs]) * kQ15;
}

// Windows one 512-sample frame into the split transform input and transforms
// it. The frame is given as a head (length headLength, may be 0) followed by
// the ring read from position start onwards, modulo 512; it is windowed in
// contiguous runs: the head, the ring up to its end, the ring from its start.
void analyse(float* scratch, float* spectrum, const float* head, int headLength,
             const float* ring, int32_t start) {
    const float* window = kTables.synthesis.sineWindowFloat;
    int n = 0;
    if (headLength > 0) {
        windowRun(scratch, head, 0, headLength, window);
        n = headLength;
    }
    int32_t pos = start & (kFftSize - 1);
    while (n < kFftSize) {
        const int run = kFftSize - n < kFftSize - pos ? kFftSize - n : kFftSize - pos;
        windowRun(scratch, ring + pos, n, run, window);
        n += run;
        pos = 0;
    }
    realFftForward(scratch, spectrum);
}

[[maybe_unused]] inline void powerBin(const float* spectrum, float* power, int k) {
    const float re = spectrum[2 * k];
    const float im = spectrum[2 * k + 1];
    power[k] = re * re + im * im;
}

void powerOf(const float* spectrum, float* power) {
#ifdef TUL_LANES_SSE2
    // Four bins at a time: the same two products and sum per bin.
    static_assert(kBins % 4 == 0, "whole four-bin groups");
    for (int k = 0; k < kBins; k += 4) {
        const __m128 a = _mm_loadu_ps(spectrum + 2 * k), b = _mm_loadu_ps(spectrum + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(power + k, _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    }
#else
    for (int k = 0; k < kBins; ++k) powerBin(spectrum, power, k);
#endif
}

// Channel A of the block window: spectrumA and power.
void analyseBlockA(BeamformerState* state, const BeamformerArrays& io) {
    analyse(io.scratch, state->spectrumA, nullptr, 0, io.ringA, io.ringPos);
    powerOf(state->spectrumA, state->power);
}

void analyseBlockB(BeamformerState* state, const BeamformerArrays& io) {
    analyse(io.scratch, state->spectrumB, nullptr, 0, io.ringB, io.ringPos);
}

// The tracker statistics of this block, unblended: one bin.
[[maybe_unused]] inline void takeBin(const BeamformerArrays& io, int k) {
    const float snr = io.snr[k];
    io.avgSnr[k] = snr;
    io.avgWiener[k] = snr / (snr + 1.0f);
    io.avgPresence[k] = io.presence[k];
    io.avgGain[k] = io.gain[k];
}

void takeTrackerStatistics(const BeamformerArrays& io) {
#ifdef TUL_LANES_SSE2
    // Four bins at a time, each bin's operations as takeBin's.
    const __m128 one = _mm_set1_ps(1.0f);
    for (int k = 0; k < kBins; k += 4) {
        const __m128 snr = _mm_loadu_ps(io.snr + k);
        _mm_storeu_ps(io.avgSnr + k, snr);
        _mm_storeu_ps(io.avgWiener + k, _mm_div_ps(snr, _mm_add_ps(snr, one)));
        _mm_storeu_ps(io.avgPresence + k, _mm_loadu_ps(io.presence + k));
        _mm_storeu_ps(io.avgGain + k, _mm_loadu_ps(io.gain + k));
    }
#else
    // On the ARM target not unrolled, as the blend below.
#if defined(__arm__)
#pragma GCC unroll 1
#endif
    for (int k = 0; k < kBins; ++k) takeBin(io, k);
#endif
}

// The tracker statistics of this block averaged with those kept from the
// previous processed block: one bin.
[[maybe_unused]] inline void blendBin(const BeamformerArrays& io, int k) {
    const float snr = io.snr[k];
    io.avgSnr[k] = (io.avgSnr[k] + snr) * 0.5f;
    io.avgWiener[k] = (io.avgWiener[k] + snr / (snr + 1.0f)) * 0.5f;
    io.avgPresence[k] = (io.avgPresence[k] + io.presence[k]) * 0.5f;
    io.avgGain[k] = (io.avgGain[k] + io.gain[k]) * 0.5f;
}

void blendTrackerStatistics(const BeamformerArrays& io) {
#ifdef TUL_LANES_SSE2
    // Four bins at a time, each bin's operations as blendBin's.
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    for (int k = 0; k < kBins; k += 4) {
        const __m128 snr = _mm_loadu_ps(io.snr + k);
        _mm_storeu_ps(io.avgSnr + k, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(io.avgSnr + k), snr), half));
        const __m128 wiener = _mm_div_ps(snr, _mm_add_ps(snr, one));
        _mm_storeu_ps(io.avgWiener + k, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(io.avgWiener + k), wiener), half));
        _mm_storeu_ps(io.avgPresence + k,
                      _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(io.avgPresence + k), _mm_loadu_ps(io.presence + k)), half));
        _mm_storeu_ps(io.avgGain + k,
                      _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(io.avgGain + k), _mm_loadu_ps(io.gain + k)), half));
    }
#else
    // On the ARM target not unrolled: with its eight streams the unrolled
    // loop spends more instructions copying pointers than it saves on the
    // loop test.
#if defined(__arm__)
#pragma GCC unroll 1
#endif
    for (int k = 0; k < kBins; ++k) blendBin(io, k);
#endif
}

// One sub-frame update on channel A's spectrum a (state->power its powers)
// and channel B's in spectrumB.
void update(BeamformerState* state, const BeamformerArrays& io, const float* a, float smoothedProb,
            float speechProb) {
    estimateRtf(state, a, state->spectrumB, io.avgPresence, io.avgGain, io.avgWiener, smoothedProb, speechProb);
    cancelNoise(state, a, state->spectrumB, io.avgPresence, io.avgSnr, smoothedProb, speechProb, io.scratch,
                io.cancellerStep);
}

}  // namespace

void beamformerReset(BeamformerState* state) {
    state->frameCount = 0;
    state->quietRun = 0;
    state->rtfActive = 0;
    // The history is written by the first block before any block reads it;
    // cleared here so that its finiteness check reads defined values.
    std::memset(state->historyA, 0, sizeof state->historyA);
    std::memset(state->historyB, 0, sizeof state->historyB);
    const int16_t* initial = kTables.beamformer.initialRtf;
    for (int k = 0; k < kBins; ++k) {
        state->rtf[k].re = static_cast<float>(initial[k]) * kQ14;
        state->rtf[k].im = static_cast<float>(initial[kBins + k]) * kQ14;
        state->ancFilter[k].re = 0.0f;
        state->ancFilter[k].im = 0.0f;
    }
}

namespace {

inline bool finitePair(float a, float b) { return (a + b) - (a + b) == 0.0f; }

}  // namespace

void beamformerKeepHistoryFinite(BeamformerState* state) {
    if (allFinite(state->historyA, kSubHop) && allFinite(state->historyB, kSubHop)) return;
    std::memset(state->historyA, 0, sizeof state->historyA);
    std::memset(state->historyB, 0, sizeof state->historyB);
}

bool beamformerStateFinite(const BeamformerState* state, uint32_t turn) {
    // 128 floats a turn: the four complex arrays in four parts each, the
    // three real ones in two; 22 turns see every value.
    constexpr int kPart = 128;
    const uint32_t t = turn % 22u;
    const float* x;
    if (t < 16u) {
        const Complex* const complexArrays[] = {state->crossSpec, state->noiseCrossSpec, state->rtf,
                                                state->ancFilter};
        x = &complexArrays[t / 4u][0].re + kPart * static_cast<int>(t % 4u);
    } else {
        const float* const realArrays[] = {state->refPower, state->speechPower, state->meanPower};
        x = realArrays[(t - 16u) / 2u] + kPart * static_cast<int>(t % 2u);
    }
    return allFinite(x, kPart);
}

void beamformerHeal(BeamformerState* state) {
    const int16_t* initial = kTables.beamformer.initialRtf;
    // A bin with any non-finite value starts over on its own: the calibrated
    // transfer function, a zero canceller coefficient, its averages from 0.
    // The other bins keep what they have learnt.
    for (int k = 0; k < kBins; ++k) {
        const bool finite = finitePair(state->crossSpec[k].re, state->crossSpec[k].im) &&
                            finitePair(state->noiseCrossSpec[k].re, state->noiseCrossSpec[k].im) &&
                            finitePair(state->rtf[k].re, state->rtf[k].im) &&
                            finitePair(state->ancFilter[k].re, state->ancFilter[k].im) &&
                            finitePair(state->refPower[k], state->speechPower[k]) &&
                            finitePair(state->meanPower[k], 0.0f);
        if (finite) continue;
        state->rtf[k].re = static_cast<float>(initial[k]) * kQ14;
        state->rtf[k].im = static_cast<float>(initial[kBins + k]) * kQ14;
        state->ancFilter[k] = {0.0f, 0.0f};
        state->crossSpec[k] = {0.0f, 0.0f};
        state->noiseCrossSpec[k] = {0.0f, 0.0f};
        state->refPower[k] = 0.0f;
        state->speechPower[k] = 0.0f;
        state->meanPower[k] = 0.0f;
    }
}

void beamformerAnalyse(BeamformerState* state, const BeamformerArrays& arrays) {
    state->frameCount = state->frameCount + 1;
    analyseBlockA(state, arrays);
}

void beamformerUpdate(BeamformerState* state, const BeamformerArrays& arrays, float speechProb,
                      float smoothedProb) {
    const BeamformerArrays& io = arrays;
    float& lastSpeechProb = *io.lastSpeechProb;
    float& lastSmoothedProb = *io.lastSmoothedProb;

    if (state->frameCount == 1) {
        analyseBlockB(state, io);
        takeTrackerStatistics(io);
        update(state, io, state->spectrumA, smoothedProb, speechProb);
        lastSpeechProb = speechProb;
        lastSmoothedProb = smoothedProb;
    } else {
        blendTrackerStatistics(io);
        lastSpeechProb = (lastSpeechProb + speechProb) * 0.5f;
        lastSmoothedProb = (lastSmoothedProb + smoothedProb) * 0.5f;

        // The early frame: the kept history, then the first 384 samples of
        // this block's window. Channel A's early spectrum goes to this call's
        // stack: spectrumA keeps the block window's, which beamformerAnalyse
        // left there (no stage in between borrows it), and every other
        // shared array is in use until the early update is done.
        float earlyA[kHalfSpectrumFloats];
        analyse(io.scratch, earlyA, state->historyA, kSubHop, io.ringA, io.ringPos);
        powerOf(earlyA, state->power);
        analyse(io.scratch, state->spectrumB, state->historyB, kSubHop, io.ringB, io.ringPos);
        update(state, io, earlyA, lastSmoothedProb, lastSpeechProb);

        state->frameCount = state->frameCount + 1;
        takeTrackerStatistics(io);
        lastSpeechProb = speechProb;
        lastSmoothedProb = smoothedProb;

        // The block window: channel A's spectrum as beamformerAnalyse left
        // it, its powers again, channel B's spectrum.
        powerOf(state->spectrumA, state->power);
        analyseBlockB(state, io);
        update(state, io, state->spectrumA, lastSmoothedProb, lastSpeechProb);
    }

    // Positions 128..255 of this window precede the next block's window:
    // copied in at most two contiguous runs of the rings.
    const int start = (io.ringPos + kSubHop) & (kFftSize - 1);
    const int first = kFftSize - start < kSubHop ? kFftSize - start : kSubHop;
    std::memcpy(state->historyA, io.ringA + start, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(state->historyB, io.ringB + start, static_cast<size_t>(first) * sizeof(float));
    std::memcpy(state->historyA + first, io.ringA, static_cast<size_t>(kSubHop - first) * sizeof(float));
    std::memcpy(state->historyB + first, io.ringB, static_cast<size_t>(kSubHop - first) * sizeof(float));
}

}  // namespace tul
