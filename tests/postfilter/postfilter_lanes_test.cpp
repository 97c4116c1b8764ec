// The postfilter's per-bin passes and the minimum search: every lane width the
// build has (the scalar form, SSE2, AVX2 where the processor has it, the long
// passes of each vector width over its interleaved type, dsp/lanes_interleaved.h)
// against the first, bit for bit on the same tracker states (every written array),
// over spectra that take every branch, NaN and infinite bins included, in both bias and floor
// modes. The chosen path itself is checked against the second tracker
// implementation (tracker_cross_check_test), and by the golden digests of the
// builds with each path alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/postfilter_lanes.h"
#include "lane_values.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

// A tracker with its outputs in buffers of its own.
struct LaneTracker {
    // Both output arrays share one block: snrOut takes scratch[0..255] and vOut scratch[256..511].
    // The copy constructor relies on this layout to move them in a single memcpy, so splitting
    // them means changing it too.
    LaneTracker() : scratch(512), lsa(256) {
        std::memset(&tracker, 0, sizeof tracker);
        tracker.snrOut = scratch.data();
        tracker.vOut = scratch.data() + 256;
        tracker.lsaGainOut = lsa.data();
    }
    // Delegates first so that the copy gets buffers of its own. The memcpy of the tracker then
    // brings in the source's pointers, which must be redirected before anything is written through
    // them; otherwise a pass run on the copy would overwrite the state it was copied from.
    LaneTracker(const LaneTracker& other) : LaneTracker() {
        const float* s = other.tracker.snrOut;
        std::memcpy(&tracker, &other.tracker, sizeof tracker);
        tracker.snrOut = scratch.data();
        tracker.vOut = scratch.data() + 256;
        tracker.lsaGainOut = lsa.data();
        // 512 floats from the source's snrOut also cover its vOut, which starts 256 floats later
        // in the same block.
        std::memcpy(scratch.data(), s, 512 * sizeof(float));
        std::memcpy(lsa.data(), other.tracker.lsaGainOut, 256 * sizeof(float));
    }
    tul::NoiseTracker tracker;
    std::vector<float> scratch;
    std::vector<float> lsa;
};

float someValue(Random& random, float scale) { return lanetest::someValue(random, scale, 16u); }
using lanetest::expectSameArray;

// The instances of a pass for each width the build has, the scalar form first.
template <template <class> class Pass>
auto widthsOf() {
    // One element type serves every width because run's signature does not depend on the lane
    // type. Index 0 is the reference in every test, and the order is the same for every pass, so
    // an index names the same width in two lists.
    std::vector<decltype(&Pass<tul::lanes::Scalar>::run)> widths = {&Pass<tul::lanes::Scalar>::run};
#ifdef TUL_LANES_SSE2
    widths.push_back(&Pass<tul::lanes::Sse2>::run);
#endif
#ifdef TUL_LANES_AVX2
    // The macro only says that the AVX2 form was compiled. The processor is asked at run time,
    // since calling that form without AVX2 support would stop the test on an illegal instruction.
    if (tul::avx2Usable()) widths.push_back(&Pass<tul::lanes::Avx2>::run);
#endif
    return widths;
}

// A function template cannot be a template template argument, so each pass is wrapped in a class
// template with a static run, which is what widthsOf takes.
template <class L>
struct NoiseAndGain {
    static float run(tul::NoiseTracker* t, const tul::NoiseGainPass& p) { return tul::noiseAndGainPass<L>(t, p); }
};
template <class L>
struct PresenceAndFloor {
    static void run(tul::NoiseTracker* t, const tul::PresenceFloorPass& p) { tul::presenceAndFloorPass<L>(t, p); }
};
template <class L>
struct MinimaFirst {
    static bool run(tul::NoiseTracker* t, const float* y, float* s) { return tul::minimaFirstPass<L>(t, y, s); }
};
template <class L>
struct MinimaSecond {
    static void run(tul::NoiseTracker* t, const float* i, const float* p) { tul::minimaSecondPass<L>(t, i, p); }
};

