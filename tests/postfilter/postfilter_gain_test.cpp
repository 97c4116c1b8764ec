// The postfilter steps on hand-set tracker state: regions of the noise update,
// smoothing factors from the speech probability, limits of the a priori SNRs
// and of the gain, the frame factor and its peak, the speech-band rule, the
// presence probability and the three gain floors; the fused presence and
// gain-floor pass against the two separate passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "tables/constant_tables.h"
#include "tracker_fixture.h"

namespace {

using pftest::Bench;
using pftest::sameBits;
using testsupport::Random;
using tul::NoiseTracker;
using tul::ProbeTracker;

// Exponential integral E1 by its power series (fine for 0 < x <= 5).
double e1(double x) {
    double sum = 0.0, term = 1.0;
    for (int n = 1; n < 60; ++n) {
        term *= -x / n;
        sum -= term / n;
    }
    return -0.5772156649015329 - std::log(x) + sum;
}

// A tracker whose noise update leaves bin k alone unless a case sets it: the
// present region (Sm = 0, Y > 0) in every bin.
void setQuietState(Bench& b, NoiseTracker& t) {
    for (int k = 0; k < 256; ++k) {
        b.instance->powerSpec[k] = 1000.0f;
        t.minPower2[k] = 0.0f;
        t.smoothPower1[k] = 0.0f;
        t.noiseUnbiased[k] = 700.0f;
        t.noisePsd[k] = 1000.0f;
        t.prevCleanSnr[k] = 1.0f;
        t.smoothedSnr[k] = 0.0f;
    }
    t.speechProbIn = 0.0f;
    t.smoothedProb = 0.0f;
}

TEST(NoiseUpdate, RegionBoundaries) {
    struct Case {
        float sm, y, s;
        bool absent;  // averaged with a0 = 0.85; otherwise the noise keeps 700
    };
    const float sm = 1000.0f;
    const Case cases[] = {
        {sm, 1.66f * sm, 2.7722f * sm, true},    // both bounds met with equality
        {sm, sm, sm, true},
        {0.0f, 0.0f, 0.0f, true},                // nothing at all: absent
        {sm, 4.98f * sm, sm, false},             // upper bound of the uncertain region
        {sm, 6.0f * sm, sm, false},
        {0.0f, 5.0f, 0.0f, false},               // Sm = 0 and Y > 0: frozen
        {sm, 2.0f * sm, 2.7722f * sm, false},    // S at its bound: not uncertain
        {sm, 1.5f * sm, 2.8f * sm, false},       // S above its bound: not absent
    };
    Bench b;
    NoiseTracker& t = b.ref();
    setQuietState(b, t);
    int k = 10;
    for (const Case& c : cases) {
        t.minPower2[k] = c.sm;
        b.instance->powerSpec[k] = c.y;
        t.smoothPower1[k] = c.s;
        k += 20;
    }
    // Uncertain, but v > 30 (w * 30 < u): speech taken as present.
    t.minPower2[200] = sm;
    b.instance->powerSpec[200] = 2.5f * sm;
    t.smoothPower1[200] = sm;
    t.noisePsd[200] = 1.0f;
    tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));

    k = 10;
    for (const Case& c : cases) {
        const float expected = c.absent ? (700.0f - c.y) * 0.85f + c.y : 700.0f;
        EXPECT_TRUE(sameBits(t.noiseUnbiased[k], expected))
            << "Sm " << c.sm << " Y " << c.y << " S " << c.s << ": " << t.noiseUnbiased[k];
        k += 20;
    }
    EXPECT_EQ(t.noiseUnbiased[200], 700.0f);
    for (int j = 0; j < 256; ++j) ASSERT_TRUE(sameBits(t.noisePsd[j], t.noiseUnbiased[j] * 1.4685f));
}

