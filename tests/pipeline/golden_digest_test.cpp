// Golden end-to-end digest: a fixed two-channel input (the simulated scene
// at 5 dB, 3 s) runs from initialisation through the public entry points,
// with the output marker switched on for the second half; the bit patterns
// of every output sample are digested. The last block depends on every block
// before it, so any change in any stage changes the digest. The same digest
// holds on x86-64 and ARMv7. It must be refreshed whenever a stage or a
// table changes on purpose.
#include <gtest/gtest.h>

#include "scene.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

constexpr const char* kGoldenDigest = "458f86081ec3a612";

TEST(GoldenEndToEnd, DigestOfTheOutput) {
    const size_t block = 256;
    const scene::Scene s = scene::makeScene(3 * 16000, 5.0, true, 4242);
    std::vector<unsigned char> memory(kInstanceBytes);
    Instance* instance = reinterpret_cast<Instance*>(memory.data());
    ASSERT_EQ(tulInitialise(instance), STATUS_OK);
    testsupport::Digest digest;
    testsupport::Digest input;
    const size_t blocks = s.a.size() / block;
    std::vector<FramePair> frames(block);
    for (size_t j = 0; j < blocks; ++j) {
        if (j == blocks / 2) tulControl(instance, TUL_CONTROL_MARKER, 1);
        for (size_t i = 0; i < block; ++i) frames[i] = {s.a[j * block + i], s.b[j * block + i]};
        input.add(&frames[0].a, 2 * block);
        ASSERT_EQ(tulPush(instance, frames.data(), static_cast<int16_t>(block)), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        ASSERT_EQ(tulProcess(instance, outputs, &count), STATUS_OK);
        ASSERT_EQ(count, 256);
        digest.add(outputs[0], block);
    }
    // The input itself is fixed across platforms; a change here is a change
    // of the scene, not of the library.
    EXPECT_EQ(input.hex(), "6a58de8002e7ec00");
    EXPECT_EQ(digest.hex(), kGoldenDigest);
}

// The enhanced profile (control code 4) has digests of its own, on the same
// input: switched on before the first block, and switched on, off and on
// again while the pipeline runs; in a block of kInstanceBytes (the form that
// fits) and in one of TUL_ENHANCED_INSTANCE_BYTES declared with control code
// 5 (the full form, with the learned gain: its digests change whenever the
// network is trained again). Like the default digest they hold on x86-64 and
// ARMv7 alike.
TEST(GoldenEndToEnd, DigestOfTheEnhancedProfile) {
    struct Case {
        const char* name;
        bool room;                      // TUL_ENHANCED_INSTANCE_BYTES allocated and declared
        size_t onAt, offAt, onAgainAt;  // block numbers; past the end: never
        const char* digest;
    };
    const size_t never = 1u << 30;
    const Case cases[] = {
        {"on from the start", false, 0, never, never, "5637d565fbbfda1b"},
        {"on, off, on", false, 20, 80, 140, "07ee4d8b1130e892"},
        {"full form, on from the start", true, 0, never, never, "b83e147a3e85ca81"},
        {"full form, on, off, on", true, 20, 80, 140, "9e16d41c9bca72e0"},
    };
    const size_t block = 256;
    const scene::Scene s = scene::makeScene(3 * 16000, 5.0, true, 4242);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> memory(c.room ? TUL_ENHANCED_INSTANCE_BYTES : kInstanceBytes);
        Instance* instance = reinterpret_cast<Instance*>(memory.data());
        ASSERT_EQ(tulInitialise(instance), STATUS_OK);
        if (c.room) {
            ASSERT_EQ(tulControl(instance, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(memory.size())), STATUS_OK);
        }
        testsupport::Digest digest;
        const size_t blocks = s.a.size() / block;
        std::vector<FramePair> frames(block);
        for (size_t j = 0; j < blocks; ++j) {
            if (j == c.onAt || j == c.onAgainAt) {
                ASSERT_EQ(tulControl(instance, TUL_CONTROL_PROFILE, 1), STATUS_OK);
            }
            if (j == c.offAt) {
                ASSERT_EQ(tulControl(instance, TUL_CONTROL_PROFILE, 0), STATUS_OK);
            }
            if (j == blocks / 2) tulControl(instance, TUL_CONTROL_MARKER, 1);
            for (size_t i = 0; i < block; ++i) frames[i] = {s.a[j * block + i], s.b[j * block + i]};
            ASSERT_EQ(tulPush(instance, frames.data(), static_cast<int16_t>(block)), STATUS_OK);
            float* outputs[2] = {nullptr, nullptr};
            int16_t count = 0;
            ASSERT_EQ(tulProcess(instance, outputs, &count), STATUS_OK);
            digest.add(outputs[0], block);
        }
        EXPECT_EQ(digest.hex(), c.digest);
    }
}

}  // namespace
