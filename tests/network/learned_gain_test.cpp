// The learned gain: its element functions, the band layout, the features,
// the network against a double-precision rendering of the same tables, the
// reset of a non-finite state and the blend; and, through the entry points,
// that the network changes only the enhanced profile's full form and never
// the stages upstream of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gain_memory.h"
#include "interface/enhanced_room.h"
#include "interface/pipeline.h"
#include "interface/profile.h"
#include "network/learned_gain.h"
#include "network/network_lanes.h"
#include "postfilter/noise_reference.h"
#include "pipeline/scene.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace {

using tul::kGainBands;
using tul::kGainFeatures;
using tul::kGainGates;
using tul::kGainHidden;
using tul::kGainRecurrent;
using tul::kTables;

uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

using gaintest::Memory;

TEST(LearnedGainElements, LogarithmWorkedValuesAndFloor) {
    struct Case {
        float x;
        double ln;
    } cases[] = {{1.0f, 0.0}, {2.0f, std::log(2.0)}, {0.5f, std::log(0.5)}, {1.5f, std::log(1.5)},
                 {1.0e6f, std::log(1.0e6)}, {3.0e12f, std::log(3.0e12)}, {1.0e-20f, std::log(1.0e-20)}};
    for (const Case& c : cases) EXPECT_NEAR(tul::lnAny(c.x), c.ln, 3.5e-3) << c.x;
    // The mantissa's logarithm comes in steps of 1/1024 below the true value.
    EXPECT_EQ(tul::lnAny(1.0f), 0.0f);
    const float floor = tul::lnAny(1.0e-30f);
    for (float x : {0.0f, -1.0f, 1.0e-38f, std::nanf("")}) EXPECT_EQ(bitsOf(tul::lnAny(x)), bitsOf(floor)) << x;
}

TEST(LearnedGainElements, SigmoidAndTanhCloseToExactSymmetricAndSaturating) {
    double worstS = 0.0, worstT = 0.0;
    for (int i = -4000; i <= 4000; ++i) {
        const float x = static_cast<float>(i) * 0.0025f;
        worstS = std::fmax(worstS, std::fabs(tul::tableSigmoid(x) - 1.0 / (1.0 + std::exp(-static_cast<double>(x)))));
        worstT = std::fmax(worstT, std::fabs(tul::tableTanh(x) - std::tanh(static_cast<double>(x))));
        if (i != 0) {
            EXPECT_EQ(bitsOf(tul::tableTanh(-x)), bitsOf(-tul::tableTanh(x))) << x;
        }
        EXPECT_EQ(bitsOf(tul::tableSigmoid(-x)), bitsOf(1.0f - tul::tableSigmoid(x))) << x;
    }
    EXPECT_LT(worstS, 1.0e-6);
    EXPECT_LT(worstT, 2.0e-6);
    EXPECT_EQ(tul::tableSigmoid(1.0e30f), 1.0f);
    EXPECT_LT(tul::tableSigmoid(-1.0e30f), 1.0e-6f);
    EXPECT_EQ(tul::tableTanh(1.0e30f), 1.0f);
    EXPECT_EQ(tul::tableTanh(0.0f), 0.0f);
    // NaN comes out as the middle of the range, never as NaN.
    EXPECT_EQ(tul::tableSigmoid(std::nanf("")), 0.5f);
    EXPECT_EQ(tul::tableTanh(std::nanf("")), 0.0f);
}

TEST(LearnedGainBands, SharesSumToOneAndEveryBandHasBins) {
    const tul::LearnedGainTables& t = kTables.learnedGain;
    double shares[kGainBands] = {};
    for (int k = 0; k < 256; ++k) {
        ASSERT_GE(t.bandIndex[k], 0);
        ASSERT_LE(t.bandIndex[k], kGainBands - 2);
        if (k > 0) {
            EXPECT_GE(t.bandIndex[k], t.bandIndex[k - 1]);
        }
        EXPECT_NEAR(t.weightLower[k] + t.weightUpper[k], 1.0, 1.0e-7) << k;
        EXPECT_GT(t.weightLower[k], 0.0f) << k;
        shares[t.bandIndex[k]] += t.weightLower[k];
        shares[t.bandIndex[k] + 1] += t.weightUpper[k];
    }
    EXPECT_EQ(t.weightLower[0], 1.0f);  // bin 0 is band 0's centre
    for (int b = 0; b < kGainBands; ++b) {
        EXPECT_GT(shares[b], 0.5) << b;
        EXPECT_NEAR(shares[b] * t.bandNorm[b], 1.0, 1.0e-6) << b;
    }
    // Mel spacing: the top band spans far more bins than the lowest.
    EXPECT_GT(shares[kGainBands - 2], 6.0 * shares[1]);
}

