// The noise tracker's binding, clearing, seeding, warm-up, minimum search in
// 16-bit band codes and sub-window rotation, on trackers of a real Instance.
// Single steps are run on hand-set state where the case needs it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "postfilter/band_codes.h"
#include "tracker_fixture.h"

namespace {

using pftest::Bench;
using pftest::sameBits;
using testsupport::Random;
using tul::NoiseTracker;
using tul::ProbeTracker;

std::vector<float> randomSpectrum(Random& random, float lo, float hi) {
    std::vector<float> y(256);
    for (float& v : y) v = random.uniform(lo, hi);
    return y;
}

// Bin k's value of the 3-tap smoothing (0.25, 0.5, 0.25) summed from 0.0 in
// increasing input index, with zeros outside the array.
float smooth3(const std::vector<float>& y, int k) {
    float s = 0.0f;
    if (k > 0) s = s + y[k - 1] * 0.25f;
    s = s + y[k] * 0.5f;
    if (k < 255) s = s + y[k + 1] * 0.25f;
    return s;
}

void fillCodes(uint16_t* codes, uint16_t value) {
    for (int k = 0; k < 256; ++k) codes[k] = value;
}

TEST(NoiseTrackerBind, NullPointersChangeNothing) {
    Bench b;
    NoiseTracker before;
    std::memcpy(&before, &b.ref(), sizeof before);
    EXPECT_EQ(tul::noiseTrackerBind(nullptr, b.instance), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tul::noiseTrackerBind(&b.ref(), nullptr), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tul::noiseTrackerClear(nullptr), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(std::memcmp(&before, &b.ref(), sizeof before), 0);
}

TEST(NoiseTrackerBind, PointsIntoTheInstanceAndKeepsTheModes) {
    Bench b;
    Instance* in = b.instance;
    for (NoiseTracker* t : {&b.ref(), &b.out()}) {
        EXPECT_EQ(t->owner, in);
        EXPECT_EQ(t->snrOut, &in->scratch[0]);
        EXPECT_EQ(t->smoothOut, &in->scratch[0]);
        EXPECT_EQ(t->vOut, &in->scratch[256]);
        EXPECT_EQ(t->presenceOut, &in->specB[0]);
        EXPECT_EQ(t->lsaGainOut, &in->specB[260]);
    }
    EXPECT_EQ(b.out().probMode, tul::kProbFromReference);
    EXPECT_EQ(b.out().floorMode, tul::kFloorPerBin);
    EXPECT_EQ(b.ref().probMode, tul::kProbOwnSmoothing);
    EXPECT_EQ(b.ref().floorMode, tul::kFloorMinus15Db);

    NoiseTracker& t = b.ref();
    t.probMode = 7;
    t.floorMode = -3;
    t.smoothedProb = 0.5f;
    t.smoothedProbOut = 0.25f;
    EXPECT_EQ(tul::noiseTrackerBind(&t, in), STATUS_OK);
    EXPECT_EQ(t.smoothedProb, 0.0f);
    EXPECT_EQ(t.smoothedProbOut, 0.0f);
    EXPECT_EQ(t.probMode, 7);
    EXPECT_EQ(t.floorMode, -3);
}

TEST(NoiseTrackerClear, ZeroesStateButKeepsProbabilityAndModes) {
    Bench b;
    Random random(5);
    NoiseTracker& t = b.ref();
    for (int n = 0; n < 45; ++n) b.run(ProbeTracker::Reference, randomSpectrum(random, 1e5f, 1e7f), 0.8f);
    for (int i = 0; i < 300; ++i) b.instance->scratch[i] = 3.0f;
    const float prob = t.smoothedProb;
    const float probOut = t.smoothedProbOut;
    ASSERT_GT(prob, 0.5f);
    t.speechProbIn = 0.125f;

    EXPECT_EQ(tul::noiseTrackerClear(&t), STATUS_OK);
    const float* arrays[] = {t.prevCleanSnr, t.smoothedSnr, t.noisePsd, t.noiseUnbiased,
                             t.minPower2,    t.smoothPower1, t.smoothPower2};
    for (const float* a : arrays) {
        for (int k = 0; k < 256; ++k) ASSERT_EQ(testsupport::bitsOf(a[k]), 0u);
    }
    for (int k = 0; k < 256; ++k) {
        for (int j = 0; j < 3; ++j) {
            ASSERT_EQ(t.subMin1[j][k], 0);
            ASSERT_EQ(t.subMin2[j][k], 0);
        }
        ASSERT_EQ(t.minCode1[k], 0);
        ASSERT_EQ(t.runMin1[k], 0);
        ASSERT_EQ(t.runMin2[k], 0);
    }
    for (int i = 0; i < 258; ++i) ASSERT_EQ(testsupport::bitsOf(b.instance->scratch[i]), 0u);
    EXPECT_EQ(b.instance->scratch[258], 3.0f);
    EXPECT_EQ(t.peakSnrDb, 0.0f);
    EXPECT_EQ(t.frameSnrMean, 0.0f);
    EXPECT_EQ(t.framesSeen, 0u);
    EXPECT_EQ(t.subWindowFrames, 0);
    EXPECT_EQ(t.smoothedProb, prob);
    EXPECT_EQ(t.smoothedProbOut, probOut);
    EXPECT_EQ(t.speechProbIn, 0.125f);
    EXPECT_EQ(t.probMode, 0);
    EXPECT_EQ(t.floorMode, 0);
}

// A flat spectrum lies in the absent region in every bin on the first run, so
// the noise keeps exactly the seeded spectrum; the a priori SNR shows the
// seeded prevCleanSnr of 1.0 (with q = 0: f = 0.9 and g < 1, so xa = 0.9).
TEST(NoiseTrackerRun, FirstRunSeedsTheNoiseWithTheSpectrum) {
    Bench b;
    const std::vector<float> y(256, 1000.0f);
    b.run(ProbeTracker::Reference, y, 0.0f);
    const NoiseTracker& t = b.ref();
    const float g = 1000.0f / (1000.0f * 1.4685f + 1e-15f);
    const float h = 0.9f / (0.9f + 1.0f);
    const float c = h * h * g;
    const float xi = 1.0f * 0.25f + c * 0.75f;
    for (int k = 0; k < 256; ++k) {
        ASSERT_TRUE(sameBits(t.noiseUnbiased[k], 1000.0f)) << k;
        ASSERT_TRUE(sameBits(t.noisePsd[k], 1000.0f * 1.4685f)) << k;
        ASSERT_TRUE(sameBits(b.instance->snrCopy[k], xi)) << k;
    }
    EXPECT_EQ(t.framesSeen, 1u);
    EXPECT_EQ(t.subWindowFrames, 1);
}

// After a clear the tracker starts over exactly like a fresh one (with the
// same smoothed speech probability, which the clear keeps).
TEST(NoiseTrackerRun, ClearStartsOverLikeAFreshTracker) {
    Bench used;
    Bench fresh;
    Random random(21);
    for (int n = 0; n < 70; ++n) used.run(ProbeTracker::Reference, randomSpectrum(random, 1e4f, 1e8f), 0.6f);
    tul::noiseTrackerClear(&used.ref());
    fresh.ref().smoothedProb = used.ref().smoothedProb;
    tul::TrackerProbeResult a, c;
    for (int n = 0; n < 50; ++n) {
        const std::vector<float> y = randomSpectrum(random, 1e4f, 1e8f);
        const float q = random.uniform();
        used.run(ProbeTracker::Reference, y, q, &a);
        fresh.run(ProbeTracker::Reference, y, q, &c);
        ASSERT_EQ(std::memcmp(&a, &c, sizeof a), 0) << "run " << n + 1;
    }
}

// The run counter wraps after 2^32 runs: the run at which it becomes 0 is a
// warm-up run that copies the smoothed spectrum, the one at which it becomes 1
// seeds the noise again (a flat spectrum keeps exactly the seed).
TEST(NoiseTrackerRun, CounterWrapRepeatsWarmUpAndSeeding) {
    Bench b;
    Random random(23);
    NoiseTracker& t = b.ref();
    for (int n = 0; n < 45; ++n) b.run(ProbeTracker::Reference, randomSpectrum(random, 1e4f, 1e8f), 0.0f);
    t.framesSeen = 0xFFFFFFFFu;
    const std::vector<float> y = randomSpectrum(random, 1e4f, 1e8f);
    b.run(ProbeTracker::Reference, y, 0.0f);
    EXPECT_EQ(t.framesSeen, 0u);
    for (int k = 0; k < 256; ++k) {
        ASSERT_TRUE(sameBits(t.smoothPower1[k], smooth3(y, k))) << k;
        ASSERT_TRUE(sameBits(t.minPower2[k], t.smoothPower1[k]));
    }
    const std::vector<float> flat(256, 1000.0f);
    b.run(ProbeTracker::Reference, flat, 0.0f);
    EXPECT_EQ(t.framesSeen, 1u);
    for (int k = 0; k < 256; ++k) ASSERT_TRUE(sameBits(t.noiseUnbiased[k], 1000.0f)) << k;
}

// Runs 1 to 19: the smoothed power follows the 3-tap smoothed spectrum (copied
// on run 1, then 0.1 towards it); both minima equal it and the three running
// codes are its code.
TEST(TrackMinima, WarmUpFollowsTheSmoothedPower) {
    Bench b;
    Random random(3);
    const NoiseTracker& t = b.ref();
    std::vector<float> s(256, 0.0f);
    for (int n = 1; n <= 19; ++n) {
        const std::vector<float> y = randomSpectrum(random, 0.0f, 3e10f);
        b.run(ProbeTracker::Reference, y, 0.0f);
        for (int k = 0; k < 256; ++k) {
            const float sf = smooth3(y, k);
            s[k] = n == 1 ? sf : s[k] + (sf - s[k]) * 0.1f;
            ASSERT_TRUE(sameBits(t.smoothPower1[k], s[k])) << "run " << n << " bin " << k;
            ASSERT_TRUE(sameBits(t.smoothPower2[k], s[k]));
            ASSERT_TRUE(sameBits(t.minPower2[k], s[k]));
            const uint16_t code = reference::bandCode(s[k], k);
            ASSERT_EQ(t.minCode1[k], code) << "run " << n << " bin " << k;
            ASSERT_EQ(t.runMin1[k], code);
            ASSERT_EQ(t.runMin2[k], code);
            for (int j = 0; j < 3; ++j) ASSERT_EQ(t.subMin1[j][k], 0);
        }
    }
}

// Rotations happen at runs 20, 40, 60: the slots change only then, and the
// sub-window counter runs 0..19 between runs.
TEST(RotateSubWindows, ScheduleOfTheRotations) {
    Bench b;
    Random random(8);
    const NoiseTracker& t = b.ref();
    NoiseTracker before;
    for (int n = 1; n <= 65; ++n) {
        std::memcpy(&before, &t, sizeof before);
        b.run(ProbeTracker::Reference, randomSpectrum(random, 1e4f, 1e7f), 0.0f);
        EXPECT_EQ(t.subWindowFrames, n % 20);
        const bool changed = std::memcmp(before.subMin1, t.subMin1, sizeof t.subMin1) != 0 ||
                             std::memcmp(before.subMin2, t.subMin2, sizeof t.subMin2) != 0;
        EXPECT_EQ(changed, n % 20 == 0) << "run " << n;
        if (n == 20) {
            for (int k = 0; k < 256; ++k) {
                for (int j = 0; j < 3; ++j) {
                    ASSERT_EQ(t.subMin1[j][k], reference::bandCode(t.smoothPower1[k], k));
                    ASSERT_EQ(t.subMin2[j][k], reference::bandCode(t.smoothPower2[k], k));
                }
            }
        }
        if (n == 40) {
            // The first shift: slots 0 and 1 hold run 20's fill.
            for (int k = 0; k < 256; ++k) {
                ASSERT_EQ(t.subMin1[0][k], before.subMin1[1][k]);
                ASSERT_EQ(t.subMin1[1][k], before.subMin1[2][k]);
                ASSERT_EQ(t.subMin2[0][k], before.subMin2[1][k]);
                ASSERT_EQ(t.subMin2[1][k], before.subMin2[2][k]);
                ASSERT_EQ(t.runMin1[k], reference::bandCode(t.smoothPower1[k], k));
                ASSERT_EQ(t.runMin2[k], reference::bandCode(t.smoothPower2[k], k));
            }
        }
    }
}

// Hand-set state for a single rotation step.
void setRotationState(NoiseTracker& t, Random& random, uint32_t framesSeen) {
    t.framesSeen = framesSeen;
    t.subWindowFrames = 19;
    for (int k = 0; k < 256; ++k) {
        t.smoothPower1[k] = random.uniform(0.0f, 1e9f);
        t.smoothPower2[k] = random.uniform(0.0f, 1e9f);
        t.minPower2[k] = random.uniform(0.0f, 1e9f);
        t.minCode1[k] = static_cast<uint16_t>(random.next());
        t.runMin1[k] = static_cast<uint16_t>(random.next());
        t.runMin2[k] = static_cast<uint16_t>(random.next());
        for (int j = 0; j < 3; ++j) {
            t.subMin1[j][k] = static_cast<uint16_t>(random.next());
            t.subMin2[j][k] = static_cast<uint16_t>(random.next());
        }
    }
}

TEST(RotateSubWindows, FirstRotationOnlyFillsTheSlots) {
    Bench b;
    Random random(13);
    NoiseTracker& t = b.ref();
    setRotationState(t, random, 20);
    NoiseTracker before;
    std::memcpy(&before, &t, sizeof before);
    tul::rotateSubWindows(&t);
    EXPECT_EQ(t.subWindowFrames, 0);
    for (int k = 0; k < 256; ++k) {
        for (int j = 0; j < 3; ++j) {
            ASSERT_EQ(t.subMin1[j][k], reference::bandCode(t.smoothPower1[k], k));
            ASSERT_EQ(t.subMin2[j][k], reference::bandCode(t.smoothPower2[k], k));
        }
    }
    EXPECT_EQ(std::memcmp(before.minCode1, t.minCode1, sizeof t.minCode1), 0);
    EXPECT_EQ(std::memcmp(before.runMin1, t.runMin1, sizeof t.runMin1), 0);
    EXPECT_EQ(std::memcmp(before.runMin2, t.runMin2, sizeof t.runMin2), 0);
    EXPECT_EQ(std::memcmp(before.minPower2, t.minPower2, sizeof t.minPower2), 0);

    // Inside a sub-window nothing but the counter moves.
    std::memcpy(&before, &t, sizeof before);
    t.framesSeen = 21;
    before.framesSeen = 21;
    tul::rotateSubWindows(&t);
    before.subWindowFrames = 1;
    EXPECT_EQ(std::memcmp(&before, &t, sizeof before), 0);
}

TEST(RotateSubWindows, LaterRotationsRetireTheOldestSlot) {
    Bench b;
    Random random(17);
    NoiseTracker& t = b.ref();
    setRotationState(t, random, 40);
    // Unsigned minima: (32768, 65535, 100) -> 100, (32768, 65535, 65535) -> 32768,
    // once in each band; slot 0 is retired and must not count.
    const int bins[] = {10, 90, 200};
    for (int k : bins) {
        t.subMin1[0][k] = 0;
        t.subMin1[1][k] = 32768;
        t.subMin1[2][k] = 65535;
        t.runMin1[k] = 100;
        t.subMin2[0][k] = 1;
        t.subMin2[1][k] = 32768;
        t.subMin2[2][k] = 65535;
        t.runMin2[k] = 65535;
    }
    NoiseTracker before;
    std::memcpy(&before, &t, sizeof before);
    tul::rotateSubWindows(&t);
    EXPECT_EQ(t.subWindowFrames, 0);
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(t.subMin1[0][k], before.subMin1[1][k]);
        ASSERT_EQ(t.subMin1[1][k], before.subMin1[2][k]);
        ASSERT_EQ(t.subMin1[2][k], before.runMin1[k]);
        ASSERT_EQ(t.subMin2[0][k], before.subMin2[1][k]);
        ASSERT_EQ(t.subMin2[1][k], before.subMin2[2][k]);
        ASSERT_EQ(t.subMin2[2][k], before.runMin2[k]);
        uint16_t m1 = t.subMin1[0][k], m2 = t.subMin2[0][k];
        for (int j = 1; j < 3; ++j) {
            if (t.subMin1[j][k] < m1) m1 = t.subMin1[j][k];
            if (t.subMin2[j][k] < m2) m2 = t.subMin2[j][k];
        }
        ASSERT_EQ(t.minCode1[k], m1);
        ASSERT_TRUE(sameBits(t.minPower2[k], reference::bandPower(m2, k)));
        ASSERT_EQ(t.runMin1[k], reference::bandCode(t.smoothPower1[k], k));
        ASSERT_EQ(t.runMin2[k], reference::bandCode(t.smoothPower2[k], k));
    }
    EXPECT_EQ(t.minCode1[10], 100);
    EXPECT_EQ(t.minCode1[90], 100);
    EXPECT_EQ(t.minCode1[200], 100);
    EXPECT_EQ(t.minPower2[10], 32768.0f * 500000.0f);
    EXPECT_EQ(t.minPower2[90], 32768.0f * 16384.0f);
    EXPECT_EQ(t.minPower2[200], 32768.0f * 2048.0f);
}

// The band table the minimum search loops over covers the bins in order and
// holds each bin's own scales.
TEST(BandCodes, BandTableMatchesTheScalesOfEveryBin) {
    int next = 0;
    for (const tul::CodeBand& band : tul::kCodeBands) {
        ASSERT_EQ(band.begin, next);
        for (int k = band.begin; k < band.end; ++k) {
            EXPECT_TRUE(sameBits(band.scale, tul::bandCodeScale(k))) << k;
            EXPECT_TRUE(sameBits(band.readBack, tul::bandReadBack(k))) << k;
        }
        next = band.end;
    }
    EXPECT_EQ(next, 256);
}

// Codes of powers by band, seen through the first rotation, which stores the
// code of smoothPower1 and smoothPower2 in every slot.
TEST(BandCodes, ScaleTruncationAndSaturation) {
    struct Case {
        int bin;
        float power;
        uint16_t code;
    };
    const Case cases[] = {
        {200, 134215680.0f, 65535},     // 65535 * 2^11: saturates
        {201, 134215656.0f, 65534},     // scaled 65534.988
        {100, 1.07372544e9f, 65535},    // 65535 * 2^14
        {101, 1.07372525e9f, 65534},    // scaled 65534.988
        {10, 3.27675003e10f, 65535},    // scaled 65535 with the 2e-6 scale
        {11, 3.27674941e10f, 65534},    // scaled 65534.988
        {30, 1e30f, 65535},
        {31, 0.0f, 0},
        {63, 16384.0f, 0},              // low band: 0.033
        {64, 16384.0f, 1},              // mid band starts at bin 64
        {127, 16384.0f, 1},
        {128, 16384.0f, 8},             // high band starts at bin 128
        {255, 2047.0f, 0},
        {0, 538499968.0f, 1076},        // 1077 read back: 1076.9999
        {65, 538499968.0f, 32867},
    };
    Bench b;
    Random random(29);
    NoiseTracker& t = b.ref();
    setRotationState(t, random, 20);
    for (const Case& c : cases) {
        t.smoothPower1[c.bin] = c.power;
        t.smoothPower2[c.bin] = c.power;
    }
    tul::rotateSubWindows(&t);
    for (const Case& c : cases) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(t.subMin1[j][c.bin], c.code) << "bin " << c.bin << " power " << c.power;
            EXPECT_EQ(t.subMin2[j][c.bin], c.code) << "bin " << c.bin << " power " << c.power;
        }
    }
}

