// Second renderings of the MFCC front end, the cepstral mean normalisation
// and the mixture scorer, compared bit for bit with the library over many
// random frames and feature vectors. Every rounding is written out as its
// own single-precision operation, in the order the front end and the scorer
// take them; the transform and the kernels are the library's own (the dsp
// suite cross-checks them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "classifier/classifier.h"
#include "classifier_fixture.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "interface/instance.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using classifiertest::ClassifierInstance;
using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

const tul::ClassifierTables& ct() { return tul::kTables.classifier; }

const float kScale15 = floatFromBits(0x38000000u);  // 2^-15
const float kScale10 = floatFromBits(0x3A800000u);  // 2^-10
// Slightly below 1/512, so mean removal leaves a small residue: a constant frame of 1000 yields a
// mean near 999.9974. Replacing it with an exact 1/512 would break the bit comparison.
const float kMeanScale = floatFromBits(0x3AFFFFD5u);
const float kLn1024 = floatFromBits(0x40DDCE9Eu);
// About 0.288675, which is the square root of 2/24, the usual DCT scaling for 24 bands.
const float kDctScale = floatFromBits(0x3E93CD3Au);

// Spreads 256 bin powers over 24 overlapping bands with Q15 weights, then takes a floored
// logarithm of the band energies. Bin 0 is computed but never added, so DC does not reach a band.
void refMelBandLog(const float* spectrum, float* bandLog) {
    float e[24];
    for (float& v : e) v = 0.0f;
    float p[256];
    for (int k = 0; k < 256; ++k) {
        const float rr = spectrum[2 * k] * spectrum[2 * k];
        const float ii = spectrum[2 * k + 1] * spectrum[2 * k + 1];
        p[k] = rr + ii;
    }
    // Bins 1 and 2 lie on the rising side of the lowest band, so only their complementary share
    // counts. It is formed as (1 - w) * p, whereas the loop below uses p - g; the two round
    // differently and must not be unified.
    const float w1 = static_cast<float>(ct().melWeight[1]) * kScale15;
    e[0] = (1.0f - w1) * p[1];
    const float w2 = static_cast<float>(ct().melWeight[2]) * kScale15;
    const float share2 = (1.0f - w2) * p[2];
    e[0] = e[0] + share2;
    for (int k = 3; k <= 255; ++k) {
        // The bin is split between neighbours: g goes to band b - 1 and the remainder to band b.
        // With a weight of 8192, a quarter of the power goes to b - 1 and three quarters to b.
        const float wp = static_cast<float>(ct().melWeight[k]) * p[k];
        const float g = wp * kScale15;
        const int b = ct().melBandIndex[k];
        EXPECT_GE(b, 1);
        EXPECT_LE(b, 24);
        // Index 24 marks the falling side of the last band. There is no band above it, so the
        // remainder is dropped; adding it would write past e[23].
        if (b != 24) {
            const float rest = p[k] - g;
            e[b] = e[b] + rest;
        }
        e[b - 1] = e[b - 1] + g;
    }
    for (int b = 0; b < 24; ++b) {
        // Energies up to and including 1 give a log of 0, so silent bands stay finite. NaN fails
        // the comparison and needs its own test to reach the logarithm branch.
        if (e[b] > 1.0f || std::isnan(e[b])) {
            float x = e[b] * kScale10;
            // The negated comparison sends NaN as well as infinity and large values to 2^32.
            // Because of the 2^-10 scaling, the limit is met at a band energy of 2^42; adding ln
            // 1024 afterwards undoes that scaling.
            if (!(x < 4294967296.0f)) x = 4294967296.0f;
            bandLog[b] = tul::lnScaled(reference::toU32(x), 0) + kLn1024;
        } else {
            bandLog[b] = 0.0f;
        }
    }
}

// Working buffers of the reference front end, one per stage, so a test can compare the
// intermediate results as well as the features. The spectrum holds 257 complex bins as interleaved
// pairs.
struct FrontEnd {
    float frame[512];
    float scratch[520];
    float spectrum[514];
    float bandLog[24];
    float features[13];
};