// A channel pair with B = H A exactly: the blocking branch is empty and the
// coherence is one wherever the channels carry power.
TEST(LearnedGainFeatures, ChannelFeaturesOfACoherentPair) {
    Memory m;
    std::vector<float> a(2 * 256), b(2 * 256), h(2 * 256);
    testsupport::Random rng(7);
    for (int k = 0; k < 256; ++k) {
        a[2 * k] = rng.uniform(-1000.0f, 1000.0f);
        a[2 * k + 1] = rng.uniform(-1000.0f, 1000.0f);
        // H a power of two in magnitude with a quarter-turn phase: B = H A is exact.
        h[2 * k] = 0.0f;
        h[2 * k + 1] = 0.5f;
        b[2 * k] = -0.5f * a[2 * k + 1];
        b[2 * k + 1] = 0.5f * a[2 * k];
    }
    for (int block = 0; block < 3; ++block) tul::gainFeaturesFromChannels(m.view(), a.data(), b.data(), h.data());
    const tul::LearnedGainTables& t = kTables.learnedGain;
    std::vector<double> pa(kGainBands, 0.0);
    for (int k = 0; k < 256; ++k) {
        const double p = static_cast<double>(a[2 * k]) * a[2 * k] + static_cast<double>(a[2 * k + 1]) * a[2 * k + 1];
        pa[t.bandIndex[k]] += t.weightLower[k] * p;
        pa[t.bandIndex[k] + 1] += t.weightUpper[k] * p;
    }
    for (int j = 0; j < kGainBands; ++j) {
        EXPECT_NEAR(m.features[j], std::log(1.0 + pa[j]), 3.5e-3) << j;  // the kernel's 1/512 steps
        EXPECT_EQ(m.features[2 * kGainBands + j], 0.0f) << j;  // ln(1 + 0)
        EXPECT_NEAR(m.features[7 * kGainBands + j], 1.0, 1.0e-5) << j;
    }
    // Independent channels: the smoothed coherence falls well below one.
    Memory u;
    for (int block = 0; block < 40; ++block) {
        for (int k = 0; k < 512; ++k) {
            a[k] = rng.gaussian() * 100.0f;
            b[k] = rng.gaussian() * 100.0f;
        }
        tul::gainFeaturesFromChannels(u.view(), a.data(), b.data(), h.data());
    }
    double mean = 0.0;
    for (int j = 8; j < kGainBands; ++j) mean += u.features[7 * kGainBands + j] / (kGainBands - 8);
    EXPECT_LT(mean, 0.3);
}

// The branch power the channel features take along is the noise reference's
// own, bit for bit, in the first block (no smoothing) and after it, with the
// features as they are without it; infinite and NaN bins included.
TEST(LearnedGainFeatures, BranchPowerTakenAlongIsTheNoiseReferencesOwn) {
    testsupport::Random rng(23);
    std::vector<float> a(2 * 256), b(2 * 256), h(2 * 256);
    tul::NoiseReferenceState own, taken;
    std::memset(&own, 0, sizeof own);
    const tul::NoiseReferenceSettings settings;
    Memory plain, along;
    for (int block = 0; block < 4; ++block) {
        for (int i = 0; i < 512; ++i) {
            a[i] = rng.uniform(-300.0f, 300.0f);
            b[i] = rng.uniform(-300.0f, 300.0f);
            h[i] = rng.uniform(-2.0f, 2.0f);
        }
        a[2 * 40] = std::numeric_limits<float>::infinity();
        b[2 * 200 + 1] = std::nanf("");
        own.blocks = block;
        std::memcpy(&taken, &own, sizeof taken);
        tul::noiseReferenceInput(&own, a.data(), b.data(), h.data(), settings);
        tul::noiseReferenceInput(&taken, a.data(), b.data(), h.data(), settings, true);
        tul::gainFeaturesFromChannels(plain.view(), a.data(), b.data(), h.data());
        tul::gainFeaturesFromChannels(along.view(), a.data(), b.data(), h.data(),
                                      tul::BranchPower{taken.refPower, tul::noiseReferencePowerKeep(&taken, settings)});
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(bitsOf(taken.refPower[k]), bitsOf(own.refPower[k])) << "bin " << k << " block " << block;
        }
        for (int i = 0; i < kGainFeatures; ++i) {
            ASSERT_EQ(bitsOf(along.features[i]), bitsOf(plain.features[i])) << "feature " << i << " block " << block;
        }
    }
}