// State for one run of the minimum search after warm-up: a flat spectrum equal
// to the smoothed power, so s = S exactly and only the codes decide.
void setSearchState(Bench& b, float level, uint32_t framesSeen) {
    NoiseTracker& t = b.ref();
    t.framesSeen = framesSeen;
    for (int k = 0; k < 256; ++k) {
        b.instance->powerSpec[k] = level;
        t.smoothPower1[k] = level;
        t.smoothPower2[k] = 1e6f;
        t.minPower2[k] = 1e6f;
    }
    // The edge bins see only three quarters of the flat level.
    t.smoothPower1[0] = level * 0.75f;
    t.smoothPower1[255] = level * 0.75f;
    fillCodes(t.minCode1, 0);
    fillCodes(t.runMin1, 0);
    fillCodes(t.runMin2, 0);
}

// Low-band codes drift under read-back: a stored minimum of 1077 below the
// smoothed power is re-stored as 1076, then stays; other bands keep 1077.
TEST(TrackMinima, LowBandReadBackDrifts) {
    Bench b;
    NoiseTracker& t = b.ref();
    setSearchState(b, 1e12f, 25);
    fillCodes(t.minCode1, 1077);
    tul::trackMinima(&t, tul::trackerArrays(t.owner));
    for (int k = 0; k < 256; ++k) ASSERT_EQ(t.minCode1[k], k < 64 ? 1076 : 1077) << k;
    tul::trackMinima(&t, tul::trackerArrays(t.owner));
    for (int k = 0; k < 256; ++k) ASSERT_EQ(t.minCode1[k], k < 64 ? 1076 : 1077) << k;
}

