// Synthesis: the gain on bins 3..binLimit - 1, the inverse transform and the
// sine-window overlap-add with the previous tail. The results are compared
// with the overlap-add of the same inverse transform run separately, so they
// do not depend on the transform's last bits; the overall scale of analysis
// plus synthesis is measured on a steady multi-tone signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "interface/instance.h"
#include "interface/synthesis.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;
using testsupport::Random;

std::unique_ptr<Instance> initialisedInstance() {
    std::unique_ptr<Instance> instance(new Instance());
    EXPECT_EQ(tulInitialise(instance.get()), STATUS_OK);
    return instance;
}

struct Frame {
    float out[256];
    float tail[256];
};

// out[n] = t[n] + w[n] y[n] and the new tail w[n] y[n] (n = 256..511), with
// w[n] = SineWindow[n] * kSynthesisScale and y the inverse transform of the
// spectrum gained on bins 3..binLimit - 1 and zero elsewhere.
Frame overlapAddOfInverse(const float* spectrum, const float* gain, int32_t binLimit, const float* oldTail) {
    float gained[514] = {};
    for (int32_t k = 3; k < binLimit && k < 256; ++k) {
        gained[2 * k] = spectrum[2 * k] * gain[k];
        gained[2 * k + 1] = spectrum[2 * k + 1] * gain[k];
    }
    std::unique_ptr<Instance> work = initialisedInstance();
    float y[512];
    tul::realFftInverse(gained, y, work->specA, work->gain);
    Frame f;
    for (int n = 0; n < 512; ++n) {
        const float w = static_cast<float>(tul::kTables.synthesis.sineWindow[n]) * tul::kTables.synthesis.synthesisScale;
        if (n < 256) {
            f.out[n] = oldTail[n] + w * y[n];
        } else {
            f.tail[n - 256] = 0.0f + w * y[n];
        }
    }
    return f;
}

void fillRandom(Random& random, float* values, int count, float scale) {
    for (int i = 0; i < count; ++i) values[i] = random.gaussian() * scale;
}

// After every block: specB floats 256..511 hold the new tail, floats 512 and
// 513 are zero.
void expectTailLayout(const Instance* in) {
    for (int n = 0; n < 256; ++n) ASSERT_EQ(bitsOf(in->specB[256 + n]), bitsOf(in->olaTail[n])) << n;
    EXPECT_EQ(bitsOf(in->specB[512]), 0u);
    EXPECT_EQ(bitsOf(in->specB[513]), 0u);
}

TEST(Synthesis, OverlapAddOfTheGainedInverseTransform) {
    Random random(31);
    const int32_t limits[] = {256, 246, 100, 4, 3, 0, -1};
    for (int32_t binLimit : limits) {
        SCOPED_TRACE(testing::Message() << "binLimit = " << binLimit);
        std::unique_ptr<Instance> in = initialisedInstance();
        float spectrum[514];
        float gain[256];
        float tail[256];
        fillRandom(random, spectrum, 514, 3000.0f);
        for (float& g : gain) g = random.uniform(0.0f, 2.0f);
        fillRandom(random, tail, 256, 500.0f);
        // Bin 256 is never passed: a NaN there must not reach the output.
        spectrum[512] = std::nanf("");
        spectrum[513] = std::nanf("");
        std::memcpy(in->specA, spectrum, sizeof spectrum);
        std::memcpy(in->gain, gain, sizeof gain);
        std::memcpy(in->olaTail, tail, sizeof tail);
        in->binLimit = binLimit;

        tul::synthesizeBlock(in.get());

        const Frame want = overlapAddOfInverse(spectrum, gain, binLimit, tail);
        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(bitsOf(in->specB[n]), bitsOf(want.out[n])) << "output " << n;
            ASSERT_EQ(bitsOf(in->olaTail[n]), bitsOf(want.tail[n])) << "tail " << n;
        }
        expectTailLayout(in.get());
    }
}

// Cases whose output must equal the previous tail exactly, with a zero tail
// for the next block.
TEST(Synthesis, NothingPassesGivesTheOldTailAndAZeroTail) {
    struct Case {
        const char* name;
        int firstBin;    // energy in bins firstBin..lastBin of the spectrum
        int lastBin;
        int32_t binLimit;
        float gain;
    };
    const Case cases[] = {
        {"zero spectrum", 0, -1, 256, 1.0f},
        {"energy only in bins 0, 1 and 2", 0, 2, 256, 1.0f},
        {"energy only in bins 246..255, band limited", 246, 255, 246, 1.0f},
        {"gains of 0", 0, 255, 256, 0.0f},
    };
    Random random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Instance> in = initialisedInstance();
        float tail[256];
        fillRandom(random, tail, 256, 800.0f);
        std::memcpy(in->olaTail, tail, sizeof tail);
        for (int k = c.firstBin; k <= c.lastBin; ++k) {
            in->specA[2 * k] = random.gaussian() * 5000.0f;
            in->specA[2 * k + 1] = random.gaussian() * 5000.0f;
        }
        for (int k = 0; k < 256; ++k) in->gain[k] = c.gain;
        in->binLimit = c.binLimit;

        tul::synthesizeBlock(in.get());

        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(bitsOf(in->specB[n]), bitsOf(tail[n])) << "output " << n;
            ASSERT_EQ(in->olaTail[n], 0.0f) << "tail " << n;
        }
        expectTailLayout(in.get());
    }
}

