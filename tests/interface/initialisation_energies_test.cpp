// Initialisation and the two block energies: every initialisation zeroes
// them, so a process call before the next push runs no stage, and a block
// initialised again starts exactly as a fresh one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interface/instance.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

using testsupport::bitsOf;

std::vector<FramePair> someBlock() {
    testsupport::Random random(99);
    std::vector<FramePair> frames(256);
    for (FramePair& f : frames) {
        f.a = static_cast<float>(static_cast<int>(random.gaussian() * 2000.0f));
        f.b = static_cast<float>(static_cast<int>(random.gaussian() * 2000.0f));
    }
    return frames;
}

// Memory whose every float reads 1.0: positive "energies" if nothing sets them.
std::vector<uint32_t> onesBlock() { return std::vector<uint32_t>(kInstanceBytes / 4 + 1, 0x3F800000u); }

TEST(InitialisationEnergies, FirstInitialisationZeroesThem) {
    std::vector<uint32_t> memory = onesBlock();
    Instance* in = reinterpret_cast<Instance*>(memory.data());
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    EXPECT_EQ(bitsOf(in->energyA), 0u);
    EXPECT_EQ(bitsOf(in->energyB), 0u);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
    EXPECT_EQ(in->beamformer.frameCount, 0);  // no stage ran
    EXPECT_EQ(outputs[0], &in->specB[0]);
    for (int n = 0; n < 256; ++n) ASSERT_EQ(bitsOf(outputs[0][n]), 0u) << n;
}

// Initialising an initialised block again zeroes the energies too: it then
// behaves exactly as a fresh block, a process call right after it included.
TEST(InitialisationEnergies, ReinitialisationStartsLikeAFreshBlock) {
    const std::vector<FramePair> frames = someBlock();
    std::vector<uint32_t> memory = onesBlock();
    Instance* in = reinterpret_cast<Instance*>(memory.data());
    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
    ASSERT_GT(in->energyA, 0.0f);
    ASSERT_GT(in->energyB, 0.0f);
    ASSERT_EQ(in->beamformer.frameCount, 1);

    ASSERT_EQ(tulInitialise(in), STATUS_OK);
    EXPECT_EQ(bitsOf(in->energyA), 0u);
    EXPECT_EQ(bitsOf(in->energyB), 0u);

    // The process call after it runs no stage and hands out zeros.
    ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
    EXPECT_EQ(in->beamformer.frameCount, 0);
    EXPECT_EQ(outputs[0], &in->specB[0]);
    for (int n = 0; n < 256; ++n) ASSERT_EQ(bitsOf(outputs[0][n]), 0u) << n;

    // And the blocks after it give the same bits as on a fresh block.
    std::vector<uint32_t> freshMemory = onesBlock();
    Instance* fresh = reinterpret_cast<Instance*>(freshMemory.data());
    ASSERT_EQ(tulInitialise(fresh), STATUS_OK);
    float* freshOutputs[2] = {nullptr, nullptr};
    ASSERT_EQ(tulProcess(fresh, freshOutputs, &count), STATUS_OK);
    for (int j = 0; j < 3; ++j) {
        ASSERT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
        ASSERT_EQ(tulPush(fresh, frames.data(), 256), STATUS_OK);
        ASSERT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        ASSERT_EQ(tulProcess(fresh, freshOutputs, &count), STATUS_OK);
        for (int n = 0; n < 256; ++n) ASSERT_EQ(bitsOf(outputs[0][n]), bitsOf(freshOutputs[0][n])) << j << " " << n;
    }
    EXPECT_EQ(in->beamformer.frameCount, fresh->beamformer.frameCount);
}

}  // namespace
