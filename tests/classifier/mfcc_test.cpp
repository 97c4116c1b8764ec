// The MFCC front end, bit for bit: mean removal and pre-emphasis, the mel
// band map and its edges, the logarithm's floor and clamp, DCT orientation
// and lifter, and the ring order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classifier/classifier.h"
#include "classifier_fixture.h"
#include "dsp/kernels.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using classifiertest::ClassifierInstance;
using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

const float kLn1024 = floatFromBits(0x40DDCE9Eu);
// lnScaled(4294967295, 0) + ln 1024: the band log of every energy of 2^42 or
// more, and of NaN.
const float kClampLog = 22.1796875f + kLn1024;

// Bin 11 (band index 3): this real part leaves exactly 1.0 in band 3 and
// about 0.038 in band 2.
const float kUnitBandRe = 0x1.04d63ap+0f;

std::vector<float> zeroSpectrum() { return std::vector<float>(514, 0.0f); }

TEST(MfccFrame, ConstantFrameGivesZeroFeatures) {
    const float levels[] = {0.0f, 1.0f, -1.0f, 1000.0f, 32767.0f, -32768.0f, 0.3f};
    for (float level : levels) {
        ClassifierInstance c;
        for (float& v : c->ringA) v = level;
        tul::mfccFrame(c.state(), c->ringA, c->ringPos, c->scratch);
        for (int b = 0; b < 24; ++b) EXPECT_EQ(bitsOf(c.state()->bandLog[b]), 0u) << level << " band " << b;
        for (int j = 0; j < 13; ++j) EXPECT_EQ(bitsOf(c.state()->features[j]), 0u) << level << " feature " << j;
    }
}

TEST(MfccFrame, MeanScaleLiesJustBelowOneOver512) {
    // 512 ones sum to 512; the mean is 512 * 0x3AFFFFD5 = 0x3F7FFFD5, so the
    // first frame sample after pre-emphasis is (1 - 0x3F7FFFD5) * 0.029999971.
    ClassifierInstance c;
    for (float& v : c->ringA) v = 1.0f;
    tul::mfccFrame(c.state(), c->ringA, c->ringPos, c->scratch);
    const float residual = 1.0f - floatFromBits(0x3F7FFFD5u);
    EXPECT_GT(residual, 0.0f);
    EXPECT_EQ(bitsOf(c->specB[0]), bitsOf(residual * 0.029999971f));
}

TEST(MfccFrame, FirstSampleIsScaledByOneMinusCoefficient) {
    // A ramp; the frame buffer holds the pre-emphasised samples afterwards.
    ClassifierInstance c;
    c->ringPos = 0;
    for (int i = 0; i < 512; ++i) c->ringA[i] = static_cast<float>(i);
    tul::mfccFrame(c.state(), c->ringA, c->ringPos, c->scratch);
    float sum = 0.0f;
    for (int i = 0; i < 512; ++i) sum = sum + static_cast<float>(i);
    const float mean = sum * floatFromBits(0x3AFFFFD5u);
    EXPECT_EQ(bitsOf(c->specB[0]), bitsOf((0.0f - mean) * 0.029999971f));
    EXPECT_EQ(bitsOf(c->specB[1]), bitsOf((1.0f - mean) - (0.0f - mean) * 0.97f));
}

TEST(PreEmphasis, UsesUnmodifiedPredecessors) {
    EXPECT_EQ(bitsOf(1.0f - 0.97f), bitsOf(0.029999971f));
    float x[4] = {1.0f, 2.0f, 3.0f, -4.0f};
    tul::preEmphasis(x, 0.5f, 4);
    const float expected[4] = {0.5f, 1.5f, 2.0f, -5.5f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bitsOf(x[i]), bitsOf(expected[i])) << i;
    float y[3] = {3.0f, 5.0f, 7.0f};
    tul::preEmphasis(y, 0.97f, 3);
    EXPECT_EQ(bitsOf(y[0]), bitsOf(3.0f * 0.029999971f));
    EXPECT_EQ(bitsOf(y[2]), bitsOf(7.0f - 5.0f * 0.97f));
}

TEST(MelBandLog, EnergyOfOneGivesZeroAndJustAboveGivesLn1024) {
    ASSERT_EQ(tul::kTables.classifier.melBandIndex[11], 3);
    std::vector<float> s = zeroSpectrum();
    s[22] = kUnitBandRe;
    float bandLog[24];
    tul::melBandLog(s.data(), bandLog);
    for (int b = 0; b < 24; ++b) EXPECT_EQ(bitsOf(bandLog[b]), 0u) << b;
    // Just above 1 the energy takes the logarithm branch; E/1024 truncates to
    // 0, which the kernel takes as 1, leaving ln 1024.
    s[22] = std::nextafter(kUnitBandRe, 2.0f);
    tul::melBandLog(s.data(), bandLog);
    EXPECT_EQ(bitsOf(bandLog[3]), 0x40DDCE9Eu);
    EXPECT_EQ(bitsOf(bandLog[2]), 0u);
}