// A run with no bin marked absent skips the second iteration: its state and
// the smoothing buffers it would write are untouched.
TEST(TrackMinima, NoAbsentBinSkipsTheSecondIteration) {
    Bench b;
    NoiseTracker& t = b.ref();
    Random random(31);
    setSearchState(b, 1e7f, 30);
    for (int k = 0; k < 256; ++k) {
        b.instance->powerSpec[k] = random.uniform(1.0f, 1e9f);
        t.smoothPower2[k] = random.uniform(1.0f, 1e9f);
        t.runMin2[k] = static_cast<uint16_t>(random.next());
    }
    // minCode1 = 0: m = 0 and neither Y < 7.636 m nor s < 2.7722 m can hold.
    for (int i = 0; i < 518; ++i) b.instance->specB[i] = 12345.0f;
    for (int i = 0; i < 288; ++i) b.instance->gain[i] = 12345.0f;
    NoiseTracker before;
    std::memcpy(&before, &t, sizeof before);
    tul::trackMinima(&t, tul::trackerArrays(t.owner));
    EXPECT_EQ(std::memcmp(before.smoothPower2, t.smoothPower2, sizeof t.smoothPower2), 0);
    EXPECT_EQ(std::memcmp(before.minPower2, t.minPower2, sizeof t.minPower2), 0);
    EXPECT_EQ(std::memcmp(before.runMin2, t.runMin2, sizeof t.runMin2), 0);
    for (int i = 0; i < 518; ++i) ASSERT_EQ(b.instance->specB[i], 12345.0f);
    for (int i = 0; i < 288; ++i) ASSERT_EQ(b.instance->gain[i], 12345.0f);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(t.smoothOut[k + 1], 0.0f);  // the indicators
}

