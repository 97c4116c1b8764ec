// The entry points and the block driver: status codes and the order of the
// argument checks, the rings and energies, the output pointers, the control
// codes, and the bounds of the state block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "interface/instance.h"
#include "interface/profile.h"
#include "tables/constant_tables.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

using testsupport::Random;

// A state block with guard bytes after kInstanceBytes, aligned for pointers.
class Block {
public:
    // Guard bytes start at byte kInstanceBytes itself, with no gap, so a write one byte past the
    // instance already lands in them.
    static constexpr size_t kGuard = 4096;
    static constexpr unsigned char kFill = 0xA5;
    // The division rounds down and the extra element covers the remainder. With 56020 instance
    // bytes, 60116 / 8 gives 7514 doubles, or 60112 bytes, four too few; 7515 doubles give 60120.
    // The fill also covers the instance part, so a block that was never initialised holds 0xA5
    // bytes instead of zeros, and the tests of uninitialised blocks start from that pattern.
    Block() : storage_((kInstanceBytes + kGuard) / sizeof(double) + 1) {
        std::memset(storage_.data(), kFill, storage_.size() * sizeof(double));
    }
    Instance* get() { return reinterpret_cast<Instance*>(storage_.data()); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(storage_.data()); }
    // Checks exactly kGuard bytes from kInstanceBytes on. Nothing restores the fill after
    // construction, so one call at the end of a test covers every write made before it.
    bool guardIntact() {
        for (size_t i = kInstanceBytes; i < kInstanceBytes + kGuard; ++i) {
            if (bytes()[i] != kFill) return false;
        }
        return true;
    }
    // Returns a copy, so later calls on the block do not alter it. The guard is left out. Compare
    // only snapshots of the same Block: an initialised instance holds a pointer to its own
    // refTracker, which differs between two blocks even when their settings agree.
    std::vector<unsigned char> snapshot() {
        return std::vector<unsigned char>(bytes(), bytes() + kInstanceBytes);
    }

private:
    // Elements of double give the storage its alignment. The vector is never resized, so the
    // pointer from get() stays valid as long as the Block lives, which the instance's pointer into
    // itself depends on.
    std::vector<double> storage_;
};

// Draws a before b for each frame and advances the caller's generator, so successive calls give
// different blocks, while a fixed seed and call order give the same sequence. Samples are rounded
// to whole numbers; scale multiplies the gaussian draw and is no upper limit.
std::vector<FramePair> randomBlock(Random& random, float scale = 3000.0f) {
    std::vector<FramePair> frames(256);
    for (FramePair& f : frames) {
        f.a = std::round(random.gaussian() * scale);
        f.b = std::round(random.gaussian() * scale);
    }
    return frames;
}

TEST(EntryPoints, InstanceBytesIsTheSizeOfTheInstance) {
    EXPECT_EQ(kInstanceBytes, sizeof(Instance));
    // The instance holds pointers, so its size depends on their width. The literal 56020 applies
    // to 4-byte pointers only; elsewhere the comparison with sizeof above is the whole check.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(kInstanceBytes, 56020u);
    }
}

TEST(EntryPoints, InitialiseSetsTheDefaults) {
    EXPECT_EQ(tulInitialise(nullptr), STATUS_BAD_ARGUMENT);
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    EXPECT_EQ(in->magic, 0x20140616u);
    // ringPos is where the next push writes. Starting at 256, the first block goes to the second
    // half of the rings and the position then moves to 0, where the older half, still zero, is
    // read as output.
    EXPECT_EQ(in->ringPos, 256);
    EXPECT_EQ(in->processingOn, 1);
    EXPECT_EQ(in->markerOn, 0);
    EXPECT_EQ(in->binLimit, 256);
    // Compared as bits because a float comparison would also accept -0.0f.
    EXPECT_EQ(testsupport::bitsOf(in->speechProb), 0u);
    EXPECT_EQ(in->outTracker.probMode, tul::kProbFromReference);
    EXPECT_EQ(in->outTracker.floorMode, tul::kFloorPerBin);
    EXPECT_EQ(in->refTracker.probMode, tul::kProbOwnSmoothing);
    EXPECT_EQ(in->refTracker.floorMode, tul::kFloorMinus15Db);
    // The tracker pointer refers to a member of the same instance, so a bytewise copy of the block
    // would still point into the original.
    EXPECT_EQ(in->beamformer.tracker, &in->refTracker);
    EXPECT_TRUE(block.guardIntact());
}