// The network as learned_gain.h describes it, in double precision with the
// exact tanh and sigmoid, from the same tables.
struct Reference {
    std::vector<double> hidden = std::vector<double>(kGainRecurrent, 0.0);
    std::vector<double> step(const float* features) {
        const tul::LearnedGainTables& t = kTables.learnedGain;
        std::vector<double> x(kGainFeatures), l(kGainHidden), gx(kGainGates), gh(kGainGates);
        for (int i = 0; i < kGainFeatures; ++i) {
            x[i] = std::fmin(16.0, std::fmax(-16.0, (features[i] - t.featureMean[i]) * t.featureScale[i]));
        }
        for (int j = 0; j < kGainHidden; ++j) {
            double s = t.inputBias[j];
            for (int i = 0; i < kGainFeatures; ++i) s += t.inputWeights[tul::weightIndex(i, j, kGainFeatures)] * x[i];
            l[j] = std::tanh(s);
        }
        for (int j = 0; j < kGainGates; ++j) {
            gx[j] = t.gateInputBias[j];
            for (int i = 0; i < kGainHidden; ++i) gx[j] += t.gateInputWeights[tul::weightIndex(i, j, kGainHidden)] * l[i];
            gh[j] = t.gateStateBias[j];
            for (int i = 0; i < kGainRecurrent; ++i) gh[j] += t.gateStateWeights[tul::weightIndex(i, j, kGainRecurrent)] * hidden[i];
        }
        auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
        for (int j = 0; j < kGainRecurrent; ++j) {
            const double r = sigmoid(gx[j] + gh[j]);
            const double z = sigmoid(gx[kGainRecurrent + j] + gh[kGainRecurrent + j]);
            const double n = std::tanh(gx[2 * kGainRecurrent + j] + r * gh[2 * kGainRecurrent + j]);
            hidden[j] = (1.0 - z) * n + z * hidden[j];
        }
        std::vector<double> g(kGainBands);
        for (int b = 0; b < kGainBands; ++b) {
            double s = t.outputBias[b];
            for (int i = 0; i < kGainRecurrent; ++i) s += t.outputWeights[tul::weightIndex(i, b, kGainRecurrent)] * hidden[i];
            g[b] = sigmoid(s);
        }
        return g;
    }
};

// Features drawn around the training statistics, block after block.
std::vector<float> drawnFeatures(testsupport::Random* rng) {
    const tul::LearnedGainTables& t = kTables.learnedGain;
    std::vector<float> f(kGainFeatures);
    for (int i = 0; i < kGainFeatures; ++i) {
        f[i] = static_cast<float>(t.featureMean[i] + rng->gaussian() / t.featureScale[i]);
    }
    return f;
}

TEST(LearnedGainNetwork, FollowsTheDoublePrecisionRenderingOverManyBlocks) {
    Memory m;
    Reference ref;
    testsupport::Random rng(11);
    double worst = 0.0, worstState = 0.0;
    for (int block = 0; block < 200; ++block) {
        const std::vector<float> f = drawnFeatures(&rng);
        std::memcpy(m.features, f.data(), sizeof m.features);
        tul::learnedGainNetwork(m.view());
        const std::vector<double> g = ref.step(f.data());
        for (int b = 0; b < kGainBands; ++b) {
            const float got = m.work[kGainGates + b];
            ASSERT_GE(got, 0.0f);
            ASSERT_LE(got, 1.0f);
            worst = std::fmax(worst, std::fabs(got - g[b]));
        }
        for (int j = 0; j < kGainRecurrent; ++j) worstState = std::fmax(worstState, std::fabs(m.hidden[j] - ref.hidden[j]));
    }
    // The table kernels' tanh and sigmoid (about 1e-3) are the whole difference.
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(worstState, 0.05);
}