class PostfilterLanes : public ::testing::Test {
protected:
    // With the scalar form alone the comparison loops, which start at index 1, would have no
    // iterations and the tests would pass without comparing anything. One pass is enough to ask,
    // as widthsOf adds the same widths for each. A skip in SetUp keeps the test body from running.
    void SetUp() override {
        if (widthsOf<NoiseAndGain>().size() < 2) GTEST_SKIP() << "one lane width in this build";
    }
};

TEST_F(PostfilterLanes, NoiseAndGainSameBitsOnEveryWidth) {
    Random random(21);
    std::vector<float> power(256);
    for (int round = 0; round < 400; ++round) {
        LaneTracker a;
        for (int k = 0; k < 256; ++k) {
            // Powers around the minimum so the uncertain, absent and present
            // cases and the v > 30 freeze all occur, with edges mixed in.
            const float minPower = someValue(random, 10.0f);
            a.tracker.minPower2[k] = minPower;
            // The factor 0.5..6 spans both limits of Y / Sm that the gain tests use, 1.66 and
            // 4.98. With a minimum of 1000 the power falls in 500..6000: 1500 can be absent, 2500
            // uncertain and 5500 is present. One draw in four ignores the minimum.
            power[k] = (random.next() & 3u) == 0 ? someValue(random, 100.0f) : minPower * random.uniform(0.5f, 6.0f);
            // The range reaches past 2.7722 times the minimum, the bound on S in the gain tests,
            // so a low power alone does not decide the region.
            a.tracker.smoothPower1[k] = minPower * random.uniform(0.5f, 3.5f);
            a.tracker.noisePsd[k] = someValue(random, 10.0f);
            a.tracker.noiseUnbiased[k] = someValue(random, 10.0f);
            a.tracker.prevCleanSnr[k] = someValue(random, 30.0f);
            a.tracker.smoothedSnr[k] = someValue(random, 30.0f);
        }
        // The pass updates the tracker in place, so the input state is saved before the reference
        // run and every width starts from it.
        const LaneTracker original(a);
        // The draws cover the ranges that the gain tests use for a0 (0.75..0.95), e (0.85..0.98)
        // and f (0.7..0.9). A braced list is evaluated left to right, which keeps the order of the
        // draws fixed.
        const tul::NoiseGainPass pass = {power.data(),
                                         (round & 1) != 0 ? tul::kTables.smoothing.biasTable : nullptr,
                                         random.uniform(0.75f, 0.95f), random.uniform(0.85f, 0.98f),
                                         random.uniform(0.7f, 0.9f)};
        const auto widths = widthsOf<NoiseAndGain>();
        const float sumA = widths[0](&a.tracker, pass);
        // The returned sum: the smoothed SNRs over bins 2..255 in bin order.
        float sum = 0.0f;
        // Float addition is not associative: adding up per lane and joining the partial sums at
        // the end could round differently. The order is therefore part of the result. Comparing
        // bits also lets a NaN sum match itself, which == would not.
        for (int k = 2; k < 256; ++k) sum = sum + a.tracker.smoothedSnr[k];
        ASSERT_EQ(bitsOf(sumA), bitsOf(sum)) << "round " << round;
        for (size_t w = 1; w < widths.size(); ++w) {
            LaneTracker b(original);
            const float sumB = widths[w](&b.tracker, pass);
            SCOPED_TRACE(testing::Message() << "width " << w);
            ASSERT_EQ(bitsOf(sumA), bitsOf(sumB)) << "round " << round;
            expectSameArray(a.tracker.noiseUnbiased, b.tracker.noiseUnbiased, "noiseUnbiased", round);
            expectSameArray(a.tracker.noisePsd, b.tracker.noisePsd, "noisePsd", round);
            expectSameArray(a.tracker.prevCleanSnr, b.tracker.prevCleanSnr, "prevCleanSnr", round);
            expectSameArray(a.tracker.smoothedSnr, b.tracker.smoothedSnr, "smoothedSnr", round);
            expectSameArray(a.tracker.snrOut, b.tracker.snrOut, "snrOut", round);
            expectSameArray(a.tracker.vOut, b.tracker.vOut, "vOut", round);
            expectSameArray(a.tracker.lsaGainOut, b.tracker.lsaGainOut, "lsaGainOut", round);
        }
    }
}

