// The output marker: the cycle against one built from its tables (lead-in,
// eight flagged intervals, tail), the state at the phase boundaries, calls
// split at any point, the purpose of the tables, and the marker inside the library:
// output = band-limited output + marker, the overlap tail untouched, the
// cycle frozen while the marker does not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "interface/instance.h"
#include "interface/marker.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;
using testsupport::Random;

const tul::MarkerTables& tables() { return tul::kTables.marker; }

int cycleLength() { return tables().intervalEnd + 320; }

// One cycle of the marker as its tables lay it out, built from positions
// rather than by stepping the state.
std::vector<float> referenceCycle() {
    std::vector<float> cycle(cycleLength(), 0.0f);
    for (int c = 0; c < 320; ++c) cycle[c] = tables().markerPulse[c % 80];
    int start = 320;
    for (int i = 0; i < 8; ++i) {
        const int length = tables().markerFlags[i] != 0 ? 240 : 400;
        for (int k = 0; k < 80; ++k) cycle[start + length - 80 + k] = tables().markerPulse[k];
        start += length;
    }
    return cycle;
}

struct State {
    int markerCount, intervalIndex, pulsePos, intervalStart;
};

void expectState(const tul::MarkerState& s, State want, const char* where) {
    EXPECT_EQ(s.markerCount, want.markerCount) << where;
    EXPECT_EQ(s.intervalIndex, want.intervalIndex) << where;
    EXPECT_EQ(s.pulsePos, want.pulsePos) << where;
    EXPECT_EQ(s.intervalStart, want.intervalStart) << where;
}

tul::MarkerState freshState() {
    tul::MarkerState s;
    std::memset(&s, 0xA5, sizeof s);
    tul::markerReset(&s);
    return s;
}

TEST(Marker, ResetValues) {
    const tul::MarkerState s = freshState();
    expectState(s, {0, 0, 0, 320}, "after reset");
}

// Three and a half cycles in one call over arbitrary samples: each sample is
// the input plus the cycle's value at its position, in float, every sample
// visited once (also across the restarts).
TEST(Marker, AddsTheReferenceCycle) {
    const std::vector<float> cycle = referenceCycle();
    const int n = cycleLength() * 7 / 2;
    Random random(11);
    std::vector<float> input(n), samples(n);
    for (int i = 0; i < n; ++i) input[i] = std::round(random.gaussian() * 500.0f) + 0.25f;
    samples = input;
    tul::MarkerState s = freshState();
    tul::markerAdd(samples.data(), &s, n);
    for (int i = 0; i < n; ++i) {
        const float want = input[i] + cycle[i % cycleLength()];
        ASSERT_EQ(bitsOf(samples[i]), bitsOf(want)) << "sample " << i;
    }
    expectState(s, {1600, 3, 0, 1520}, "half-way through the fourth cycle");
}

// The state after a given number of samples from reset, at the boundaries of
// the phases (flags 0 0 0 0 1 1 1 1: intervals 400, 400, 400, 400, 240, ...).
TEST(Marker, StateAtPhaseBoundaries) {
    ASSERT_EQ(tables().intervalEnd, 2880);
    struct Case {
        int samples;
        State want;
    };
    const Case cases[] = {
        {256, {256, 0, 16, 320}},      // first block: 3.2 pulses of the lead-in
        {320, {320, 0, 80, 320}},      // lead-in done, pulse position not yet wrapped
        {512, {512, 0, 0, 320}},       // the first interval wrapped it on its first sample
        {640, {640, 0, 0, 320}},       // the first interval's pulse starts on the next sample
        {641, {641, 0, 1, 320}},
        {720, {720, 1, 80, 720}},      // its last sample closes the interval
        {2000, {2000, 4, 0, 1920}},    // four long intervals behind
        {2880, {2880, 8, 80, 2880}},   // E: the tail starts
        {3199, {3199, 8, 80, 2880}},
        {3200, {0, 0, 0, 320}},        // E + 320: back to the reset values
        {3456, {256, 0, 16, 320}},     // and the next cycle repeats the first
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.samples, 0.0f);
        tul::MarkerState s = freshState();
        tul::markerAdd(samples.data(), &s, c.samples);
        expectState(s, c.want, ("after " + std::to_string(c.samples) + " samples").c_str());
    }
}

// The first two blocks of 256: the lead-in cycled from entry 0 over all of the
// first block, finished by samples 0..63 of the second, then the first
// (long) interval, silent for 320 samples.
TEST(Marker, FirstTwoBlocks) {
    tul::MarkerState s = freshState();
    std::vector<float> block(256, 0.0f);
    tul::markerAdd(block.data(), &s, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], tables().markerPulse[i % 80]) << i;
    expectState(s, {256, 0, 16, 320}, "first block");

    std::fill(block.begin(), block.end(), 0.0f);
    tul::markerAdd(block.data(), &s, 256);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], tables().markerPulse[16 + i]) << i;
    for (int i = 64; i < 256; ++i) ASSERT_EQ(bitsOf(block[i]), 0u) << i;
    expectState(s, {512, 0, 0, 320}, "second block");
}