TEST(MelBandLog, EnergiesOf2To42AndAboveGiveTheClamp) {
    // Scaling the unit case by 2^21 leaves exactly 2^42 in band 3 (and
    // 0.038 * 2^42 in band 2, below the clamp).
    std::vector<float> s = zeroSpectrum();
    s[22] = kUnitBandRe * 2097152.0f;
    float bandLog[24];
    tul::melBandLog(s.data(), bandLog);
    EXPECT_EQ(bitsOf(bandLog[3]), bitsOf(kClampLog));
    EXPECT_LT(bandLog[2], kClampLog - 1.0f);
    EXPECT_GT(bandLog[2], 20.0f);

    // Larger and non-finite energies. Bins 1 and 2 feed band 0 only; an
    // infinite power in bin 11 leaves inf - inf = NaN in band 3.
    struct Case { int bin; float re; int band; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1, 4194304.0f, 0},  // P = 2^44, E[0] = 0.43 * 2^44
        {11, 1e15f, 3},      // P = 1e30
        {11, 1e15f, 2},
        {11, 1e20f, 3},      // P = inf
        {11, 1e20f, 2},
        {11, inf, 3},
        {11, nan, 2},
        {11, nan, 3},
    };
    for (const Case& k : cases) {
        std::vector<float> t = zeroSpectrum();
        t[2 * k.bin] = k.re;
        tul::melBandLog(t.data(), bandLog);
        EXPECT_EQ(bitsOf(bandLog[k.band]), bitsOf(kClampLog)) << k.bin << " " << k.re << " band " << k.band;
    }
}

TEST(MelBandLog, BinsZeroAndNyquistNeverContribute) {
    Random random(11);
    std::vector<float> s = zeroSpectrum();
    for (int i = 2; i < 512; ++i) s[i] = random.uniform(-3000.0f, 3000.0f);
    float reference[24];
    tul::melBandLog(s.data(), reference);
    const float values[] = {1e6f, -1e12f, std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (float v : values) {
        std::vector<float> t = s;
        t[0] = v;
        t[1] = v;
        t[512] = v;
        t[513] = v;
        float bandLog[24];
        tul::melBandLog(t.data(), bandLog);
        for (int b = 0; b < 24; ++b) EXPECT_EQ(bitsOf(bandLog[b]), bitsOf(reference[b])) << v << " band " << b;
        std::vector<float> only = zeroSpectrum();
        only[0] = v;
        only[1] = v;
        only[512] = v;
        only[513] = v;
        tul::melBandLog(only.data(), bandLog);
        for (int b = 0; b < 24; ++b) EXPECT_EQ(bitsOf(bandLog[b]), 0u) << v << " band " << b;
    }
}

TEST(MelBandLog, PowerAboveBand23PeakIsDiscarded) {
    // P = 2^30 in one bin of index 24: band 23 receives exactly
    // weight * 2^15, and no band receives anything else.
    const tul::ClassifierTables& t = tul::kTables.classifier;
    for (int k = 230; k < 256; ++k) {
        ASSERT_EQ(t.melBandIndex[k], 24) << k;
        std::vector<float> s = zeroSpectrum();
        s[2 * k] = 32768.0f;
        float bandLog[24];
        tul::melBandLog(s.data(), bandLog);
        const uint32_t share = static_cast<uint32_t>(t.melWeight[k]) * 32u;  // weight * 2^15 / 1024
        EXPECT_EQ(bitsOf(bandLog[23]), bitsOf(tul::lnScaled(share, 0) + kLn1024)) << k;
        for (int b = 0; b < 23; ++b) EXPECT_EQ(bitsOf(bandLog[b]), 0u) << k << " band " << b;
    }
}

TEST(MelBandLog, EveryOtherBinReachesItsTwoNeighbouringBands) {
    // Power in bin k lands in bands b - 1 and b only, the larger share in
    // the band that the weight favours.
    const tul::ClassifierTables& t = tul::kTables.classifier;
    for (int k = 3; k < 230; ++k) {
        std::vector<float> s = zeroSpectrum();
        s[2 * k + 1] = 1048576.0f;  // P = 2^40 from the imaginary part
        float bandLog[24];
        tul::melBandLog(s.data(), bandLog);
        const int b = t.melBandIndex[k];
        ASSERT_GE(b, 1) << k;
        for (int j = 0; j < 24; ++j) {
            if (j == b || j == b - 1) {
                EXPECT_GT(bandLog[j], 6.9f) << k << " band " << j;
            } else {
                EXPECT_EQ(bitsOf(bandLog[j]), 0u) << k << " band " << j;
            }
        }
        if (t.melWeight[k] > 17000) {
            EXPECT_GT(bandLog[b - 1], bandLog[b]) << k;
        }
        if (t.melWeight[k] < 15000) {
            EXPECT_LT(bandLog[b - 1], bandLog[b]) << k;
        }
    }
}

TEST(Cepstrum, BandImpulseGivesDctColumnLifteredAndC0) {
    const tul::ClassifierTables& t = tul::kTables.classifier;
    const float scale = floatFromBits(0x3E93CD3Au);
    for (int j = 0; j < 24; j += 5) {
        float bandLog[24] = {};
        bandLog[j] = 1.0f;
        float c[13];
        tul::cepstrum(bandLog, c);
        tul::cepstrumC0(bandLog, c);
        tul::applyLifter(c);
        for (int i = 0; i < 12; ++i) {
            const float dct = static_cast<float>(t.dctMatrix[i * 24 + j]) * 3.0517578125e-05f;
            EXPECT_EQ(bitsOf(c[i]), bitsOf(dct * scale * t.lifterTable[i])) << i << " " << j;
        }
        EXPECT_EQ(bitsOf(c[12]), 0x3E93CD3Au);
    }
    // A flat band log: c1..c12 vanish but for the DCT's Q15 rounding; c0 is
    // the plain scaled sum, not liftered.
    float flat[24];
    for (float& v : flat) v = 10.0f;
    float c[13];
    tul::cepstrum(flat, c);
    tul::cepstrumC0(flat, c);
    tul::applyLifter(c);
    for (int i = 0; i < 12; ++i) EXPECT_LT(std::fabs(c[i]), 1e-3f) << i;
    EXPECT_EQ(bitsOf(c[12]), bitsOf(240.0f * scale));
}

TEST(Cepstrum, LifterValues) {
    const float expected[12] = {2.5654633f, 4.0990586f, 5.5695653f, 6.947049f, 8.203468f, 9.313246f,
                                10.253789f, 11.005952f, 11.554422f, 11.888036f, 12.0f, 11.888036f};
    float c[13];
    for (float& v : c) v = 1.0f;
    tul::applyLifter(c);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bitsOf(c[i]), bitsOf(expected[i])) << i;
    EXPECT_EQ(bitsOf(c[12]), bitsOf(1.0f));
}

