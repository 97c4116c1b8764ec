// The enhanced profile's speech detector: its table logarithm and logistic,
// the direction and blocking features on spectra built to known answers, the
// running noise statistics, the context of stage one, and a digest of the
// whole detector on seeded inputs (the same bits on every target).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "classifier/speech_detector.h"
#include "dsp/frame_geometry.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::Random;

TEST(DetectorKernels, TableLogarithmWorkedValuesAndLimits) {
    struct Case {
        float v;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f},
        {2.0f, 45426.0f / 65536.0f, 0.0f},         // exactly the table's ln 2
        {0.25f, -2.0f * 45426.0f / 65536.0f, 0.0f},
        {2.7182817f, 1.0f, 0.002f},                // 9 bits of mantissa
        {1000.0f, 6.9077554f, 0.002f},
        {1e-20f, -46.0517f, 0.002f},
        {0.0f, -69.07755f, 0.0f},                  // at or below 1e-30: ln 1e-30
        {-3.0f, -69.07755f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), -69.07755f, 0.0f},
        {std::numeric_limits<float>::infinity(), 88.72284f, 0.002f},  // ln of the largest float
    };
    for (const Case& c : cases) {
        const float got = tul::lnFromTable(c.v);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(got, c.expected) << c.v;
        } else {
            EXPECT_NEAR(got, c.expected, c.tolerance) << c.v;
        }
    }
}

TEST(DetectorKernels, LogisticIsCloseSymmetricAndStrictlyRising) {
    EXPECT_EQ(tul::detectorProbability(0.0f), 0.5f);
    float previous = 0.0f;
    for (int i = -1200; i <= 1200; ++i) {
        const float z = static_cast<float>(i) * 0.01f;
        const float p = tul::detectorProbability(z);
        const double exact = 1.0 / (1.0 + std::exp(-static_cast<double>(z)));
        EXPECT_NEAR(p, exact, 5e-4 * exact) << z;  // the 16-bit table, raised to the 16th power
        EXPECT_NEAR(p + tul::detectorProbability(-z), 1.0f, 1e-6f) << z;
        // Distinct scores keep their order (no ties that would blur a
        // ranking) up to where 0.01 of the logit is below a float's step
        // next to 1; never falling.
        if (i > -1200) {
            EXPECT_GE(p, previous) << z;
            if (i <= 800) {
                EXPECT_GT(p, previous) << z;
            }
        }
        previous = p;
    }
    // Held to -16..16; NaN takes the lower limit.
    EXPECT_EQ(tul::detectorProbability(100.0f), tul::detectorProbability(16.0f));
    EXPECT_EQ(tul::detectorProbability(-100.0f), tul::detectorProbability(-16.0f));
    EXPECT_EQ(tul::detectorProbability(std::numeric_limits<float>::quiet_NaN()), tul::detectorProbability(-16.0f));
    EXPECT_GT(tul::detectorProbability(16.0f), 0.9999998f);
}