// One bin (150) marked absent: its neighbours get smoothed indicators 0.25 and
// the same indicator-weighted power, so bins 149..151 move 0.1 towards Y;
// every other bin keeps smoothPower2 but still lowers minPower2 to it.
TEST(TrackMinima, SecondIterationOnTheMarkedBins) {
    Bench b;
    NoiseTracker& t = b.ref();
    const float level = 2048000.0f;  // code 1000 in the high band
    setSearchState(b, level, 20);
    t.minCode1[150] = 1000;  // m = 2048000 = s: Y < 7.636 m and s < 2.7722 m
    t.minPower2[200] = 5e6f;  // above smoothPower2: lowered to it
    t.minPower2[10] = 5e5f;   // below: kept
    t.runMin1[100] = 40000;   // unsigned: code(s) = 125 is smaller
    t.runMin2[100] = 40000;   // unsigned: code(1e6) = 61 is smaller
    t.runMin2[149] = 65535;
    t.runMin2[150] = 65535;
    t.runMin2[151] = 65535;
    t.runMin2[20] = 1;        // code(1e6) = 2 in the low band: kept
    tul::trackMinima(&t, tul::trackerArrays(t.owner));

    const float moved = 1e6f + (level - 1e6f) * 0.1f;
    for (int k = 0; k < 256; ++k) {
        const bool near = k >= 149 && k <= 151;
        ASSERT_TRUE(sameBits(t.smoothPower2[k], near ? moved : 1e6f)) << k;
        ASSERT_EQ(t.smoothOut[k + 1], k == 150 ? level : 0.0f) << k;  // I * Y
    }
    EXPECT_EQ(b.instance->specB[150], 0.25f);  // Ib[149]
    EXPECT_EQ(b.instance->specB[151], 0.5f);   // Ib[150]
    EXPECT_EQ(b.instance->gain[151], level * 0.5f);  // Pb[150]
    EXPECT_EQ(t.minPower2[200], 1e6f);
    EXPECT_EQ(t.minPower2[10], 5e5f);
    EXPECT_EQ(t.minPower2[150], 1e6f);
    EXPECT_EQ(t.runMin1[100], 125);
    EXPECT_EQ(t.runMin2[100], 61);
    EXPECT_EQ(t.runMin2[20], 1);
    EXPECT_EQ(t.runMin2[150], reference::bandCode(moved, 150));
    EXPECT_EQ(t.runMin2[149], reference::bandCode(moved, 149));
    // First iteration: minCode1 takes the code of min(m, s).
    EXPECT_EQ(t.minCode1[150], 1000);
    EXPECT_EQ(t.minCode1[151], 0);
    EXPECT_EQ(t.runMin1[150], 0);
}

