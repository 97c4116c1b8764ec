// The learned gain's steps in vector lanes (network/gain_network_body.h,
// gain_features_body.h) against their one-value definitions, bit for bit:
// the element functions on the values where their cases change, the band
// features (every band's sums in ascending bin order) and the blend, over
// blocks with NaN, infinite and huge bins. On the ARM target and in the
// scalar form these check the one-lane path; on x86-64 the path chosen (AVX2
// where the processor has it), the element functions also in four lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/instruction_sets.h"
#include "gain_memory.h"
#include "network/learned_gain.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#ifdef TUL_LANES_SSE2
#include "network/gain_network_body.h"
#endif

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;
using tul::kGainBands;
using tul::kGainFeatures;
using tul::kGainGates;
using tul::kGainRecurrent;

const float kInvalid = floatFromBits(0xFFC00000u);  // the NaN invalid operations give
const float kInf = std::numeric_limits<float>::infinity();

using gaintest::Memory;

// A spectrum value: mostly ordinary, sometimes an edge.
float someValue(Random& random, float scale) {
    const uint64_t r = random.next();
    switch (r % 40u) {
        case 0: return kInvalid;
        case 1: return kInf;
        case 2: return -kInf;
        case 3: return 0.0f;
        case 4: return 3.0e19f;  // its square overflows
        default: return random.uniform(-scale, scale);
    }
}

#ifdef TUL_LANES_SSE2
// Four values at a time through the lanes, one at a time through the
// functions the ARM target runs.
TEST(GainLanes, ElementFunctionsGiveTheOneUnitBits) {
    std::vector<float> x = {0.0f, -0.0f, floatFromBits(1u), 1.0e-30f, 0.25f, 0.5f, 1.0f, 3.0f, 43.6f, 43.67f,
                            87.33f, 87.34f, 88.0f, 1.0e30f, kInf, kInvalid};
    Random random(41);
    for (int i = 0; i < 2000; ++i) x.push_back(random.uniform(0.0f, 20.0f));
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) x.push_back(-x[i]);
    while (x.size() % 4 != 0) x.push_back(1.0f);
    using F = tul::GainLanes<4>::F;
    for (size_t i = 0; i < x.size(); i += 4) {
        const F v = tul::gain_lanes::load<4>(&x[i]);
        const F t = tul::gain_lanes::tanhLanes<4>(v);
        const F s = tul::gain_lanes::sigmoidLanes<4>(v);
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(bitsOf(t[j]), bitsOf(tul::tableTanh(x[i + j]))) << "tanh " << x[i + j];
            ASSERT_EQ(bitsOf(s[j]), bitsOf(tul::tableSigmoid(x[i + j]))) << "sigmoid " << x[i + j];
        }
    }
}
#endif

// Band b's sum of v: the lower shares of the bins below it, the upper ones of
// the bins above, in ascending bin order.
float bandSum(const std::vector<float>& v, int b) {
    const tul::LearnedGainTables& t = tul::kTables.learnedGain;
    float s = 0.0f;
    for (int k = 0; k < 256; ++k) {
        if (t.bandIndex[k] == b) s = s + t.weightLower[k] * v[k];
        if (t.bandIndex[k] + 1 == b) s = s + t.weightUpper[k] * v[k];
    }
    return s;
}

void expectSameBits(const float* a, const float* b, int n, const char* name, int round) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << name << " " << i << " round " << round;
}

TEST(GainLanes, ChannelFeaturesFollowTheirDefinition) {
    Random random(43);
    Memory m;
    std::vector<float> cross(4 * kGainBands, 0.0f);
    std::vector<float> a(512), b(512), h(512);
    for (int round = 0; round < 60; ++round) {
        // Every tenth block a hostile one; the rest ordinary, so the smoothed
        // statistics build up between the resets.
        const bool hostile = round % 10 == 9;
        for (int i = 0; i < 512; ++i) {
            a[i] = hostile ? someValue(random, 1000.0f) : random.uniform(-1000.0f, 1000.0f);
            b[i] = hostile ? someValue(random, 1000.0f) : random.uniform(-1000.0f, 1000.0f);
            h[i] = random.uniform(-2.0f, 2.0f);
        }
        tul::gainFeaturesFromChannels(m.view(), a.data(), b.data(), h.data());
        std::vector<float> pa(256), pu(256), pb(256), cr(256), ci(256);
        for (int k = 0; k < 256; ++k) {
            const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
            const float hr = h[2 * k], hi = h[2 * k + 1];
            const float er = br - (hr * ar - hi * ai);
            const float ei = bi - (hr * ai + hi * ar);
            pa[k] = ar * ar + ai * ai;
            pu[k] = er * er + ei * ei;
            pb[k] = br * br + bi * bi;
            cr[k] = ar * br + ai * bi;
            ci[k] = ai * br - ar * bi;
        }
        float want[kGainFeatures];
        std::memcpy(want, m.features, sizeof want);
        bool sound = true;
        for (int j = 0; j < kGainBands; ++j) {
            const float sa = bandSum(pa, j);
            want[j] = tul::lnAny(1.0f + sa);
            want[2 * kGainBands + j] = tul::lnAny(1.0f + bandSum(pu, j));
            cross[j] = tul::kCoherenceKeep * cross[j] + tul::kCoherenceTake * sa;
            cross[kGainBands + j] = tul::kCoherenceKeep * cross[kGainBands + j] + tul::kCoherenceTake * bandSum(pb, j);
            cross[2 * kGainBands + j] =
                tul::kCoherenceKeep * cross[2 * kGainBands + j] + tul::kCoherenceTake * bandSum(cr, j);
            cross[3 * kGainBands + j] =
                tul::kCoherenceKeep * cross[3 * kGainBands + j] + tul::kCoherenceTake * bandSum(ci, j);
        }
        for (float c : cross) sound = sound && std::isfinite(c);
        if (!sound) std::fill(cross.begin(), cross.end(), 0.0f);
        for (int j = 0; j < kGainBands; ++j) {
            float den = cross[j] * cross[kGainBands + j];
            if (!(den >= 1.0f)) den = 1.0f;
            const float re = cross[2 * kGainBands + j], im = cross[3 * kGainBands + j];
            float c = (re * re + im * im) / den;
            if (!(c <= 1.0f)) c = 1.0f;
            want[7 * kGainBands + j] = c;
        }
        expectSameBits(m.cross, cross.data(), 4 * kGainBands, "cross", round);
        expectSameBits(m.features, want, kGainFeatures, "feature", round);
    }
}