// Spectra for the features: A random, B from A through a chosen transfer
// function (or independent), flat noise and presence.
struct Block {
    std::vector<float> a, b, power, rtf, noise, presence;
    tul::DetectorInputs in{};
    explicit Block(uint64_t seed) : a(2 * tul::kBins), b(2 * tul::kBins), power(tul::kBins), rtf(2 * tul::kBins),
                                    noise(tul::kBins, 1.0f), presence(tul::kBins, 0.0f) {
        Random r(seed);
        for (int k = 0; k < tul::kBins; ++k) {
            a[2 * k] = r.gaussian() * 100.0f;
            a[2 * k + 1] = r.gaussian() * 100.0f;
            power[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
            b[2 * k] = r.gaussian() * 100.0f;
            b[2 * k + 1] = r.gaussian() * 100.0f;
        }
        in.spectrumA = a.data();
        in.spectrumB = b.data();
        in.power = power.data();
        in.rtf = rtf.data();
        in.calibratedRtf = tul::kTables.beamformer.initialRtf;
        in.noise = noise.data();
        in.presence = presence.data();
        in.smoothedPresence = 1.0f;  // no noise statistics move
        in.logLikelihoodRatio = 0.0f;
    }
    // B = s Hc A, and the learnt transfer function set to Hc.
    void throughCalibrated(float s) {
        for (int k = 0; k < tul::kBins; ++k) {
            const float hre = static_cast<float>(tul::kTables.beamformer.initialRtf[k]) * tul::kQ14;
            const float him = static_cast<float>(tul::kTables.beamformer.initialRtf[tul::kBins + k]) * tul::kQ14;
            rtf[2 * k] = hre;
            rtf[2 * k + 1] = him;
            b[2 * k] = (a[2 * k] * hre - a[2 * k + 1] * him) * s;
            b[2 * k + 1] = (a[2 * k + 1] * hre + a[2 * k] * him) * s;
        }
    }
};

std::vector<float> featuresOf(const Block& block) {
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    std::vector<float> f(tul::kDetectorStageOne);
    tul::detectorFeatures(&state, block.in, f.data());
    return f;
}

TEST(DetectorFeatures, DirectionAndBlockingFeaturesOnKnownSpectra) {
    Block along(3);
    along.throughCalibrated(1.0f);
    const std::vector<float> f = featuresOf(along);
    EXPECT_NEAR(f[11], 1.0f, 1e-4f);   // B exactly in the talker's direction
    EXPECT_GT(f[10], 20.0f);           // the blocking branch removes all of it
    Block opposite(3);
    opposite.throughCalibrated(-1.0f);
    const std::vector<float> g = featuresOf(opposite);
    EXPECT_NEAR(g[11], -1.0f, 1e-4f);
    // U = B - H A = -2 H A: the ratio is |A|^2 over |2 H A|^2 on every fourth bin of 32..252.
    double pa = 0.0, pu = 0.0;
    for (int k = 32; k < tul::kBins; k += 4) {
        pa += opposite.power[k];
        pu += 4.0 * (opposite.rtf[2 * k] * opposite.rtf[2 * k] + opposite.rtf[2 * k + 1] * opposite.rtf[2 * k + 1]) *
              opposite.power[k];
    }
    EXPECT_NEAR(g[10], std::log(pa / pu), 0.003);
    Block unrelated(4);
    const std::vector<float> h = featuresOf(unrelated);
    EXPECT_LT(std::fabs(h[11]), 0.15f);  // independent B: no consistency
    // Random A over unit noise: each band's SNR is its power over its width.
    for (int band = 0; band < 6; ++band) {
        const int edges[7] = {4, 8, 16, 32, 64, 128, 256};
        double p = 0.0;
        for (int k = edges[band]; k < edges[band + 1]; ++k) p += unrelated.power[k];
        EXPECT_NEAR(h[3 + band], std::log(p / (edges[band + 1] - edges[band])), 0.003) << band;
    }
    // The log-likelihood ratio is scaled by 1/8 and held to -5..5.
    Block llr(5);
    llr.in.logLikelihoodRatio = 12.0f;
    EXPECT_EQ(featuresOf(llr)[0], 1.5f);
    llr.in.logLikelihoodRatio = -1000.0f;
    EXPECT_EQ(featuresOf(llr)[0], -5.0f);
}

TEST(DetectorFeatures, NoiseStatisticsMoveOnlyOnNoiseAndCentreASteadyScene) {
    // Presence 1: the noise means stay 0, so d is x itself.
    Block speech(6);
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    std::vector<float> f(tul::kDetectorStageOne);
    for (int n = 0; n < 5; ++n) tul::detectorFeatures(&state, speech.in, f.data());
    for (int i = 0; i < tul::kDetectorRaw; ++i) {
        EXPECT_EQ(state.noiseMean[i], 0.0f) << i;
        EXPECT_EQ(f[tul::kDetectorRaw + i], f[i]) << i;
    }
    // Presence 0 and the same block again and again: from the second block
    // on every feature equals the noise mean (the warm-up's weighted mean of
    // one value is that value), except the energy over its floor, which
    // alternates with the floor's rise.
    Block noise(7);
    noise.in.smoothedPresence = 0.0f;
    tul::speechDetectorClear(&state);
    for (int n = 0; n < 40; ++n) {
        tul::detectorFeatures(&state, noise.in, f.data());
        if (n == 0) continue;
        for (int i = 0; i < tul::kDetectorRaw; ++i) {
            if (i == 9) continue;
            EXPECT_EQ(f[tul::kDetectorRaw + i], 0.0f) << n << " " << i;
            EXPECT_EQ(f[2 * tul::kDetectorRaw + i], 0.0f) << n << " " << i;
        }
    }
    // A block 20 dB louder then stands out in every SNR and level feature.
    Block loud = noise;
    loud.in.spectrumA = loud.a.data();
    loud.in.power = loud.power.data();
    for (float& p : loud.power) p *= 100.0f;
    tul::detectorFeatures(&state, loud.in, f.data());
    for (int i = 3; i <= 9; ++i) {
        EXPECT_NEAR(f[tul::kDetectorRaw + i], std::log(100.0f), 0.05f) << i;
        EXPECT_EQ(f[2 * tul::kDetectorRaw + i], 10.0f) << i;  // z held at 10
    }
}

TEST(DetectorContext, MeansPeakAndLags) {
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    float c[tul::kDetectorContext];
    // The first block fills the lags and means with itself.
    tul::detectorContext(&state, 2.0f, c);
    EXPECT_EQ(c[0], 2.0f);
    EXPECT_EQ(c[1], 2.0f);
    EXPECT_EQ(c[3], 2.0f);
    EXPECT_EQ(c[4], 2.0f);
    EXPECT_EQ(c[5], 2.0f);
    for (int n = 1; n <= 12; ++n) {
        tul::detectorContext(&state, static_cast<float>(10 * n), c);
        EXPECT_EQ(c[0], 10.0f * n);
        EXPECT_EQ(c[4], n >= 4 ? 10.0f * (n - 4) + (n == 4 ? 2.0f : 0.0f) : 2.0f) << n;
        EXPECT_EQ(c[5], n >= 8 ? 10.0f * (n - 8) + (n == 8 ? 2.0f : 0.0f) : 2.0f) << n;
        EXPECT_EQ(c[3], 10.0f * n);  // rising: the peak is the value itself
    }
    // Falling values: the peak decays by 0.1 per block; the fast mean moves
    // further toward the new value than the slow one.
    const float peak = c[3];
    const float fast = c[1];
    const float slow = c[2];
    tul::detectorContext(&state, -50.0f, c);
    EXPECT_FLOAT_EQ(c[3], peak - 0.1f);
    EXPECT_FLOAT_EQ(c[1], fast * 0.9f + -50.0f * 0.1f);
    EXPECT_FLOAT_EQ(c[2], slow * 0.95f + -50.0f * 0.05f);
}

// Seeded blocks through the whole detector with the trained model: the
// probabilities' digest is the same on every target (the value checks the
// x86-64 and ARMv7 builds against each other).
TEST(SpeechDetector, DigestOfSeededBlocksWithTheTrainedModel) {
    tul::SpeechDetectorState state;
    tul::speechDetectorClear(&state);
    testsupport::Digest digest;
    Random r(99);
    float low = 1.0f, high = 0.0f;
    for (int n = 0; n < 200; ++n) {
        Block block(1000 + static_cast<uint64_t>(n));
        const float level = (n / 25) % 2 == 0 ? 1.0f : 30.0f;  // quiet and loud stretches
        for (float& p : block.power) p *= level;
        block.throughCalibrated((n / 25) % 2 == 0 ? 0.3f : 1.0f);
        block.in.smoothedPresence = (n / 25) % 2 == 0 ? 0.1f : 0.8f;
        block.in.logLikelihoodRatio = r.uniform(-20.0f, 20.0f);
        for (float& p : block.presence) p = block.in.smoothedPresence;
        const float p = tul::speechDetectorRun(&state, tul::kTables.detector, block.in);
        ASSERT_TRUE(p >= 0.0f && p <= 1.0f) << n;
        low = p < low ? p : low;
        high = p > high ? p : high;
        digest.add(&p, 1);
        digest.add(&state.logit, 1);
    }
    EXPECT_LT(low, 0.2f);
    EXPECT_GT(high, 0.8f);
    EXPECT_EQ(digest.hex(), "9139653c6ffc7382");
}

}  // namespace
