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
#include <cstring>

#include "beamformer/beamformer.h"
#include "dsp/fft.h"
#include "interface/instance.h"
#include "postfilter/noise_tracker.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr int kFrame = 512;
constexpr int kHistory = 128;
constexpr int kOddOffset = 260;  // odd samples' place in the split transform input
constexpr float kQ14 = 6.103515625e-05f;  // 2^-14
constexpr float kQ15 = 3.0517578125e-05f; // 2^-15

// Windows one 512-sample frame into the split transform input and transforms
// it. The frame is given as a head (length headLength, may be 0) followed by
// the ring read from position start onwards, modulo 512.
void analyse(float* scratch, float* spectrum, const float* head, int headLength,
             const float* ring, int32_t start) {
    const int16_t* window = kTables.synthesis.sineWindow;
    for (int n = 0; n < kFrame; ++n) {
        const float x = n < headLength ? head[n] : ring[(start + n - headLength) & (kFrame - 1)];
        const float windowed = (x * static_cast<float>(window[n])) * kQ15;
        if ((n & 1) == 0) {
            scratch[n / 2] = windowed;
        } else {
            scratch[kOddOffset + (n - 1) / 2] = windowed;
        }
    }
    realFftForward(scratch, spectrum);
}

void powerOf(const float* spectrum, float* power) {
    for (int k = 0; k < 256; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        power[k] = re * re + im * im;
    }
}

// Channel A of the block window: specA and powerSpec.
void analyseBlockA(Instance* instance, int32_t p) {
    analyse(instance->scratch, instance->specA, nullptr, 0, instance->ringA, p);
    powerOf(instance->specA, instance->powerSpec);
}

void analyseBlockB(Instance* instance, int32_t p) {
    analyse(instance->scratch, instance->specB, nullptr, 0, instance->ringB, p);
}

// The tracker statistics of this block, unblended.
void takeTrackerStatistics(Instance* instance) {
    for (int k = 0; k < 256; ++k) {
        const float snr = instance->snrCopy[k];
        instance->avgSnr[k] = snr;
        instance->avgWiener[k] = snr / (snr + 1.0f);
        instance->avgPresence[k] = instance->presenceCopy[k];
        instance->avgGain[k] = instance->gain[k];
    }
}

// The tracker statistics of this block averaged with those kept from the
// previous processed block.
void blendTrackerStatistics(Instance* instance) {
    for (int k = 0; k < 256; ++k) {
        const float snr = instance->snrCopy[k];
        instance->avgSnr[k] = (instance->avgSnr[k] + snr) * 0.5f;
        instance->avgWiener[k] = (instance->avgWiener[k] + snr / (snr + 1.0f)) * 0.5f;
        instance->avgPresence[k] = (instance->avgPresence[k] + instance->presenceCopy[k]) * 0.5f;
        instance->avgGain[k] = (instance->avgGain[k] + instance->gain[k]) * 0.5f;
    }
}

void update(BeamformerState* state, float smoothedProb, float speechProb) {
    Instance* instance = state->owner;
    estimateRtf(state, instance->specA, instance->specB, instance->avgPresence, instance->avgGain,
                instance->avgWiener, smoothedProb, speechProb);
    cancelNoise(state, instance->specA, instance->specB, instance->avgPresence, instance->avgSnr,
                smoothedProb, speechProb);
}

}  // namespace

int beamformerInit(Instance* owner, BeamformerState* state) {
    state->frameCount = 0;
    state->quietRun = 0;
    state->rtfActive = 0;
    state->owner = owner;
    state->tracker = &owner->refTracker;
    state->power = owner->powerSpec;
    state->spectrumA = owner->specA;
    state->spectrumB = owner->specB;
    const int16_t* initial = kTables.beamformer.initialRtf;
    for (int k = 0; k < 256; ++k) {
        state->rtf[k].re = static_cast<float>(initial[k]) * kQ14;
        state->rtf[k].im = static_cast<float>(initial[256 + k]) * kQ14;
        state->ancFilter[k].re = 0.0f;
        state->ancFilter[k].im = 0.0f;
    }
    noiseTrackerBind(&owner->refTracker, owner);
    return 0;
}

int beamformerRun(BeamformerState* state, float speechProb) {
    Instance* instance = state->owner;
    const int32_t p = instance->ringPos;

    state->frameCount = state->frameCount + 1;
    analyseBlockA(instance, p);
    noiseTrackerRun(state->tracker);
    const float smoothed = state->tracker->smoothedProbOut;

    if (state->frameCount == 1) {
        analyseBlockB(instance, p);
        takeTrackerStatistics(instance);
        update(state, smoothed, speechProb);
        instance->lastSpeechProb = speechProb;
        instance->lastSmoothedProb = smoothed;
    } else {
        blendTrackerStatistics(instance);
        instance->lastSpeechProb = (instance->lastSpeechProb + speechProb) * 0.5f;
        instance->lastSmoothedProb = (instance->lastSmoothedProb + smoothed) * 0.5f;

        // The early frame: the kept history, then the first 384 samples of
        // this block's window.
        analyse(instance->scratch, instance->specA, state->historyA, kHistory, instance->ringA, p);
        powerOf(instance->specA, instance->powerSpec);
        analyse(instance->scratch, instance->specB, state->historyB, kHistory, instance->ringB, p);
        update(state, instance->lastSmoothedProb, instance->lastSpeechProb);

        state->frameCount = state->frameCount + 1;
        takeTrackerStatistics(instance);
        instance->lastSpeechProb = speechProb;
        instance->lastSmoothedProb = smoothed;

        // The early analysis replaced specA and powerSpec: the block window
        // again, for both channels.
        analyseBlockA(instance, p);
        analyseBlockB(instance, p);
        update(state, instance->lastSmoothedProb, instance->lastSpeechProb);
    }

    // Positions 128..255 of this window precede the next block's window.
    for (int i = 0; i < kHistory; ++i) {
        state->historyA[i] = instance->ringA[(p + kHistory + i) & (kFrame - 1)];
        state->historyB[i] = instance->ringB[(p + kHistory + i) & (kFrame - 1)];
    }
    return 0;
}

}  // namespace tul