TEST_F(PostfilterLanes, PresenceAndFloorSameBitsOnEveryWidth) {
    Random random(23);
    const float factors[] = {0.005f, 1.0f, 0.5f, 0.3f, 0.9f, 0.0f};
    for (int round = 0; round < 400; ++round) {
        LaneTracker a;
        // The pass's layout: local at presence + 1, global at gain + 3.
        std::vector<float> presence(260), gain(288), lsaGain(256);
        for (size_t k = 0; k < presence.size(); ++k) {
            // The gain tests show the effect of the extremes: with the other factors at 1, a
            // factor of 0.005 gives an a priori absence of 0.995, over the limit of 0.9, and the
            // bin counts as absent, while 1 gives an absence of 0.
            presence[k] = (random.next() & 7u) == 0 ? someValue(random, 1.0f) : factors[random.next() % 6u];
        }
        for (size_t k = 0; k < gain.size(); ++k) {
            gain[k] = (random.next() & 7u) == 0 ? someValue(random, 1.0f) : factors[random.next() % 6u];
        }
        for (int k = 0; k < 256; ++k) {
            lsaGain[k] = someValue(random, 20.0f);
            a.tracker.vOut[k] = someValue(random, 40.0f);
            a.tracker.snrOut[k] = someValue(random, 50.0f);
        }
        a.tracker.smoothedProb = (round % 3) == 0 ? 0.0f : random.uniform(0.0f, 1.0f);
        const LaneTracker original(a);
        // Input factors and results share these vectors, so running the reference destroys its
        // input; each further width needs these copies.
        const std::vector<float> presenceIn = presence, gainIn = gain;
        const float frame = (round % 4) == 0 ? 1.0f : factors[random.next() % 6u];
        // The constant passed beside the table is ln(10^(-15/20)) = -1.7269388, the -15 dB floor.
        // Even rounds pass no table, odd rounds a floor for each bin.
        const float* lnFloor = (round & 1) != 0 ? tul::kTables.smoothing.lnFloorTable : nullptr;
        // Inputs and outputs overlap. The result for bin k lands on presence[k], which held the
        // local factor of bin k - 1, and on gain[k], which held the global factor of bin k - 3.
        // Going upwards, a bin overwrites only factors already used: bin 8 replaces the local
        // factor of bin 7. A vector form must load a whole group before storing it.
        const tul::PresenceFloorPass passA = {frame, presence.data() + 1, gain.data() + 3, lsaGain.data(),
                                              presence.data(), gain.data(), lnFloor, -1.7269388f};
        const auto widths = widthsOf<PresenceAndFloor>();
        widths[0](&a.tracker, passA);
        for (size_t w = 1; w < widths.size(); ++w) {
            LaneTracker b(original);
            std::vector<float> presence2 = presenceIn, gain2 = gainIn;
            const tul::PresenceFloorPass passB = {frame, presence2.data() + 1, gain2.data() + 3, lsaGain.data(),
                                                  presence2.data(), gain2.data(), lnFloor, -1.7269388f};
            widths[w](&b.tracker, passB);
            SCOPED_TRACE(testing::Message() << "width " << w);
            expectSameArray(presence.data(), presence2.data(), "presence", round);
            expectSameArray(gain.data(), gain2.data(), "gain", round);
        }
    }
}

// ASSERT_EQ needs a void function and returns only from this helper, at the first differing bin;
// the calling test carries on.
void expectSameCodes(const uint16_t* a, const uint16_t* b, const char* name, int round) {
    for (int k = 0; k < 256; ++k) ASSERT_EQ(a[k], b[k]) << name << " bin " << k << " round " << round;
}