// Every path of the fully connected layers gives the same bits: the chosen
// one (AVX2 where the processor has it), the portable one, and a plain loop
// in the order written, on the layer shapes of the network and on values of
// every scale.
TEST(LearnedGainNetwork, LayerPathsAgreeBitForBit) {
    testsupport::Random rng(5);
    // The network's layers, then inputs past the last group of twelve in
    // groups of eight, four, two and one (and no inputs at all: the bias
    // alone).
    const int shapes[][2] = {{kGainFeatures, kGainHidden}, {kGainHidden, kGainGates}, {kGainRecurrent, kGainGates},
                             {kGainRecurrent, kGainBands}, {0, 16}, {1, 16}, {2, 32}, {3, 48}, {7, 16}, {12, 16},
                             {15, 16}, {20, 32}, {35, 32}};
    for (const auto& shape : shapes) {
        const int inputs = shape[0], units = shape[1];
        std::vector<float> w(static_cast<size_t>(inputs * units)), bias(units), x(inputs);
        for (float& v : w) v = rng.gaussian() * (rng.uniform() < 0.5f ? 1.0e-3f : 3.0f);
        for (float& v : bias) v = rng.gaussian();
        for (float& v : x) v = rng.gaussian() * 20.0f;
        std::vector<float> chosen(units), portable(units), plain(units);
        tul::affineLanes(w.data(), bias.data(), x.data(), inputs, units, chosen.data());
        tul::affinePortable(w.data(), bias.data(), x.data(), inputs, units, portable.data());
        for (int j = 0; j < units; ++j) {
            volatile float acc = bias[j];
            for (int i = 0; i < inputs; ++i) {
                volatile float product = w[static_cast<size_t>(tul::weightIndex(i, j, inputs))] * x[i];
                acc = acc + product;
            }
            plain[j] = acc;
        }
        for (int j = 0; j < units; ++j) {
            ASSERT_EQ(bitsOf(chosen[j]), bitsOf(plain[j])) << inputs << "x" << units << " unit " << j;
            ASSERT_EQ(bitsOf(portable[j]), bitsOf(plain[j])) << inputs << "x" << units << " unit " << j;
        }
    }
}

TEST(LearnedGainNetwork, NonFiniteStateOrFeaturesAreHealed) {
    Memory m;
    testsupport::Random rng(3);
    const std::vector<float> f = drawnFeatures(&rng);
    std::memcpy(m.features, f.data(), sizeof m.features);
    m.hidden[5] = std::nanf("");
    tul::learnedGainNetwork(m.view());
    for (int j = 0; j < kGainRecurrent; ++j) ASSERT_EQ(m.hidden[j], 0.0f) << j;
    for (int b = 0; b < kGainBands; ++b) EXPECT_TRUE(std::isfinite(m.work[kGainGates + b]));
    // Non-finite features are held at the normalisation bound: a finite state.
    m.features[0] = INFINITY;
    m.features[100] = std::nanf("");
    m.features[257] = -INFINITY;
    tul::learnedGainNetwork(m.view());
    for (int j = 0; j < kGainRecurrent; ++j) ASSERT_TRUE(std::isfinite(m.hidden[j])) << j;
    // A non-finite cross statistic starts the statistics again.
    std::vector<float> a(512, 1.0f), h(512, 0.0f);
    m.cross[3] = INFINITY;
    tul::gainFeaturesFromChannels(m.view(), a.data(), a.data(), h.data());
    for (int j = 0; j < 4 * kGainBands; ++j) EXPECT_TRUE(std::isfinite(m.cross[j]));
}