// Runs ring unrolling, mean removal, pre-emphasis, windowing, transform, band logs and DCT in that
// order, leaving the stages in f. The ring is only read; ringPos must be in 0..511 and names the
// oldest sample.
void refMfcc(const float* ring, int32_t ringPos, FrontEnd& f) {
    int32_t p = ringPos;
    float sum = 0.0f;
    for (int i = 0; i < 512; ++i) {
        f.frame[i] = ring[p];
        p = (p + 1) % 512;
        // Summed in time order from ringPos. Float addition depends on order, so summing the ring
        // from index 0 could change the last bits of the mean.
        sum = sum + f.frame[i];
    }
    const float mean = sum * kMeanScale;
    for (int i = 0; i < 512; ++i) f.frame[i] = f.frame[i] - mean;
    const float a = 0.97f;
    // Runs from the end so that frame[i - 1] is still the unfiltered sample when it is used. A
    // forward loop would feed filtered values back in.
    for (int i = 511; i >= 1; --i) {
        const float prev = f.frame[i - 1] * a;
        f.frame[i] = f.frame[i] - prev;
    }
    // Computed from the rounded 0.97f, which gives about 0.02999997 and not the float nearest to
    // 0.03. The first sample has no predecessor and is treated as if it followed its own value.
    const float oneMinusA = 1.0f - a;
    f.frame[0] = f.frame[0] * oneMinusA;
    for (int k = 0; k < 256; ++k) {
        const int n0 = 2 * k, n1 = 2 * k + 1;
        // Only half of the symmetric window is stored: sample 256 reads entry 255 and sample 511
        // reads entry 0.
        const float w0 = static_cast<float>(n0 <= 255 ? ct().hammingHalf[n0] : ct().hammingHalf[511 - n0]);
        const float w1 = static_cast<float>(n1 <= 255 ? ct().hammingHalf[n1] : ct().hammingHalf[511 - n1]);
        const float s0 = f.frame[n0] * w0;
        const float s1 = f.frame[n1] * w1;
        // Even samples go to 0..255 and odd samples to 260..515, the split layout handed to the
        // real transform. The four entries between them are not filled here.
        f.scratch[k] = s0 * kScale15;
        f.scratch[260 + k] = s1 * kScale15;
    }
    // The object is reused from frame to frame, so clearing prevents an entry the transform leaves
    // alone from carrying over an earlier result.
    for (float& v : f.spectrum) v = 0.0f;
    tul::realFftForward(f.scratch, f.spectrum);
    refMelBandLog(f.spectrum, f.bandLog);
    for (int i = 0; i < 12; ++i) {
        float s = 0.0f;
        for (int j = 0; j < 24; ++j) {
            const float prod = f.bandLog[j] * static_cast<float>(ct().dctMatrix[24 * i + j]);
            s = s + prod * kScale15;
        }
        f.features[i] = s * kDctScale;
    }
    // The last feature is the plain sum of the band logs with the same DCT scale. The lifter loop
    // below stops at 12, so this one is not liftered.
    float s = 0.0f;
    for (int j = 0; j < 24; ++j) s = s + f.bandLog[j];
    f.features[12] = s * kDctScale;
    for (int i = 0; i < 12; ++i) f.features[i] = f.features[i] * ct().lifterTable[i];
}

// Selects the signal class: Gaussian at speech-like level, uniform over the 16-bit range, very
// quiet, or whole numbers from -32768 to 32767.
float randomSample(Random& random, int kind) {
    switch (kind) {
        case 0: return random.gaussian() * 2000.0f;
        case 1: return random.uniform(-32768.0f, 32767.0f);
        case 2: return random.gaussian() * 3.0f;  // many band energies near 1
        default: return static_cast<float>(static_cast<int>(random.next() % 65536u) - 32768);
    }
}

