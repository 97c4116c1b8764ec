// A second, independent rendering of the block driver, the beamformer
// (scheduler, transfer-function estimator, noise canceller) and the
// synthesis, written out operation by operation and run in lock step with
// the library on the same input, in the default and the enhanced profile.
// Only the stages outside these (classifier, transforms, noise trackers,
// marker) are shared. Every block's
// output, the overlap tail and the whole beamformer state must agree bit for
// bit; the input mixes speech, noise, loud noise bursts (which drive both
// magnitude bounds), skipped blocks, processing switched off and on,
// process calls without a push, and the marker with its band limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "dsp/fft.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "interface/marker.h"
#include "postfilter/noise_tracker.h"
#include "scene.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;

// A plain pair that the second rendering uses in place of tul::Complex. Being an aggregate it can
// be built with braces, and the mixed overload of same() compares the two types part by part.
struct Cx {
    float re;
    float im;
};

// The beamformer's own state, kept apart from the Instance under test.
struct RefBeamformer {
    // Counts estimator and canceller updates, not blocks: the first run adds one and each later
    // run adds two. refEstimate pins it at 11 once it exceeds 9.
    int32_t frameCount = 0;
    // Consecutive updates with little speech presence, capped at 5 by refEstimate.
    int32_t quietRun = 0;
    // Written by refEstimate and read by refCancel in the same update, where it selects the
    // canceller's error signal.
    int32_t rtfActive = 0;
    // The 128 samples of each channel that come just before the next block's window. The next push
    // overwrites them in the ring, so they have to be saved here.
    float historyA[128] = {};
    float historyB[128] = {};
    Cx crossSpec[256] = {};
    Cx noiseCrossSpec[256] = {};
    Cx rtf[256] = {};
    Cx ancFilter[256] = {};
    float refPower[256] = {};
    float speechPower[256] = {};
    float meanPower[256] = {};
    float lastSpeechProb = 0.0f;
    float lastSmoothedProb = 0.0f;
    float cancellerStep = 0.02f;  // 0.08 in the enhanced profile
    // How often each branch ran, so the test can tell it covered them.
    int rtfSteps = 0;
    int rtfBounded = 0;
    int ancSteps = 0;
    int ancBounded = 0;
    int ancActiveError = 0;
};

const float kAlpha = 0.9230769f;  // 12/13 in single precision

// The table holds 256 real parts followed by 256 imaginary parts, scaled so that 16384 means 1.0;
// an entry of 8192 becomes 0.5. With the canceller filter at zero, the first update subtracts
// nothing from the beamformer output.
void refInit(RefBeamformer* s) {
    const int16_t* initial = tul::kTables.beamformer.initialRtf;
    for (int k = 0; k < 256; ++k) {
        s->rtf[k].re = static_cast<float>(initial[k]) * (1.0f / 16384.0f);
        s->rtf[k].im = static_cast<float>(initial[256 + k]) * (1.0f / 16384.0f);
        s->ancFilter[k] = {0.0f, 0.0f};
    }
}