// Both iterations of the minimum search, in every band: powers around the
// minima read back from the codes (so absent and present bins mix), codes
// from 0 to 65535, products past the codes' range, NaN and infinities, and
// indicators that are zero, negative or NaN.
TEST_F(PostfilterLanes, MinimumSearchSameBitsOnEveryWidth) {
    Random random(25);
    std::vector<float> y(256), smoothedA(256), indicator(256), power(256);
    for (int round = 0; round < 400; ++round) {
        LaneTracker a;
        for (int k = 0; k < 256; ++k) {
            const uint64_t r = random.next();
            // One code in eight lies in 65533..65535, at the top of the 16-bit range; the others
            // stay below 4000.
            a.tracker.minCode1[k] = (r & 7u) == 0 ? static_cast<uint16_t>(65535u - (r >> 8) % 3u)
                                                  : static_cast<uint16_t>((r >> 16) % 4000u);
            a.tracker.runMin1[k] = static_cast<uint16_t>(r >> 32);
            a.tracker.runMin2[k] = static_cast<uint16_t>(r >> 48);
            // Turns a code back into a power by dividing by the scale of its band. Code 2000 gives
            // about 1e9 in bin 10, 32768000 in bin 100 and 4096000 in bin 200. If these scales or
            // the band edges at 64 and 128 differ from those of the pass, the powers no longer
            // gather around the minima and fewer branches are reached.
            const float level = static_cast<float>(a.tracker.minCode1[k]) /
                                (k < 64 ? 1.999999995e-06f : k < 128 ? 6.103515625e-05f : 0.00048828125f);
            a.tracker.smoothPower1[k] = (random.next() & 3u) == 0 ? someValue(random, 2.0f * level)
                                                                  : level * random.uniform(0.5f, 4.0f);
            smoothedA[k] = level * random.uniform(0.3f, 5.0f);
            y[k] = (random.next() & 3u) == 0 ? someValue(random, 10.0f * level) : level * random.uniform(0.5f, 9.0f);
            a.tracker.smoothPower2[k] = someValue(random, 2.0f * level);
            a.tracker.minPower2[k] = someValue(random, 2.0f * level);
            const uint64_t q = random.next() % 8u;
            // Drawn separately rather than taken from the first pass, so the second pass meets
            // these signs and values whatever the first one produced. Five draws in eight are
            // ordinary values in 0.1..1.
            indicator[k] = q == 0 ? 0.0f : q == 1 ? -0.5f : q == 2 ? someValue(random, 1.0f) : random.uniform(0.1f, 1.0f);
            power[k] = (random.next() & 3u) == 0 ? someValue(random, 100.0f * level) : level * random.uniform(0.0f, 3.0f);
        }
        const LaneTracker original(a);
        // The first pass reads the smoothed powers from this array and leaves its indicator in the
        // same place, so the input is kept for the other widths.
        const std::vector<float> smoothedIn = smoothedA;
        const auto first = widthsOf<MinimaFirst>();
        const auto second = widthsOf<MinimaSecond>();
        const bool absentA = first[0](&a.tracker, y.data(), smoothedA.data());
        // Snapshot between the two iterations: the first-pass results are compared with this
        // state, the second-pass results with the final state of a.
        LaneTracker afterFirst(a);
        second[0](&a.tracker, indicator.data(), power.data());
        for (size_t w = 1; w < first.size(); ++w) {
            SCOPED_TRACE(testing::Message() << "width " << w);
            LaneTracker b(original);
            std::vector<float> smoothedB = smoothedIn;
            const bool absentB = first[w](&b.tracker, y.data(), smoothedB.data());
            ASSERT_EQ(absentA, absentB) << "round " << round;
            expectSameArray(smoothedA.data(), smoothedB.data(), "indicator", round);
            expectSameArray(afterFirst.tracker.smoothPower1, b.tracker.smoothPower1, "smoothPower1", round);
            expectSameCodes(afterFirst.tracker.minCode1, b.tracker.minCode1, "minCode1", round);
            expectSameCodes(afterFirst.tracker.runMin1, b.tracker.runMin1, "runMin1", round);
            // Continues from this width's own first-pass state, which the checks above have just
            // compared with the reference, so a difference found below points to the second pass.
            second[w](&b.tracker, indicator.data(), power.data());
            expectSameArray(a.tracker.smoothPower2, b.tracker.smoothPower2, "smoothPower2", round);
            expectSameArray(a.tracker.minPower2, b.tracker.minPower2, "minPower2", round);
            expectSameCodes(a.tracker.runMin2, b.tracker.runMin2, "runMin2", round);
        }
    }
}

}  // namespace
