// A damaged block: fields of a running, initialised block overwritten as a
// stray write of the host's would, and misaligned pointers. The block lies
// between two guard areas whose bytes must survive every call, and under the
// address sanitizer any access outside the block and the tables aborts.
//   - Every stored pointer, the models and counts of the classifier and the
//     trackers' modes are bound again on every process call: with any of them
//     damaged, the output is the undamaged run's, bit for bit.
//   - The words that identify an initialised block (the magic word and the
//     classifier's pointer to the block) make push and process refuse it.
//   - Counts and counters out of range never reach outside the block; the
//     output stays finite.
//   - A non-finite value in any adaptive array heals its stage (the damaged
//     bins or values start over): the output is finite in every block and
//     back within 1 dB of the undamaged run within 1.3 s.
//   - Misaligned block, frames, outputs or count pointers are refused with
//     STATUS_BAD_ARGUMENT and change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "interface/enhanced_room.h"
#include "interface/instance.h"
#include "pipeline/scene.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;

constexpr size_t kBlock = 256;
constexpr size_t kWarmBlocks = 190;  // into speech, after the noise-only lead-in
constexpr size_t kGuardBytes = 4096;
constexpr unsigned char kGuardByte = 0xA7;

const scene::Scene& stream() {
    static const scene::Scene s = scene::makeScene(8 * 16000, 5.0, true, 424242);
    return s;
}

std::vector<FramePair> blockOf(size_t j) {
    const scene::Scene& s = stream();
    std::vector<FramePair> frames(kBlock);
    for (size_t i = 0; i < kBlock; ++i) frames[i] = {s.a[j * kBlock + i], s.b[j * kBlock + i]};
    return frames;
}

// A block warmed up on the stream, with guard areas on both sides, and a copy
// of its warmed-up bytes to start every case from (at the same address, so
// its pointers stay its own).
class GuardedBlock {
public:
    // room: the block of TUL_ENHANCED_INSTANCE_BYTES, declared, for the
    // enhanced profile's full form.
    explicit GuardedBlock(bool enhanced = false, bool marker = false, bool room = false)
        : bytes_(room ? TUL_ENHANCED_INSTANCE_BYTES : kInstanceBytes),
          memory_(bytes_ + 2 * kGuardBytes, kGuardByte) {
        block_ = reinterpret_cast<Instance*>(memory_.data() + kGuardBytes);
        EXPECT_EQ(tulInitialise(block_), STATUS_OK);
        if (room) {
            EXPECT_EQ(tulControl(block_, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(bytes_)), STATUS_OK);
        }
        if (enhanced) {
            EXPECT_EQ(tulControl(block_, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        }
        if (marker) {
            EXPECT_EQ(tulControl(block_, TUL_CONTROL_MARKER, 1), STATUS_OK);
        }
        run(0, kWarmBlocks);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block_);
        warm_.assign(bytes, bytes + bytes_);
    }
    Instance* block() { return block_; }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(block_); }
    void restart() { std::memcpy(block_, warm_.data(), bytes_); }
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (memory_[i] != kGuardByte || memory_[kGuardBytes + bytes_ + i] != kGuardByte) return false;
        }
        return true;
    }
    // Pushes and processes blocks from..from+count-1 of the stream; the
    // output samples, or an empty vector at the first call refused.
    std::vector<float> run(size_t from, size_t count) {
        std::vector<float> out;
        for (size_t j = from; j < from + count; ++j) {
            const std::vector<FramePair> frames = blockOf(j);
            float* outputs[2] = {nullptr, nullptr};
            int16_t n = 0;
            if (tulPush(block_, frames.data(), 256) != STATUS_OK || tulProcess(block_, outputs, &n) != STATUS_OK) {
                return {};
            }
            out.insert(out.end(), outputs[0], outputs[0] + kBlock);
        }
        return out;
    }
    std::vector<float> runAfterWarmUp(size_t count) { return run(kWarmBlocks, count); }