TEST(MfccFrame, ReadsTheRingOldestFirstFromRingPos) {
    Random random(5);
    std::vector<float> signal(512);
    for (float& v : signal) v = random.gaussian() * 3000.0f;
    ClassifierInstance a;
    a->ringPos = 0;
    std::memcpy(a->ringA, signal.data(), sizeof a->ringA);
    tul::mfccFrame(a.state(), a->ringA, a->ringPos, a->scratch);
    ClassifierInstance b;
    b->ringPos = 256;
    for (int i = 0; i < 512; ++i) b->ringA[(i + 256) & 511] = signal[i];
    tul::mfccFrame(b.state(), b->ringA, b->ringPos, b->scratch);
    for (int j = 0; j < 13; ++j) EXPECT_EQ(bitsOf(a.state()->features[j]), bitsOf(b.state()->features[j])) << j;
    // White noise of this level: every band log is near ln(1e9), so c0 is
    // about 24 * 20 / sqrt(12).
    EXPECT_GT(a.state()->features[12], 120.0f);
    EXPECT_LT(a.state()->features[12], 160.0f);
}

TEST(MfccFrame, ToneLandsInItsBands) {
    // A 1 kHz tone (bin 32): the band logs peak where bin 32's triangles are,
    // and the stored band logs are those of the stored spectrum.
    ClassifierInstance c;
    c->ringPos = 0;
    for (int n = 0; n < 512; ++n) {
        c->ringA[n] = static_cast<float>(10000.0 * std::sin(2.0 * 3.14159265358979 * 32.0 * n / 512.0));
    }
    tul::mfccFrame(c.state(), c->ringA, c->ringPos, c->scratch);
    const int b = tul::kTables.classifier.melBandIndex[32];
    int peak = 0;
    for (int j = 1; j < 24; ++j) {
        if (c.state()->bandLog[j] > c.state()->bandLog[peak]) peak = j;
    }
    EXPECT_TRUE(peak == b || peak == b - 1) << peak;
    float bandLog[24];
    tul::melBandLog(c->specA, bandLog);
    for (int j = 0; j < 24; ++j) EXPECT_EQ(bitsOf(bandLog[j]), bitsOf(c.state()->bandLog[j])) << j;
}

}  // namespace