// In the uncertain region the noise is averaged with a = a0 + (1 - a0) p, p
// the conditional presence (1 - q0) / ((1 - q0) + q0 (1 + xr) e^-v) with the
// a priori absence q0 = (3 - Y / (1.66 Sm)) / 2 and the rough a priori SNR xr
// (limited to 0.0158..500). Compared with that formula in double precision.
TEST(NoiseUpdate, UncertainRegionFollowsTheConditionalPresence) {
    struct Case {
        float ratio;   // Y / Sm
        float lambda;  // previous noisePsd
        float prev;    // prevCleanSnr
        float q;       // speech probability (e = 0.98 for 0, 0.85 for 1)
        double tolerance;
    };
    const Case cases[] = {
        {2.5f, 2000.0f, 0.5f, 0.0f, 2e-4},
        {2.5f, 3000.0f, 0.0f, 0.0f, 2e-4},   // xr raised to 0.0158
        {3.0f, 1500.0f, 2.0f, 1.0f, 5e-4},
        {2.0f, 500.0f, 1e4f, 0.0f, 2e-4},    // xr lowered to 500
        {1.7f, 800.0f, 3.0f, 0.0f, 1e-3},
    };
    const float sm = 1000.0f;
    const float old = 1e5f;
    for (const Case& c : cases) {
        Bench b;
        NoiseTracker& t = b.ref();
        setQuietState(b, t);
        const int k = 140;
        t.minPower2[k] = sm;
        t.smoothPower1[k] = sm;
        const float y = c.ratio * sm;
        b.instance->powerSpec[k] = y;
        t.noisePsd[k] = c.lambda;
        t.noiseUnbiased[k] = old;
        t.prevCleanSnr[k] = c.prev;
        t.speechProbIn = c.q;
        tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));

        const double e = c.q == 0.0f ? 0.98 : 0.85;
        const double a0 = 0.85;
        double xr = e * c.prev + (y > c.lambda ? (y / c.lambda - 1.0) * (1.0 - e) : 0.0);
        xr = std::min(std::max(xr, 0.0158), 500.0);
        const double v = y * xr / ((1.0 + xr) * c.lambda);
        const double q0 = (3.0 - y / (1.66 * sm)) / 2.0;
        const double p = (1.0 - q0) / ((1.0 - q0) + q0 * (1.0 + xr) * std::exp(-v));
        const double a = a0 + (1.0 - a0) * p;
        const double measured = (static_cast<double>(t.noiseUnbiased[k]) - y) / (old - y);
        EXPECT_NEAR(measured, a, c.tolerance) << "Y/Sm " << c.ratio << " lambda " << c.lambda;
    }
}

// The base a0 of the noise smoothing, seen in the absent region with Y = 0 and
// a noise of 1: the new noise is a0 itself.
TEST(NoiseUpdate, SmoothingBaseFromTheSpeechProbability) {
    struct Case {
        int16_t probMode;
        float q, refProb, a0, smoothedProb;
    };
    const Case cases[] = {
        {1, 1.0f, 1.0f, 0.75f + 0.2f * 1.0f, 1.0f},   // 0.95
        {1, 0.0f, 0.0f, 0.75f, 0.0f},
        {1, 0.3f, 0.6f, 0.75f + 0.2f * 0.6f, 0.6f},
        {1, 0.7f, 0.2f, 0.75f + 0.2f * 0.7f, 0.2f},
        {0, 1.0f, 0.9f, 0.85f, 0.15f * 1.0f + 0.85f * 0.5f},  // own smoothing from 0.5
        {2, 0.0f, 0.9f, 0.85f, 0.85f * 0.5f},
    };
    for (const Case& c : cases) {
        Bench b;
        NoiseTracker& t = b.out();
        setQuietState(b, t);
        t.probMode = c.probMode;
        t.smoothedProb = 0.5f;
        t.speechProbIn = c.q;
        b.ref().smoothedProb = c.refProb;
        b.instance->powerSpec[50] = 0.0f;
        t.noiseUnbiased[50] = 1.0f;
        tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));
        EXPECT_TRUE(sameBits(t.noiseUnbiased[50], c.a0)) << "mode " << c.probMode << " q " << c.q;
        EXPECT_TRUE(sameBits(t.smoothedProb, c.smoothedProb));
        EXPECT_TRUE(sameBits(t.noisePsd[50], c.a0 * (c.probMode == 0 ? 1.4685f : tul::kTables.smoothing.biasTable[50])));
    }
}