private:
    size_t bytes_;
    std::vector<unsigned char> memory_;  // byte-aligned storage; the block at an offset aligned for it
    Instance* block_;
    std::vector<unsigned char> warm_;
};

void setWord(unsigned char* bytes, size_t offset, uint32_t word) { std::memcpy(bytes + offset, &word, 4); }
uint32_t wordAt(const unsigned char* bytes, size_t offset) {
    uint32_t w;
    std::memcpy(&w, bytes + offset, 4);
    return w;
}

size_t countNonFinite(const std::vector<float>& x) {
    size_t n = 0;
    for (float v : x) n += std::isfinite(v) ? 0 : 1;
    return n;
}

#define FIELD(path) #path, offsetof(Instance, path), sizeof(static_cast<Instance*>(nullptr)->path)

struct Field {
    const char* name;
    size_t offset;
    size_t bytes;
};

// Every pointer the block stores, the models' counts and the trackers' modes.
const Field kBoundFields[] = {
    {FIELD(outTracker.owner)},         {FIELD(outTracker.snrOut)},       {FIELD(outTracker.vOut)},
    {FIELD(outTracker.lsaGainOut)},    {FIELD(outTracker.smoothOut)},    {FIELD(outTracker.presenceOut)},
    {FIELD(outTracker.floorMode)},     {FIELD(outTracker.probMode)},     {FIELD(beamformer.owner)},
    {FIELD(beamformer.power)},         {FIELD(beamformer.spectrumA)},    {FIELD(beamformer.spectrumB)},
    {FIELD(beamformer.tracker)},       {FIELD(refTracker.owner)},        {FIELD(refTracker.snrOut)},
    {FIELD(refTracker.vOut)},          {FIELD(refTracker.lsaGainOut)},   {FIELD(refTracker.smoothOut)},
    {FIELD(refTracker.presenceOut)},   {FIELD(refTracker.floorMode)},    {FIELD(refTracker.probMode)},
    {FIELD(classifier.spectrum)},      {FIELD(classifier.frame)},        {FIELD(gmm.outerCount)},
    {FIELD(gmm.innerCount)},           {FIELD(gmm.modelA)},              {FIELD(gmm.modelB)},
};

// The first four bytes of the field changed in each of these ways.
const uint32_t kPointerDamage[][2] = {
    // xor, add
    {0x000000FFu, 0}, {0x0000FF00u, 0}, {0x00FF0000u, 0}, {0xFF000000u, 0}, {0, 0x00100000u}, {0, 0xFFF00000u},
    {0xFFFFFFFFu, 0},
};

TEST(DamagedBlock, StoredPointersModelsAndModesAreBoundAgain) {
    for (bool enhanced : {false, true}) {
        GuardedBlock g(enhanced);
        const std::vector<float> clean = g.runAfterWarmUp(12);
        ASSERT_EQ(clean.size(), 12 * kBlock);
        for (const Field& f : kBoundFields) {
            for (const auto& damage : kPointerDamage) {
                SCOPED_TRACE(testing::Message() << (enhanced ? "enhanced " : "default ") << f.name << " xor 0x"
                                                << std::hex << damage[0] << " add 0x" << damage[1]);
                g.restart();
                // Two-byte fields take the low half of the damage.
                if (f.bytes == 2) {
                    uint16_t h;
                    std::memcpy(&h, g.bytes() + f.offset, 2);
                    h = static_cast<uint16_t>((h ^ damage[0]) + damage[1]);
                    std::memcpy(g.bytes() + f.offset, &h, 2);
                } else {
                    setWord(g.bytes() + 0, f.offset, (wordAt(g.bytes(), f.offset) ^ damage[0]) + damage[1]);
                }
                const std::vector<float> out = g.runAfterWarmUp(12);
                ASSERT_EQ(out.size(), clean.size());
                for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(bitsOf(out[n]), bitsOf(clean[n])) << n;
                ASSERT_TRUE(g.guardsIntact());
            }
        }
    }
}

