// The transfer-function estimator on hand-made spectra: the statistics of the
// first update, the warm-up, quiet runs, the gates of the update and the
// magnitude bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "beamformer/canceller_lanes.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include <vector>
#include "beamformer_fixture.h"

namespace {

using bftest::Bench;
using bftest::Complex;
using bftest::HostileValues;
using bftest::crossOf;
using bftest::nextDown;
using bftest::nextUp;
using bftest::sameBits;
using testsupport::Random;

const float kAlpha = 12.0f / 13.0f;

void fill(float* values, float v) {
    for (int k = 0; k < 256; ++k) values[k] = v;
}

void run(Bench& t, float smoothedProb, float speechProb) {
    tul::estimateRtf(t.state, t.a, t.b, t.presence, t.gain, t.wiener, smoothedProb, speechProb);
}

// Puts bin k's statistics at the fixed point of one update with this bin's
// spectra and gain g, so that the update leaves them as they are and the
// candidate has a closed form.
void settle(Bench& t, int k, float g) {
    const Complex c = crossOf(t.A(k), t.B(k));
    const float p = t.power()[k];
    t.state->crossSpec[k] = c;
    t.state->noiseCrossSpec[k] = {1.46f * c.re, 1.46f * c.im};
    t.state->speechPower[k] = (g * g) * p;
    t.state->refPower[k] = p;
    t.gain[k] = g;
}

// The candidate for a settled bin k with transfer function h.
Complex settledCandidate(Bench& t, int k, Complex h, float step) {
    const Complex c = crossOf(t.A(k), t.B(k));
    const Complex noise = {1.46f * c.re, 1.46f * c.im};
    const float p = t.power()[k];
    const float s = (t.gain[k] * t.gain[k]) * p;
    const float mu = (s * (t.wiener[k] * step)) * (1.0f / (p * p + 1.0f));
    return {((c.re - noise.re) - h.re * s) * mu + h.re, ((c.im - noise.im) - h.im * s) * mu + h.im};
}

float stepOf(float smoothedProb, float speechProb) {
    const float m = smoothedProb < speechProb ? smoothedProb : speechProb;
    return m - 0.5f > 0.0f ? (m - 0.5f) * 0.012f : 0.0f;
}

// A bench past its warm-up, with every bin speech-active.
void pastWarmUp(Bench& t) {
    t.state->frameCount = 12;
    t.state->quietRun = 0;
    fill(t.presence, 1.0f);
    fill(t.gain, 1.0f);
    fill(t.wiener, 1.0f);
}

TEST(RtfEstimator, FirstUpdateSeedsTheStatistics) {
    ASSERT_TRUE(sameBits(kAlpha, 0.9230769f));
    Bench t;
    Random random(11);
    t.randomSpectra(random, 2.0e5f);
    for (int k = 0; k < 256; ++k) {
        t.presence[k] = random.uniform();
        t.gain[k] = random.uniform();
        t.wiener[k] = random.uniform();
    }
    Complex initial[256];
    for (int k = 0; k < 256; ++k) initial[k] = t.state->rtf[k];
    t.state->frameCount = 1;
    run(t, 0.9f, 0.9f);

    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        const Complex c = crossOf(t.A(k), t.B(k));
        const float p = t.power()[k];
        const float d = (t.gain[k] * t.gain[k]) * p;
        const float beta = t.presence[k] * 0.1f + 0.9f;
        const Complex scaled = {1.46f * c.re, 1.46f * c.im};
        const Complex noise = {scaled.re + (c.re - scaled.re) * beta,
                               scaled.im + (c.im - scaled.im) * beta};
        EXPECT_TRUE(sameBits(t.state->crossSpec[k], c));
        EXPECT_TRUE(sameBits(t.state->speechPower[k], (0.0f - d) * kAlpha + d));
        EXPECT_TRUE(sameBits(t.state->noiseCrossSpec[k], noise));
        EXPECT_TRUE(sameBits(t.state->refPower[k], p));
        EXPECT_TRUE(sameBits(t.state->meanPower[k], p));
        EXPECT_TRUE(sameBits(t.state->rtf[k], initial[k]));
    }
    EXPECT_EQ(t.state->rtfActive, 0);
    EXPECT_EQ(t.state->frameCount, 1);
}