// The first decision-directed stage weighs the previous clean SNR with f:
// 0.9 with no speech (t = 1), 0.7 with certain speech (t = 0).
TEST(AprioriSnr, FirstStageWeight) {
    for (float q : {0.0f, 1.0f}) {
        Bench b;
        NoiseTracker& t = b.ref();
        setQuietState(b, t);
        t.speechProbIn = q;
        const float f = q == 0.0f ? 0.9f : 0.7f;
        for (int k : {60, 61}) t.prevCleanSnr[k] = 2.0f;
        b.instance->powerSpec[60] = 1000.0f;  // g < 1
        b.instance->powerSpec[61] = 5000.0f;  // g > 1
        tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));
        for (int k : {60, 61}) {
            const float g = b.instance->powerSpec[k] / (700.0f * 1.4685f + 1e-15f);
            float xa = g > 1.0f ? f * 2.0f + (g - 1.0f) * (1.0f - f) : f * 2.0f;
            const float h = xa / (xa + 1.0f);
            const float xi = 2.0f * 0.25f + h * h * g * 0.75f;
            EXPECT_TRUE(sameBits(t.snrOut[k], xi)) << "q " << q << " bin " << k;
            EXPECT_TRUE(sameBits(t.smoothedSnr[k], 0.0f + (xi - 0.0f) * 0.3f));
        }
    }
}

// Over random and extreme states: the a priori SNR stays in 0.0631..500, the
// gain under speech presence in (0, 20], with G = 1 for v <= 0.01, G = xi /
// (xi + 1) for v > 5, and in between the LSA gain r e^(E1(v)/2) within the
// accuracy of the table E1 (about 6 %).
TEST(AprioriSnr, LimitsOfTheSnrAndTheGain) {
    Random random(41);
    Bench b;
    NoiseTracker& t = b.ref();
    int small = 0, large = 0, middle = 0;
    auto logUniform = [&](float lo, float hi) {
        return static_cast<float>(lo * std::pow(static_cast<double>(hi) / lo, random.uniform()));
    };
    for (int trial = 0; trial < 40; ++trial) {
        for (int k = 0; k < 256; ++k) {
            const int kind = static_cast<int>(random.next() % 8);
            b.instance->powerSpec[k] = kind == 0 ? 0.0f : logUniform(1e-3f, 1e12f);
            t.noisePsd[k] = kind == 1 ? 0.0f : logUniform(1e-3f, 1e12f);
            t.noiseUnbiased[k] = t.noisePsd[k];
            t.prevCleanSnr[k] = kind == 2 ? 0.0f : logUniform(1e-6f, 1e6f);
            t.minPower2[k] = logUniform(1e-3f, 1e12f);
            t.smoothPower1[k] = logUniform(1e-3f, 1e12f);
        }
        t.speechProbIn = random.uniform();
        tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));
        for (int k = 0; k < 256; ++k) {
            const float xi = t.snrOut[k], v = t.vOut[k], g = t.lsaGainOut[k];
            ASSERT_GE(xi, 0.063095726f);
            ASSERT_LE(xi, 500.0f);
            ASSERT_GT(g, 0.0f);
            ASSERT_LE(g, 20.0f);
            ASSERT_GE(v, 0.0f);
            const float r = xi / (xi + 1.0f);
            if (v <= 0.01f) {
                ASSERT_EQ(g, 1.0f);
                ++small;
            } else if (v > 5.0f) {
                ASSERT_TRUE(sameBits(g, r));
                ++large;
            } else {
                const double model = r * std::exp(0.5 * e1(v));
                ASSERT_NEAR(g / model, 1.0, 0.06) << "v " << v << " xi " << xi;
                ++middle;
            }
            ASSERT_TRUE(sameBits(t.prevCleanSnr[k], g * g * (b.instance->powerSpec[k] / (t.noisePsd[k] + 1e-15f))));
        }
    }
    EXPECT_GT(small, 100);
    EXPECT_GT(large, 100);
    EXPECT_GT(middle, 100);
}