TEST(DamagedBlock, DamagedIdentityIsRefusedUntilInitialisedAgain) {
    const Field identity[] = {{FIELD(magic)}, {FIELD(classifier.owner)}};
    GuardedBlock g;
    for (const Field& f : identity) {
        SCOPED_TRACE(f.name);
        g.restart();
        setWord(g.bytes(), f.offset, wordAt(g.bytes(), f.offset) ^ 0x10u);
        const std::vector<unsigned char> before(g.bytes(), g.bytes() + kInstanceBytes);
        const std::vector<FramePair> frames = blockOf(kWarmBlocks);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        EXPECT_EQ(tulPush(g.block(), frames.data(), 256), STATUS_NOT_INITIALISED);
        EXPECT_EQ(tulProcess(g.block(), outputs, &count), STATUS_NOT_INITIALISED);
        EXPECT_EQ(std::memcmp(before.data(), g.bytes(), kInstanceBytes), 0);
        ASSERT_EQ(tulInitialise(g.block()), STATUS_OK);
        EXPECT_EQ(g.runAfterWarmUp(4).size(), 4 * kBlock);
    }
}

struct CountCase {
    Field field;
    std::vector<uint32_t> values;
    bool sameOutput;  // every value acts as one the block can hold: the output is the undamaged run's
};

TEST(DamagedBlock, CountsOutOfRangeStayInsideTheBlock) {
    const uint32_t kMax = 0x7FFFFFFFu, kMin = 0x80000000u, kMinus1 = 0xFFFFFFFFu;
    // binLimit above 256 passes the 256 bins, as 256 does; the others change
    // the state they count and only have to stay inside the block.
    const CountCase cases[] = {
        {{FIELD(binLimit)}, {257u, 1000u, kMax}, true},
        {{FIELD(binLimit)}, {0u, kMinus1, kMin, 3u}, false},
        {{FIELD(ringPos)}, {1u, 300u, 511u, kMax, kMin, kMinus1}, false},
        {{FIELD(classifier.cmnFrames)}, {51u, kMax, kMin, kMinus1}, false},
        {{FIELD(classifier.cmnCount)}, {51u, kMax, kMin, kMinus1}, false},
        {{FIELD(beamformer.frameCount)}, {12u, kMax, kMin, kMinus1}, false},
        {{FIELD(beamformer.quietRun)}, {6u, kMax, kMin, kMinus1}, false},
        {{FIELD(beamformer.rtfActive)}, {2u, kMax, kMinus1}, false},
        {{FIELD(outTracker.subWindowFrames)}, {20u, kMax, kMin, kMinus1}, false},
        {{FIELD(refTracker.subWindowFrames)}, {20u, kMax, kMin, kMinus1}, false},
        {{FIELD(outTracker.framesSeen)}, {0u, kMax, kMinus1}, false},
        {{FIELD(refTracker.framesSeen)}, {0u, kMax, kMinus1}, false},
        {{FIELD(processingOn)}, {0u, kMin}, false},
    };
    GuardedBlock g;
    for (const CountCase& c : cases) {
        const std::vector<float> clean = c.sameOutput ? g.runAfterWarmUp(12) : std::vector<float>();
        for (uint32_t value : c.values) {
            SCOPED_TRACE(testing::Message() << c.field.name << " = " << static_cast<int32_t>(value));
            g.restart();
            setWord(g.bytes(), c.field.offset, value);
            const std::vector<float> out = g.runAfterWarmUp(12);
            ASSERT_EQ(out.size(), 12 * kBlock);
            EXPECT_EQ(countNonFinite(out), 0u);
            EXPECT_TRUE(g.guardsIntact());
            if (c.sameOutput) {
                for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(bitsOf(out[n]), bitsOf(clean[n])) << n;
            }
        }
    }
}