// Blocks split into calls of other lengths (including empty calls and splits
// on phase boundaries and at the restart) leave the same samples and state as
// whole blocks, block after block over more than two cycles.
TEST(Marker, SplitCallsMatchWholeBlocks) {
    const std::vector<std::vector<int>> splits = {
        {100, 156}, {1, 255}, {255, 1}, {80, 80, 80, 16}, {0, 256, 0}, {64, 192}, {128, 0, 128},
    };
    Random random(5);
    for (const std::vector<int>& split : splits) {
        tul::MarkerState whole = freshState();
        tul::MarkerState parts = freshState();
        for (int b = 0; b < 30; ++b) {
            std::vector<float> a(256);
            for (float& x : a) x = random.gaussian() * 100.0f;
            std::vector<float> c = a;
            tul::markerAdd(a.data(), &whole, 256);
            int at = 0;
            for (int count : split) {
                tul::markerAdd(c.data() + at, &parts, count);
                at += count;
            }
            ASSERT_EQ(at, 256);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(bitsOf(a[i]), bitsOf(c[i])) << "block " << b << " sample " << i;
            ASSERT_EQ(std::memcmp(&whole, &parts, sizeof whole), 0) << "block " << b;
        }
    }
    // Random lengths across several cycles, against one call for everything.
    const int n = cycleLength() * 3 + 777;
    std::vector<float> a(n, 0.0f), c(n, 0.0f);
    tul::MarkerState whole = freshState();
    tul::MarkerState parts = freshState();
    tul::markerAdd(a.data(), &whole, n);
    for (int at = 0; at < n;) {
        const int count = std::min(n - at, static_cast<int>(random.next() % 700));
        tul::markerAdd(c.data() + at, &parts, count);
        at += count;
    }
    for (int i = 0; i < n; ++i) ASSERT_EQ(bitsOf(a[i]), bitsOf(c[i])) << i;
    EXPECT_EQ(std::memcmp(&whole, &parts, sizeof whole), 0);
}

// What the tables are for: E follows from the flags; the flags are mixed (a
// constant pattern is what steady interference would decode to); the pulse
// keeps nearly all its energy in the band the marker empties (7687.5 Hz to
// 8 kHz), has no DC, and stays at a level of a few tens of LSB.
TEST(Marker, TablesServeTheirPurpose) {
    int end = 320, set = 0;
    for (int i = 0; i < 8; ++i) {
        end += tables().markerFlags[i] != 0 ? 240 : 400;
        set += tables().markerFlags[i] != 0;
    }
    EXPECT_EQ(tables().intervalEnd, end);
    EXPECT_GT(set, 0);
    EXPECT_LT(set, 8);

    const double pi = std::acos(-1.0);
    double peak = 0.0, sum = 0.0, total = 0.0, inBand = 0.0;
    for (int n = 0; n < 80; ++n) {
        peak = std::fmax(peak, std::fabs(static_cast<double>(tables().markerPulse[n])));
        sum += tables().markerPulse[n];
    }
    // Energy by a dense DTFT over 0..8 kHz.
    const int points = 4000;
    for (int k = 0; k < points; ++k) {
        const double f = (k + 0.5) / points * 0.5;
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 80; ++n) {
            re += tables().markerPulse[n] * std::cos(2.0 * pi * f * n);
            im -= tables().markerPulse[n] * std::sin(2.0 * pi * f * n);
        }
        total += re * re + im * im;
        if (f * 16000.0 >= 7687.5) inBand += re * re + im * im;
    }
    EXPECT_GE(inBand / total, 0.995);
    EXPECT_EQ(sum, 0.0);
    EXPECT_GE(peak, 10.0);
    EXPECT_LE(peak, 64.0);
}

// --- The marker inside the library -------------------------------------