TEST(MfccCrossCheck, FrontEndAgreesBitForBit) {
    Random random(31);
    std::unique_ptr<FrontEnd> ref(new FrontEnd());
    for (int trial = 0; trial < 300; ++trial) {
        ClassifierInstance c;
        // Covers both hop positions, so the window is read once straight through and once wrapped
        // from 511 to 0.
        c->ringPos = (trial % 2) ? 0 : 256;
        const int kind = trial % 4;
        for (float& v : c->ringA) v = randomSample(random, kind);
        if (trial % 7 == 3) {  // a tone plus an offset: strong bands and a mean to remove
            for (int n = 0; n < 512; ++n) {
                c->ringA[n] = 20000.0f * static_cast<float>(std::sin(0.37 * n + 0.001 * n * n)) + 1234.5f;
            }
        }
        // The reference buffers start as zeros or hold the previous trial, so an entry that
        // neither side writes shows up as a mismatch with -7.
        for (float& v : c->scratch) v = -7.0f;  // stale contents
        for (float& v : c->specA) v = -7.0f;
        EXPECT_EQ(tul::mfccFrame(c.state(), c->ringA, c->ringPos, c->scratch), 0);
        refMfcc(c->ringA, c->ringPos, *ref);
        // The checks follow the processing order, so the first failure names the earliest stage
        // that diverged. The library leaves its pre-emphasised frame in specB.
        for (int i = 0; i < 512; ++i) ASSERT_EQ(bitsOf(c->specB[i]), bitsOf(ref->frame[i])) << trial << " frame " << i;
        for (int i = 0; i < 516; ++i) ASSERT_EQ(bitsOf(c->scratch[i]), bitsOf(ref->scratch[i])) << trial << " scratch " << i;
        for (int i = 0; i < 514; ++i) ASSERT_EQ(bitsOf(c->specA[i]), bitsOf(ref->spectrum[i])) << trial << " spectrum " << i;
        for (int b = 0; b < 24; ++b) ASSERT_EQ(bitsOf(c.state()->bandLog[b]), bitsOf(ref->bandLog[b])) << trial << " band " << b;
        for (int j = 0; j < 13; ++j) ASSERT_EQ(bitsOf(c.state()->features[j]), bitsOf(ref->features[j])) << trial << " c " << j;
    }
}

TEST(MfccCrossCheck, BandLogOfWideRangeAndNonFiniteSpectraAgrees) {
    Random random(32);
    std::vector<float> spectrum(514);
    float got[24], want[24];
    for (int trial = 0; trial < 3000; ++trial) {
        const int shift = static_cast<int>(random.next() % 40u);
        // The scale runs from 2^-8 to 2^31, so trials reach both the floor at energy 1 and the
        // clamp at 2^42.
        for (float& v : spectrum) v = random.gaussian() * std::ldexp(1.0f, shift - 8);
        if (trial % 5 == 0) {  // sparse: many bands empty or at exactly 1
            for (float& v : spectrum) v = (random.next() % 8u == 0u) ? v : 0.0f;
            spectrum[2 * (3 + random.next() % 253u)] = 1.0f;
        }
        // Bins are drawn from 1..255, because a special value in bin 0 would not influence the
        // bands.
        if (trial % 11 == 0) spectrum[2 * (1 + random.next() % 255u)] = std::numeric_limits<float>::quiet_NaN();
        if (trial % 13 == 0) spectrum[2 * (1 + random.next() % 255u) + 1] = std::numeric_limits<float>::infinity();
        // Finite itself, but its square, 9e40, exceeds the float range, so the power becomes
        // infinite inside the function.
        if (trial % 17 == 0) spectrum[2 * (1 + random.next() % 255u)] = 3e20f;
        tul::melBandLog(spectrum.data(), got);
        refMelBandLog(spectrum.data(), want);
        for (int b = 0; b < 24; ++b) ASSERT_EQ(bitsOf(got[b]), bitsOf(want[b])) << trial << " band " << b;
    }
}

// ---------------------------------------------------------------------------

struct RefCmn {
    // Both rise together during the first 50 updates and then stay at 50, as does the sum; from
    // then on only the mean changes.
    int32_t frames = 0, count = 0;
    float sum[13] = {}, mean[13] = {};
    void update(float* features) {
        if (static_cast<float>(frames) < 50.0f) {
            count = count + 1;
            for (int j = 0; j < 13; ++j) sum[j] = sum[j] + features[j];
            // The weight of the stored mean falls from 0.4 at the first update to 0.008 at the
            // fiftieth. With a first feature of 10 and a stored mean of 5, the mean becomes 0.4 *
            // 5 + 0.6 * 10 = 8 and the output is 2.
            const float x = static_cast<float>(50 - frames) * 0.008f;
            // The count was raised before this line, so it is at least 1 and the tiny addend
            // disappears in rounding.
            const float denom = static_cast<float>(count) + 1e-15f;
            for (int j = 0; j < 13; ++j) {
                const float stored = ct().initialCepstralMean[j] * x;
                const float average = sum[j] / denom;
                const float blended = (1.0f - x) * average;
                mean[j] = stored + blended;
            }
            frames = frames + 1;
        } else {
            for (int j = 0; j < 13; ++j) {
                const float old = mean[j] * 0.95f;
                const float add = features[j] * 0.05f;
                mean[j] = old + add;
            }
        }
        // Subtraction comes last because the sum and the mean must take the raw features; the
        // current frame is therefore part of the mean removed from it.
        for (int j = 0; j < 13; ++j) features[j] = features[j] - mean[j];
    }
};

