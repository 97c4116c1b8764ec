// The beamformer scheduler on a real Instance: set-up, the number of updates
// per block, the early frame joined from the history, the spectrum left for
// the driver and the channel-A statistics kept after each block. Blocks are
// pushed through the entry point and the beamformer is run directly, so the
// reference tracker's outputs are still in the Instance afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "beamformer_fixture.h"
#include "postfilter/noise_tracker.h"

namespace {

using bftest::Bench;
using bftest::Complex;
using bftest::crossOf;
using bftest::sameBits;
using testsupport::Random;

const float kAlpha = 12.0f / 13.0f;

// The same bits, or both zero (a sum with an exact zero may turn -0 into +0).
bool sameValue(float x, float y) { return sameBits(x, y) || (x == 0.0f && y == 0.0f); }

std::vector<FramePair> randomBlock(Random& random, float scaleA, float scaleB) {
    std::vector<FramePair> frames(256);
    for (FramePair& f : frames) {
        f.a = static_cast<float>(static_cast<int>(random.gaussian() * scaleA));
        f.b = static_cast<float>(static_cast<int>(random.gaussian() * scaleB));
    }
    return frames;
}

void push(Bench& t, const std::vector<FramePair>& frames) {
    ASSERT_EQ(tulPush(t.instance, frames.data(), 256), STATUS_OK);
}

// One channel of a list of pushed blocks, in time order.
std::vector<float> channel(const std::vector<std::vector<FramePair>>& blocks, bool b) {
    std::vector<float> x;
    for (const auto& block : blocks) {
        for (const FramePair& f : block) x.push_back(b ? f.b : f.a);
    }
    return x;
}

struct Spectra {
    std::vector<float> a = std::vector<float>(514);
    std::vector<float> b = std::vector<float>(514);
    Complex A(int k) const { return {a[2 * k], a[2 * k + 1]}; }
    Complex B(int k) const { return {b[2 * k], b[2 * k + 1]}; }
    float power(int k) const { return a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]; }
};

// The spectra of the 512 samples starting at `start` of both channels.
Spectra analyseAt(const std::vector<float>& a, const std::vector<float>& b, size_t start) {
    Spectra s;
    bftest::analyseFrame(&a[start], s.a.data());
    bftest::analyseFrame(&b[start], s.b.data());
    return s;
}

// The early frame: 128 given samples, then the first 384 of a window.
Spectra analyseJoined(const std::vector<float>& a, const std::vector<float>& b, size_t history,
                      size_t window) {
    std::vector<float> ja(512), jb(512);
    for (int n = 0; n < 128; ++n) {
        ja[n] = a[history + n];
        jb[n] = b[history + n];
    }
    for (int n = 128; n < 512; ++n) {
        ja[n] = a[window + n - 128];
        jb[n] = b[window + n - 128];
    }
    Spectra s;
    bftest::analyseFrame(ja.data(), s.a.data());
    bftest::analyseFrame(jb.data(), s.b.data());
    return s;
}

// What the estimator's recursions make of one update, per bin.
struct Expected {
    Complex cross[256];
    Complex noise[256];
    float speech[256];
    void first(const Spectra& s, const float* presence, const float* gain) {
        for (int k = 0; k < 256; ++k) {
            const Complex c = crossOf(s.A(k), s.B(k));
            cross[k] = c;
            noise[k] = c;
            speech[k] = 0.0f;
        }
        next(s, presence, gain);
    }
    void next(const Spectra& s, const float* presence, const float* gain) {
        for (int k = 0; k < 256; ++k) {
            const Complex c = crossOf(s.A(k), s.B(k));
            cross[k] = {c.re + (cross[k].re - c.re) * kAlpha, c.im + (cross[k].im - c.im) * kAlpha};
            const float d = (gain[k] * gain[k]) * s.power(k);
            speech[k] = (speech[k] - d) * kAlpha + d;
            const float beta = presence[k] * 0.1f + 0.9f;
            const Complex sc = {1.46f * c.re, 1.46f * c.im};
            noise[k] = {sc.re + (noise[k].re - sc.re) * beta, sc.im + (noise[k].im - sc.im) * beta};
        }
    }
    void check(const tul::BeamformerState* state) const {
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(sameBits(state->crossSpec[k], cross[k]));
            ASSERT_TRUE(sameBits(state->noiseCrossSpec[k], noise[k]));
            ASSERT_TRUE(sameBits(state->speechPower[k], speech[k]));
        }
    }
};