// The marker's four 16-bit counters, with the marker on: any value, and the
// output stays finite (a counter beyond the flags or the pulse read them
// outside their tables).
TEST(DamagedBlock, MarkerCountersOutOfRangeStayInsideTheTables) {
    const Field counters[] = {{FIELD(marker.markerCount)}, {FIELD(marker.intervalIndex)}, {FIELD(marker.pulsePos)},
                              {FIELD(marker.intervalStart)}};
    const uint16_t values[] = {9, 81, 0x7FFF, 0x8000, 0xFFFF, 3000, 2879};
    GuardedBlock g(false, true);
    for (const Field& f : counters) {
        for (uint16_t value : values) {
            SCOPED_TRACE(testing::Message() << f.name << " = " << value);
            g.restart();
            std::memcpy(g.bytes() + f.offset, &value, 2);
            const std::vector<float> out = g.runAfterWarmUp(30);
            ASSERT_EQ(out.size(), 30 * kBlock);
            EXPECT_EQ(countNonFinite(out), 0u);
            EXPECT_TRUE(g.guardsIntact());
        }
    }
    // All four at once, with values that fit their ranges but not each other:
    // the interval index at its end while the cycle is inside the intervals.
    g.restart();
    const uint16_t mixed[4] = {400, 8, 0, 320};
    std::memcpy(g.bytes() + offsetof(Instance, marker), mixed, sizeof mixed);
    EXPECT_EQ(countNonFinite(g.runAfterWarmUp(30)), 0u);
    EXPECT_TRUE(g.guardsIntact());
}

// Level of 8 output blocks at a time, in dB.
double levelDb(const std::vector<float>& x, size_t firstBlock) {
    double sum = 0.0;
    for (size_t n = firstBlock * kBlock; n < (firstBlock + 8) * kBlock; ++n) sum += double(x[n]) * double(x[n]);
    return 10.0 * std::log10(sum / (8.0 * kBlock) + 1e-6);
}

struct NanCase {
    Field field;
    size_t word;  // the 4-byte word inside the field
};

// Every adaptive array (and scalar) of every stage, a word inside it set to
// NaN, +inf or -inf. The output is finite in every block, and every 8-block
// level from block kHealBlocks on is within 1 dB of the undamaged run's (the
// slowest, the enhanced profile's long energy mean, takes 72 blocks).
constexpr size_t kHealBlocks = 80;  // 1.3 s
constexpr size_t kRunBlocks = kHealBlocks + 40;

const NanCase kNanCases[] = {
    {{FIELD(olaTail)}, 100},
    {{FIELD(avgSnr)}, 40},
    {{FIELD(avgPresence)}, 200},
    {{FIELD(lastSpeechProb)}, 0},
    {{FIELD(lastSmoothedProb)}, 0},
    {{FIELD(beamformer.historyA)}, 5},
    {{FIELD(beamformer.historyB)}, 127},
    {{FIELD(beamformer.crossSpec)}, 81},
    {{FIELD(beamformer.noiseCrossSpec)}, 300},
    {{FIELD(beamformer.rtf)}, 60},
    {{FIELD(beamformer.ancFilter)}, 201},
    {{FIELD(beamformer.refPower)}, 30},
    {{FIELD(beamformer.speechPower)}, 90},
    {{FIELD(beamformer.meanPower)}, 17},
    {{FIELD(classifier.featureSum)}, 3},
    {{FIELD(classifier.cmnMean)}, 12},
    {{FIELD(classifier.initialMean)}, 0},
#define TRACKER_CASES(t)                                                                                   \
    {{FIELD(t.peakSnrDb)}, 0}, {{FIELD(t.frameSnrMean)}, 0}, {{FIELD(t.prevCleanSnr)}, 10},               \
        {{FIELD(t.smoothedSnr)}, 70}, {{FIELD(t.noisePsd)}, 128}, {{FIELD(t.noiseUnbiased)}, 250},        \
        {{FIELD(t.minPower2)}, 3}, {{FIELD(t.smoothPower1)}, 64}, {{FIELD(t.smoothPower2)}, 199},        \
        {{FIELD(t.minCode1)}, 20}, {{FIELD(t.subMin2)}, 300}, {{FIELD(t.smoothedProb)}, 0},             \
        {{FIELD(t.smoothedProbOut)}, 0}
    TRACKER_CASES(outTracker),
    TRACKER_CASES(refTracker),
};