TEST(LearnedGainBlend, WeightedGeometricMeansNetworkAloneAndStatistical) {
    Memory m;
    const tul::LearnedGainTables& t = kTables.learnedGain;
    for (int b = 0; b < kGainBands; ++b) m.work[kGainGates + b] = 0.02f + 0.03f * static_cast<float>(b);
    std::vector<float> stat(288);
    for (int k = 0; k < 288; ++k) stat[k] = 0.1f + 0.003f * static_cast<float>(k);
    struct Case {
        tul::GainBlend blend;
        const char* name;
    } cases[] = {{tul::GainBlend::Combined, "combined"},
                 {tul::GainBlend::NetworkOnly, "network"},
                 {tul::GainBlend::Statistical, "statistical"},
                 {tul::GainBlend::EvenMean, "even"},
                 {tul::GainBlend::StatisticalLean, "statistical lean"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> g = stat;
        tul::blendGain(m.view(), g.data(), c.blend);
        for (int k = 0; k < 288; ++k) {
            float want = stat[k];
            if (k >= 3 && k < 256 && c.blend != tul::GainBlend::Statistical) {
                const int b = t.bandIndex[k];
                const float net = t.weightLower[k] * m.work[kGainGates + b] + t.weightUpper[k] * m.work[kGainGates + b + 1];
                // The means from one rounded square root each: m = sqrt(g s),
                // then g^(3/4) s^(1/4) = sqrt(g m), g^(1/4) s^(3/4) = sqrt(s m).
                const float mean = std::sqrt(net * stat[k]);
                want = c.blend == tul::GainBlend::NetworkOnly       ? net
                       : c.blend == tul::GainBlend::EvenMean        ? mean
                       : c.blend == tul::GainBlend::StatisticalLean ? std::sqrt(stat[k] * mean)
                                                                    : std::sqrt(net * mean);
            }
            ASSERT_EQ(bitsOf(g[k]), bitsOf(want)) << k;
        }
    }
}

// Through the entry points: one enhanced stream with the room, once per
// blend. The stages upstream of the network (and so the features) do not
// depend on it; the statistical blend gives, bit for bit, the enhanced
// profile's full form with the learned gain left out (the pipeline run with
// that record); the network's blends change the output.
struct WithoutLearnedGain : tul::NoHooks {
    tul::Profile record = tul::kEnhancedProfile;
    WithoutLearnedGain() { record.learnedGain = false; }
    const tul::Profile& profile(const Instance*) const { return record; }
};

std::vector<float> runEnhanced(int32_t blend, bool viaRecord, std::vector<float>* features) {
    const scene::Scene s = scene::makeScene(3 * 16000, 5.0, true, 4242);
    std::vector<unsigned char> memory(TUL_ENHANCED_INSTANCE_BYTES);
    Instance* instance = reinterpret_cast<Instance*>(memory.data());
    tulInitialise(instance);
    tulControl(instance, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(memory.size()));
    tulControl(instance, TUL_CONTROL_PROFILE, 1);
    tul::EnhancedRoom* r = reinterpret_cast<tul::EnhancedRoom*>(memory.data() + kInstanceBytes);
    r->learnedGain.blend = blend;
    WithoutLearnedGain hooks;
    std::vector<float> out;
    std::vector<FramePair> frames(256);
    for (size_t j = 0; j + 256 <= s.a.size(); j += 256) {
        for (size_t i = 0; i < 256; ++i) frames[i] = {s.a[j + i], s.b[j + i]};
        tulPush(instance, frames.data(), 256);
        float* outputs[2];
        int16_t count = 0;
        if (viaRecord) {
            tul::processBlockWith(instance, outputs, &count, hooks);
        } else {
            tulProcess(instance, outputs, &count);
        }
        out.insert(out.end(), outputs[0], outputs[0] + 256);
        if (features != nullptr) features->insert(features->end(), r->learnedGain.features, r->learnedGain.features + kGainFeatures);
    }
    return out;
}

TEST(LearnedGainPipeline, FeaturesDoNotDependOnTheBlendAndStatisticalLeavesItOut) {
    std::vector<float> fCombined, fNetwork, fStatistical;
    const std::vector<float> combined = runEnhanced(0, false, &fCombined);
    const std::vector<float> network = runEnhanced(1, false, &fNetwork);
    const std::vector<float> statistical = runEnhanced(2, false, &fStatistical);
    const std::vector<float> without = runEnhanced(0, true, nullptr);
    ASSERT_EQ(fCombined.size(), fStatistical.size());
    EXPECT_EQ(std::memcmp(fCombined.data(), fStatistical.data(), fCombined.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(fNetwork.data(), fStatistical.data(), fNetwork.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(statistical.data(), without.data(), without.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(combined.data(), without.data(), without.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(network.data(), combined.data(), without.size() * sizeof(float)), 0);
    for (float f : fCombined) ASSERT_TRUE(std::isfinite(f));
}

}  // namespace