TEST(RtfEstimator, NoChangeBeforeUpdateTenThenTheCountIsPinned) {
    Bench t;
    Random random(12);
    t.randomSpectra(random, 1.0e4f);
    fill(t.presence, 0.5f);  // not quiet, passes the gate, lets the noise part move
    fill(t.gain, 0.9f);
    fill(t.wiener, 0.8f);
    Complex initial[256];
    for (int k = 0; k < 256; ++k) initial[k] = t.state->rtf[k];
    ASSERT_EQ(t.state->frameCount, 0);

    for (int update = 1; update <= 14; ++update) {
        SCOPED_TRACE(update);
        t.state->frameCount = t.state->frameCount + 1;  // as the scheduler does
        EXPECT_LE(t.state->frameCount, 12);
        run(t, 1.0f, 1.0f);
        int changed = 0;
        for (int k = 0; k < 256; ++k) changed += sameBits(t.state->rtf[k], initial[k]) ? 0 : 1;
        if (update <= 9) {
            EXPECT_EQ(changed, 0);
            EXPECT_EQ(t.state->rtfActive, 0);
            EXPECT_EQ(t.state->frameCount, update);
        } else {
            EXPECT_EQ(t.state->rtfActive, 1);
            EXPECT_EQ(t.state->frameCount, 11);
            if (update == 10) {
                EXPECT_GT(changed, 200);
            }
        }
    }
}

