// Hostile input and misused blocks. Every kind of bad block is pushed once
// into a running speech stream: no output sample is ever non-finite, and the
// output level (over 8-block windows) returns to within 1 dB of the clean
// run's within the number of blocks its row states. A block with a NaN
// sample is skipped and leaves no trace. A block with samples far beyond
// full scale (infinities, 1e18 and more: stored at 2^24) is not processed
// while it is in the window: the output fades out (never beyond the 16-bit
// range) and every stage keeps its state, so the level is back within 3
// blocks (the two windows that hold it and one more); the rows allow 8, in
// either profile, and after a half-second run of such blocks. Loud input below that bound
// (full-scale square wave and DC) adapts the state as any input does and
// takes its normal time. The output stays finite throughout. A block moved
// after initialisation is refused, a corrupt ring position writes nothing
// outside the rings, and failed calls change no later output bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "pipeline/scene.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;

constexpr size_t kBlock = 256;
constexpr size_t kInjectAt = 190;  // during speech, 1 s after the noise-only lead-in
constexpr size_t kLevelWindow = 8;  // blocks per level measurement (128 ms)
constexpr size_t kSettledBlocks = 100;  // blocks after a row's limit that must stay within 1 dB
constexpr size_t kShortSeconds = 12;  // the stream of the tests other than the table

// The speech stream of the given length (whole seconds), made once.
const scene::Scene& speechStream(size_t seconds) {
    static std::map<size_t, scene::Scene> streams;
    auto found = streams.find(seconds);
    if (found == streams.end()) {
        found = streams.emplace(seconds, scene::makeScene(seconds * 16000, 5.0, true, 31337)).first;
    }
    return found->second;
}

std::vector<FramePair> blockOf(const scene::Scene& s, size_t j) {
    std::vector<FramePair> frames(kBlock);
    for (size_t i = 0; i < kBlock; ++i) frames[i] = {s.a[j * kBlock + i], s.b[j * kBlock + i]};
    return frames;
}

std::vector<FramePair> cleanBlock(size_t j) { return blockOf(speechStream(kShortSeconds), j); }