TEST(Synthesis, BandLimitDecidesWhetherBins246To255Pass) {
    Random random(11);
    float spectrum[514] = {};
    for (int k = 246; k < 256; ++k) {
        spectrum[2 * k] = random.gaussian() * 5000.0f;
        spectrum[2 * k + 1] = random.gaussian() * 5000.0f;
    }
    std::unique_ptr<Instance> in = initialisedInstance();
    std::memcpy(in->specA, spectrum, sizeof spectrum);
    for (int k = 0; k < 256; ++k) in->gain[k] = 1.0f;
    ASSERT_EQ(in->binLimit, 256);  // full band after initialisation
    tul::synthesizeBlock(in.get());
    double outEnergy = 0.0;
    double tailEnergy = 0.0;
    for (int n = 0; n < 256; ++n) {
        outEnergy += static_cast<double>(in->specB[n]) * in->specB[n];
        tailEnergy += static_cast<double>(in->olaTail[n]) * in->olaTail[n];
    }
    // Ten bins of amplitude ~5000 give samples of about 2 * sqrt(10 * 2) * 5000 / 514.
    EXPECT_GT(outEnergy, 256.0 * 100.0);
    EXPECT_GT(tailEnergy, 256.0 * 100.0);
}

// A steady signal analysed with the sine window (sample times SineWindow[n]
// times 2^-15, then the forward transform), passed with gain 1 and
// resynthesised block after block, comes back scaled by
// 512 kSynthesisScale (SineWindow[n]^2 + SineWindow[n + 256]^2) / 32768:
// 512/514 times the window's power sum at the hop, which is not 1 but
// 1 + sin(pi/514) sin(pi (2n + 1)/514) before rounding. That is about 0.9961
// at the block edges rising to about 1.0022 mid-block.
TEST(Synthesis, OverallScaleOfAnalysisAndSynthesis) {
    const int16_t* sw = tul::kTables.synthesis.sineWindow;
    const float scale = tul::kTables.synthesis.synthesisScale;
    constexpr int kFrames = 48;
    const double pi = std::acos(-1.0);
    // Tones well inside bins 3..255, at frequencies that are not bin centres.
    struct Tone { double bin; double amplitude; double phase; };
    const Tone tones[] = {{17.3, 3000.0, 0.3}, {41.71, 2500.0, 1.9}, {88.2, 2000.0, 4.0},
                          {130.93, 1500.0, 2.2}, {201.4, 1000.0, 5.1}};
    std::vector<float> x(256 * (kFrames + 1));
    for (size_t t = 0; t < x.size(); ++t) {
        double s = 0.0;
        for (const Tone& tone : tones) s += tone.amplitude * std::cos(2.0 * pi * tone.bin * t / 512.0 + tone.phase);
        x[t] = static_cast<float>(s);
    }

    std::unique_ptr<Instance> in = initialisedInstance();
    std::vector<double> cross(256, 0.0);
    std::vector<double> power(256, 0.0);
    for (int f = 0; f < kFrames; ++f) {
        float split[520] = {};
        for (int n = 0; n < 512; ++n) {
            const float v = (x[256 * f + n] * static_cast<float>(sw[n])) * (1.0f / 32768.0f);
            split[(n % 2 == 0) ? n / 2 : 260 + n / 2] = v;
        }
        tul::realFftForward(split, in->specA);
        for (int k = 0; k < 256; ++k) in->gain[k] = 1.0f;
        tul::synthesizeBlock(in.get());
        if (f == 0) continue;  // the first block's output half lacks its earlier frame
        // Output sample n of block f belongs to input sample 256 f + n.
        for (int n = 0; n < 256; ++n) {
            const double input = x[256 * f + n];
            cross[n] += in->specB[n] * input;
            power[n] += input * input;
        }
    }

    double lowest = 2.0;
    double highest = 0.0;
    for (int n = 0; n < 256; ++n) {
        const double measured = cross[n] / power[n];
        const double model = 512.0 * scale * (static_cast<double>(sw[n]) * sw[n] + static_cast<double>(sw[n + 256]) * sw[n + 256]) / 32768.0;
        EXPECT_NEAR(measured, model, 2e-4) << "n = " << n;
        lowest = std::min(lowest, measured);
        highest = std::max(highest, measured);
        if (n == 0 || n == 127) {
            EXPECT_NEAR(measured, n == 0 ? 0.9961 : 1.0022, 1e-4) << "n = " << n;
        }
    }
    std::printf("[ measured ] analysis-synthesis scale from %.5f to %.5f\n", lowest, highest);
    EXPECT_NEAR(lowest, 0.9961, 2e-4);
    EXPECT_NEAR(highest, 1.0022, 2e-4);
}

}  // namespace