TEST(RtfEstimator, SixQuietUpdatesStopTheStageAndOneBusyUpdateRestartsIt) {
    Bench t;
    Random random(13);
    t.randomSpectra(random, 1.0e4f);
    pastWarmUp(t);
    const float quiet = 0.3f;  // presence sum 76.8
    const float busy = 0.5f;   // presence sum 128
    struct Step {
        float presence;
        int active;
        int quietRun;
    };
    const Step steps[] = {{quiet, 1, 1}, {quiet, 1, 2}, {quiet, 1, 3}, {quiet, 1, 4}, {quiet, 1, 5},
                          {quiet, 0, 5}, {quiet, 0, 5}, {busy, 1, 0},  {quiet, 1, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(&step - steps);
        fill(t.presence, step.presence);
        float before[256];
        for (int k = 0; k < 256; ++k) {
            t.state->refPower[k] = 3.0f * t.power()[k] + 1.0f;
            before[k] = t.state->refPower[k];
        }
        t.state->frameCount = 12;
        run(t, 1.0f, 1.0f);
        EXPECT_EQ(t.state->rtfActive, step.active);
        EXPECT_EQ(t.state->quietRun, step.quietRun);
        EXPECT_EQ(t.state->frameCount, 11);
        // refPower is smoothed exactly when the stage runs.
        int smoothed = 0;
        for (int k = 0; k < 256; ++k) smoothed += sameBits(t.state->refPower[k], before[k]) ? 0 : 1;
        EXPECT_EQ(smoothed, step.active == 1 ? 256 : 0);
    }
}

TEST(RtfEstimator, APresenceSumOfExactly89_6IsNotQuiet) {
    // 178 bins of 0.5 sum to 89 exactly; the last bin brings the sum to the
    // single-precision 89.6 (or one step below it).
    struct Row {
        float sum;
        int active;
        int quietRun;
    };
    const Row rows[] = {{89.6f, 1, 0}, {nextDown(89.6f), 0, 5}};
    for (const Row& row : rows) {
        Bench t;
        Random random(14);
        t.randomSpectra(random, 1.0e4f);
        pastWarmUp(t);
        fill(t.presence, 0.0f);
        for (int k = 0; k < 178; ++k) t.presence[k] = 0.5f;
        t.presence[255] = row.sum - 89.0f;  // exact
        float sum = 0.0f;
        for (int k = 0; k < 256; ++k) sum = sum + t.presence[k];
        ASSERT_EQ(sum == 89.6f, row.active == 1);
        t.state->quietRun = 5;
        run(t, 1.0f, 1.0f);
        EXPECT_EQ(t.state->rtfActive, row.active);
        EXPECT_EQ(t.state->quietRun, row.quietRun);
    }
}

TEST(RtfEstimator, PresenceAndProbabilityGates) {
    struct Row {
        float smoothedProb;
        float speechProb;
        float presence;
        bool changes;
        float ratio;  // B = ratio A in the bin under test, or 0 for random B
    };
    const Row rows[] = {
        {1.0f, 1.0f, 0.4f, true, 0.0f},              // p exactly 0.4 passes
        {1.0f, 1.0f, nextDown(0.4f), false, 0.0f},   // just below does not
        {0.5f, 1.0f, 1.0f, false, 0.0f},             // smaller probability 0.5: step 0
        {1.0f, 0.5f, 1.0f, false, 0.0f},
        {0.5f, 0.5f, 1.0f, false, 1.0e6f},
        // The smallest step above 0, made visible by a large cross-spectrum.
        {nextUp(0.5f), 1.0f, 1.0f, true, 1.0e6f},
        {0.9f, 0.7f, 0.4f, true, 0.0f},              // the smaller one decides the step
        {0.2f, 1.0f, 1.0f, false, 0.0f},
    };
    const int k = 7;        // the bin under test
    const int other = 8;    // a bin whose refPower is away from its power
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Bench t;
        Random random(15);
        t.randomSpectra(random, 300.0f);
        pastWarmUp(t);
        t.wiener[k] = 0.9f;
        if (row.ratio != 0.0f) t.setB(k, {t.A(k).re * row.ratio, t.A(k).im * row.ratio});
        settle(t, k, 0.8f);
        t.presence[k] = row.presence;
        const Complex h = {0.8f, -0.5f};
        t.state->rtf[k] = h;
        const float otherPower = t.power()[other];
        t.state->refPower[other] = 2.0f * otherPower;

        run(t, row.smoothedProb, row.speechProb);

        EXPECT_EQ(t.state->rtfActive, 1);
        EXPECT_TRUE(sameBits(t.state->refPower[other],
                             otherPower + (2.0f * otherPower - otherPower) * 0.95f));
        if (row.changes) {
            const Complex cand = settledCandidate(t, k, h, stepOf(row.smoothedProb, row.speechProb));
            ASSERT_LE(cand.re * cand.re + cand.im * cand.im, 9.0f);
            ASSERT_FALSE(sameBits(cand, h));
            EXPECT_TRUE(sameBits(t.state->rtf[k], cand));
        } else {
            EXPECT_TRUE(sameBits(t.state->rtf[k], h));
        }
    }
}