TEST(GainLanes, TrackerFeaturesFollowTheirDefinition) {
    Random random(47);
    Memory m;
    std::vector<float> power(256), noise(256), gain(256), presence(256), clean(256);
    for (int round = 0; round < 40; ++round) {
        const bool hostile = round % 4 == 3;
        for (int k = 0; k < 256; ++k) {
            power[k] = hostile ? someValue(random, 1.0e6f) : random.uniform(0.0f, 1.0e6f);
            noise[k] = hostile ? someValue(random, 1.0e4f) : random.uniform(0.0f, 1.0e4f);
            gain[k] = random.uniform(0.0f, 1.0f);
            presence[k] = hostile ? someValue(random, 1.0f) : random.uniform(0.0f, 1.0f);
            clean[k] = hostile ? someValue(random, 1.0e6f) : random.uniform(0.0f, 1.0e6f);
        }
        const tul::TrackerView view{power.data(), noise.data(), gain.data(), presence.data(), clean.data(),
                                    0.25f, 0.75f};
        tul::gainFeaturesFromTracker(m.view(), view);
        float want[kGainFeatures];
        std::memcpy(want, m.features, sizeof want);
        const float* norm = tul::kTables.learnedGain.bandNorm;
        for (int j = 0; j < kGainBands; ++j) {
            const float n = bandSum(noise, j);
            want[kGainBands + j] = tul::lnAny(1.0f + bandSum(power, j));
            want[3 * kGainBands + j] = tul::lnAny(1.0f + n);
            want[4 * kGainBands + j] = bandSum(gain, j) * norm[j];
            want[5 * kGainBands + j] = bandSum(presence, j) * norm[j];
            want[6 * kGainBands + j] = tul::lnAny(1.0e-4f + bandSum(clean, j) / (1.0f + n));
        }
        want[8 * kGainBands] = 0.25f;
        want[8 * kGainBands + 1] = 0.75f;
        expectSameBits(m.features, want, kGainFeatures, "feature", round);
    }
}

// Band gains that are NaN, infinite, negative or zero: a bin whose blend is
// not finite keeps the statistical gain (a negative product's root is NaN).
TEST(GainLanes, BlendOfHostileBandGainsFollowsItsDefinition) {
    Random random(53);
    const tul::LearnedGainTables& t = tul::kTables.learnedGain;
    const float edges[] = {kInvalid, kInf, -0.5f, 0.0f, 1.0e30f};
    for (int round = 0; round < 40; ++round) {
        Memory m;
        for (int b = 0; b < kGainBands; ++b) {
            m.work[kGainGates + b] = random.next() % 4u == 0 ? edges[random.next() % 5u] : random.uniform(0.0f, 1.0f);
        }
        std::vector<float> stat(256);
        for (int k = 0; k < 256; ++k) stat[k] = random.next() % 8u == 0 ? edges[random.next() % 5u] : random.uniform(0.0f, 1.0f);
        for (const tul::GainBlend blend : {tul::GainBlend::Combined, tul::GainBlend::NetworkOnly,
                                           tul::GainBlend::EvenMean, tul::GainBlend::StatisticalLean}) {
            std::vector<float> g = stat;
            tul::blendGain(m.view(), g.data(), blend);
            for (int k = 0; k < 256; ++k) {
                float want = stat[k];
                if (k >= 3) {
                    const int b = t.bandIndex[k];
                    const float net =
                        t.weightLower[k] * m.work[kGainGates + b] + t.weightUpper[k] * m.work[kGainGates + b + 1];
                    const float mean = std::sqrt(net * stat[k]);
                    const float blended = blend == tul::GainBlend::NetworkOnly       ? net
                                          : blend == tul::GainBlend::EvenMean        ? mean
                                          : blend == tul::GainBlend::StatisticalLean ? std::sqrt(stat[k] * mean)
                                                                                     : std::sqrt(net * mean);
                    if (std::isfinite(blended)) want = blended;
                }
                ASSERT_EQ(bitsOf(g[k]), bitsOf(want)) << "bin " << k << " round " << round;
            }
        }
    }
}

}  // namespace