// The block state in memory of exactly kInstanceBytes, so that the address
// sanitizer sees any access beyond it.
struct HeapBlock {
    HeapBlock() : in(static_cast<Instance*>(std::malloc(kInstanceBytes))) {}
    ~HeapBlock() { std::free(in); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    Instance* in;
};

using Mutate = std::function<void(std::vector<FramePair>&)>;

// Runs a stream of the given number of blocks, replacing blocks kInjectAt ..
// kInjectAt + injected - 1 by mutate's result when given; returns every
// output sample.
std::vector<float> runStream(const Mutate& mutate, size_t blocks, size_t injected = 1, bool enhanced = false) {
    const scene::Scene& s = speechStream((blocks * kBlock + 15999) / 16000);
    HeapBlock block;
    EXPECT_EQ(tulInitialise(block.in), STATUS_OK);
    if (enhanced) {
        EXPECT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    }
    std::vector<float> out;
    out.reserve(blocks * kBlock);
    for (size_t j = 0; j < blocks; ++j) {
        std::vector<FramePair> frames = blockOf(s, j);
        if (mutate && j >= kInjectAt && j < kInjectAt + injected) mutate(frames);
        EXPECT_EQ(tulPush(block.in, frames.data(), static_cast<int16_t>(kBlock)), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        EXPECT_EQ(tulProcess(block.in, outputs, &count), STATUS_OK);
        out.insert(out.end(), outputs[0], outputs[0] + kBlock);
    }
    return out;
}

double windowLevelDb(const std::vector<float>& x, size_t firstBlock) {
    double sum = 0.0;
    for (size_t n = firstBlock * kBlock; n < (firstBlock + kLevelWindow) * kBlock; ++n) {
        sum += static_cast<double>(x[n]) * static_cast<double>(x[n]);
    }
    return 10.0 * std::log10(sum / static_cast<double>(kLevelWindow * kBlock) + 1e-6);
}

// Blocks after the (first) injected block until every later level window is
// within 1 dB of the clean run's; -1 if that never happens.
long recoveryBlocks(const std::vector<float>& clean, const std::vector<float>& hostile, size_t from = kInjectAt) {
    const size_t last = clean.size() / kBlock - kLevelWindow;
    long recovered = -1;
    for (size_t b = last + 1; b-- > from;) {
        if (std::fabs(windowLevelDb(clean, b) - windowLevelDb(hostile, b)) > 1.0) break;
        recovered = static_cast<long>(b);
    }
    return recovered < 0 ? -1 : recovered - static_cast<long>(from);
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

void fillBoth(std::vector<FramePair>& f, float v) {
    for (FramePair& p : f) p = {v, v};
}

struct HostileCase {
    const char* id;
    const char* kind;
    long maxRecoveryBlocks;
    void (*mutate)(std::vector<FramePair>&);
};

const HostileCase kHostileCases[] = {
    {"NanBlock", "NaN block", 0, [](std::vector<FramePair>& f) { fillBoth(f, kNan); }},
    {"PlusInfBlock", "+inf block", 8, [](std::vector<FramePair>& f) { fillBoth(f, kInf); }},
    {"MinusInfBlock", "-inf block", 8, [](std::vector<FramePair>& f) { fillBoth(f, -kInf); }},
    {"AlternatingInfBlock", "alternating +-inf block", 8,
     [](std::vector<FramePair>& f) {
         for (size_t i = 0; i < f.size(); ++i) f[i] = {i % 2 ? kInf : -kInf, i % 3 ? -kInf : kInf};
     }},
    {"SingleInfSampleA", "single +inf sample in A", 8, [](std::vector<FramePair>& f) { f[77].a = kInf; }},
    {"SingleMinusInfSampleB", "single -inf sample in B", 8, [](std::vector<FramePair>& f) { f[200].b = -kInf; }},
    {"SingleNanSampleA", "single NaN sample in A", 0, [](std::vector<FramePair>& f) { f[13].a = kNan; }},
    {"SingleNanSampleB", "single NaN sample in B", 0, [](std::vector<FramePair>& f) { f[255].b = kNan; }},
    {"NanAInfB", "NaN in A, inf in B", 8,
     [](std::vector<FramePair>& f) {
         for (FramePair& p : f) p = {kNan, kInf};
     }},
    {"Single1e20Sample", "single 1e20 sample", 8, [](std::vector<FramePair>& f) { f[128].a = 1e20f; }},
    {"AllSamplesAbove1e18", "all samples >= 1e18, random signs", 8,
     [](std::vector<FramePair>& f) {
         testsupport::Random r(5);
         for (FramePair& p : f) {
             p.a = (r.uniform() < 0.5f ? -1.0f : 1.0f) * 1e18f * (1.0f + 1000.0f * r.uniform());
             p.b = (r.uniform() < 0.5f ? -1.0f : 1.0f) * 1e18f * (1.0f + 1000.0f * r.uniform());
         }
     }},
    {"LargestFiniteBlock", "largest finite float block", 8, [](std::vector<FramePair>& f) { fillBoth(f, 3.4028235e38f); }},
    {"DenormalBlock", "denormal block", 0,
     [](std::vector<FramePair>& f) {
         testsupport::Random r(6);
         for (FramePair& p : f) {
             p.a = testsupport::floatFromBits(static_cast<uint32_t>(r.next() & 0x807FFFFFu));
             p.b = testsupport::floatFromBits(static_cast<uint32_t>(r.next() & 0x807FFFFFu));
         }
     }},
    {"FullScaleSquare", "full-scale square wave", 220,
     [](std::vector<FramePair>& f) {
         for (size_t i = 0; i < f.size(); ++i) {
             const float v = (i / 8) % 2 ? 32767.0f : -32768.0f;
             f[i] = {v, v};
         }
     }},
    {"FullScaleDc", "full-scale DC", 430, [](std::vector<FramePair>& f) { fillBoth(f, 32767.0f); }},
    {"SilentChannelB", "silent channel B", 5,
     [](std::vector<FramePair>& f) {
         for (FramePair& p : f) p.b = 0.0f;
     }},
    {"ChannelAAtBound", "channel A at 2^24, B clean", 8,
     [](std::vector<FramePair>& f) {
         for (size_t i = 0; i < f.size(); ++i) f[i].a = i % 2 ? 16777216.0f : -16777216.0f;
     }},
};

class HostileKind : public testing::TestWithParam<int> {};

TEST_P(HostileKind, OutputStaysFiniteAndRecoversWithinItsBlockLimit) {
    const HostileCase& c = kHostileCases[GetParam()];
    SCOPED_TRACE(c.kind);
    // The stream runs on for kSettledBlocks after the row's limit.
    const size_t blocks = kInjectAt + static_cast<size_t>(c.maxRecoveryBlocks) + kLevelWindow + kSettledBlocks;
    const std::vector<float> clean = runStream(nullptr, blocks);
    for (float x : clean) ASSERT_TRUE(std::isfinite(x));
    const std::vector<float> hostile = runStream(c.mutate, blocks);
    size_t nonFinite = 0;
    for (float x : hostile) nonFinite += std::isfinite(x) ? 0 : 1;
    EXPECT_EQ(nonFinite, 0u);
    // Before the injection the two runs are the same bit for bit.
    for (size_t n = 0; n < kInjectAt * kBlock; ++n) ASSERT_EQ(bitsOf(hostile[n]), bitsOf(clean[n])) << n;
    const long recovery = recoveryBlocks(clean, hostile);
    float peak = 0.0f;
    float cleanPeak = 0.0f;
    for (size_t n = kInjectAt * kBlock; n < hostile.size(); ++n) {
        peak = std::max(peak, std::fabs(hostile[n]));
        cleanPeak = std::max(cleanPeak, std::fabs(clean[n]));
    }
    std::printf("  %-36s recovered within 1 dB after %ld blocks (limit %ld), peak %.0f\n", c.kind, recovery,
                c.maxRecoveryBlocks, static_cast<double>(peak));
    EXPECT_GE(recovery, 0);
    EXPECT_LE(recovery, c.maxRecoveryBlocks);
    // The rows beyond the bound (limit 8): the windows that hold the bad
    // block fade out, so the output never goes beyond full scale (it went to
    // 1e7) nor clearly above the clean run's peak (the runs part after the
    // bad block, so their peaks differ a little).
    if (c.maxRecoveryBlocks == 8) {
        EXPECT_LE(peak, 32768.0f);
        EXPECT_LE(peak, 1.05f * cleanPeak);
    }
}

INSTANTIATE_TEST_SUITE_P(HostileBlocks, HostileKind,
                         testing::Range(0, static_cast<int>(sizeof kHostileCases / sizeof kHostileCases[0])),
                         [](const testing::TestParamInfo<int>& row) { return std::string(kHostileCases[row.param].id); });

// The enhanced profile recovers as fast from every kind of block beyond the
// bound (the rows allowing 8 blocks).
TEST(HostileBlocks, EnhancedProfileRecoversAsFastFromBlocksBeyondTheBound) {
    const size_t blocks = kInjectAt + 8 + kLevelWindow + kSettledBlocks;
    const std::vector<float> clean = runStream(nullptr, blocks, 1, true);
    for (const HostileCase& c : kHostileCases) {
        if (c.maxRecoveryBlocks != 8) continue;
        SCOPED_TRACE(c.kind);
        const std::vector<float> hostile = runStream(c.mutate, blocks, 1, true);
        for (float x : hostile) ASSERT_TRUE(std::isfinite(x));
        const long recovery = recoveryBlocks(clean, hostile);
        std::printf("  enhanced, %-36s recovered within 1 dB after %ld blocks\n", c.kind, recovery);
        EXPECT_GE(recovery, 0);
        EXPECT_LE(recovery, 8);
    }
}

// Half a second of blocks beyond the bound (a microphone that fails for a
// while): the output stays finite, and once the input is normal again the
// level is back as fast as after a single bad block.
TEST(HostileBlocks, ARunOfBlocksBeyondTheBoundRecoversAsFastAsOne) {
    const size_t injected = 31;
    const size_t blocks = kInjectAt + injected + 8 + kLevelWindow + kSettledBlocks;
    const std::vector<float> clean = runStream(nullptr, blocks);
    const std::vector<float> hostile = runStream([](std::vector<FramePair>& f) {
        for (size_t i = 0; i < f.size(); ++i) f[i] = {i % 2 ? kInf : -1e30f, i % 5 ? 3e24f : -kInf};
    }, blocks, injected);
    for (float x : hostile) ASSERT_TRUE(std::isfinite(x));
    const long recovery = recoveryBlocks(clean, hostile, kInjectAt + injected - 1);
    std::printf("  %zu blocks beyond the bound: recovered within 1 dB %ld blocks after the last\n", injected, recovery);
    EXPECT_GE(recovery, 0);
    EXPECT_LE(recovery, 8);
}

// A block copied elsewhere after initialisation (the original freed) is
// refused by push and process and left untouched; initialised where it lies,
// it runs as a fresh block.
TEST(HostileBlocks, MovedBlockIsRefusedUntilInitialisedAgain) {
    std::vector<std::vector<FramePair>> input;
    for (size_t j = 0; j < 12; ++j) input.push_back(cleanBlock(150 + j));
    auto runOn = [&](Instance* in, std::vector<float>* out) {
        ASSERT_TRUE(testsupport::pushAndProcess(in, input, out));
    };
    HeapBlock moved;
    {
        HeapBlock original;
        ASSERT_EQ(tulInitialise(original.in), STATUS_OK);
        std::vector<float> scrap;
        runOn(original.in, &scrap);
        std::memcpy(moved.in, original.in, kInstanceBytes);
    }  // the original is freed here
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(moved.in),
                                            reinterpret_cast<unsigned char*>(moved.in) + kInstanceBytes);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    EXPECT_EQ(tulPush(moved.in, input[0].data(), 256), STATUS_NOT_INITIALISED);
    EXPECT_EQ(tulProcess(moved.in, outputs, &count), STATUS_NOT_INITIALISED);
    EXPECT_EQ(outputs[0], nullptr);
    // The argument checks still come first.
    EXPECT_EQ(tulPush(moved.in, input[0].data(), -1), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tulProcess(moved.in, nullptr, &count), STATUS_BAD_ARGUMENT);
    EXPECT_TRUE(std::memcmp(before.data(), moved.in, kInstanceBytes) == 0);

    ASSERT_EQ(tulInitialise(moved.in), STATUS_OK);
    std::vector<float> again, expected;
    runOn(moved.in, &again);
    HeapBlock fresh;
    ASSERT_EQ(tulInitialise(fresh.in), STATUS_OK);
    runOn(fresh.in, &expected);
    ASSERT_EQ(again.size(), expected.size());
    for (size_t n = 0; n < again.size(); ++n) ASSERT_EQ(bitsOf(again[n]), bitsOf(expected[n])) << n;
}

// A block that holds the magic word but was never initialised (its bound
// pointers are garbage) is refused too.
TEST(HostileBlocks, MagicWordAloneIsNotEnough) {
    HeapBlock block;
    std::memset(block.in, 0x5A, kInstanceBytes);
    block.in->magic = 0x20140616u;
    const std::vector<FramePair> frames = cleanBlock(200);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    EXPECT_EQ(tulPush(block.in, frames.data(), 256), STATUS_NOT_INITIALISED);
    EXPECT_EQ(tulProcess(block.in, outputs, &count), STATUS_NOT_INITIALISED);
}

// Whatever ringPos holds, push writes only the rings, the energies and
// ringPos, and leaves ringPos at 0 or 256; process (with or without a push
// before it) reads and hands out spans inside the rings. The block is
// exactly kInstanceBytes long, so the address sanitizer sees any stray access.
TEST(HostileBlocks, CorruptRingPositionStaysInsideTheRings) {
    const int32_t positions[] = {1, 255, 257, 300, 511, 512, 768, 100000, -1, -256, -257,
                                 std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    const size_t ringsBegin = offsetof(Instance, ringPos);
    const size_t ringsEnd = offsetof(Instance, olaTail);
    const size_t energiesBegin = offsetof(Instance, energyA);
    const size_t energiesEnd = offsetof(Instance, scratch);
    for (int32_t position : positions) {
        for (int pushFirst = 0; pushFirst < 2; ++pushFirst) {
            SCOPED_TRACE(testing::Message() << "ringPos " << position << (pushFirst ? ", push" : ", process only"));
            HeapBlock block;
            Instance* in = block.in;
            ASSERT_EQ(tulInitialise(in), STATUS_OK);
            for (size_t j = 0; j < 4; ++j) {
                const std::vector<FramePair> frames = cleanBlock(180 + j);
                ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
                float* outputs[2] = {nullptr, nullptr};
                int16_t count = 0;
                ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
            }
            in->ringPos = position;
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
            if (pushFirst) {
                const std::vector<unsigned char> before(bytes, bytes + kInstanceBytes);
                const std::vector<FramePair> frames = cleanBlock(190);
                ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
                for (size_t i = 0; i < kInstanceBytes; ++i) {
                    const bool allowed = (i >= ringsBegin && i < ringsEnd) || (i >= energiesBegin && i < energiesEnd);
                    if (!allowed) {
                        ASSERT_EQ(bytes[i], before[i]) << "byte " << i;
                    }
                }
                EXPECT_TRUE(in->ringPos == 0 || in->ringPos == 256) << in->ringPos;
            }
            for (int k = 0; k < 3; ++k) {
                float* outputs[2] = {nullptr, nullptr};
                int16_t count = 0;
                ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
                EXPECT_TRUE(in->ringPos == 0 || in->ringPos == 256) << in->ringPos;
                EXPECT_TRUE(outputs[0] == &in->specB[0]);
                EXPECT_TRUE(outputs[1] == &in->ringB[0] || outputs[1] == &in->ringB[256]);
                for (int n = 0; n < 256; ++n) ASSERT_TRUE(std::isfinite(outputs[0][n]));
            }
        }
    }
}

// Calls that fail (and control codes that do nothing) between the blocks of a
// stream change no output bit of any later block.
TEST(HostileBlocks, FailedCallsChangeNoLaterOutputBit) {
    const std::vector<float> clean = [] {
        std::vector<float> out;
        HeapBlock block;
        EXPECT_EQ(tulInitialise(block.in), STATUS_OK);
        for (size_t j = 120; j < 260; ++j) {
            const std::vector<FramePair> frames = cleanBlock(j);
            EXPECT_EQ(tulPush(block.in, frames.data(), 256), STATUS_OK);
            float* outputs[2] = {nullptr, nullptr};
            int16_t count = 0;
            EXPECT_EQ(tulProcess(block.in, outputs, &count), STATUS_OK);
            out.insert(out.end(), outputs[0], outputs[0] + 256);
        }
        return out;
    }();

    HeapBlock block;
    HeapBlock stranger;  // never initialised
    std::memset(stranger.in, 0, kInstanceBytes);
    ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
    std::vector<float> out;
    const int16_t badCounts[] = {-32768, -1, 0, 1, 255, 257, 512, 32767};
    for (size_t j = 120; j < 260; ++j) {
        const std::vector<FramePair> frames = cleanBlock(j);
        const std::vector<FramePair> other = cleanBlock(j + 1);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        // Before the push and between push and process.
        for (int phase = 0; phase < 2; ++phase) {
            EXPECT_EQ(tulPush(block.in, nullptr, 256), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulPush(block.in, other.data(), badCounts[(j + phase) % 8]), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulPush(nullptr, other.data(), 256), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulProcess(block.in, nullptr, &count), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulProcess(block.in, outputs, nullptr), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulProcess(nullptr, outputs, &count), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulPush(stranger.in, other.data(), 256), STATUS_NOT_INITIALISED);
            EXPECT_EQ(tulProcess(stranger.in, outputs, &count), STATUS_NOT_INITIALISED);
            EXPECT_EQ(tulControl(nullptr, TUL_CONTROL_PROCESSING, 0), STATUS_BAD_ARGUMENT);
            EXPECT_EQ(tulControl(block.in, static_cast<int>(j % 5) == 2 ? 7 : static_cast<int>(j % 5), 0), STATUS_OK);
            tulRelease(block.in);
            if (phase == 0) {
                ASSERT_EQ(tulPush(block.in, frames.data(), 256), STATUS_OK);
            }
        }
        ASSERT_EQ(tulProcess(block.in, outputs, &count), STATUS_OK);
        out.insert(out.end(), outputs[0], outputs[0] + 256);
    }
    ASSERT_EQ(out.size(), clean.size());
    for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(bitsOf(out[n]), bitsOf(clean[n])) << n;
}

}  // namespace