TEST(CmnCrossCheck, MeanNormalisationAgreesOverTwoHundredBlocks) {
    Random random(33);
    ClassifierInstance c;
    RefCmn ref;
    // 50 blocks exercise the blended start and the other 150 the exponential mean.
    for (int block = 0; block < 200; ++block) {
        float f[13];
        for (int j = 0; j < 12; ++j) f[j] = random.gaussian() * 15.0f;
        f[12] = random.uniform(20.0f, 200.0f);
        // The copy must precede ref.update, which normalises f in place.
        std::memcpy(c.state()->features, f, sizeof f);
        EXPECT_EQ(tul::cmnUpdate(c.state(), tul::EnergyMean::kShort), 0);
        ref.update(f);
        ASSERT_EQ(c.state()->cmnFrames, ref.frames) << block;
        ASSERT_EQ(c.state()->cmnCount, ref.count) << block;
        for (int j = 0; j < 13; ++j) {
            ASSERT_EQ(bitsOf(c.state()->cmnMean[j]), bitsOf(ref.mean[j])) << block << " " << j;
            ASSERT_EQ(bitsOf(c.state()->featureSum[j]), bitsOf(ref.sum[j])) << block << " " << j;
            ASSERT_EQ(bitsOf(c.state()->features[j]), bitsOf(f[j])) << block << " " << j;
        }
    }
}

// ---------------------------------------------------------------------------

float refLogLikelihood(const float* record, int32_t groups, int32_t perGroup, const float* c) {
    // Stands for the logarithm of zero, the starting value for both the inner and the outer
    // log-sum.
    float l = -1e10f;
    for (int32_t g = 0; g < groups; ++g) {
        float group = -1e10f;
        for (int32_t r = 0; r < perGroup; ++r) {
            float q = 0.0f;
            for (int j = 0; j < 13; ++j) {
                // A record is 27 floats: a constant at 0, 13 means from 1 and 13 squared-distance
                // weights from 14. The score is half of the constant minus the weighted distance.
                const float d = c[j] - record[1 + j];
                const float dd = d * d;
                const float term = record[14 + j] * dd;
                q = q + term;
            }
            const float diff = record[0] - q;
            const float z = diff * 0.5f;
            group = tul::logAdd(group, z);
            record += 27;
        }
        // Groups are summed separately and then joined. One flat sum over the records would round
        // differently.
        l = tul::logAdd(l, group);
    }
    return l;
}

// Posterior of model A against both models, formed in the log domain and quantised to steps of
// 1/1024. Equal likelihoods give a difference near -0.693, y near -709.8 and v = -709, for a
// probability of about one half.
float refSpeechProbability(const tul::GmmBinding& gmm, const float* c) {
    const float la = refLogLikelihood(gmm.modelA, gmm.outerCount, gmm.innerCount, c);
    const float lb = refLogLikelihood(gmm.modelB, gmm.outerCount, gmm.innerCount, c);
    const float total = tul::logAdd(la, lb);
    const float diff = la - total;
    float y = diff * 1024.0f;
    if (y < 0.0f && !(y > -32768.0f)) y = -32768.0f;
    // Written with negations so that NaN also ends at the upper limit, while ordinary negative
    // values pass through.
    if (!(y < 0.0f) && !(y < 32767.0f)) y = 32767.0f;
    int32_t t = std::isnan(y) ? 0 : static_cast<int32_t>(std::trunc(static_cast<double>(y)));
    // The value already fits 16 bits, so masking and reinterpreting keep it: -709 becomes 0xFD3B
    // and then -709 again.
    const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(t) & 0xFFFFu));
    return tul::expQ10(v);
}