TEST(RtfEstimator, MagnitudeBoundOfThree) {
    struct Row {
        Complex h;
        float wiener;   // 0 makes the step vanish, so the candidate is h itself
        Complex a, b;
        bool bounded;   // the candidate leaves the bound
    };
    const Row rows[] = {
        {{3.0f, 0.0f}, 0.0f, {1.0f, 0.0f}, {0.5f, 0.0f}, false},   // |H|^2 exactly 9: kept
        {{0.0f, -3.0f}, 0.0f, {1.0f, 0.0f}, {0.5f, 0.0f}, false},
        {{nextUp(3.0f), 0.0f}, 0.0f, {1.0f, 0.0f}, {0.5f, 0.0f}, true},
        // A strong pull along the imaginary axis: the previous value shrinks
        // instead, keeping its direction.
        {{1.0f, 0.5f}, 1.0f, {1.0f, 0.0f}, {0.0f, -7000.0f}, true},
    };
    const int k = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Bench t;
        Random random(16);
        t.randomSpectra(random, 300.0f);
        pastWarmUp(t);
        t.setA(k, row.a);
        t.setB(k, row.b);
        t.power()[k] = row.a.re * row.a.re + row.a.im * row.a.im;
        t.wiener[k] = row.wiener;
        settle(t, k, 1.0f);
        t.state->rtf[k] = row.h;

        run(t, 1.0f, 1.0f);

        const Complex cand = settledCandidate(t, k, row.h, stepOf(1.0f, 1.0f));
        const float m = cand.re * cand.re + cand.im * cand.im;
        ASSERT_EQ(m > 9.0f, row.bounded);
        if (row.bounded) {
            const float r = static_cast<float>(std::sqrt(static_cast<double>(m)));
            const float f = 3.0f / (r + 1e-15f);
            EXPECT_TRUE(sameBits(t.state->rtf[k], Complex{row.h.re * f, row.h.im * f}));
            const Complex got = t.state->rtf[k];
            EXPECT_LT(got.re * got.re + got.im * got.im, row.h.re * row.h.re + row.h.im * row.h.im);
        } else {
            EXPECT_TRUE(sameBits(cand, row.h));
            EXPECT_TRUE(sameBits(t.state->rtf[k], row.h));
        }
    }
}

// A candidate that lands exactly on the bound, different from the previous
// value, is stored as it is.
TEST(RtfEstimator, ACandidateExactlyOnTheBoundIsStored) {
    const int k = 30;
    const Complex h = {2.9f, 0.0f};
    Bench t;
    Random random(17);
    t.randomSpectra(random, 300.0f);
    pastWarmUp(t);
    t.setA(k, {1.0f, 0.0f});
    t.power()[k] = 1.0f;
    // With B = (x, 0) the candidate is real and grows as x falls: find the x
    // that puts it at exactly 3.
    auto candidateFor = [&](float x) {
        t.setB(k, {x, 0.0f});
        return settledCandidate(t, k, h, stepOf(1.0f, 1.0f));
    };
    float below = -100.0f, above = 0.0f;  // candidate >= 3 at below, < 3 at above
    ASSERT_GE(candidateFor(below).re, 3.0f);
    ASSERT_LT(candidateFor(above).re, 3.0f);
    while (nextUp(below) != above) {
        const float mid = below + (above - below) * 0.5f;
        const float next = (mid == below || mid == above) ? nextUp(below) : mid;
        (candidateFor(next).re >= 3.0f ? below : above) = next;
    }
    const Complex cand = candidateFor(below);
    ASSERT_TRUE(sameBits(cand, Complex{3.0f, 0.0f}));
    settle(t, k, 1.0f);
    t.state->rtf[k] = h;
    run(t, 1.0f, 1.0f);
    EXPECT_TRUE(sameBits(t.state->rtf[k], cand));
}

