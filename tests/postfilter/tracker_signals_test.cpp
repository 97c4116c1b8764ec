// The tracker on signals: convergence on stationary white noise, a steady
// tone, steps of the noise level, two trackers sharing one Instance, and a
// digest of a fixed random stream (the same bits on every platform).
// The measured figures are printed; run with
//   test_postfilter --gtest_filter='*TrackerSignals*:TrackerTone.*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/kernels.h"
#include "tables/constant_tables.h"
#include "tracker_fixture.h"

namespace {

using pftest::Bench;
using pftest::exponentialPower;
using pftest::meanRatioDb;
using testsupport::Random;
using tul::ProbeTracker;
using tul::TrackerProbeResult;

const char* nameOf(ProbeTracker which) {
    return which == ProbeTracker::Reference ? "refTracker (bias 1.4685, floor -15 dB)"
                                            : "outTracker (per-bin bias and floor)";
}

// The gain of a bin with no speech: the floor of the tracker's mode.
float floorGain(ProbeTracker which, int k) {
    if (which == ProbeTracker::Reference) return tul::expQ10(-1768);
    return tul::expQ10(static_cast<int16_t>(tul::kTables.smoothing.lnFloorTable[k] * 1024.0f));
}

// Bins whose gain is at most 1 % above the floor. (With a little presence and
// a gain under speech presence below the floor, the gain falls under it.)
int binsAtFloor(ProbeTracker which, const TrackerProbeResult& r, int lo, int hi) {
    int n = 0;
    for (int k = lo; k <= hi; ++k) n += r.gain[k] <= floorGain(which, k) * 1.01f;
    return n;
}

class TrackerSignals : public ::testing::TestWithParam<ProbeTracker> {};

// Exponential bin powers around a constant level: after 100 runs the
// bias-corrected estimate is within 2 dB of the level and stays there, and the
// bins get the floor gain (a few per cent of outTracker's bins, whose smaller
// high-band bias leaves the noise slightly under-estimated, get a little
// presence and a gain off the floor).
TEST_P(TrackerSignals, WhiteNoiseConvergence) {
    const ProbeTracker which = GetParam();
    for (float level : {1e5f, 1e8f}) {
        Bench b;
        Random random(7);
        const std::vector<float> truth(256, level);
        std::vector<float> y;
        TrackerProbeResult r;
        double at100 = 0.0, worst = 0.0;
        int floorBins = 0, floorChecks = 0;
        double gainSum = 0.0, floorSum = 0.0;
        for (int n = 1; n <= 300; ++n) {
            exponentialPower(random, level, y);
            b.run(which, y, 0.0f, &r);
            if (n < 100) continue;
            const double db = meanRatioDb(r.noisePsd, truth, 2, 253);
            if (n == 100) at100 = db;
            if (std::fabs(db) > std::fabs(worst)) worst = db;
            floorBins += binsAtFloor(which, r, 0, 255);
            floorChecks += 256;
            for (int k = 0; k < 256; ++k) {
                gainSum += r.gain[k];
                floorSum += floorGain(which, k);
            }
        }
        std::printf("%s, level %g: %+.2f dB after 100 runs, worst %+.2f dB in runs 100..300, "
                    "%.1f %% of bins at the floor\n",
                    nameOf(which), level, at100, worst, 100.0 * floorBins / floorChecks);
        EXPECT_LT(std::fabs(at100), 2.0) << "level " << level;
        EXPECT_LT(std::fabs(worst), 2.0) << "level " << level;
        EXPECT_GT(floorBins, floorChecks * 95 / 100) << "level " << level;
        EXPECT_NEAR(gainSum / floorSum, 1.0, 0.05) << "level " << level;
    }
}

// After a 10 dB step the estimate follows: down within about 30 runs, up only
// once the minimum window has let go of the old level (about 170 runs).
TEST_P(TrackerSignals, StepsOfTheNoiseLevel) {
    const ProbeTracker which = GetParam();
    struct Step {
        float before, after;
        int earliest, latest;
        const char* name;
    };
    const Step steps[] = {{1e8f, 1e7f, 1, 30, "down"}, {1e7f, 1e8f, 100, 180, "up"}};
    for (const Step& s : steps) {
        Bench b;
        Random random(11);
        std::vector<float> y;
        TrackerProbeResult r;
        for (int n = 0; n < 200; ++n) {
            exponentialPower(random, s.before, y);
            b.run(which, y, 0.0f, &r);
        }
        const std::vector<float> truth(256, s.after);
        int within = 0;
        for (int n = 1; n <= 300 && within == 0; ++n) {
            exponentialPower(random, s.after, y);
            b.run(which, y, 0.0f, &r);
            if (std::fabs(meanRatioDb(r.noisePsd, truth, 2, 253)) < 2.0) within = n;
        }
        std::printf("%s, 10 dB step %s: within 2 dB after %d runs\n", nameOf(which), s.name, within);
        EXPECT_GE(within, s.earliest) << s.name;
        EXPECT_LE(within, s.latest) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(BothTrackers, TrackerSignals,
                         ::testing::Values(ProbeTracker::Reference, ProbeTracker::Output),
                         [](const ::testing::TestParamInfo<ProbeTracker>& param) {
                             return param.param == ProbeTracker::Reference ? "Ref" : "Out";
                         });

// A tone 30 dB above the noise in bins 159..161, starting after 100 runs of
// noise: presence and gain near 1 in its bins while the noise bins stay at the
// floor, until the minimum window takes the tone for noise (after about 165
// runs, like a step up). Alone inside the speech-band core (bins 16..113) the
// same tone is not taken for speech.
TEST(TrackerTone, PresenceAndGainInTheToneBins) {
    const ProbeTracker which = ProbeTracker::Reference;
    for (int centre : {160, 100}) {
        Bench b;
        Random random(3);
        std::vector<float> y;
        TrackerProbeResult r;
        int present = 0, floorBins = 0, floorChecks = 0;
        for (int n = 1; n <= 320; ++n) {
            exponentialPower(random, 1e5f, y);
            if (n > 100) {
                y[centre] += 1e8f;
                y[centre - 1] += 2.5e7f;
                y[centre + 1] += 2.5e7f;
            }
            b.run(which, y, 0.0f, &r);
            if (n > 100 && n <= 250) {
                bool all = true;
                for (int k = centre - 1; k <= centre + 1; ++k) all = all && r.presence[k] > 0.99f && r.gain[k] > 0.98f;
                present += all;
                floorBins += binsAtFloor(which, r, 2, centre - 10) + binsAtFloor(which, r, centre + 10, 253);
                floorChecks += (centre - 11) + (244 - centre);
            }
        }
        std::printf("tone at bin %d: present in %d of runs 101..250, %.1f %% of noise bins at the floor, "
                    "tone gain %.3f at run 320\n",
                    centre, present, 100.0 * floorBins / floorChecks, r.gain[centre]);
        EXPECT_EQ(present, centre == 160 ? 150 : 0);
        EXPECT_GT(floorBins, floorChecks * 97 / 100);
        EXPECT_EQ(r.gain[centre], floorGain(which, centre));
    }
}

// Levels spread over seven decades, a tenth of the bins 17 dB up; float
// arithmetic only (no maths library), so the stream is the same everywhere.
std::vector<float> burstySpectrum(Random& random) {
    float level = 1000.0f * random.uniform(1.0f, 10.0f);
    for (int i = static_cast<int>(random.next() % 7); i > 0; --i) level = level * 10.0f;
    std::vector<float> y(256);
    for (int k = 0; k < 256; ++k) {
        const float mean = random.uniform() < 0.1f ? level * 50.0f : level;
        const float re = random.gaussian(), im = random.gaussian();
        y[k] = (re * re + im * im) * 0.5f * mean;
    }
    return y;
}

struct Copies {
    std::vector<float> snr, presence, gain;
    explicit Copies(const Instance* in)
        : snr(in->snrCopy, in->snrCopy + 256),
          presence(in->presenceCopy, in->presenceCopy + 256),
          gain(in->gain, in->gain + 256) {}
    bool operator==(const Copies& o) const {
        return std::memcmp(snr.data(), o.snr.data(), 1024) == 0 &&
               std::memcmp(presence.data(), o.presence.data(), 1024) == 0 &&
               std::memcmp(gain.data(), o.gain.data(), 1024) == 0;
    }
};

// refTracker then outTracker in every block, as in the pipeline: outTracker
// adopts refTracker's smoothed probability, and the Instance copies are those
// of the tracker that ran last, bit for bit what each tracker gives alone.
TEST(TrackerPair, SharedInstanceArrays) {
    Bench both, refAlone, outAlone;
    Random random(19);
    int differ = 0;
    for (int n = 1; n <= 70; ++n) {
        const std::vector<float> ySpeech = burstySpectrum(random);
        const std::vector<float> yOut = burstySpectrum(random);
        const float q = random.uniform();

        both.run(ProbeTracker::Reference, ySpeech, q);
        const Copies afterRef(both.instance);
        refAlone.run(ProbeTracker::Reference, ySpeech, q);
        ASSERT_TRUE(Copies(refAlone.instance) == afterRef) << "run " << n;

        both.run(ProbeTracker::Output, yOut, q);
        const Copies afterOut(both.instance);
        EXPECT_EQ(both.out().smoothedProb, both.ref().smoothedProb);
        EXPECT_EQ(both.out().smoothedProbOut, both.ref().smoothedProb);
        outAlone.ref().smoothedProb = both.ref().smoothedProb;
        outAlone.run(ProbeTracker::Output, yOut, q);
        ASSERT_TRUE(Copies(outAlone.instance) == afterOut) << "run " << n;
        differ += !(afterOut == afterRef);
    }
    EXPECT_EQ(differ, 70);
}

// Both trackers of one Instance on a fixed stream of random spectra: a digest
// of every output and of the final state.
TEST(TrackerDigest, FixedRandomStream) {
    Bench b;
    Random random(2024);
    testsupport::Digest digest;
    TrackerProbeResult r;
    for (int n = 1; n <= 160; ++n) {
        const float q = random.uniform() < 0.3f ? random.uniform() : 0.0f;
        for (ProbeTracker which : {ProbeTracker::Reference, ProbeTracker::Output}) {
            b.run(which, burstySpectrum(random), q, &r);
            digest.add(r.gain, 256);
            digest.add(r.presence, 256);
            digest.add(r.snr, 256);
            digest.add(r.noisePsd, 256);
            digest.add(&r.smoothedProb, 1);
        }
    }
    for (const tul::NoiseTracker* t : {&b.ref(), &b.out()}) {
        digest.add(t->minPower2, 256);
        digest.add(t->smoothPower2, 256);
        digest.add(t->subMin1, sizeof t->subMin1);
        digest.add(t->subMin2, sizeof t->subMin2);
        digest.add(t->minCode1, sizeof t->minCode1);
        digest.add(&t->peakSnrDb, 1);
    }
    EXPECT_EQ(digest.hex(), "bed160a3cdab2f04");
}

}  // namespace