TEST(SmoothedProbability, OwnSmoothingReachesItsStep) {
    Bench b;
    const std::vector<float> y(256, 1e6f);
    for (int n = 0; n < 20; ++n) b.run(ProbeTracker::Reference, y, 1.0f);
    EXPECT_NEAR(b.ref().smoothedProb, 1.0 - std::pow(0.85, 20), 1e-5);
    EXPECT_EQ(b.ref().smoothedProbOut, b.ref().smoothedProb);
}

// Presence probability of bin 0 with v = 0 and xi = 0: Pf / (Pf + (1 - Pf) E),
// E = expQ10(0), when the local and global factors of bin 0 are 1 (bins 0
// and 1, which the frame mean leaves out, hold a high SNR).
double frameFactorFromPresence(float p) {
    const double e = tul::expQ10(0);
    return p * e / (1.0 - p + p * e);
}

void setFrame(NoiseTracker& t, float mean) {
    for (int k = 0; k < 256; ++k) {
        t.smoothedSnr[k] = k < 2 ? 400.0f : mean;
        t.snrOut[k] = 0.0f;
        t.vOut[k] = 0.0f;
    }
}

TEST(FramePresence, FrameFactorAndPeak) {
    struct Step {
        float mean;        // smoothedSnr of bins 2..255
        double frame;      // expected frame factor
        float peakAfter;   // expected peakSnrDb afterwards (negative: do not check)
    };
    const Step steps[] = {
        {0.05f, 0.005, 7.0f},                       // -13 dB: no speech, peak kept
        {15.848932f, 1.0, 10.0f},                   // rising to 12 dB: peak 10
        {3.9810717f, 1.0, 10.0f},                   // falling to 6 dB: within 5 dB of the peak
        {1.9952623f, 0.005 + 0.199 * 2.994, 10.0f}, // falling to 3 dB: 0.6009
        {0.8912509f, 0.005, 10.0f},                 // falling to -0.5 dB: 10 dB below the peak
        {0.8912509f, 1.0, 0.0f},                    // equal mean counts as rising; D <= 0: peak 0
        {3.9810717f, 1.0, -1.0f},                   // rising to 6 dB: peak 6
    };
    Bench b;
    NoiseTracker& t = b.ref();
    t.peakSnrDb = 7.0f;
    t.frameSnrMean = 0.0f;
    for (const Step& s : steps) {
        setFrame(t, s.mean);
        tul::estimatePresence(&t, t.owner->gain);
        const double frame = frameFactorFromPresence(t.presenceOut[0]);
        if (s.frame == 0.005) {
            EXPECT_EQ(t.presenceOut[0], 0.0f) << "mean " << s.mean;  // q0 = 0.995 >= 0.9
        } else {
            EXPECT_NEAR(frame, s.frame, 2e-3) << "mean " << s.mean;
        }
        if (s.peakAfter >= 0.0f) {
            EXPECT_EQ(t.peakSnrDb, s.peakAfter) << "mean " << s.mean;
        }
        EXPECT_NEAR(t.frameSnrMean, s.mean, s.mean * 1e-5);
    }
    EXPECT_NEAR(t.peakSnrDb, 6.0, 0.02);
}

// Presence of a bin whose three factors are 1 except the frame: the
// conditional presence (1 - q0) / ((1 - q0) + (1 + xi) q0 e^-v); v > 30 gives 1.
TEST(FramePresence, ConditionalPresence) {
    Bench b;
    NoiseTracker& t = b.ref();
    t.peakSnrDb = 10.0f;
    t.frameSnrMean = 10.0f;
    setFrame(t, 1.9952623f);  // falling, Pf about 0.6
    t.vOut[0] = 1.0f;
    t.snrOut[0] = 1.5f;
    t.vOut[1] = 31.0f;
    t.snrOut[1] = 400.0f;
    tul::estimatePresence(&t, t.owner->gain);
    const double pf = 0.005 + 0.199 * 2.994;  // D of 10^0.3 through the table logarithm
    const double q0 = 1.0 - pf;
    const double p = (1.0 - q0) / ((1.0 - q0) + 2.5 * q0 * std::exp(-1.0));
    EXPECT_NEAR(t.presenceOut[0], p, 2e-3);
    EXPECT_EQ(t.presenceOut[1], 1.0f);
}

