// The noise reference's per-bin passes: every lane width the build has (the
// scalar form, SSE2, AVX2 where the processor has it; the gain pass of each
// vector width over its interleaved type, dsp/lanes_interleaved.h) against
// the first, bit for bit on the same states (every array written), over blocks that take
// every case of the gain and of the block's settings, NaN and infinite bins
// included. The chosen path is checked end to end by the enhanced profile's
// digests of the builds with each path alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/noise_reference_lanes.h"
#include "lane_values.h"
#include "support/test_support.h"

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

// With a period of 24, four draws in 24 are edges, so about one bin in six takes an unusual value
// and the rest stay ordinary.
float someValue(Random& random, float scale) { return lanetest::someValue(random, scale, 24u); }
using lanetest::expectSameArray;

// Lists the forms this build and processor can run, the scalar one always first, since the tests
// use entry 0 as the reference. AVX2 is also checked at run time, because a build that contains it
// may run on a processor without it, where its instructions would trap.
template <class F>
std::vector<F> widths(F scalar, F sse2, F avx2) {
    std::vector<F> w = {scalar};
#ifdef TUL_LANES_SSE2
    w.push_back(sse2);
#else
    (void)sse2;
#endif
#ifdef TUL_LANES_AVX2
    if (tul::avx2Usable()) w.push_back(avx2);
#else
    (void)avx2;
#endif
    return w;
}

using GainPass = void (*)(tul::NoiseReferenceState*, const tul::NoiseReferenceArrays&,
                          const tul::NoiseReferenceBlock&);
using PowerPass = void (*)(tul::NoiseReferenceState*, const float*, const float*, const float*, float);

// Naming the pass type explicitly gives each template's address a definite function type to
// resolve to.
const std::vector<GainPass> kGainPasses = widths<GainPass>(&tul::noiseReferencePass<tul::lanes::Scalar>,
                                                           &tul::noiseReferencePass<tul::lanes::Sse2>,
                                                           &tul::noiseReferencePass<tul::lanes::Avx2>);
const std::vector<PowerPass> kPowerPasses = widths<PowerPass>(
    &tul::referencePowerPass<tul::lanes::Scalar>, &tul::referencePowerPass<tul::lanes::Sse2>,
    &tul::referencePowerPass<tul::lanes::Avx2>);