// Every row of the failure table: the status and that nothing changed.
TEST(EntryPoints, FailuresLeaveTheBlockUnchanged) {
    Random random(1);
    std::vector<FramePair> frames = randomBlock(random);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;

    struct Case {
        const char* what;
        bool initialised;
        // One signature serves both entry points; each lambda ignores the arguments its call does
        // not need. The lambdas capture nothing, which is what lets them convert to a plain
        // function pointer.
        int (*call)(Instance*, const FramePair*, float**, int16_t*);
        int status;
    };
    // The paired rows fix the order of the checks. In tulPush a negative count is reported before
    // a missing initialisation (2, not 3), but a missing initialisation before null frames (3, not
    // 2). In tulProcess the null pointers come first, so an uninitialised block with null outputs
    // gives 2. Reordering the checks changes these codes even though every call still fails.
    const Case cases[] = {
        {"push, negative count, initialised", true,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, -1); }, 2},
        {"push, negative count, uninitialised", false,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, -256); }, 2},
        {"push, uninitialised", false,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, 256); }, 3},
        {"push, null frames, uninitialised", false,
         [](Instance* b, const FramePair*, float**, int16_t*) { return tulPush(b, nullptr, 256); }, 3},
        {"push, null frames, initialised", true,
         [](Instance* b, const FramePair*, float**, int16_t*) { return tulPush(b, nullptr, 256); }, 2},
        {"push, count 255", true,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, 255); }, 2},
        {"push, count 257", true,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, 257); }, 2},
        {"push, count 0", true,
         [](Instance* b, const FramePair* f, float**, int16_t*) { return tulPush(b, f, 0); }, 2},
        {"process, uninitialised", false,
         [](Instance* b, const FramePair*, float** o, int16_t* c) { return tulProcess(b, o, c); }, 3},
        {"process, null outputs, uninitialised", false,
         [](Instance* b, const FramePair*, float**, int16_t* c) { return tulProcess(b, nullptr, c); }, 2},
        {"process, null count, uninitialised", false,
         [](Instance* b, const FramePair*, float** o, int16_t*) { return tulProcess(b, o, nullptr); }, 2},
        {"process, null outputs, initialised", true,
         [](Instance* b, const FramePair*, float**, int16_t* c) { return tulProcess(b, nullptr, c); }, 2},
        {"process, null count, initialised", true,
         [](Instance* b, const FramePair*, float** o, int16_t*) { return tulProcess(b, o, nullptr); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block block;
        if (c.initialised) {
            ASSERT_EQ(tulInitialise(block.get()), STATUS_OK);
            // A valid push first gives the block non-zero rings and energies, so a call that went
            // on to work despite its bad argument would have something to change.
            ASSERT_EQ(tulPush(block.get(), frames.data(), 256), STATUS_OK);
        }
        // Taken after the setup, so the comparison covers the failing call alone.
        const std::vector<unsigned char> before = block.snapshot();
        EXPECT_EQ(c.call(block.get(), frames.data(), outputs, &count), c.status);
        EXPECT_TRUE(before == block.snapshot());
        EXPECT_TRUE(block.guardIntact());
    }
    // A null instance is reported as a bad argument whether or not the count is valid too.
    EXPECT_EQ(tulPush(nullptr, frames.data(), 256), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tulPush(nullptr, frames.data(), -1), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tulProcess(nullptr, outputs, &count), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(tulControl(nullptr, 2, 0), STATUS_BAD_ARGUMENT);
    // Returns no status to compare; the test only requires that the call with null comes back.
    tulRelease(nullptr);
}

TEST(EntryPoints, ControlCodes) {
    struct Case {
        int code;
        int value;
        int processingOn, markerOn, binLimit;
        bool enhanced;  // the profile setting, and with it outTracker's gain floor
    };
    // Codes 2 and 3 treat any non-zero value as on, so 5 and -1 behave like 1. Code 4 is stricter:
    // only 1 selects the enhanced profile, while 2 and -1 leave the default. Turning the marker on
    // also lowers binLimit from 256 to 246. Codes 0, 1, 6 and 7 are accepted with STATUS_OK and
    // change nothing.
    const Case cases[] = {
        {1, 0, 1, 0, 256, false},  {0, 0, 1, 0, 256, false},  {7, 1, 1, 0, 256, false},
        {2, 0, 0, 0, 256, false},  {2, 5, 1, 0, 256, false},  {2, -1, 1, 0, 256, false},
        {3, 1, 1, 1, 246, false},  {3, -1, 1, 1, 246, false}, {3, 0, 1, 0, 256, false},
        {4, 1, 1, 0, 256, true},   {4, 0, 1, 0, 256, false},  {4, 2, 1, 0, 256, false},
        {4, -1, 1, 0, 256, false}, {6, 1, 1, 0, 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value);
        // A new block for each case, so no setting carries over from the row before.
        Block block;
        ASSERT_EQ(tulInitialise(block.get()), STATUS_OK);
        const std::vector<unsigned char> before = block.snapshot();
        EXPECT_EQ(tulControl(block.get(), c.code, c.value), STATUS_OK);
        EXPECT_EQ(block.get()->processingOn, c.processingOn);
        EXPECT_EQ(block.get()->markerOn, c.markerOn);
        EXPECT_EQ(block.get()->binLimit, c.binLimit);
        EXPECT_EQ(tul::activeProfile(block.get()).id == tul::ProfileId::kEnhanced, c.enhanced);
        EXPECT_EQ(block.get()->outTracker.floorMode, c.enhanced ? tul::kFloorMinus15Db : tul::kFloorPerBin);
        EXPECT_EQ(block.get()->gmm.modelA,
                  c.enhanced ? tul::kTables.enhancedGmm.modelA : tul::kTables.gmm.modelA);
        // Codes other than 2 and 3, and the profile code with any value but
        // 1 on a block in the default profile, leave every byte as it was
        // (code 5, the block size, has tests of its own).
        if ((c.code != 2 && c.code != 3) && !c.enhanced) {
            EXPECT_TRUE(before == block.snapshot());
        }
    }
}

TEST(EntryPoints, ProfileSettingLeavesEveryFieldButItsSlotAndTheFloor) {
    Block block;
    ASSERT_EQ(tulInitialise(block.get()), STATUS_OK);
    EXPECT_FALSE(tul::activeProfile(block.get()).id == tul::ProfileId::kEnhanced);
    const std::vector<unsigned char> before = block.snapshot();
    ASSERT_EQ(tulControl(block.get(), 4, 1), STATUS_OK);
    std::vector<unsigned char> after = block.snapshot();
    // The profile setting is kept in one element of the gain array, not in a field of its own, so
    // its byte offset has to be computed from the slot index.
    const size_t slot = offsetof(Instance, gain) + sizeof(float) * tul::kProfileSlot;
    const size_t floor = offsetof(Instance, outTracker) + offsetof(tul::NoiseTracker, floorMode);
    const size_t models = offsetof(Instance, gmm) + offsetof(tul::GmmBinding, modelA);
    for (size_t i = 0; i < after.size(); ++i) {
        // Three ranges may differ: the slot, the two-byte floorMode and two pointers starting at
        // modelA. The last range relies on modelB following modelA directly; a field placed
        // between them would make this test fail or exempt the wrong bytes.
        if ((i >= slot && i < slot + sizeof(float)) || (i >= floor && i < floor + sizeof(int16_t)) ||
            (i >= models && i < models + 2 * sizeof(const float*))) {
            continue;
        }
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    // The enhanced models are bound, located by their own header.
    const char* header = reinterpret_cast<const char*>(tul::kTables.enhancedGmm.header);
    // The expected addresses are byte offsets from the start of the header, hence the char
    // pointers. Model A begins at 16 and model B at 1744, 1728 bytes later.
    EXPECT_EQ(reinterpret_cast<const char*>(block.get()->gmm.modelA), header + 16);
    EXPECT_EQ(reinterpret_cast<const char*>(block.get()->gmm.modelB), header + 1744);
    // Off again: the block is byte for byte as initialised.
    ASSERT_EQ(tulControl(block.get(), 4, 3), STATUS_OK);
    // The value 3 is neither 0 nor 1, and still switches the profile off. The slot, the floor and
    // both model pointers must all return to their initial bytes for the snapshots to match.
    EXPECT_TRUE(before == block.snapshot());
}

TEST(EntryPoints, ControlBeforeInitialisationIsUndoneByInitialisation) {
    Block block;
    // Zeros replace the 0xA5 fill, so the settings start from known values while the block still
    // lacks the magic number of an initialised one.
    std::memset(block.bytes(), 0, kInstanceBytes);
    // tulControl does not ask for initialisation, unlike tulPush and tulProcess: it returns
    // STATUS_OK and stores the setting. Hence tulInitialise must write every setting itself and
    // cannot rely on what the block held.
    EXPECT_EQ(tulControl(block.get(), 2, 0), STATUS_OK);
    EXPECT_EQ(tulControl(block.get(), 3, 1), STATUS_OK);
    EXPECT_EQ(tulControl(block.get(), 4, 1), STATUS_OK);
    EXPECT_EQ(block.get()->processingOn, 0);
    EXPECT_EQ(block.get()->binLimit, 246);
    EXPECT_TRUE(tul::activeProfile(block.get()).id == tul::ProfileId::kEnhanced);
    ASSERT_EQ(tulInitialise(block.get()), STATUS_OK);
    EXPECT_EQ(block.get()->processingOn, 1);
    EXPECT_EQ(block.get()->markerOn, 0);
    EXPECT_EQ(block.get()->binLimit, 256);
    EXPECT_FALSE(tul::activeProfile(block.get()).id == tul::ProfileId::kEnhanced);
    EXPECT_EQ(block.get()->outTracker.floorMode, tul::kFloorPerBin);
    EXPECT_EQ(block.get()->gmm.modelA, tul::kTables.gmm.modelA);
}

// With processing off the output of block n is channel A of block n - 1 and
// outputs[1] channel B of block n - 1, bit for bit; ringPos alternates.
TEST(Driver, ProcessingOffDelaysByOneBlock) {
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    ASSERT_EQ(tulControl(in, 2, 0), STATUS_OK);
    Random random(7);
    // The rings start at zero, so the first output block is expected to be silent.
    std::vector<FramePair> previous(256, FramePair{0.0f, 0.0f});
    for (int n = 0; n < 6; ++n) {
        std::vector<FramePair> frames = randomBlock(random);
        frames[3].a = -0.0f;  // a signed zero passes through untouched
        frames[4].b = std::numeric_limits<float>::quiet_NaN();  // shows as 0
        frames[5].a = -std::numeric_limits<float>::infinity();  // shows as -2^24
        ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
        // The push has already copied the samples, so changing frames here does not affect the
        // rings. It turns the two special samples into their stored form, because frames becomes
        // the expected output of the next round.
        frames[4].b = 0.0f;
        frames[5].a = -16777216.0f;
        // After a push ringPos marks the half written one push earlier, which is the half this
        // output is read from. That is where the delay of one block comes from.
        EXPECT_EQ(in->ringPos, n % 2 == 0 ? 0 : 256);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        // Channel B carried a NaN in this block, so its energy is NaN. With processing off that
        // does not hold the output back: channel A's delayed samples still appear.
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        EXPECT_EQ(count, 256);
        for (int i = 0; i < 256; ++i) {
            // Bits are compared so that the -0.0f at index 3 must keep its sign.
            ASSERT_EQ(testsupport::bitsOf(outputs[0][i]), testsupport::bitsOf(previous[i].a)) << n << " " << i;
            ASSERT_EQ(testsupport::bitsOf(outputs[1][i]), testsupport::bitsOf(previous[i].b)) << n << " " << i;
        }
        previous = frames;
    }
    EXPECT_TRUE(block.guardIntact());
}

TEST(Driver, PushStoresRingsAndEnergies) {
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    Random random(3);
    const std::vector<FramePair> frames = randomBlock(random);
    ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
    // The sums are formed in single precision and in sample order, because the energies are
    // compared bit for bit. Adding in another order or in double precision could round
    // differently.
    float ea = 0.0f, eb = 0.0f;
    for (int i = 0; i < 256; ++i) {
        ea = ea + frames[i].a * frames[i].a;
        eb = eb + frames[i].b * frames[i].b;
        EXPECT_EQ(testsupport::bitsOf(in->ringA[256 + i]), testsupport::bitsOf(frames[i].a));
        EXPECT_EQ(testsupport::bitsOf(in->ringB[256 + i]), testsupport::bitsOf(frames[i].b));
        // The first push must leave the other half of the ring at its initial zero.
        EXPECT_EQ(in->ringA[i], 0.0f);
    }
    EXPECT_EQ(testsupport::bitsOf(in->energyA), testsupport::bitsOf(ea));
    EXPECT_EQ(testsupport::bitsOf(in->energyB), testsupport::bitsOf(eb));
}

// The rings hold each pushed sample unchanged, except NaN (stored as +0)
// and magnitudes beyond 2^24 (stored as +-2^24); the energies are the running
// sums of the samples as pushed.
TEST(Driver, PushBoundsTheStoredSamples) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bound = 16777216.0f;
    const float above = testsupport::floatFromBits(testsupport::bitsOf(bound) + 1);  // 2^24 + 2
    const float below = testsupport::floatFromBits(testsupport::bitsOf(bound) - 1);  // 2^24 - 1
    struct Case {
        float pushed, stored;
    };
    // The values either side of 2^24 show that the limit is exact, and the tiny ones, 1e-40f and
    // -1e-45f, that subnormals are stored as they are and not flushed to zero.
    const Case cases[] = {
        {0.0f, 0.0f},         {-0.0f, -0.0f},      {1.5f, 1.5f},           {-32768.0f, -32768.0f},
        {40000.5f, 40000.5f}, {below, below},       {bound, bound},         {-bound, -bound},
        {above, bound},       {-above, -bound},     {1e20f, bound},         {-1e18f, -bound},
        {inf, bound},         {-inf, -bound},       {nan, 0.0f},            {-nan, 0.0f},
        {1e-40f, 1e-40f},     {-1e-45f, -1e-45f},   {3.4e38f, bound},
    };
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    std::vector<FramePair> frames(256, FramePair{1.0f, 2.0f});
    // Channel A takes the cases from the front and channel B from the back, so case 4 sits at
    // index 4 in A and 251 in B. Where the case is a NaN, B keeps its filler 2.0f.
    for (int i = 0; i < n; ++i) {
        frames[i].a = cases[i].pushed;
        // Channel B takes every case but NaN: its energy is infinite, not NaN.
        if (!std::isnan(cases[i].pushed)) frames[255 - i].b = cases[i].pushed;
    }
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(testsupport::bitsOf(in->ringA[256 + i]), testsupport::bitsOf(cases[i].stored));
        if (!std::isnan(cases[i].pushed)) {
            EXPECT_EQ(testsupport::bitsOf(in->ringB[256 + 255 - i]), testsupport::bitsOf(cases[i].stored));
        }
    }
    // These sums use the samples as pushed, not as stored. 1e20f squared exceeds the float range
    // and makes eb infinite, whereas 256 samples limited to 2^24 could sum to no more than 2^56.
    // An infinite energyB therefore shows that the energy is taken before the limit is applied.
    float ea = 0.0f, eb = 0.0f;
    for (int i = 0; i < 256; ++i) {
        ea = ea + frames[i].a * frames[i].a;
        eb = eb + frames[i].b * frames[i].b;
    }
    EXPECT_TRUE(std::isnan(ea));
    // Tested with isnan, not by bits, since the sign and payload of a computed NaN are not fixed.
    EXPECT_TRUE(std::isnan(in->energyA));  // a NaN sample: the block is skipped
    EXPECT_EQ(eb, inf);
    EXPECT_EQ(testsupport::bitsOf(in->energyB), testsupport::bitsOf(eb));
    EXPECT_TRUE(block.guardIntact());
}