struct Kept {
    float presence[256];
    float gain[256];
    void take(const Instance* instance) {
        for (int k = 0; k < 256; ++k) {
            presence[k] = instance->presenceCopy[k];
            gain[k] = instance->gain[k];
        }
    }
};

void blend(const Kept& x, const Kept& y, float* presence, float* gain) {
    for (int k = 0; k < 256; ++k) {
        presence[k] = (x.presence[k] + y.presence[k]) * 0.5f;
        gain[k] = (x.gain[k] + y.gain[k]) * 0.5f;
    }
}

TEST(BeamformerScheduler, InitialisationBindsTheStateAndLoadsTheCalibration) {
    Bench t;
    const tul::BeamformerState* s = t.state;
    EXPECT_EQ(s->owner, t.instance);
    EXPECT_EQ(s->tracker, &t.instance->refTracker);
    EXPECT_EQ(t.instance->refTracker.owner, t.instance);
    EXPECT_EQ(s->power, t.instance->powerSpec);
    EXPECT_EQ(s->spectrumA, t.instance->specA);
    EXPECT_EQ(s->spectrumB, t.instance->specB);
    EXPECT_EQ(s->frameCount, 0);
    EXPECT_EQ(s->quietRun, 0);
    EXPECT_EQ(s->rtfActive, 0);
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        const int16_t* q14 = tul::kTables.beamformer.initialRtf;
        EXPECT_TRUE(sameBits(s->rtf[k], Complex{static_cast<float>(q14[k]) / 16384.0f,
                                                static_cast<float>(q14[256 + k]) / 16384.0f}));
        EXPECT_TRUE(sameBits(s->ancFilter[k], Complex{0.0f, 0.0f}));
    }
}

TEST(BeamformerScheduler, OneUpdateInTheFirstBlockAndTwoInEachLaterOne) {
    Bench t;
    Random random(31);
    const int expected[] = {1, 3, 5, 7, 9, 11, 11, 11, 11, 11};
    for (int count : expected) {
        push(t, randomBlock(random, 2000.0f, 2000.0f));
        testsupport::runBeamformerBlock(t.state, 0.6f);
        EXPECT_EQ(t.state->frameCount, count);
    }
}

TEST(BeamformerScheduler, TheEarlyFrameJoinsTheHistoryToTheWindow) {
    Bench t;
    Random random(32);
    std::vector<std::vector<FramePair>> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(randomBlock(random, 3000.0f, 2500.0f));
    const std::vector<float> a = channel(blocks, false);
    const std::vector<float> b = channel(blocks, true);

    // Two pushes, then the first processed block: its window is blocks 0, 1.
    push(t, blocks[0]);
    push(t, blocks[1]);
    testsupport::runBeamformerBlock(t.state, 0.3f);
    Kept first;
    first.take(t.instance);
    Expected expected;
    expected.first(analyseAt(a, b, 0), first.presence, first.gain);
    expected.check(t.state);
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(t.state->historyA[i], a[128 + i]);
        ASSERT_EQ(t.state->historyB[i], b[128 + i]);
    }

    // Second block, window blocks 1, 2: the early frame is positions 128..255
    // of the first window followed by the first 384 samples of this one, and
    // the early update sees the mean of both blocks' tracker outputs.
    push(t, blocks[2]);
    testsupport::runBeamformerBlock(t.state, 0.8f);
    Kept second;
    second.take(t.instance);
    float presence[256], gain[256];
    blend(first, second, presence, gain);
    expected.next(analyseJoined(a, b, 128, 256), presence, gain);
    expected.next(analyseAt(a, b, 256), second.presence, second.gain);
    expected.check(t.state);

    // A process call without a new push analyses the same window again; its
    // early frame joins positions 128..255 of that window to its positions
    // 0..383.
    testsupport::runBeamformerBlock(t.state, 0.8f);
    Kept third;
    third.take(t.instance);
    blend(second, third, presence, gain);
    expected.next(analyseJoined(a, b, 256 + 128, 256), presence, gain);
    expected.next(analyseAt(a, b, 256), third.presence, third.gain);
    expected.check(t.state);
}