struct Library {
    std::vector<unsigned char> storage = std::vector<unsigned char>(kInstanceBytes);
    Instance* block() { return reinterpret_cast<Instance*>(storage.data()); }
    const float* run(const std::vector<FramePair>& frames) {
        EXPECT_EQ(tulPush(block(), frames.data(), 256), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        EXPECT_EQ(tulProcess(block(), outputs, &count), STATUS_OK);
        EXPECT_EQ(count, 256);
        return outputs[0];
    }
};

std::vector<FramePair> randomFrames(Random& random, bool channelBSilent) {
    std::vector<FramePair> frames(256);
    for (FramePair& f : frames) {
        f.a = std::round(random.gaussian() * 2000.0f);
        f.b = channelBSilent ? 0.0f : std::round(0.8f * f.a + random.gaussian() * 500.0f);
    }
    return frames;
}

// Two instances fed the same input: one with the marker switched on, the
// other with the band limited alone (binLimit set directly, marker off).
// Whatever the pipeline computes, the first output must equal the second plus
// the marker, sample for sample, in every block the marker runs; in every
// other block the two agree, and the marker's state stands still. Steps cover
// the first marked blocks after initialisation, the marker switched off and
// on, a skipped block (channel B silent) and processing switched off.
TEST(MarkerInLibrary, OutputIsBandLimitedOutputPlusMarker) {
    struct Step {
        int blocks;
        bool markerOn;
        bool processingOn;
        bool channelBSilent;
    };
    const Step steps[] = {
        {15, true, true, false},   // more than one cycle from initialisation
        {3, false, true, false},   // frozen while off, full band
        {6, true, true, false},    // continues where it stopped
        {1, true, true, true},     // skipped block: nothing runs
        {4, true, true, false},
        {2, true, false, false},   // processing off: channel A delayed
        {12, true, true, false},   // across the next restart
    };
    const std::vector<float> cycle = referenceCycle();
    Library marked, limited;
    ASSERT_EQ(tulInitialise(marked.block()), STATUS_OK);
    ASSERT_EQ(tulInitialise(limited.block()), STATUS_OK);
    Random random(2024);
    long position = 0;  // samples of the cycle added so far
    std::vector<float> lastMarked(256, 0.0f), lastLimited(256, 0.0f);
    int blockNumber = 0;
    for (const Step& step : steps) {
        ASSERT_EQ(tulControl(marked.block(), TUL_CONTROL_MARKER, step.markerOn ? 1 : 0), STATUS_OK);
        ASSERT_EQ(marked.block()->binLimit, step.markerOn ? 246 : 256);
        limited.block()->binLimit = step.markerOn ? 246 : 256;
        ASSERT_EQ(tulControl(marked.block(), TUL_CONTROL_PROCESSING, step.processingOn), STATUS_OK);
        ASSERT_EQ(tulControl(limited.block(), TUL_CONTROL_PROCESSING, step.processingOn), STATUS_OK);
        for (int b = 0; b < step.blocks; ++b, ++blockNumber) {
            const std::vector<FramePair> frames = randomFrames(random, step.channelBSilent);
            const tul::MarkerState before = marked.block()->marker;
            const float* outMarked = marked.run(frames);
            const float* outLimited = limited.run(frames);
            const bool marks = step.markerOn && step.processingOn && !step.channelBSilent;
            for (int i = 0; i < 256; ++i) {
                float want = outLimited[i];
                if (marks) want = want + cycle[(position + i) % cycleLength()];
                if (step.channelBSilent) want = lastMarked[i];
                ASSERT_EQ(bitsOf(outMarked[i]), bitsOf(want)) << "block " << blockNumber << " sample " << i;
            }
            if (step.channelBSilent) {
                EXPECT_EQ(std::memcmp(outLimited, lastLimited.data(), 256 * sizeof(float)), 0);
            }
            if (marks) {
                position += 256;
            } else {
                EXPECT_EQ(std::memcmp(&before, &marked.block()->marker, sizeof before), 0) << "block " << blockNumber;
            }
            // The marker never reaches the overlap tail or the rest of the frame.
            ASSERT_EQ(std::memcmp(marked.block()->olaTail, limited.block()->olaTail, sizeof(float) * 256), 0)
                << "block " << blockNumber;
            ASSERT_EQ(std::memcmp(marked.block()->specB + 256, limited.block()->specB + 256, sizeof(float) * 258), 0)
                << "block " << blockNumber;
            if (blockNumber == 0) expectState(marked.block()->marker, {256, 0, 16, 320}, "first marked block");
            lastMarked.assign(outMarked, outMarked + 256);
            lastLimited.assign(outLimited, outLimited + 256);
        }
    }
    // The frozen spans left the cycle where 256 samples per marked block put it.
    tul::MarkerState expected = freshState();
    std::vector<float> zeros(position, 0.0f);
    tul::markerAdd(zeros.data(), &expected, static_cast<int>(position));
    EXPECT_EQ(std::memcmp(&expected, &marked.block()->marker, sizeof expected), 0);
    EXPECT_GT(position, 2L * cycleLength());
}

// Initialisation is the only reset: switching the marker off and on keeps the
// cycle's place, initialising again starts it over.
TEST(MarkerInLibrary, OnlyInitialisationResets) {
    Library library;
    ASSERT_EQ(tulInitialise(library.block()), STATUS_OK);
    Random random(9);
    ASSERT_EQ(tulControl(library.block(), TUL_CONTROL_MARKER, 1), STATUS_OK);
    library.run(randomFrames(random, false));
    library.run(randomFrames(random, false));
    ASSERT_EQ(tulControl(library.block(), TUL_CONTROL_MARKER, 0), STATUS_OK);
    ASSERT_EQ(tulControl(library.block(), TUL_CONTROL_MARKER, 7), STATUS_OK);
    expectState(library.block()->marker, {512, 0, 0, 320}, "after off and on");
    ASSERT_EQ(tulInitialise(library.block()), STATUS_OK);
    expectState(library.block()->marker, {0, 0, 0, 320}, "after initialisation");
    EXPECT_EQ(library.block()->markerOn, 0);
}

}  // namespace