// The stored samples against the rule written with float compares, over bit
// patterns spread across all 2^32 (both signs, subnormals, NaN payloads) and
// every pattern near the bound, infinity and the zeros.
TEST(Driver, PushStoresEveryBitPatternByTheRule) {
    // The NaN test is needed because a NaN fails both range comparisons and would otherwise be
    // returned unchanged.
    const auto rule = [](float x) {
        if (x != x) return 0.0f;
        if (x > 16777216.0f) return 16777216.0f;
        if (x < -16777216.0f) return -16777216.0f;
        return x;
    };
    std::vector<uint32_t> patterns;
    // The counter has 64 bits because a 32-bit one would wrap and never reach 2^32. The odd step
    // makes the low bits vary along with the high ones, and gives 65552 patterns.
    for (uint64_t u = 0; u < (1ull << 32); u += 65521u) patterns.push_back(static_cast<uint32_t>(u));
    for (const uint32_t centre : {0x00000000u, 0x4B800000u, 0x7F800000u, 0x7FC00000u}) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            // Around centre 0 a negative d wraps to patterns near 0xFFFFFFFF, which are NaNs;
            // unsigned arithmetic makes that wrap well defined.
            for (int d = -64; d <= 64; ++d) patterns.push_back(sign | static_cast<uint32_t>(centre + d));
        }
    }
    patterns.push_back(0xFFFFFFFFu);
    // tulPush accepts exactly 256 frames, so the list is padded with 1.0f to a whole number of
    // blocks: 66585 patterns become 66816, or 261 blocks.
    patterns.resize((patterns.size() + 255) / 256 * 256, 0x3F800000u);
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    std::vector<FramePair> frames(256);
    for (size_t first = 0; first < patterns.size(); first += 256) {
        for (int i = 0; i < 256; ++i) {
            frames[i].a = testsupport::floatFromBits(patterns[first + i]);
            // The complement flips sign, exponent and mantissa, so channel B gets a different
            // value from channel A in the same frame and a mix-up of the two rings would show.
            frames[i].b = testsupport::floatFromBits(~patterns[first + i]);
        }
        // Must be read before the push, which writes at this position and then moves it to the
        // other half.
        const int at = in->ringPos;
        ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
        for (int i = 0; i < 256; ++i) {
            const uint32_t a = patterns[first + i];
            ASSERT_EQ(testsupport::bitsOf(in->ringA[at + i]), testsupport::bitsOf(rule(frames[i].a))) << std::hex << a;
            ASSERT_EQ(testsupport::bitsOf(in->ringB[at + i]), testsupport::bitsOf(rule(frames[i].b))) << std::hex << ~a;
        }
    }
    EXPECT_TRUE(block.guardIntact());
}