TEST(BeamformerScheduler, TheDriverGetsTheOutputOfTheBlockWindowUpdate) {
    // With H = 0, G = 0 and a silent channel B the canceller output is the
    // spectrum of channel A, so it shows which frame the last update used.
    Bench t;
    for (int k = 0; k < 256; ++k) t.state->rtf[k] = {0.0f, 0.0f};
    Random random(33);
    // The rings start as zeros: the first window is a zero block and block 1.
    std::vector<std::vector<FramePair>> blocks(1, std::vector<FramePair>(256, FramePair{0.0f, 0.0f}));
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        blocks.push_back(randomBlock(random, 3000.0f, 0.0f));
        push(t, blocks.back());
        testsupport::runBeamformerBlock(t.state, 0.5f);
        const std::vector<float> a = channel(blocks, false);
        const std::vector<float> b = channel(blocks, true);
        const size_t window = 256 * static_cast<size_t>(i - 1);
        const Spectra own = analyseAt(a, b, window);
        for (int f = 0; f < 512; ++f) {
            ASSERT_TRUE(sameValue(t.instance->scratch[f], own.a[f]));
            ASSERT_TRUE(sameBits(t.instance->specA[f], own.a[f]));
        }
        for (int k = 0; k < 256; ++k) ASSERT_TRUE(sameBits(t.instance->powerSpec[k], own.power(k)));
        if (i > 1) {
            const Spectra early = analyseJoined(a, b, window - 128, window);
            int differs = 0;
            for (int f = 0; f < 512; ++f) differs += sameBits(own.a[f], early.a[f]) ? 0 : 1;
            EXPECT_GT(differs, 400);
        }
    }
}

TEST(BeamformerScheduler, AfterEachBlockTheStatisticsAreThatBlocksOwn) {
    Bench t;
    Random random(34);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        push(t, randomBlock(random, 1000.0f * static_cast<float>(i + 1), 1500.0f));
        const float x = random.uniform();
        t.instance->speechProb = x;
        testsupport::runBeamformerBlock(t.state, x);
        const Instance* in = t.instance;
        EXPECT_TRUE(sameBits(in->lastSpeechProb, x));
        EXPECT_TRUE(sameBits(in->lastSmoothedProb, in->refTracker.smoothedProbOut));
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            const float snr = in->snrCopy[k];
            ASSERT_TRUE(sameBits(in->avgSnr[k], snr));
            ASSERT_TRUE(sameBits(in->avgWiener[k], snr / (snr + 1.0f)));
            ASSERT_TRUE(sameBits(in->avgPresence[k], in->presenceCopy[k]));
            ASSERT_TRUE(sameBits(in->avgGain[k], in->gain[k]));
        }
    }
}