TEST(DamagedBlock, NonFiniteStateHealsItsStage) {
    const uint32_t values[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u};
    for (bool enhanced : {false, true}) {
        GuardedBlock g(enhanced);
        const std::vector<float> clean = g.runAfterWarmUp(kRunBlocks);
        ASSERT_EQ(clean.size(), kRunBlocks * kBlock);
        for (const NanCase& c : kNanCases) {
            for (uint32_t value : values) {
                SCOPED_TRACE(testing::Message() << (enhanced ? "enhanced " : "default ") << c.field.name << " word "
                                                << c.word << " = 0x" << std::hex << value);
                ASSERT_LT(4 * c.word, c.field.bytes);
                g.restart();
                setWord(g.bytes(), c.field.offset + 4 * c.word, value);
                const std::vector<float> out = g.runAfterWarmUp(kRunBlocks);
                ASSERT_EQ(out.size(), clean.size());
                EXPECT_EQ(countNonFinite(out), 0u);
                for (size_t b = kHealBlocks; b + 8 <= kRunBlocks; ++b) {
                    ASSERT_NEAR(levelDb(out, b), levelDb(clean, b), 1.0) << "blocks " << b << " .. " << b + 7;
                }
            }
        }
    }
}

// The enhanced profile's full form keeps its noise reference and its speech
// detector past the Instance: a non-finite value there, or their counts out
// of range, leave the output finite and every byte outside the block as it
// was.
TEST(DamagedBlock, NonFiniteRoomStateClears) {
    using tul::NoiseReferenceState;
    const size_t base = kInstanceBytes + offsetof(tul::EnhancedRoom, noiseReference.state);
    const size_t detector = offsetof(tul::EnhancedRoom, detector.state) - offsetof(tul::EnhancedRoom, noiseReference.state);
    struct RoomCase {
        size_t offset;
        uint32_t value;
    };
    const RoomCase cases[] = {
        {offsetof(NoiseReferenceState, refPower) + 4 * 10, 0x7FC00000u},
        {offsetof(NoiseReferenceState, outPower) + 4 * 100, 0x7F800000u},
        {offsetof(NoiseReferenceState, ratioOut) + 4 * 5, 0xFF800000u},
        {offsetof(NoiseReferenceState, clean) + 4 * 50, 0x7FC00000u},
        {offsetof(NoiseReferenceState, pairA) + 4 * 200, 0x7FC00000u},
        {offsetof(NoiseReferenceState, crossIm) + 4 * 30, 0x7F800000u},
        {offsetof(NoiseReferenceState, blocks), 0x7FFFFFFFu},
        {offsetof(NoiseReferenceState, noiseBlocks), 0x7FFFFFFFu},
        {offsetof(NoiseReferenceState, noiseBlocks), 0x80000000u},
        // The speech detector's state, after the noise reference's share.
        {detector + offsetof(tul::SpeechDetectorState, noiseMean) + 8, 0x7FC00000u},
        {detector + offsetof(tul::SpeechDetectorState, logit), 0x7FC00000u},
        {detector + offsetof(tul::SpeechDetectorState, meanSlow), 0x7F800000u},
        {detector + offsetof(tul::SpeechDetectorState, lagPos), 0x7FFFFFFFu},
        {detector + offsetof(tul::SpeechDetectorState, blocks), 0x80000000u},
    };
    GuardedBlock g(true, false, true);
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "room byte " << c.offset << " = 0x" << std::hex << c.value);
        g.restart();
        setWord(g.bytes(), base + c.offset, c.value);
        const std::vector<float> out = g.runAfterWarmUp(40);
        ASSERT_EQ(out.size(), 40 * kBlock);
        EXPECT_EQ(countNonFinite(out), 0u);
        EXPECT_TRUE(g.guardsIntact());
    }
}