// With few locally active bins in 2..126 the core of the speech band (16..113)
// gets the smallest local factor; outside it the factors stay.
TEST(FramePresence, SpeechBandRule) {
    struct Case {
        std::vector<std::pair<int, int>> active;  // ranges of high local SNR
        bool fires;
    };
    const Case cases[] = {
        {{{0, 8}, {15, 16}, {60, 60}, {113, 114}, {120, 255}}, true},
        {{{0, 8}, {15, 16}, {40, 80}, {113, 114}, {120, 255}}, false},
    };
    for (const Case& c : cases) {
        Bench b;
        NoiseTracker& t = b.ref();
        t.smoothedProb = 0.25f;
        setFrame(t, 0.0f);
        for (int k = 0; k < 256; ++k) t.smoothedSnr[k] = 0.001f;
        for (const auto& range : c.active) {
            for (int k = range.first; k <= range.second; ++k) t.smoothedSnr[k] = 100.0f;
        }
        tul::estimatePresence(&t, t.owner->gain);
        const float core = c.fires ? 0.25f : 1.0f;
        EXPECT_EQ(t.presenceOut[5], 1.0f);
        EXPECT_EQ(t.presenceOut[15], 1.0f);
        EXPECT_EQ(t.presenceOut[16], core);
        EXPECT_EQ(t.presenceOut[60], core);
        EXPECT_EQ(t.presenceOut[113], core);
        EXPECT_EQ(t.presenceOut[114], 1.0f);
        EXPECT_EQ(t.presenceOut[200], 1.0f);
        EXPECT_EQ(t.presenceOut[30], 0.25f);  // low SNR: absent, so smoothedProb
    }
}

TEST(FramePresence, NeverBelowTheSmoothedProbability) {
    Random random(43);
    Bench b;
    NoiseTracker& t = b.ref();
    int atFloor = 0, above = 0;
    for (int trial = 0; trial < 30; ++trial) {
        t.smoothedProb = random.uniform();
        for (int k = 0; k < 256; ++k) {
            t.smoothedSnr[k] = static_cast<float>(0.01 * std::pow(5e4, random.uniform()));
            t.snrOut[k] = random.uniform(0.063f, 500.0f);
            t.vOut[k] = random.uniform(0.0f, 40.0f);
        }
        tul::estimatePresence(&t, t.owner->gain);
        for (int k = 0; k < 256; ++k) {
            ASSERT_GE(t.presenceOut[k], t.smoothedProb);
            ASSERT_LE(t.presenceOut[k], 1.0f);
            atFloor += t.presenceOut[k] == t.smoothedProb;
            above += t.presenceOut[k] > t.smoothedProb;
        }
    }
    EXPECT_GT(atFloor, 100);
    EXPECT_GT(above, 500);
}

// With p = 0 the gain is the floor, with p = 1 the gain under speech presence
// and with p = 0.5 their geometric mean, up to the Q10 log domain (about 1 %).
TEST(GainFloor, ThreeFloorsAndThePresenceWeighting) {
    Bench b;
    NoiseTracker& t = b.ref();
    for (int16_t mode : {0, 1, 2}) {
        t.floorMode = mode;
        for (float p : {0.0f, 0.5f, 1.0f}) {
            for (int k = 0; k < 256; ++k) {
                t.presenceOut[k] = p;
                t.lsaGainOut[k] = 0.06f + 0.03f * static_cast<float>(k);  // 0.06 .. 7.7
            }
            tul::applyGainFloor(&t, t.owner->gain);
            for (int k = 0; k < 256; ++k) {
                const double floorDb = mode == 0 ? -15.0 : (mode == 1 ? -12.0 : -12.0 + 6.0 * k / 255.0);
                const double floorGain = std::pow(10.0, floorDb / 20.0);
                const double g = t.lsaGainOut[k];
                const double expected = std::pow(g, p) * std::pow(floorGain, 1.0 - p);
                // Results below e^-1 come in steps of 1/1024.
                ASSERT_NEAR(b.instance->gain[k], expected, 0.01 * expected + 1.0 / 1024.0)
                    << "mode " << mode << " p " << p << " bin " << k;
            }
        }
    }
    // The constant floors exactly: e^(-1768/1024) and e^(-1414/1024).
    t.floorMode = 0;
    for (int k = 0; k < 256; ++k) t.presenceOut[k] = 0.0f;
    tul::applyGainFloor(&t, t.owner->gain);
    EXPECT_TRUE(sameBits(b.instance->gain[7], tul::expQ10(-1768)));
    EXPECT_NEAR(b.instance->gain[7], 0.1778, 5e-4);
    t.floorMode = 1;
    tul::applyGainFloor(&t, t.owner->gain);
    EXPECT_TRUE(sameBits(b.instance->gain[7], tul::expQ10(-1414)));
    EXPECT_NEAR(b.instance->gain[7], 0.2512, 5e-4);
    t.floorMode = 2;
    tul::applyGainFloor(&t, t.owner->gain);
    EXPECT_NEAR(b.instance->gain[0], 0.2512, 5e-4);
    EXPECT_NEAR(b.instance->gain[255], 0.5012, 1e-3);
}