// A block with a channel of zero or NaN energy runs no stage: the state
// stays as it was and the output is the last processed block's again.
TEST(Driver, SilentOrNanChannelSkipsThePipeline) {
    Random random(11);
    struct Case {
        const char* what;
        float a, b;
    };
    const Case cases[] = {
        {"channel B zero", 1.0f, 0.0f},
        {"channel A zero", 0.0f, 1.0f},
        {"both NaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block block;
        Instance* in = block.get();
        ASSERT_EQ(tulInitialise(in), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        // Process before any push: the energies are zero, nothing runs.
        std::vector<unsigned char> before = block.snapshot();
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        // Even when nothing has run, the output pointer is set, and it points into the instance
        // rather than to a separate buffer.
        EXPECT_EQ(outputs[0], &in->specB[0]);
        EXPECT_EQ(count, 256);
        EXPECT_TRUE(before == block.snapshot());

        const std::vector<FramePair> first = randomBlock(random);
        ASSERT_EQ(tulPush(in, first.data(), 256), STATUS_OK);
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        // Copied because outputs[0] points into the block, where a later call could overwrite the
        // samples.
        const std::vector<float> lastOutput(outputs[0], outputs[0] + 256);

        std::vector<FramePair> odd(256);
        // The ramp from 1 to 256 gives the live channel a non-zero energy; multiplied by 0 or NaN
        // it stays 0 or NaN, so each case's channel is silent or invalid throughout.
        for (int i = 0; i < 256; ++i) odd[i] = FramePair{c.a * (i + 1), c.b * (i + 1)};
        ASSERT_EQ(tulPush(in, odd.data(), 256), STATUS_OK);
        // Taken after the push, which itself changes the rings, the energies and ringPos. What is
        // compared is the effect of tulProcess alone.
        before = block.snapshot();
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        EXPECT_TRUE(before == block.snapshot());
        EXPECT_EQ(outputs[0], &in->specB[0]);
        // The second output is not held back like the first: it points at the older half of
        // channel B's ring, so it still moves on with every push.
        EXPECT_EQ(outputs[1], &in->ringB[in->ringPos]);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(testsupport::bitsOf(outputs[0][i]), testsupport::bitsOf(lastOutput[i]));
    }
}

// Release does nothing: push and process go on working. Initialising again
// restores every stage's starting state.
TEST(EntryPoints, ReleaseKeepsTheBlockAndReinitialisationStartsOver) {
    Random random(5);
    std::vector<std::vector<FramePair>> input;
    for (int n = 0; n < 8; ++n) input.push_back(randomBlock(random));

    // An ASSERT inside the lambda leaves only the lambda, not the test. The size check before the
    // final comparison keeps the loop from reading past a shorter result.
    auto run = [&](Instance* in, std::vector<float>* out) {
        ASSERT_TRUE(testsupport::pushAndProcess(in, input, out));
    };
    Block fresh;
    ASSERT_EQ(tulInitialise(fresh.get()), STATUS_OK);
    std::vector<float> expected;
    run(fresh.get(), &expected);

    Block reused;
    ASSERT_EQ(tulInitialise(reused.get()), STATUS_OK);
    std::vector<float> scrap;
    // Fills the state of all stages with history, so anything tulInitialise failed to reset could
    // show up in the second run.
    run(reused.get(), &scrap);
    tulRelease(reused.get());
    EXPECT_EQ(reused.get()->magic, 0x20140616u);
    // A changed setting as well as used state: the marker and its lower binLimit must also be gone
    // after initialising, or the output would be compared under different settings.
    ASSERT_EQ(tulControl(reused.get(), 3, 1), STATUS_OK);
    ASSERT_EQ(tulInitialise(reused.get()), STATUS_OK);
    std::vector<float> again;
    run(reused.get(), &again);
    ASSERT_EQ(again.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(testsupport::bitsOf(again[i]), testsupport::bitsOf(expected[i])) << i;
    }
    EXPECT_TRUE(reused.guardIntact());
}

// The pipeline writes nothing at or beyond kInstanceBytes, in every mode.
TEST(Driver, NeverWritesPastTheBlock) {
    Block block;
    Instance* in = block.get();
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    Random random(9);
    for (int n = 0; n < 120; ++n) {
        // The settings add up: blocks 0 to 39 run with the defaults, 40 to 79 with the marker on,
        // and 80 to 119 with processing off while the marker stays on.
        if (n == 40) tulControl(in, 3, 1);
        if (n == 80) tulControl(in, 2, 0);
        // Every seventh block is a hundred times louder, so the stages meet sudden jumps in level
        // in both directions.
        const std::vector<FramePair> frames = randomBlock(random, n % 7 == 0 ? 30000.0f : 300.0f);
        ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
    }
    EXPECT_TRUE(block.guardIntact());
}

}  // namespace