// One word anywhere in the block (every 29th), damaged three ways: nothing
// outside the block is touched, and the output is finite from the second
// block on (the first may hand out a damaged word of the output frame).
TEST(DamagedBlock, AnySingleWordKeepsTheBlockInsideItself) {
    GuardedBlock g;
    const size_t words = kInstanceBytes / 4;
    size_t refused = 0;
    for (size_t w = 0; w < words; w += 29) {
        for (int kind = 0; kind < 3; ++kind) {
            g.restart();
            const uint32_t old = wordAt(g.bytes(), 4 * w);
            const uint32_t value = kind == 0 ? 0x7FC00000u : kind == 1 ? 0x7FFFFFFFu : old ^ 0x00A50000u;
            setWord(g.bytes(), 4 * w, value);
            const std::vector<float> out = g.runAfterWarmUp(6);
            if (out.empty()) {
                ++refused;  // the identity words
                continue;
            }
            SCOPED_TRACE(testing::Message() << "word " << w << " kind " << kind);
            EXPECT_EQ(countNonFinite(std::vector<float>(out.begin() + kBlock, out.end())), 0u);
            ASSERT_TRUE(g.guardsIntact());
        }
    }
    // Only the magic word and the classifier's owner pointer identify the
    // block; every 29th word hits at most the magic word.
    EXPECT_LE(refused, 3u);
}

TEST(DamagedBlock, MisalignedPointersAreRefusedAndChangeNothing) {
    GuardedBlock g;
    g.restart();
    std::vector<unsigned char> frameMemory(kBlock * sizeof(FramePair) + 16);
    std::vector<FramePair> frames = blockOf(kWarmBlocks);
    unsigned char* alignedFrames = frameMemory.data() + (16 - reinterpret_cast<uintptr_t>(frameMemory.data()) % 16) % 16;
    const std::vector<unsigned char> before(g.bytes(), g.bytes() + kInstanceBytes);
    alignas(16) unsigned char outMemory[64];
    for (size_t off = 1; off < alignof(FramePair); ++off) {
        SCOPED_TRACE(testing::Message() << "frames + " << off);
        std::memcpy(alignedFrames + off, frames.data(), kBlock * sizeof(FramePair));
        EXPECT_EQ(tulPush(g.block(), reinterpret_cast<const FramePair*>(alignedFrames + off), 256), STATUS_BAD_ARGUMENT);
    }
    for (size_t off = 1; off < alignof(float*); ++off) {
        SCOPED_TRACE(testing::Message() << "outputs + " << off);
        int16_t count = 0;
        EXPECT_EQ(tulProcess(g.block(), reinterpret_cast<float**>(outMemory + off), &count), STATUS_BAD_ARGUMENT);
    }
    {
        float* outputs[2] = {nullptr, nullptr};
        EXPECT_EQ(tulProcess(g.block(), outputs, reinterpret_cast<int16_t*>(outMemory + 33)), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(outputs[0], nullptr);
    }
    EXPECT_EQ(std::memcmp(before.data(), g.bytes(), kInstanceBytes), 0);
    // A block one to seven bytes off its alignment (that of floats and
    // pointers): every entry point refuses
    // it before reading or writing a byte of it.
    std::vector<unsigned char> memory(kInstanceBytes + 64, 0x3C);
    unsigned char* aligned = memory.data() + (16 - reinterpret_cast<uintptr_t>(memory.data()) % 16) % 16;
    for (size_t off = 1; off < 8; ++off) {
        Instance* block = reinterpret_cast<Instance*>(aligned + off);
        if (reinterpret_cast<uintptr_t>(block) % alignof(Instance) == 0) continue;
        SCOPED_TRACE(testing::Message() << "block + " << off);
        const std::vector<unsigned char> untouched(memory);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        EXPECT_EQ(tulInitialise(block), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(tulPush(block, frames.data(), 256), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(tulProcess(block, outputs, &count), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(tulControl(block, TUL_CONTROL_PROCESSING, 0), STATUS_BAD_ARGUMENT);
        tulRelease(block);
        EXPECT_TRUE(memory == untouched);
    }
}

}  // namespace