// At run 20 the minimum search runs (minCode1 takes min(m, s), runMin1 the
// smaller code) and the rotation then fills the slots without touching them.
TEST(TrackMinima, RunTwentySearchesBeforeTheFirstRotation) {
    Bench b;
    Random random(37);
    const NoiseTracker& t = b.ref();
    for (int n = 1; n <= 19; ++n) b.run(ProbeTracker::Reference, randomSpectrum(random, 1e5f, 1e7f), 0.0f);
    const std::vector<float> s19(t.smoothPower1, t.smoothPower1 + 256);
    const std::vector<uint16_t> code19(t.minCode1, t.minCode1 + 256);
    std::vector<float> y = randomSpectrum(random, 1e5f, 1e7f);
    for (int k = 0; k < 256; k += 2) y[k] = 1e3f;  // pull s below m in half the bins
    b.run(ProbeTracker::Reference, y, 0.0f);
    int below = 0;
    for (int k = 0; k < 256; ++k) {
        const float s = s19[k] + (smooth3(y, k) - s19[k]) * 0.1f;
        ASSERT_TRUE(sameBits(t.smoothPower1[k], s));
        float m = reference::bandPower(code19[k], k);
        if (!(m < s)) m = s;
        below += s < reference::bandPower(code19[k], k);
        ASSERT_EQ(t.minCode1[k], reference::bandCode(m, k)) << k;
        const uint16_t cs = reference::bandCode(s, k);
        ASSERT_EQ(t.runMin1[k], cs < code19[k] ? cs : code19[k]) << k;
        for (int j = 0; j < 3; ++j) ASSERT_EQ(t.subMin1[j][k], cs);
    }
    EXPECT_GT(below, 50);
}

}  // namespace
