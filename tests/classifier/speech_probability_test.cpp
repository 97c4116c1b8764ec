// Reset and binding, the cepstral mean's warm-up and its switch to the
// recursive mean, and the mixture scorer's clamps and record walk, with small
// hand-made models where the trained ones would hide the arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "classifier/classifier.h"
#include "classifier_fixture.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using classifiertest::ClassifierInstance;
using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

constexpr int kRecord = 27;

const float kInitialMean[13] = {-2.470359f, 2.4060788f, 7.8258486f,  0.30474567f, 12.993884f,
                                -2.5764112f, 7.1959467f, -0.7537149f, 0.42965084f, 3.8463557f,
                                2.8145554f,  -2.4551332f, 119.98347f};

TEST(ClassifierReset, BindsBuffersAndLoadsStartingMeans) {
    std::unique_ptr<Instance> instance(new Instance());
    std::memset(&instance->classifier, 0x5A, sizeof instance->classifier);
    EXPECT_EQ(tul::classifierReset(instance.get(), &instance->classifier), 0);
    const tul::ClassifierState& s = instance->classifier;
    EXPECT_EQ(s.owner, instance.get());
    EXPECT_EQ(s.spectrum, instance->specA);
    EXPECT_EQ(s.frame, instance->specB);
    EXPECT_EQ(s.cmnFrames, 0);
    EXPECT_EQ(s.cmnCount, 0);
    for (int j = 0; j < 13; ++j) {
        EXPECT_EQ(bitsOf(s.initialMean[j]), bitsOf(kInitialMean[j])) << j;
        EXPECT_EQ(bitsOf(s.features[j]), 0u);
        EXPECT_EQ(bitsOf(s.featureSum[j]), 0u);
        EXPECT_EQ(bitsOf(s.cmnMean[j]), 0u);
    }
    for (int b = 0; b < 24; ++b) EXPECT_EQ(bitsOf(s.bandLog[b]), 0u);
}

TEST(GmmBind, LocatesModelsFromHeaderOffsets) {
    const int32_t* header = tul::kTables.gmm.header;
    EXPECT_EQ(header[0], 4);
    EXPECT_EQ(header[1], 4);
    EXPECT_EQ(header[2], 16);
    EXPECT_EQ(header[3], 1744);
    tul::GmmBinding gmm;
    std::memset(&gmm, 0, sizeof gmm);
    EXPECT_EQ(tul::gmmBind(&gmm), 0);
    EXPECT_EQ(gmm.outerCount, 4);
    EXPECT_EQ(gmm.innerCount, 4);
    const char* base = reinterpret_cast<const char*>(header);
    EXPECT_EQ(reinterpret_cast<const char*>(gmm.modelA) - base, 16);
    EXPECT_EQ(reinterpret_cast<const char*>(gmm.modelB) - base, 1744);
    EXPECT_EQ(gmm.modelA, tul::kTables.gmm.modelA);
    EXPECT_EQ(gmm.modelB, tul::kTables.gmm.modelB);
}

std::vector<float> randomFeatures(Random& random) {
    std::vector<float> f(13);
    for (int j = 0; j < 12; ++j) f[j] = random.uniform(-20.0f, 20.0f);
    f[12] = random.uniform(60.0f, 160.0f);
    return f;
}

TEST(CmnUpdate, FirstBlockKeepsFourTenthsOfTheDistanceToStoredMeans) {
    Random random(3);
    for (int trial = 0; trial < 20; ++trial) {
        ClassifierInstance c;
        const std::vector<float> f = randomFeatures(random);
        std::memcpy(c.state()->features, f.data(), 13 * sizeof(float));
        EXPECT_EQ(tul::cmnUpdate(c.state(), tul::EnergyMean::kShort), 0);
        EXPECT_EQ(c.state()->cmnFrames, 1);
        EXPECT_EQ(c.state()->cmnCount, 1);
        for (int j = 0; j < 13; ++j) {
            const double mean = 0.4 * kInitialMean[j] + 0.6 * f[j];
            const double normalised = 0.4 * (static_cast<double>(f[j]) - kInitialMean[j]);
            const double tolerance = 4e-7 * (std::fabs(f[j]) + std::fabs(kInitialMean[j]));
            EXPECT_NEAR(c.state()->cmnMean[j], mean, tolerance) << j;
            EXPECT_NEAR(c.state()->features[j], normalised, 2.0 * tolerance) << j;
        }
    }
}

