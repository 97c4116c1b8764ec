// The enhanced profile's noise reference (postfilter/noise_reference.h): the
// blocking branch's power, the ratio learnt in noise blocks, the estimate
// that only raises the tracker's, and the gain's reach in noise and speech.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/frame_geometry.h"
#include "postfilter/noise_reference.h"

namespace {

using tul::kBins;

// Spectra of one block: A, B (interleaved re, im) and the transfer function.
struct Block {
    std::vector<float> a = std::vector<float>(2 * kBins + 8, 0.0f);
    std::vector<float> b = std::vector<float>(2 * kBins + 8, 0.0f);
    std::vector<float> h = std::vector<float>(2 * kBins, 0.0f);
};

// Per-bin inputs of the gain.
struct Inputs {
    std::vector<float> power = std::vector<float>(kBins, 1.0f);
    std::vector<float> snrA = std::vector<float>(kBins, 0.0f);
    std::vector<float> tracker = std::vector<float>(kBins, 1.0f);
    std::vector<float> gain = std::vector<float>(kBins, -1.0f);
    tul::NoiseReferenceArrays arrays(float speechProb) {
        tul::NoiseReferenceArrays io;
        io.power = power.data();
        io.snrA = snrA.data();
        io.trackerNoise = tracker.data();
        io.speechProb = speechProb;
        io.gain = gain.data();
        return io;
    }
};

// A block whose branch power B - H A is `branch` in every bin: A = 1,
// H = (0.6, 0.8), B = H + sqrt(branch).
Block branchBlock(float branch) {
    Block blk;
    for (int k = 0; k < kBins; ++k) {
        blk.a[2 * k] = 1.0f;
        blk.h[2 * k] = 0.6f;
        blk.h[2 * k + 1] = 0.8f;
        blk.b[2 * k] = 0.6f + std::sqrt(branch);
        blk.b[2 * k + 1] = 0.8f;
    }
    return blk;
}

// Twenty noise-only blocks whose output carries 4 times the branch's power
// (branch 2, power 8): the ratio learnt is 4.
void learnRatioFour(tul::NoiseReferenceState* state, Inputs* in, const tul::NoiseReferenceSettings& s) {
    const Block noise = branchBlock(2.0f);
    for (int n = 0; n < 20; ++n) {
        tul::noiseReferenceInput(state, noise.a.data(), noise.b.data(), noise.h.data(), s);
        for (float& p : in->power) p = 8.0f;
        tul::noiseReferenceGain(state, in->arrays(0.0f), s);
    }
}

TEST(NoiseReference, BranchPowerIsBMinusHA) {
    // One bin by hand: A = 3 - 2i, H = 0.5 + 0.25i, B = 1 + 4i:
    // H A = (1.5 + 0.5) + (-1 + 0.75) i = 2 - 0.25 i, U = -1 + 4.25 i, |U|^2 = 19.0625.
    tul::NoiseReferenceState state;
    tul::noiseReferenceClear(&state);
    Block blk;
    blk.a[20] = 3.0f;
    blk.a[21] = -2.0f;
    blk.h[20] = 0.5f;
    blk.h[21] = 0.25f;
    blk.b[20] = 1.0f;
    blk.b[21] = 4.0f;
    const tul::NoiseReferenceSettings s;
    tul::noiseReferenceInput(&state, blk.a.data(), blk.b.data(), blk.h.data(), s);
    EXPECT_FLOAT_EQ(state.refPower[10], 19.0625f);  // the first block is not smoothed
    EXPECT_EQ(state.refPower[11], 0.0f);
}

TEST(NoiseReference, TheRatioLearntInNoiseScalesTheBranchAndOnlyRaisesTheTracker) {
    const tul::NoiseReferenceSettings s;
    tul::NoiseReferenceState state;
    tul::noiseReferenceClear(&state);
    Inputs in;
    // Noise blocks: the output carries 4 times the branch's power.
    learnRatioFour(&state, &in, s);
    EXPECT_EQ(state.noiseBlocks, 20);
    // A speech block in which the branch's power jumps to 10: with channel A
    // at SNR 0 the weight is 1 and the estimate is 4 x 10 (the smoothed
    // branch power, half way from 2: 6 -> 24), above the tracker's 1.
    const Block louder = branchBlock(10.0f);
    tul::noiseReferenceInput(&state, louder.a.data(), louder.b.data(), louder.h.data(), s);
    for (float& p : in.power) p = 100.0f;
    tul::noiseReferenceGain(&state, in.arrays(1.0f), s);
    for (int k = 0; k < kBins; k += 37) EXPECT_NEAR(state.noise[k], 24.0f, 1e-3f) << k;
    // Where the tracker's estimate is above the scaled branch (8 -> 32) it
    // is kept.
    for (float& t : in.tracker) t = 500.0f;
    tul::noiseReferenceInput(&state, louder.a.data(), louder.b.data(), louder.h.data(), s);
    tul::noiseReferenceGain(&state, in.arrays(1.0f), s);
    for (int k = 0; k < kBins; k += 37) EXPECT_NEAR(state.noise[k], 500.0f, 1e-3f) << k;
    // Where channel A is clean (SNR 1000, weight 10 / 1010) the tracker's
    // estimate dominates: the branch smoothed to 9 (from 8), scaled to 36,
    // 1 + (36 - 1) * 10 / 1010 = 1.34653.
    for (float& t : in.tracker) t = 1.0f;
    for (float& v : in.snrA) v = 1000.0f;
    tul::noiseReferenceInput(&state, louder.a.data(), louder.b.data(), louder.h.data(), s);
    tul::noiseReferenceGain(&state, in.arrays(1.0f), s);
    for (int k = 0; k < kBins; k += 37) EXPECT_NEAR(state.noise[k], 1.34653f, 1e-3f) << k;
}

TEST(NoiseReference, BeforeAnyNoiseBlockTheTrackerAloneEstimates) {
    const tul::NoiseReferenceSettings s;
    tul::NoiseReferenceState state;
    tul::noiseReferenceClear(&state);
    Inputs in;
    for (float& t : in.tracker) t = 3.0f;
    const Block blk = branchBlock(50.0f);
    for (int n = 0; n < 5; ++n) {
        tul::noiseReferenceInput(&state, blk.a.data(), blk.b.data(), blk.h.data(), s);
        tul::noiseReferenceGain(&state, in.arrays(0.9f), s);
    }
    EXPECT_EQ(state.noiseBlocks, 0);
    for (int k = 0; k < kBins; k += 17) EXPECT_NEAR(state.noise[k], 3.0f, 1e-5f) << k;
}

TEST(NoiseReference, NoiseAtItsEstimateGoesToThePauseFloorAndStrongSpeechPasses) {
    const tul::NoiseReferenceSettings s;
    tul::NoiseReferenceState state;
    tul::noiseReferenceClear(&state);
    Inputs in;
    const Block blk = branchBlock(1.0f);
    // Noise blocks: output power equal to the (scaled) branch's: the gain
    // stays near the -30 dB pause floor (at least 27 dB down), never below it.
    const float pauseFloor = std::exp(s.pauseFloorLn);
    for (int n = 0; n < 30; ++n) {
        tul::noiseReferenceInput(&state, blk.a.data(), blk.b.data(), blk.h.data(), s);
        tul::noiseReferenceGain(&state, in.arrays(0.0f), s);
        for (int k = 0; k < kBins; ++k) {
            ASSERT_GE(in.gain[k], pauseFloor * 0.99f) << n << " " << k;
            if (n > 0) {
                ASSERT_LE(in.gain[k], std::pow(10.0f, -27.0f / 20.0f)) << n << " " << k;
            }
        }
    }
    // Speech 30 dB above the noise in every bin, in confident speech blocks:
    // the gain comes within 1 dB of 1 after a few blocks, and is finite.
    for (float& p : in.power) p = 1000.0f;
    for (int n = 0; n < 5; ++n) {
        tul::noiseReferenceInput(&state, blk.a.data(), blk.b.data(), blk.h.data(), s);
        tul::noiseReferenceGain(&state, in.arrays(1.0f), s);
    }
    for (int k = 0; k < kBins; ++k) {
        ASSERT_TRUE(std::isfinite(in.gain[k]));
        EXPECT_GT(in.gain[k], std::pow(10.0f, -1.0f / 20.0f)) << k;
        EXPECT_LE(in.gain[k], 1.01f) << k;
    }
}

TEST(NoiseReference, WhereTheDetectorHearsNoTalkerTheBranchIsTrustedOverChannelASnr) {
    // The ratio learnt at 4 in noise blocks, then a block in which the
    // branch's power jumps from 2 to 10 (smoothed 6, scaled 24) as a click
    // makes it, with channel A's a priori SNR at 1000 in every bin (weight
    // 10 / 1010 from it alone) and the tracker's estimate 1: the estimate is
    // 1 + 23 w. Below trustBelow (0.8) the block's probability q pulls w
    // toward 1 by 1 - q / 0.8; from 0.8 on it is left as it is. (Every q is
    // above noiseBelow, so the ratio stays 4.)
    const tul::NoiseReferenceSettings s;
    ASSERT_EQ(s.trustBelow, 0.8f);
    ASSERT_LT(s.noiseBelow, 0.2f);
    struct Case {
        float q;
        float weight;
    };
    const float w0 = 10.0f / 1010.0f;
    const Case cases[] = {
        {0.2f, w0 + (1.0f - w0) * 0.75f},
        {0.4f, w0 + (1.0f - w0) * 0.5f},
        {0.8f, w0},  // at the bound: no pull
        {1.0f, w0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        tul::NoiseReferenceState state;
        tul::noiseReferenceClear(&state);
        Inputs in;
        learnRatioFour(&state, &in, s);
        const Block louder = branchBlock(10.0f);
        for (float& v : in.snrA) v = 1000.0f;
        for (float& p : in.power) p = 100.0f;
        tul::noiseReferenceInput(&state, louder.a.data(), louder.b.data(), louder.h.data(), s);
        tul::noiseReferenceGain(&state, in.arrays(c.q), s);
        for (int k = 0; k < kBins; k += 37) EXPECT_NEAR(state.noise[k], 1.0f + 23.0f * c.weight, 1e-3f) << k;
    }
}

}  // namespace