// The library's fused last pass (presence and floored gain bin by bin) and the
// two separate passes, run on the same streams from initialisation: both
// trackers in the pipeline's order, through the warm-up and the first
// sub-window rotations, with noise-only stretches and loud bursts, under each
// of outTracker's three floor modes. Every output and every estimate must
// agree bit for bit.
TEST(FusedPresenceAndGainFloor, SameBitsAsTheSeparatePasses) {
    for (int16_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Bench fused;
        Bench separate;
        fused.out().floorMode = mode;
        separate.out().floorMode = mode;
        Random random(900 + mode);
        std::vector<float> power(256);
        bool absent = false, present = false;
        for (int n = 0; n < 90; ++n) {
            SCOPED_TRACE(n);
            const bool burst = (n / 7) % 3 == 2;
            const float level = burst ? 3e7f : 2e5f;
            for (int k = 0; k < 256; ++k) power[k] = level * random.uniform(0.05f, 2.0f) * (1.0f + k % 5);
            const float q = burst ? random.uniform(0.6f, 1.0f) : random.uniform(0.0f, 0.02f);
            for (Bench* b : {&fused, &separate}) {
                std::memcpy(b->instance->powerSpec, power.data(), sizeof b->instance->powerSpec);
                b->instance->speechProb = q;
            }
            for (int which = 0; which < 2; ++which) {
                NoiseTracker& f = which == 0 ? fused.ref() : fused.out();
                NoiseTracker& s = which == 0 ? separate.ref() : separate.out();
                tul::noiseTrackerRun(&f, tul::trackerArrays(fused.instance), q);
                tul::noiseTrackerRunSeparateSteps(&s, tul::trackerArrays(separate.instance), q);
                const Instance* a = fused.instance;
                const Instance* b = separate.instance;
                ASSERT_EQ(std::memcmp(a->gain, b->gain, sizeof a->gain), 0) << "tracker " << which;
                ASSERT_EQ(std::memcmp(a->presenceCopy, b->presenceCopy, sizeof a->presenceCopy), 0);
                ASSERT_EQ(std::memcmp(a->snrCopy, b->snrCopy, sizeof a->snrCopy), 0);
                ASSERT_EQ(std::memcmp(a->specB, b->specB, sizeof a->specB), 0);
                ASSERT_EQ(std::memcmp(f.noisePsd, s.noisePsd, sizeof f.noisePsd), 0);
                ASSERT_EQ(std::memcmp(f.smoothedSnr, s.smoothedSnr, sizeof f.smoothedSnr), 0);
                ASSERT_TRUE(sameBits(f.peakSnrDb, s.peakSnrDb));
                ASSERT_TRUE(sameBits(f.frameSnrMean, s.frameSnrMean));
                ASSERT_TRUE(sameBits(f.smoothedProb, s.smoothedProb));
            }
            for (int k = 0; k < 256; ++k) {
                absent = absent || fused.instance->presenceCopy[k] < 0.1f;
                present = present || fused.instance->presenceCopy[k] > 0.95f;
            }
        }
        // The streams take outTracker's presence to both ends.
        EXPECT_TRUE(absent);
        EXPECT_TRUE(present);
    }
}

}  // namespace
