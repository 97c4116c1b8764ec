// Golden digest: features, band logs and speechProb of 200 blocks of a fixed
// signal from initialisation, through the warm-up and past it, with the
// checked-in models. The same constant on x86-64 and ARMv7. Regenerate it
// only for an intended change of the front end, the FFT or the models.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classifier_fixture.h"
#include "support/test_support.h"

namespace {

using classifiertest::ClassifierInstance;
using testsupport::Digest;
using testsupport::Random;

// Noise bursts and pauses with a gliding harmonic tone in the bursts, so the
// scorer sees both kinds of frame.
std::vector<float> testSignal(size_t blocks) {
    Random random(2024);
    std::vector<float> x(blocks * 256);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t block = i / 256;
        const bool burst = (block / 20) % 2 == 1;
        const double f0 = 120.0 + 60.0 * static_cast<double>(block % 20) / 20.0;
        phase += 2.0 * 3.14159265358979 * f0 / 16000.0;
        double v = 30.0 * random.gaussian();
        if (burst) {
            for (int h = 1; h <= 8; ++h) v += 3000.0 / h * std::sin(h * phase);
            v += 300.0 * random.gaussian();
        }
        x[i] = static_cast<float>(std::nearbyint(v));
    }
    return x;
}

TEST(ClassifierDigest, TwoHundredBlocks) {
    const std::vector<float> x = testSignal(200);
    ClassifierInstance c;
    Digest digest;
    float lowest = 1.0f, highest = 0.0f;
    double burst = 0.0, pause = 0.0;
    for (size_t block = 0; block < 200; ++block) {
        c.pushHop(&x[block * 256]);
        c.classify();
        digest.add(c.state()->bandLog, 24);
        digest.add(c.state()->features, 13);
        digest.add(&c->speechProb, 1);
        lowest = std::min(lowest, c->speechProb);
        highest = std::max(highest, c->speechProb);
        if (block >= 60) ((block / 20) % 2 == 1 ? burst : pause) += c->speechProb;
    }
    EXPECT_EQ(digest.hex(), "0e90c87dc4da874e");
    // Both ends of the scale occur.
    EXPECT_LT(lowest, 0.1f);
    EXPECT_GT(highest, 0.9f);
    // The voiced bursts score higher than the noise between them.
    EXPECT_GT(burst, pause);
}

}  // namespace