TEST(CmnUpdate, WarmUpBlendsStoredMeansWithTheAverage) {
    // Block n (1..50) keeps (51 - n) * 0.008 of the stored means and blends
    // the plain average of all features so far.
    Random random(4);
    ClassifierInstance c;
    std::vector<double> sum(13, 0.0);
    for (int n = 1; n <= 50; ++n) {
        const std::vector<float> f = randomFeatures(random);
        std::memcpy(c.state()->features, f.data(), 13 * sizeof(float));
        tul::cmnUpdate(c.state(), tul::EnergyMean::kShort);
        EXPECT_EQ(c.state()->cmnFrames, n);
        EXPECT_EQ(c.state()->cmnCount, n);
        const double x = (51 - n) * 0.008;
        for (int j = 0; j < 13; ++j) {
            sum[j] += f[j];
            const double mean = kInitialMean[j] * x + (1.0 - x) * (sum[j] / n);
            EXPECT_NEAR(c.state()->cmnMean[j], mean, 2e-5 * (std::fabs(mean) + 1.0)) << n << " " << j;
            EXPECT_EQ(bitsOf(c.state()->features[j]), bitsOf(f[j] - c.state()->cmnMean[j])) << n << " " << j;
        }
    }
}

TEST(CmnUpdate, Block51SwitchesToTheRecursiveMean) {
    Random random(6);
    ClassifierInstance c;
    for (int n = 1; n <= 50; ++n) {
        const std::vector<float> f = randomFeatures(random);
        std::memcpy(c.state()->features, f.data(), 13 * sizeof(float));
        tul::cmnUpdate(c.state(), tul::EnergyMean::kShort);
    }
    std::vector<float> sumAt50(c.state()->featureSum, c.state()->featureSum + 13);
    for (int n = 51; n <= 53; ++n) {
        const std::vector<float> f = randomFeatures(random);
        std::vector<float> before(c.state()->cmnMean, c.state()->cmnMean + 13);
        std::memcpy(c.state()->features, f.data(), 13 * sizeof(float));
        tul::cmnUpdate(c.state(), tul::EnergyMean::kShort);
        EXPECT_EQ(c.state()->cmnFrames, 50);
        EXPECT_EQ(c.state()->cmnCount, 50);
        for (int j = 0; j < 13; ++j) {
            const float mean = before[j] * 0.95f + f[j] * 0.05f;
            EXPECT_EQ(bitsOf(c.state()->cmnMean[j]), bitsOf(mean)) << n << " " << j;
            EXPECT_EQ(bitsOf(c.state()->features[j]), bitsOf(f[j] - mean)) << n << " " << j;
            EXPECT_EQ(bitsOf(c.state()->featureSum[j]), bitsOf(sumAt50[j])) << n << " " << j;
        }
    }
}

// The enhanced profile's normalisation: the same warm-up bit for bit, then
// c1..c12 as before and c0 on the slower mean 0.99 old + 0.01 new.
TEST(CmnUpdate, SlowEnergyMeanDiffersOnlyInC0AfterTheWarmUp) {
    Random random(8);
    ClassifierInstance fast, slow;
    for (int n = 1; n <= 60; ++n) {
        const std::vector<float> f = randomFeatures(random);
        const std::vector<float> before(slow.state()->cmnMean, slow.state()->cmnMean + 13);
        std::memcpy(fast.state()->features, f.data(), 13 * sizeof(float));
        std::memcpy(slow.state()->features, f.data(), 13 * sizeof(float));
        tul::cmnUpdate(fast.state(), tul::EnergyMean::kShort);
        EXPECT_EQ(tul::cmnUpdate(slow.state(), tul::EnergyMean::kLong), 0);
        EXPECT_EQ(slow.state()->cmnFrames, n < 50 ? n : 50);
        if (n <= 50) {
            for (int j = 0; j < 13; ++j) {
                ASSERT_EQ(bitsOf(slow.state()->cmnMean[j]), bitsOf(fast.state()->cmnMean[j])) << n << " " << j;
            }
            continue;
        }
        for (int j = 0; j < 12; ++j) {
            const float mean = before[j] * 0.95f + f[j] * 0.05f;
            EXPECT_EQ(bitsOf(slow.state()->cmnMean[j]), bitsOf(mean)) << n << " " << j;
            EXPECT_EQ(bitsOf(slow.state()->features[j]), bitsOf(f[j] - mean)) << n << " " << j;
        }
        const float c0 = before[12] * 0.99f + f[12] * 0.01f;
        EXPECT_EQ(bitsOf(slow.state()->cmnMean[12]), bitsOf(c0)) << n;
        EXPECT_EQ(bitsOf(slow.state()->features[12]), bitsOf(f[12] - c0)) << n;
    }
}