// Every lane width the build has (the scalar form, SSE2, AVX2 where the
// processor has it) against the first, bit for bit on the same state: the
// smoothing, then the reference power with the step, over spectra from small
// to large, transfer functions near and past the bound, presences on both
// sides of the gate, a zero step, and now and then infinities, bit patterns
// and NaNs (all the one invalid operations produce: where two NaNs meet the
// compiler's operand order picks the result).
TEST(RtfEstimator, EveryLaneWidthGivesTheSameBits) {
    struct Width {
        void (*smooth)(tul::BeamformerState*, const float*, const float*, const float*, const float*);
        void (*adapt)(tul::BeamformerState*, const float*, const float*, float, bool);
    };
    std::vector<Width> widths = {{tul::rtfSmoothPass<tul::lanes::Scalar>, tul::rtfAdaptPass<tul::lanes::Scalar>}};
#ifdef TUL_LANES_SSE2
    widths.push_back({tul::rtfSmoothPass<tul::lanes::Sse2>, tul::rtfAdaptPass<tul::lanes::Sse2>});
#endif
#ifdef TUL_LANES_AVX2
    if (tul::avx2Usable()) widths.push_back({tul::rtfSmoothPass<tul::lanes::Avx2>, tul::rtfAdaptPass<tul::lanes::Avx2>});
#endif
    if (widths.size() < 2) GTEST_SKIP() << "one lane width in this build";
    Bench t;
    Random random(31);
    const HostileValues some{random, std::numeric_limits<float>::infinity()};
    struct Saved {
        Complex rtf[256], cross[256], noise[256];
        float refPower[256], speechPower[256];
    };
    auto save = [](const tul::BeamformerState* s, Saved* out) {
        std::memcpy(out->rtf, s->rtf, sizeof out->rtf);
        std::memcpy(out->cross, s->crossSpec, sizeof out->cross);
        std::memcpy(out->noise, s->noiseCrossSpec, sizeof out->noise);
        std::memcpy(out->refPower, s->refPower, sizeof out->refPower);
        std::memcpy(out->speechPower, s->speechPower, sizeof out->speechPower);
    };
    auto restore = [](const Saved& in, tul::BeamformerState* s) {
        std::memcpy(s->rtf, in.rtf, sizeof in.rtf);
        std::memcpy(s->crossSpec, in.cross, sizeof in.cross);
        std::memcpy(s->noiseCrossSpec, in.noise, sizeof in.noise);
        std::memcpy(s->refPower, in.refPower, sizeof in.refPower);
        std::memcpy(s->speechPower, in.speechPower, sizeof in.speechPower);
    };
    for (int round = 0; round < 300; ++round) {
        const float scale = (round % 3) == 0 ? 1.0e4f : (round % 3) == 1 ? 1.0f : 1.0e-2f;
        t.hostileSpectra(some, scale);
        for (int k = 0; k < 256; ++k) {
            t.state->rtf[k] = {some(2.0f), some(2.0f)};
            t.state->crossSpec[k] = {some(scale * scale), some(scale * scale)};
            t.state->noiseCrossSpec[k] = {some(scale * scale), some(scale * scale)};
            t.state->refPower[k] = some(scale * scale);
            t.state->speechPower[k] = some(scale * scale);
            t.presence[k] = (random.next() & 3u) == 0 ? some(1.0f) : random.uniform(0.0f, 1.0f);
            t.gain[k] = some(1.0f);
            t.wiener[k] = random.uniform(0.0f, 1.0f);
        }
        const float step = (round % 5) == 0 ? 0.0f : random.uniform(0.0f, 0.006f) * (round % 2 == 0 ? 1.0f : 1.0e3f);
        Saved before, afterSse;
        save(t.state, &before);
        widths[0].smooth(t.state, t.a, t.b, t.presence, t.gain);
        widths[0].adapt(t.state, t.presence, t.wiener, step, step > 0.0f);
        save(t.state, &afterSse);
        for (size_t w = 1; w < widths.size(); ++w) {
            restore(before, t.state);
            widths[w].smooth(t.state, t.a, t.b, t.presence, t.gain);
            widths[w].adapt(t.state, t.presence, t.wiener, step, step > 0.0f);
            for (int k = 0; k < 256; ++k) {
                SCOPED_TRACE(testing::Message() << "width " << w << " bin " << k << " round " << round);
                ASSERT_TRUE(sameBits(afterSse.rtf[k], t.state->rtf[k]));
                ASSERT_TRUE(sameBits(afterSse.cross[k], t.state->crossSpec[k]));
                ASSERT_TRUE(sameBits(afterSse.noise[k], t.state->noiseCrossSpec[k]));
                ASSERT_TRUE(sameBits(afterSse.refPower[k], t.state->refPower[k]));
                ASSERT_TRUE(sameBits(afterSse.speechPower[k], t.state->speechPower[k]));
            }
        }
    }
}

}  // namespace