// frame[n] for n = 0..511, windowed into the split input, transformed into
// spectrum; channel A also gives powerSpec.
void refAnalyse(Instance* in, const float* frame, bool channelA) {
    // Each call replaces the spectrum of its channel, and a call for channel A replaces powerSpec
    // too. Callers must therefore finish with one window before they analyse the next.
    float* spectrum = channelA ? in->specA : in->specB;
    reference::analyseFrame(frame, in->scratch, spectrum);
    if (channelA) {
        for (int k = 0; k < 256; ++k) {
            in->powerSpec[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
        }
    }
}

// ringPos is the next slot to be written and so the oldest sample, which makes frame run from
// oldest to newest. With p = 256, frame[0] is ring[256] and frame[256] is ring[0].
void blockFrame(const float* ring, int32_t p, float* frame) {
    for (int n = 0; n < 512; ++n) frame[n] = ring[(p + n) % 512];
}

// The window that ends 128 samples before the block window: the saved history, then the 384 oldest
// samples of the ring. frame[128] is ring[p], the sample that blockFrame puts first.
void earlyFrame(const float* history, const float* ring, int32_t p, float* frame) {
    for (int n = 0; n < 128; ++n) frame[n] = history[n];
    for (int n = 128; n < 512; ++n) frame[n] = ring[(p + n - 128 + 512) % 512];
}

// One step of the transfer-function estimate from A to B. It smooths the cross-spectra and powers
// in every bin, decides whether adaptation is allowed, and then moves rtf by a normalised gradient
// step in the bins where speech is likely.
void refEstimate(RefBeamformer* s, const float* a, const float* b, const float* P, const float* presence,
                 const float* gain, const float* wiener, float smoothedProb, float speechProb) {
    // B times the conjugate of A. If B = H * A in a bin, this gives H * |A|^2, so dividing by the
    // power of A would recover H.
    auto cross = [&](int k) {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        return Cx{br * ar + bi * ai, bi * ar - br * ai};
    };
    // The first update seeds the averages with the current values, and the smoothing loop below
    // then still runs on them. speechPower starts at 0, so it ends this update at d / 13.
    if (s->frameCount == 1) {
        for (int k = 0; k < 256; ++k) {
            const Cx c = cross(k);
            s->crossSpec[k] = c;
            s->noiseCrossSpec[k] = c;
            s->refPower[k] = P[k];
            s->meanPower[k] = P[k];
            s->speechPower[k] = 0.0f;
        }
    }
    for (int k = 0; k < 256; ++k) {
        const Cx c = cross(k);
        s->crossSpec[k].re = c.re + (s->crossSpec[k].re - c.re) * kAlpha;
        s->crossSpec[k].im = c.im + (s->crossSpec[k].im - c.im) * kAlpha;
        // The power of channel A after the postfilter gain stands for the speech power in the bin.
        const float d = (gain[k] * gain[k]) * P[k];
        s->speechPower[k] = (s->speechPower[k] - d) * kAlpha + d;
        // The noise average adapts only as far as speech is absent: presence 0 gives beta 0.9, so
        // a tenth of the new value enters, and presence 1 gives about 1.0, which freezes the bin.
        const float beta = presence[k] * 0.1f + 0.9f;
        const Cx c1 = {1.46f * c.re, 1.46f * c.im};
        s->noiseCrossSpec[k].re = c1.re + (s->noiseCrossSpec[k].re - c1.re) * beta;
        s->noiseCrossSpec[k].im = c1.im + (s->noiseCrossSpec[k].im - c1.im) * beta;
    }
    float S = 0.0f;
    for (int k = 0; k < 256; ++k) S = S + presence[k];
    // 89.6 is 256 * 0.35, so an update counts as quiet when the mean presence over the bins is
    // below 0.35.
    if (S < 89.6f) {
        s->quietRun = s->quietRun + 1;
    } else {
        s->quietRun = 0;
    }
    int32_t active;
    // Five quiet updates in a row still allow adaptation and the sixth stops it. The cap at 5 lets
    // the next quiet update reach 6 again, so adaptation stays off until one update with enough
    // presence resets the run to 0.
    if (s->quietRun > 5) {
        s->quietRun = 5;
        active = 0;
    } else {
        active = 1;
    }
    // Holds adaptation off until the averages have settled. The count after each run goes 1, 3, 5,
    // 7, 9, so the sixth run, which enters with 10, is the first that may adapt. Pinning to 11
    // also keeps the counter from growing without limit.
    if (s->frameCount > 9) {
        s->frameCount = 11;
    } else {
        active = 0;
    }
    if (active == 1) {
        // The less confident of the two probabilities sets the step, and nothing moves at 0.5 or
        // below. For example 0.75 gives 0.003 and 1.0 gives 0.006.
        const float m = smoothedProb < speechProb ? smoothedProb : speechProb;
        const float step = (m - 0.5f > 0.0f) ? (m - 0.5f) * 0.012f : 0.0f;
        for (int k = 0; k < 256; ++k) {
            // Comes before the skip below, so the reference power keeps tracking in bins whose
            // transfer function is left alone.
            s->refPower[k] = P[k] + (s->refPower[k] - P[k]) * 0.95f;
            if (presence[k] < 0.4f || !(step > 0.0f)) continue;
            const float R = s->refPower[k];
            const float Sk = s->speechPower[k];
            // Normalised by the squared reference power, where the added 1 keeps the division
            // finite in an empty bin. The grouping of the products decides the rounding and must
            // stay as written.
            const float mu = (Sk * (wiener[k] * step)) * (1.0f / (R * R + 1.0f));
            const Cx H = s->rtf[k];
            const Cx Phi = s->crossSpec[k];
            const Cx N = s->noiseCrossSpec[k];
            // The step vanishes where H * Sk equals Phi - N, that is, where H is the speech part
            // of the cross-spectrum divided by the speech power.
            const Cx cand = {((Phi.re - N.re) - H.re * Sk) * mu + H.re, ((Phi.im - N.im) - H.im * Sk) * mu + H.im};
            const float M = cand.re * cand.re + cand.im * cand.im;
            ++s->rtfSteps;
            // Limits |H| to about 3. The candidate is dropped and the old H is scaled by 3 /
            // |cand|: with |H| = 2.9 and |cand| = 4 the result has magnitude 2.175, not 3.
            if (M > 9.0f) {
                const float r = static_cast<float>(std::sqrt(static_cast<double>(M)));
                const float f = 3.0f / (r + 1e-15f);
                s->rtf[k] = {H.re * f, H.im * f};
                ++s->rtfBounded;
            } else {
                s->rtf[k] = cand;
            }
        }
    }
    s->rtfActive = active;
}

// Works in two passes. The first leaves the fixed beamformer output Y in scratch and updates
// meanPower, and the second subtracts the filtered noise reference from Y and adapts the filter.
// On return scratch holds the output Z.
void refCancel(RefBeamformer* s, float* scratch, const float* a, const float* b, const float* P,
               const float* presence, const float* snr, float sp, float q) {
    // Speech confidence: the larger probability, forced to 1 when either is high and to 0.01 when
    // both are low. With q = 0.5 and sp = 0.4 it stays 0.5. It scales both the adaptation gate and
    // the SNR in the error below.
    float c = q > sp ? q : sp;
    if (q > 0.9f || sp > 0.7f) {
        c = 1.0f;
    } else if (sp < 0.3f && q < 0.3f) {
        c = 0.01f;
    }
    for (int k = 0; k < 256; ++k) {
        const Cx H = s->rtf[k];
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const float n = 1.0f / ((H.re * H.re + H.im * H.im) + 1.0f);
        // Y = (A + B * conj(H)) / (1 + |H|^2). For a source with B = H * A this returns A itself,
        // so speech that fits the estimate passes undistorted.
        scratch[2 * k] = ((ar + br * H.re) + bi * H.im) * n;
        scratch[2 * k + 1] = ((ai + bi * H.re) - br * H.im) * n;
        const float e = ((P[k] + br * br) + bi * bi) * 0.5f;
        s->meanPower[k] = (s->meanPower[k] - e) * 0.95f + e;
    }
    for (int k = 0; k < 256; ++k) {
        const Cx H = s->rtf[k];
        const Cx G = s->ancFilter[k];
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        const Cx Y = {scratch[2 * k], scratch[2 * k + 1]};
        // The noise reference B - A * H, which is zero for a source that matches the transfer
        // function. What remains is what the canceller filter G works on.
        const Cx U = {br - (ar * H.re - ai * H.im), bi - (ai * H.re + ar * H.im)};
        const Cx D = {U.re * G.re + U.im * G.im, U.im * G.re - U.re * G.im};
        const Cx Z = {Y.re - D.re, Y.im - D.im};
        // Written before the gate, so every bin gets an output, made with the filter as it stood
        // before this update. A changed filter first takes effect in the next one.
        scratch[2 * k] = Z.re;
        scratch[2 * k + 1] = Z.im;
        // The filter adapts only where speech is unlikely. With c = 1 the presence must be below
        // 0.3; with c = 0.01 every presence up to 1 passes. The negated form also skips a bin
        // whose product is NaN.
        if (!(presence[k] * c < 0.3f)) continue;
        Cx E;
        if (s->rtfActive == 1) {
            // While the transfer function may adapt, the speech share of Y is taken out of the
            // error so that speech does not steer the filter. An SNR of 9 with c = 1 leaves a
            // tenth of Y.
            const float t = 1.0f / (snr[k] * c + 1.0f);
            E = {Y.re * t - D.re, Y.im * t - D.im};
            ++s->ancActiveError;
        } else {
            E = Z;
        }
        const Cx g = {U.re * E.re + U.im * E.im, U.im * E.re - U.re * E.im};
        const float mu = s->cancellerStep / (s->meanPower[k] + 1e-15f);
        const Cx cand = {g.re * mu + G.re, g.im * mu + G.im};
        const float M = cand.re * cand.re + cand.im * cand.im;
        ++s->ancSteps;
        // The same rule as for the transfer function, with a limit of 20: the candidate is dropped
        // and the old filter is scaled by 20 / |cand|.
        if (M > 400.0f) {
            const float r = static_cast<float>(std::sqrt(static_cast<double>(M)));
            const float f = 20.0f / (r + 1e-15f);
            s->ancFilter[k] = {G.re * f, G.im * f};
            ++s->ancBounded;
        } else {
            s->ancFilter[k] = cand;
        }
    }
}

// The estimator must run first, because the canceller uses the new rtf and rtfActive. Both read
// the spectra of the latest analysis of each channel and the avg arrays as the caller prepared
// them.
void refUpdate(Instance* in, RefBeamformer* s, float sp, float q) {
    refEstimate(s, in->specA, in->specB, in->powerSpec, in->avgPresence, in->avgGain, in->avgWiener, sp, q);
    refCancel(s, in->scratch, in->specA, in->specB, in->powerSpec, in->avgPresence, in->avgSnr, sp, q);
}

// Stores the current values unaveraged, so that the next block can average its own with them. The
// Wiener gain is snr / (1 + snr): 3 gives 0.75.
void takeStatistics(Instance* in) {
    for (int k = 0; k < 256; ++k) {
        in->avgSnr[k] = in->snrCopy[k];
        in->avgWiener[k] = in->snrCopy[k] / (in->snrCopy[k] + 1.0f);
        in->avgPresence[k] = in->presenceCopy[k];
        in->avgGain[k] = in->gain[k];
    }
}

// The first run makes one update on the block window. Each later run makes two, on windows 128
// samples apart: the early one with statistics averaged between the previous and the current
// block, then the block window with the current ones.
void refBeamformerRun(Instance* in, RefBeamformer* s, float x) {
    const int32_t p = in->ringPos;
    float frame[512];
    s->frameCount = s->frameCount + 1;
    if (s->frameCount == 1) {
        blockFrame(in->ringA, p, frame);
        refAnalyse(in, frame, true);
        tul::noiseTrackerRun(&in->refTracker, tul::trackerArrays(in), in->speechProb);
        const float sigma = in->refTracker.smoothedProbOut;
        blockFrame(in->ringB, p, frame);
        refAnalyse(in, frame, false);
        takeStatistics(in);
        refUpdate(in, s, sigma, x);
        s->lastSpeechProb = x;
        s->lastSmoothedProb = sigma;
    } else {
        blockFrame(in->ringA, p, frame);
        refAnalyse(in, frame, true);
        // Runs once per block, while specA and powerSpec still hold the block window and before
        // the early window replaces them.
        tul::noiseTrackerRun(&in->refTracker, tul::trackerArrays(in), in->speechProb);
        const float sigma = in->refTracker.smoothedProbOut;
        for (int k = 0; k < 256; ++k) {
            in->avgSnr[k] = (in->avgSnr[k] + in->snrCopy[k]) * 0.5f;
            in->avgWiener[k] = (in->avgWiener[k] + in->snrCopy[k] / (in->snrCopy[k] + 1.0f)) * 0.5f;
            in->avgPresence[k] = (in->avgPresence[k] + in->presenceCopy[k]) * 0.5f;
            in->avgGain[k] = (in->avgGain[k] + in->gain[k]) * 0.5f;
        }
        s->lastSpeechProb = (s->lastSpeechProb + x) * 0.5f;
        s->lastSmoothedProb = (s->lastSmoothedProb + sigma) * 0.5f;
        earlyFrame(s->historyA, in->ringA, p, frame);
        refAnalyse(in, frame, true);
        earlyFrame(s->historyB, in->ringB, p, frame);
        refAnalyse(in, frame, false);
        refUpdate(in, s, s->lastSmoothedProb, s->lastSpeechProb);
        s->frameCount = s->frameCount + 1;
        // Replaces the averages, so the second update sees only this block's statistics and the
        // next block averages against raw values.
        takeStatistics(in);
        s->lastSpeechProb = x;
        s->lastSmoothedProb = sigma;
        // Repeats the analysis because the early window has overwritten the spectra. It also
        // leaves channel A's block window in specA, which refLean needs.
        blockFrame(in->ringA, p, frame);
        refAnalyse(in, frame, true);
        blockFrame(in->ringB, p, frame);
        refAnalyse(in, frame, false);
        refUpdate(in, s, s->lastSmoothedProb, s->lastSpeechProb);
    }
    // Must follow the updates, since earlyFrame reads the old history. After the next push of 256
    // samples these are the ones just before the window. A skipped block leaves them unchanged, so
    // the following run joins older samples to its window.
    for (int i = 0; i < 128; ++i) {
        s->historyA[i] = in->ringA[(p + 128 + i) % 512];
        s->historyB[i] = in->ringB[(p + 128 + i) % 512];
    }
}

void refSynthesis(Instance* in) {
    for (int i = 0; i < 514; ++i) in->specB[i] = 0.0f;
    // Bins 0 to 2 and those from binLimit up stay zero. At 16 kHz a bin is 31.25 Hz wide, so the
    // output starts at 93.75 Hz.
    for (int32_t k = 3; k < in->binLimit; ++k) {
        in->specB[2 * k] = in->specA[2 * k] * in->gain[k];
        in->specB[2 * k + 1] = in->specA[2 * k + 1] * in->gain[k];
    }
    for (int i = 0; i < 514; ++i) in->scratch[i] = 0.0f;
    tul::realFftInverse(in->specB, in->scratch, in->specA, in->gain);
    // specB changes role here, from masked spectrum to time signal. The first half starts from the
    // previous block's tail and is complete after the loop below; the second half becomes the next
    // tail.
    for (int i = 0; i < 512; ++i) in->specB[i] = 0.0f;
    for (int i = 0; i < 256; ++i) in->specB[i] = in->olaTail[i];
    const float scale = testsupport::floatFromBits(0x337F010Fu);
    for (int n = 0; n < 512; ++n) {
        in->specB[n] = in->specB[n] + ((static_cast<float>(tul::kTables.synthesis.sineWindow[n]) * scale) * in->scratch[n]);
    }
    for (int i = 0; i < 256; ++i) in->olaTail[i] = in->specB[256 + i];
}

// The rings hold NaN as 0 and magnitudes beyond 2^24 as +-2^24; the energies
// are those of the pushed samples.
float refStored(float x) {
    // Has to be tested first: fmin and fmax return their other argument for a NaN, which would
    // store it as 2^24.
    if (std::isnan(x)) return 0.0f;
    return std::fmax(-16777216.0f, std::fmin(16777216.0f, x));
}

void refPush(Instance* in, const FramePair* frames) {
    int32_t p = in->ringPos;
    in->energyA = 0.0f;
    in->energyB = 0.0f;
    for (int i = 0; i < 256; ++i) {
        in->ringA[p] = refStored(frames[i].a);
        in->ringB[p] = refStored(frames[i].b);
        // Summed from the raw samples, so one NaN makes the energy NaN. The comparison with 0 in
        // refProcess then fails and the block is skipped, although the ring holds a plain 0.
        in->energyA = in->energyA + frames[i].a * frames[i].a;
        in->energyB = in->energyB + frames[i].b * frames[i].b;
        p = (p + 1) % 512;
    }
    in->ringPos = p;
}

// The enhanced profile moves the beamformer output Z (scratch) toward channel
// A's spectrum of the block window (specA) by s / (s + 20), s the reference
// tracker's smoothed a priori SNR of the bin.
void refLean(Instance* in) {
    for (int k = 0; k < 256; ++k) {
        const float s = in->refTracker.smoothedSnr[k];
        // At s = 0 the output stays Z, at 20 it is halfway to channel A, and at 180 it has moved
        // nine tenths of the way.
        const float w = s / (s + 20.0f);
        const Cx z = {in->scratch[2 * k], in->scratch[2 * k + 1]};
        in->scratch[2 * k] = z.re + (in->specA[2 * k] - z.re) * w;
        in->scratch[2 * k + 1] = z.im + (in->specA[2 * k + 1] - z.im) * w;
    }
}

// The classifier comes first because the trackers and the beamformer take its speech probability.
// The outputs point into the instance and hold the older half of the window, whether processing is
// on or off.
void refProcess(Instance* in, RefBeamformer* s, float** outputs, bool enhanced) {
    if (in->processingOn != 0 && in->energyA > 0.0f && in->energyB > 0.0f) {
        tul::mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
        tul::cmnUpdate(&in->classifier, enhanced ? tul::EnergyMean::kLong : tul::EnergyMean::kShort);
        tul::speechProbability(&in->gmm, in->classifier.features, &in->speechProb);
        refBeamformerRun(in, s, in->speechProb);
        if (enhanced) refLean(in);
        // The second tracker and the synthesis work on the beamformer output, so it replaces
        // channel A's spectrum and power. refLean has to run before this, while specA is still
        // channel A.
        for (int k = 0; k < 256; ++k) {
            const float re = in->scratch[2 * k];
            const float im = in->scratch[2 * k + 1];
            in->specA[2 * k] = re;
            in->specA[2 * k + 1] = im;
            in->powerSpec[k] = re * re + im * im;
        }
        tul::noiseTrackerRun(&in->outTracker, tul::trackerArrays(in), in->speechProb);
        refSynthesis(in);
        // Added after the overlap tail has been saved, and only to the 256 finished samples, so
        // the marker does not leak into the next block.
        if (in->markerOn != 0) tul::markerAdd(in->specB, &in->marker, 256);
    }
    const int32_t q = in->ringPos % 512;
    // A block skipped with processing on hands out whatever specB already held, and the comparison
    // in crossCheck covers that case as well.
    outputs[0] = in->processingOn != 0 ? &in->specB[0] : &in->ringA[q];
    outputs[1] = &in->ringB[q];
}

// Stricter than ==: +0 and -0 differ, while two NaNs with equal bits agree.
bool same(float x, float y) { return bitsOf(x) == bitsOf(y); }
bool same(Cx x, tul::Complex y) { return same(x.re, y.re) && same(x.im, y.im); }

::testing::AssertionResult stateAgrees(const RefBeamformer& s, const Instance* in) {
    const tul::BeamformerState& b = in->beamformer;
    if (s.frameCount != b.frameCount) return ::testing::AssertionFailure() << "frameCount";
    if (s.quietRun != b.quietRun) return ::testing::AssertionFailure() << "quietRun";
    if (s.rtfActive != b.rtfActive) return ::testing::AssertionFailure() << "rtfActive";
    if (!same(s.lastSpeechProb, in->lastSpeechProb)) return ::testing::AssertionFailure() << "lastSpeechProb";
    if (!same(s.lastSmoothedProb, in->lastSmoothedProb)) return ::testing::AssertionFailure() << "lastSmoothedProb";
    for (int i = 0; i < 128; ++i) {
        if (!same(s.historyA[i], b.historyA[i]) || !same(s.historyB[i], b.historyB[i])) {
            return ::testing::AssertionFailure() << "history " << i;
        }
    }
    for (int k = 0; k < 256; ++k) {
        if (!same(s.crossSpec[k], b.crossSpec[k])) return ::testing::AssertionFailure() << "crossSpec " << k;
        if (!same(s.noiseCrossSpec[k], b.noiseCrossSpec[k])) return ::testing::AssertionFailure() << "noiseCrossSpec " << k;
        if (!same(s.rtf[k], b.rtf[k])) return ::testing::AssertionFailure() << "rtf " << k;
        if (!same(s.ancFilter[k], b.ancFilter[k])) return ::testing::AssertionFailure() << "ancFilter " << k;
        if (!same(s.refPower[k], b.refPower[k])) return ::testing::AssertionFailure() << "refPower " << k;
        if (!same(s.speechPower[k], b.speechPower[k])) return ::testing::AssertionFailure() << "speechPower " << k;
        if (!same(s.meanPower[k], b.meanPower[k])) return ::testing::AssertionFailure() << "meanPower " << k;
    }
    return ::testing::AssertionSuccess();
}

// What the host does to the two blocks between blocks.
enum class Step { Push, PushSilentB, PushNan, PushOnly, ProcessOnly, Off, On, MarkerOn, MarkerOff };

// The whole run in one profile: the enhanced one (control code 4 set on both
// blocks, which installs its models and gain floor in the shared stages) adds
// the lean, the larger canceller step and the long c0 mean.
void crossCheck(bool enhanced) {
    const size_t kBlock = 256;
    // Four seconds make 250 blocks, and the first 125 are the noise-only lead-in.
    const scene::Scene sc = scene::makeScene(4 * 16000, 5.0, true, 977);
    const size_t blocks = sc.a.size() / kBlock;

    std::vector<unsigned char> libMemory(kInstanceBytes), refMemory(kInstanceBytes);
    Instance* lib = reinterpret_cast<Instance*>(libMemory.data());
    // ref is driven by the ref functions and the shared stages. Its own beamformer member is not
    // consulted; that state lives in RefBeamformer.
    Instance* ref = reinterpret_cast<Instance*>(refMemory.data());
    ASSERT_EQ(tulInitialise(lib), STATUS_OK);
    ASSERT_EQ(tulInitialise(ref), STATUS_OK);
    RefBeamformer state;
    refInit(&state);
    if (enhanced) {
        ASSERT_EQ(tulControl(lib, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        ASSERT_EQ(tulControl(ref, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        state.cancellerStep = 0.08f;
    }
    ASSERT_TRUE(stateAgrees(state, lib));

    testsupport::Random random(2024);
    std::vector<FramePair> frames(kBlock);
    int processed = 0;
    for (size_t j = 0; j < blocks; ++j) {
        SCOPED_TRACE(testing::Message() << "block " << j);
        for (size_t i = 0; i < kBlock; ++i) frames[i] = {sc.a[j * kBlock + i], sc.b[j * kBlock + i]};
        // Loud noise bursts: the canceller and estimator leave their bounds.
        if (j % 23 == 11 || j % 37 == 20) {
            for (FramePair& f : frames) {
                f.a = std::round(random.gaussian() * 20000.0f);
                f.b = std::round(random.gaussian() * 300.0f);
            }
        }
        // The opposite imbalance: B is far louder than A, so their ratio lies well beyond the
        // transfer function's bound of 3.
        if (j % 41 == 33) {
            for (FramePair& f : frames) {
                f.a = std::round(random.gaussian() * 10.0f);
                f.b = std::round(random.gaussian() * 25000.0f);
            }
        }
        Step step = Step::Push;
        if (j == 17) step = Step::PushSilentB;
        if (j == 29) step = Step::PushNan;
        if (j == 30) step = Step::PushOnly;  // the next window holds no NaN
        if (j == 44) step = Step::Off;
        if (j == 49) step = Step::On;
        // Block 60 is pushed but not processed, and block 61 then processes that same push; the
        // samples prepared for 61 are not used.
        if (j == 60) step = Step::PushOnly;
        if (j == 61) step = Step::ProcessOnly;
        if (j == 120) step = Step::MarkerOn;
        if (j == 190) step = Step::MarkerOff;
        if (step == Step::PushSilentB) {
            for (FramePair& f : frames) f.b = 0.0f;
        }
        if (step == Step::PushNan) frames[100].a = std::numeric_limits<float>::quiet_NaN();
        if (step == Step::Off || step == Step::On || step == Step::MarkerOn || step == Step::MarkerOff) {
            const int code = (step == Step::Off || step == Step::On) ? TUL_CONTROL_PROCESSING : TUL_CONTROL_MARKER;
            const int value = (step == Step::On || step == Step::MarkerOn) ? 1 : 0;
            ASSERT_EQ(tulControl(lib, code, value), STATUS_OK);
            ASSERT_EQ(tulControl(ref, code, value), STATUS_OK);
        }
        // Canceller coefficients put just inside their bound and transfer
        // functions just past theirs (the same in both blocks), so that the
        // following steps of many bins take the bounded branch.
        if (j == 100 || j == 150 || j == 200) {
            // Starting from 19.9995, a small step can carry the filter past 20, and from 3.0002 a
            // small step still leaves the candidate past 3. Both sides receive the same computed
            // value, so the last bit of cos and sin does not matter.
            for (int k = 0; k < 256; ++k) {
                const double phase = 0.37 * k + static_cast<double>(j);
                if (k % 2 == 0) {
                    const tul::Complex g = {static_cast<float>(19.9995 * std::cos(phase)),
                                            static_cast<float>(19.9995 * std::sin(phase))};
                    lib->beamformer.ancFilter[k] = g;
                    state.ancFilter[k] = {g.re, g.im};
                }
                if (k % 3 == 0) {
                    const tul::Complex h = {static_cast<float>(3.0002 * std::cos(phase)),
                                            static_cast<float>(3.0002 * std::sin(phase))};
                    lib->beamformer.rtf[k] = h;
                    state.rtf[k] = {h.re, h.im};
                }
            }
        }
        if (step != Step::ProcessOnly) {
            ASSERT_EQ(tulPush(lib, frames.data(), 256), STATUS_OK);
            refPush(ref, frames.data());
            ASSERT_TRUE(same(lib->energyA, ref->energyA));
            ASSERT_TRUE(same(lib->energyB, ref->energyB));
            ASSERT_EQ(lib->ringPos, ref->ringPos);
        }
        if (step == Step::PushOnly) continue;
        // The same condition as in refProcess, read before the call so that processed counts only
        // blocks that pass through the whole chain.
        const bool willRun = ref->processingOn != 0 && ref->energyA > 0.0f && ref->energyB > 0.0f;
        float* libOut[2] = {nullptr, nullptr};
        float* refOut[2] = {nullptr, nullptr};
        int16_t count = 0;
        ASSERT_EQ(tulProcess(lib, libOut, &count), STATUS_OK);
        ASSERT_EQ(count, 256);
        refProcess(ref, &state, refOut, enhanced);
        if (willRun) ++processed;
        // The pointers address the same fields of the two blocks.
        ASSERT_EQ(reinterpret_cast<unsigned char*>(libOut[0]) - libMemory.data(),
                  reinterpret_cast<unsigned char*>(refOut[0]) - refMemory.data());
        ASSERT_EQ(reinterpret_cast<unsigned char*>(libOut[1]) - libMemory.data(),
                  reinterpret_cast<unsigned char*>(refOut[1]) - refMemory.data());
        for (int n = 0; n < 256; ++n) {
            ASSERT_TRUE(same(libOut[0][n], refOut[0][n])) << "output " << n;
            ASSERT_TRUE(same(libOut[1][n], refOut[1][n])) << "channel B " << n;
            ASSERT_TRUE(same(lib->olaTail[n], ref->olaTail[n])) << "tail " << n;
            ASSERT_TRUE(same(lib->powerSpec[n], ref->powerSpec[n])) << "powerSpec " << n;
            ASSERT_TRUE(same(lib->avgSnr[n], ref->avgSnr[n]) && same(lib->avgWiener[n], ref->avgWiener[n]) &&
                        same(lib->avgPresence[n], ref->avgPresence[n]) && same(lib->avgGain[n], ref->avgGain[n]))
                << "statistics " << n;
        }
        for (int i = 0; i < 514; ++i) ASSERT_TRUE(same(lib->specA[i], ref->specA[i])) << "specA " << i;
        ASSERT_TRUE(stateAgrees(state, lib));
        ASSERT_TRUE(same(lib->speechProb, ref->speechProb));
    }
    // The run reached every branch of the two adaptive stages.
    EXPECT_GT(processed, 200);
    EXPECT_EQ(state.frameCount, 11);
    // Without these counts the comparison could pass even if a branch had never run.
    EXPECT_GT(state.rtfSteps, 0);
    EXPECT_GT(state.rtfBounded, 0);
    EXPECT_GT(state.ancSteps, 0);
    EXPECT_GT(state.ancBounded, 0);
    EXPECT_GT(state.ancActiveError, 0);
    std::printf("[ coverage ] %s profile: %d processed blocks; RTF steps %d (bounded %d); canceller steps %d "
                "(bounded %d, transfer-function error %d)\n",
                enhanced ? "enhanced" : "default", processed, state.rtfSteps, state.rtfBounded, state.ancSteps,
                state.ancBounded, state.ancActiveError);
}

TEST(PipelineCrossCheck, LibraryAgreesWithTheSecondRenderingBitForBit) { crossCheck(false); }

// Uses the same seeds as the default run, so the two tests differ only in the profile.
TEST(PipelineCrossCheck, EnhancedProfileAgreesWithTheSecondRenderingBitForBit) { crossCheck(true); }

}  // namespace