TEST(SpeechProbabilityCrossCheck, TrainedModelsScoreTheSame) {
    Random random(34);
    ClassifierInstance c;
    for (int trial = 0; trial < 20000; ++trial) {
        float f[13];
        // The three spreads place vectors from close to the origin to far out, where distances are
        // large and the quantiser's limits come into play.
        const float spread = (trial % 3 == 0) ? 1.0f : (trial % 3 == 1) ? 6.0f : 30.0f;
        for (float& v : f) v = random.gaussian() * spread;
        float got = -1.0f;
        EXPECT_EQ(tul::speechProbability(&c->gmm, f, &got), 0);
        ASSERT_EQ(bitsOf(got), bitsOf(refSpeechProbability(c->gmm, f))) << trial;
    }
    // A NaN feature makes every record score NaN, but log-add's NaN
    // difference indexes entry 0 and returns the finite running total, so
    // both log-likelihoods stay at -1e10 and y = 0: the probability is
    // expQ10(0), not the upper limit of expQ10.
    float nanFeatures[13] = {};
    nanFeatures[4] = std::numeric_limits<float>::quiet_NaN();
    float got = -1.0f;
    tul::speechProbability(&c->gmm, nanFeatures, &got);
    EXPECT_EQ(bitsOf(got), bitsOf(refSpeechProbability(c->gmm, nanFeatures)));
    // Pins the result to a fixed value as well, since the reference shares logAdd with the library
    // and agreement alone would not show a change there.
    EXPECT_EQ(bitsOf(got), bitsOf(tul::expQ10(0)));
}

TEST(SpeechProbabilityCrossCheck, GroupAndRecordCountsComeFromTheBinding) {
    // Synthetic models with 3 groups of 2 records: the scorer walks exactly
    // outerCount x innerCount records, 27 floats apart, in group order.
    Random random(35);
    for (int trial = 0; trial < 2000; ++trial) {
        // Room for seven records while 3 x 2 = 6 are scored. Reading the seventh would give a
        // score near 5e8 that swamps the others.
        std::vector<float> a(7 * 27), b(7 * 27);
        for (std::vector<float>* m : {&a, &b}) {
            for (int r = 0; r < 7; ++r) {
                float* rec = &(*m)[27 * r];
                rec[0] = random.uniform(-90.0f, -50.0f);
                for (int j = 0; j < 13; ++j) {
                    rec[1 + j] = random.uniform(-10.0f, 10.0f);
                    rec[14 + j] = random.uniform(0.005f, 1.5f);
                }
            }
            (*m)[27 * 6] = 1e9f;  // a seventh record past the end that must not be read
        }
        // The binding refers to the vectors' storage, so a and b must outlive the scoring calls.
        const tul::GmmBinding gmm{3, 2, a.data(), b.data()};
        float f[13];
        for (float& v : f) v = random.gaussian() * 5.0f;
        float got = -1.0f;
        tul::speechProbability(&gmm, f, &got);
        ASSERT_EQ(bitsOf(got), bitsOf(refSpeechProbability(gmm, f))) << trial;
    }
}

// Runs the three references as a chain beside the library. Both sides keep their normalisation
// state across the 120 blocks, so an early deviation would carry into later ones.
TEST(ClassifierCrossCheck, WholeClassifierOverBlocksAgrees) {
    Random random(36);
    ClassifierInstance c;
    std::unique_ptr<FrontEnd> ref(new FrontEnd());
    RefCmn cmn;
    std::vector<float> hop(256);
    for (int block = 0; block < 120; ++block) {
        // The noise level switches every ten blocks, which makes the running mean follow changing
        // input in both of its phases.
        const float level = (block / 10 % 2) ? 3000.0f : 30.0f;
        for (int n = 0; n < 256; ++n) {
            hop[n] = random.gaussian() * level + 4000.0f * static_cast<float>(std::sin(0.05 * (256 * block + n)));
        }
        c.pushHop(hop.data());
        // The reference reads the ring after the push and before classify, so it works on the
        // window just completed by this hop.
        refMfcc(c->ringA, c->ringPos, *ref);
        // Normalises the features in place, so it must come between the front end and the scorer.
        cmn.update(ref->features);
        const float want = refSpeechProbability(c->gmm, ref->features);
        c.classify();
        for (int j = 0; j < 13; ++j) ASSERT_EQ(bitsOf(c.state()->features[j]), bitsOf(ref->features[j])) << block << " " << j;
        ASSERT_EQ(bitsOf(c->speechProb), bitsOf(want)) << block;
    }
}

}  // namespace