// Two 4 x 4 models in which every record but one is far out of reach, so
// each model's log-likelihood is the score of its one live record at the
// features 0: C / 2 with means 0.
struct TwoModels {
    std::vector<float> a = std::vector<float>(16 * kRecord);
    std::vector<float> b = std::vector<float>(16 * kRecord);
    tul::GmmBinding gmm{4, 4, nullptr, nullptr};
    TwoModels(int liveA, float cA, int liveB, float cB) {
        fill(a, liveA, cA);
        fill(b, liveB, cB);
        gmm.modelA = a.data();
        gmm.modelB = b.data();
    }
    static void fill(std::vector<float>& model, int live, float c) {
        for (int r = 0; r < 16; ++r) {
            float* record = &model[r * kRecord];
            record[0] = r == live ? c : -1e9f;
            for (int j = 0; j < 13; ++j) {
                record[1 + j] = 0.0f;
                record[14 + j] = 1.0f;
            }
        }
    }
    float probability() const {
        const float features[13] = {};
        float out = -1.0f;
        EXPECT_EQ(tul::speechProbability(&gmm, features, &out), 0);
        return out;
    }
};

TEST(SpeechProbability, EndsAndClamps) {
    struct Case { float speechLog; float nonSpeechLog; uint32_t bits; };
    const uint32_t top = bitsOf(0.999984741f);  // expQ10(0) = 65535 / 65536
    const uint32_t floor = bitsOf(1.0e-15f);
    const Case cases[] = {
        {0.0f, -1000.0f, top},       // speech leads by far: y = 0
        {-3.0f, -10.0f, top},        // by 7, beyond the log-add table
        {-10.0f, -3.0f, floor},      // non-speech leads by 7: y = -7168
        {0.0f, 6.0f, floor},         // by 6: y = -6146, below -6143
        {0.0f, 32.0f, floor},        // y = -32768 exactly
        {0.0f, 40.0f, floor},        // y = -40960, clamped
        {-5000.0f, 5000.0f, floor},  // y = -1e7, clamped
    };
    for (const Case& k : cases) {
        const TwoModels m(0, 2.0f * k.speechLog, 0, 2.0f * k.nonSpeechLog);
        EXPECT_EQ(bitsOf(m.probability()), k.bits) << k.speechLog << " " << k.nonSpeechLog;
    }
    // Equal log-likelihoods: log-add adds 0.677644, y = -693.9, about 0.51.
    EXPECT_NEAR(TwoModels(0, 0.0f, 0, 0.0f).probability(), 0.5078f, 0.002f);
    // A lead of 5 for non-speech stays above the floor.
    const float p5 = TwoModels(0, 0.0f, 0, 10.0f).probability();
    EXPECT_GT(p5, 0.005f);
    EXPECT_LT(p5, 0.008f);
}

TEST(SpeechProbability, EveryRecordOfEveryGroupIsScored) {
    // The live record may sit anywhere in either model: the walk visits all
    // 16 records, 27 floats apart, in both.
    const float reference = TwoModels(0, 0.0f, 0, 2.0f).probability();
    EXPECT_NEAR(reference, 1.0 / (1.0 + std::exp(1.0)), 0.01);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(bitsOf(TwoModels(r, 0.0f, 0, 2.0f).probability()), bitsOf(reference)) << "speech record " << r;
        EXPECT_EQ(bitsOf(TwoModels(0, 0.0f, r, 2.0f).probability()), bitsOf(reference)) << "non-speech record " << r;
    }
}

TEST(SpeechProbability, RecordScoreUsesMeansAndPrecisions) {
    // One live speech record with mean m and precision p on feature j: at
    // features 0 its score is (C - p m^2) / 2. A speech score of -4 against
    // a non-speech score of 0 gives the posterior of a lead of 4.
    const float lead4 = TwoModels(0, -8.0f, 0, 0.0f).probability();
    for (int j = 0; j < 13; ++j) {
        TwoModels m(5, 0.0f, 0, 0.0f);
        m.a[5 * kRecord + 1 + j] = 2.0f;   // mean 2
        m.a[5 * kRecord + 14 + j] = 2.0f;  // precision 2: q = 8
        EXPECT_EQ(bitsOf(m.probability()), bitsOf(lead4)) << j;
    }
}

TEST(SpeechProbability, ScoresTheNormalisedFeaturesOfTheInstance) {
    // Through the Instance with the trained models: the value is a
    // probability of the expQ10 grid, and the same features give the same
    // value.
    Random random(9);
    ClassifierInstance c;
    std::vector<float> hop(256);
    for (int block = 0; block < 60; ++block) {
        for (float& v : hop) v = random.gaussian() * 1000.0f;
        c.pushHop(hop.data());
        c.classify();
        EXPECT_GE(c->speechProb, 1.0e-15f);
        EXPECT_LE(c->speechProb, 0.999984741f);
        float again = -1.0f;
        tul::speechProbability(&c->gmm, c.state()->features, &again);
        EXPECT_EQ(bitsOf(again), bitsOf(c->speechProb));
    }
}

}  // namespace