// A model of the schedule written out independently: the frames built
// from the time series, the statistics and probabilities of each update,
// handed to the estimator and the canceller of a second Instance. The two
// must agree bit for bit in every field the updates touch, through the
// warm-up and beyond it, and in the spectrum left for the driver.
TEST(BeamformerScheduler, UpdatesGetTheFramesStatisticsAndProbabilitiesOfTheSchedule) {
    Bench t;
    Bench model;
    Random random(35);
    std::vector<std::vector<FramePair>> blocks(1, std::vector<FramePair>(256, FramePair{0.0f, 0.0f}));
    float avgSnr[256], avgWiener[256], avgPresence[256], avgGain[256];
    float lastX = 0.0f, lastSigma = 0.0f;
    auto update = [&](const Spectra& s, float sigma, float x) {
        for (int k = 0; k < 256; ++k) model.power()[k] = s.power(k);
        model.state->frameCount = model.state->frameCount + 1;
        tul::estimateRtf(model.state, s.a.data(), s.b.data(), avgPresence, avgGain, avgWiener, sigma, x);
        tul::cancelNoise(model.state, s.a.data(), s.b.data(), avgPresence, avgSnr, sigma, x, model.state->owner->scratch);
    };
    // Probabilities that make the smoothed one the larger in some blocks, so
    // that both reach the canceller's weight.
    const float probabilities[] = {0.95f, 0.95f, 0.9f, 0.95f, 0.97f, 0.35f, 0.4f, 0.2f,
                                   0.6f,  0.8f,  0.3f, 0.5f,  0.45f, 0.99f};
    bool sawActive = false;
    for (int i = 1; i <= 14; ++i) {
        SCOPED_TRACE(i);
        blocks.push_back(randomBlock(random, 500.0f * static_cast<float>(i % 4 + 1), 1200.0f));
        push(t, blocks.back());
        const float x = probabilities[i - 1];
        t.instance->speechProb = x;  // as the classifier leaves it; the tracker reads it
        testsupport::runBeamformerBlock(t.state, x);
        const Instance* in = t.instance;
        const float sigma = in->refTracker.smoothedProbOut;

        const std::vector<float> a = channel(blocks, false);
        const std::vector<float> b = channel(blocks, true);
        const size_t window = 256 * static_cast<size_t>(i - 1);
        if (i > 1) {
            for (int k = 0; k < 256; ++k) {
                const float snr = in->snrCopy[k];
                avgSnr[k] = (avgSnr[k] + snr) * 0.5f;
                avgWiener[k] = (avgWiener[k] + snr / (snr + 1.0f)) * 0.5f;
                avgPresence[k] = (avgPresence[k] + in->presenceCopy[k]) * 0.5f;
                avgGain[k] = (avgGain[k] + in->gain[k]) * 0.5f;
            }
            update(analyseJoined(a, b, window - 128, window), (lastSigma + sigma) * 0.5f,
                   (lastX + x) * 0.5f);
        }
        for (int k = 0; k < 256; ++k) {
            const float snr = in->snrCopy[k];
            avgSnr[k] = snr;
            avgWiener[k] = snr / (snr + 1.0f);
            avgPresence[k] = in->presenceCopy[k];
            avgGain[k] = in->gain[k];
        }
        update(analyseAt(a, b, window), sigma, x);
        lastX = x;
        lastSigma = sigma;

        const tul::BeamformerState* got = t.state;
        const tul::BeamformerState* want = model.state;
        sawActive = sawActive || got->rtfActive == 1;
        EXPECT_EQ(got->frameCount, want->frameCount);
        EXPECT_EQ(got->quietRun, want->quietRun);
        EXPECT_EQ(got->rtfActive, want->rtfActive);
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(sameBits(got->crossSpec[k], want->crossSpec[k]));
            ASSERT_TRUE(sameBits(got->noiseCrossSpec[k], want->noiseCrossSpec[k]));
            ASSERT_TRUE(sameBits(got->rtf[k], want->rtf[k]));
            ASSERT_TRUE(sameBits(got->ancFilter[k], want->ancFilter[k]));
            ASSERT_TRUE(sameBits(got->refPower[k], want->refPower[k]));
            ASSERT_TRUE(sameBits(got->speechPower[k], want->speechPower[k]));
            ASSERT_TRUE(sameBits(got->meanPower[k], want->meanPower[k]));
            ASSERT_TRUE(sameBits(in->scratch[2 * k], model.instance->scratch[2 * k]));
            ASSERT_TRUE(sameBits(in->scratch[2 * k + 1], model.instance->scratch[2 * k + 1]));
        }
    }
    // The transfer-function stage ran, so the probabilities reached it too.
    EXPECT_TRUE(sawActive);
}

}  // namespace