TEST(NoiseReferenceLanes, GainPassSameBitsOnEveryWidth) {
    // With the scalar form alone there would be nothing to compare, and a skip shows that where a
    // pass would hide it.
    if (kGainPasses.size() < 2) GTEST_SKIP() << "one lane width in this build";
    // The fixed seed makes a failing round come back with the same values on the next run.
    Random random(31);
    std::vector<float> power(256), snrA(256), trackerNoise(256), gainA(256), gainB(256);
    for (int round = 0; round < 400; ++round) {
        tul::NoiseReferenceState a;
        // The noise and presence arrays are not drawn below but are compared afterwards, so they
        // need a known start.
        std::memset(&a, 0, sizeof a);
        for (int k = 0; k < 256; ++k) {
            // Powers around the noise, so that v falls below 0.01, between
            // and above 5 within one group.
            trackerNoise[k] = someValue(random, 10.0f);
            power[k] = (random.next() & 3u) == 0 ? someValue(random, 100.0f)
                                                   : trackerNoise[k] * random.uniform(0.0f, 12.0f);
            snrA[k] = someValue(random, 40.0f);
            a.outPower[k] = someValue(random, 100.0f);
            a.refPower[k] = someValue(random, 10.0f);
            a.ratioOut[k] = someValue(random, 10.0f);
            a.ratioRef[k] = someValue(random, 10.0f);
            a.clean[k] = someValue(random, 100.0f);
        }
        tul::NoiseReferenceBlock blk;
        // Every fifth round uses the settings with keep and directed at 0 and so fresh at 1; the
        // others use 0.5, 0.95 and about 0.05. The settings cycle with periods 5, 7, 3 and 8,
        // which share no factor, so the whole pattern would repeat only after 840 rounds, more
        // than are run.
        const bool first = round % 5 == 0;
        blk.keep = first ? 0.0f : 0.5f;
        blk.noiseBlock = (round & 1) != 0;
        blk.ratioStep = round % 7 == 0 ? 1.0f : 0.05f;
        blk.learnt = round % 3 != 0;
        blk.directed = first ? 0.0f : 0.95f;
        blk.fresh = 1.0f - blk.directed;
        blk.odds = random.uniform(0.05f, 19.0f);
        blk.floorLn = random.uniform(-3.4538776f, -1.7269388f);
        // Trust is set only together with learnt, and pull is nonzero only with trust: round 2 has
        // both, while round 3 has the bit set but is not learnt, so its pull is 0.
        blk.trust = blk.learnt && (round & 2) != 0;
        blk.pull = blk.trust ? random.uniform(0.0f, 1.0f) : 0.0f;
        blk.leanSnr = 10.0f;
        blk.belowWeight = (round & 4) != 0 ? 0.5f : 0.0f;
        blk.snrMin = 0.0031622776f;
        // The pass updates its state in place, so the starting state is saved first and each width
        // begins from a copy of it.
        const tul::NoiseReferenceState original = a;
        tul::NoiseReferenceArrays io = {power.data(), snrA.data(), trackerNoise.data(), 0.0f, gainA.data()};
        kGainPasses[0](&a, io, blk);
        for (size_t w = 1; w < kGainPasses.size(); ++w) {
            tul::NoiseReferenceState b = original;
            // Each width writes its gains to a second buffer, so the reference gains survive for
            // the comparison.
            io.gain = gainB.data();
            kGainPasses[w](&b, io, blk);
            io.gain = gainA.data();
            SCOPED_TRACE(testing::Message() << "width " << w);
            // A mismatch ends only the check of that array, so the later ones are still compared
            // and one run shows which arrays differ. The width in the trace is the index in the
            // list, not a number of lanes.
            expectSameArray(a.outPower, b.outPower, "outPower", round);
            expectSameArray(a.ratioOut, b.ratioOut, "ratioOut", round);
            expectSameArray(a.ratioRef, b.ratioRef, "ratioRef", round);
            expectSameArray(a.noise, b.noise, "noise", round);
            expectSameArray(a.clean, b.clean, "clean", round);
            expectSameArray(a.presence, b.presence, "presence", round);
            expectSameArray(gainA.data(), gainB.data(), "gain", round);
        }
    }
}

TEST(NoiseReferenceLanes, BranchPowerSameBitsOnEveryWidth) {
    if (kPowerPasses.size() < 2) GTEST_SKIP() << "one lane width in this build";
    Random random(33);
    std::vector<float> a(512), b(512), h(512);
    for (int round = 0; round < 100; ++round) {
        tul::NoiseReferenceState first;
        std::memset(&first, 0, sizeof first);
        for (int i = 0; i < 512; ++i) {
            // Subtracting half the scale gives inputs of both signs: [0, 100) becomes [-50, 50),
            // and h below lies in [-2, 2). NaN and infinity pass through unchanged, while the zero
            // edge becomes -50.
            a[i] = someValue(random, 100.0f) - 50.0f;
            b[i] = someValue(random, 100.0f) - 50.0f;
            h[i] = someValue(random, 4.0f) - 2.0f;
        }
        // The old powers are filled in every round, edges included, even when keep is 0, so the
        // widths must also agree on how a zero weight meets an infinite or NaN power.
        for (int k = 0; k < 256; ++k) first.refPower[k] = someValue(random, 1000.0f);
        const tul::NoiseReferenceState original = first;
        // One round in four, from round 0 on, takes the zero weight.
        const float keep = round % 4 == 0 ? 0.0f : 0.5f;
        kPowerPasses[0](&first, a.data(), b.data(), h.data(), keep);
        for (size_t w = 1; w < kPowerPasses.size(); ++w) {
            tul::NoiseReferenceState other = original;
            kPowerPasses[w](&other, a.data(), b.data(), h.data(), keep);
            SCOPED_TRACE(testing::Message() << "width " << w);
            expectSameArray(first.refPower, other.refPower, "refPower", round);
        }
    }
}

}  // namespace
