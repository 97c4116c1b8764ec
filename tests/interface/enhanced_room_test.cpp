// The enhanced profile's room past kInstanceBytes (control code 5): which
// declarations bind it, that initialisation clears the declaration, and that
// no setting reads or writes memory the host did not declare. The blocks
// here are heap allocations of exactly the declared size, so that the
// address sanitizer sees any access past them; guard bytes after a larger
// allocation show the same for writes in builds without it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/instance.h"
#include "pipeline/scene.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace {

// A block in memory of exactly `bytes`, so that the address sanitizer sees
// every access beyond it.
struct ExactBlock {
    explicit ExactBlock(size_t bytes) : size(bytes), in(static_cast<Instance*>(std::malloc(bytes))) {
        std::memset(in, 0x5A, bytes);
    }
    ~ExactBlock() { std::free(in); }
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;
    unsigned char* room() { return reinterpret_cast<unsigned char*>(in) + kInstanceBytes; }
    size_t size;
    Instance* in;
};

const scene::Scene& testScene() {
    static const scene::Scene s = scene::makeScene(3 * 16000, 5.0, true, 4242);
    return s;
}

// Runs the blocks of the test scene from `first` to `last` (exclusive) and
// returns the digest of their output.
std::string runScene(Instance* in, size_t first, size_t last) {
    const scene::Scene& s = testScene();
    testsupport::Digest digest;
    std::vector<FramePair> frames(256);
    for (size_t j = first; j < last; ++j) {
        for (size_t i = 0; i < 256; ++i) frames[i] = {s.a[j * 256 + i], s.b[j * 256 + i]};
        EXPECT_EQ(tulPush(in, frames.data(), 256), STATUS_OK);
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        EXPECT_EQ(tulProcess(in, outputs, &count), STATUS_OK);
        digest.add(outputs[0], 256);
    }
    return digest.hex();
}

const int kEnhancedBytes = static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES);
const int kBaseBytes = static_cast<int>(kInstanceBytes);

TEST(EnhancedRoom, TheDeclaredSizeDecidesWhetherTheRoomIsBound) {
    struct Case {
        int value;
        bool bound;
    };
    const Case cases[] = {
        {INT_MIN, false},       {-1, false},         {0, false},
        {1, false},             {kBaseBytes, false}, {kEnhancedBytes - 1, false},
        {kEnhancedBytes, true}, {INT_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Declared before and after the profile is selected: the same binding.
        for (int order = 0; order < 2; ++order) {
            ExactBlock block(TUL_ENHANCED_INSTANCE_BYTES);
            ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
            if (order == 0) {
                ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, c.value), STATUS_OK);
            }
            ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
            if (order == 1) {
                ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, c.value), STATUS_OK);
            }
            EXPECT_EQ(tul::declaredBlockBytes(block.in), c.value < 0 ? 0 : c.value);
            EXPECT_EQ(tul::enhancedRoom(block.in) != nullptr, c.bound);
            if (c.bound) {
                EXPECT_EQ(reinterpret_cast<unsigned char*>(tul::enhancedRoom(block.in)), block.room());
            }
        }
    }
}

TEST(EnhancedRoom, DeclarationTouchesOnlyItsSlotAndInitialisationClearsIt) {
    ExactBlock block(TUL_ENHANCED_INSTANCE_BYTES);
    ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block.in);
    const std::vector<unsigned char> before(bytes, bytes + TUL_ENHANCED_INSTANCE_BYTES);
    // In the default profile the declaration is stored and binds nothing:
    // every byte but the slot's four stays, the room's included.
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    const size_t slot = offsetof(Instance, gain) + sizeof(float) * tul::kBlockBytesSlot;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= slot && i < slot + 4) continue;
        ASSERT_EQ(bytes[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(tul::enhancedRoom(block.in), nullptr);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    ASSERT_NE(tul::enhancedRoom(block.in), nullptr);
    // Initialising again forgets the declaration: selecting the profile
    // afterwards leaves the room unbound.
    ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
    EXPECT_EQ(tul::declaredBlockBytes(block.in), 0);
    EXPECT_EQ(tul::enhancedRoom(block.in), nullptr);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    EXPECT_EQ(tul::enhancedRoom(block.in), nullptr);
}

TEST(EnhancedRoom, ABlockNeverInitialisedOrMovedBindsNoRoom) {
    // A block holding left-overs that look like a declaration and the
    // profile is not trusted with memory past kInstanceBytes: allocated
    // with exactly kInstanceBytes, any access there is an error.
    ExactBlock stranger(kInstanceBytes);
    std::memset(stranger.in, 0, kInstanceBytes);
    EXPECT_EQ(tulControl(stranger.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    EXPECT_EQ(tulControl(stranger.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    EXPECT_EQ(stranger.in->gain[tul::kRoomSlot], 0.0f);
    // Copied away after initialising, with its settings: refused, and
    // binding nothing in the copy's memory of kInstanceBytes.
    ExactBlock original(TUL_ENHANCED_INSTANCE_BYTES);
    ASSERT_EQ(tulInitialise(original.in), STATUS_OK);
    ASSERT_EQ(tulControl(original.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    ExactBlock moved(kInstanceBytes);
    std::memcpy(moved.in, original.in, kInstanceBytes);
    EXPECT_EQ(tulControl(moved.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    EXPECT_EQ(moved.in->gain[tul::kRoomSlot], 0.0f);
    float* outputs[2];
    int16_t count = 0;
    EXPECT_EQ(tulProcess(moved.in, outputs, &count), STATUS_NOT_INITIALISED);
}

// Every setting on a block of exactly kInstanceBytes, the enhanced profile
// included, with and without a declaration too small for the room; then the
// full form in a block of exactly TUL_ENHANCED_INSTANCE_BYTES. Under the
// address sanitizer an access past either allocation fails the run; the
// guard bytes of a larger block catch stray writes without it. The form
// that fits gives the output it gives without any declaration.
TEST(EnhancedRoom, NoSettingTouchesMemoryTheHostDidNotDeclare) {
    const size_t blocks = testScene().a.size() / 256;
    std::string fitting;
    {
        ExactBlock block(kInstanceBytes);
        ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
        ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        fitting = runScene(block.in, 0, blocks);
    }
    struct Case {
        const char* name;
        int declared;
    };
    const Case small[] = {{"nothing declared, marker on", -1}, {"kInstanceBytes declared", kBaseBytes},
                          {"one byte short", kEnhancedBytes - 1}};
    for (const Case& c : small) {
        SCOPED_TRACE(c.name);
        ExactBlock block(kInstanceBytes);
        ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
        if (c.declared >= 0) {
            ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, c.declared), STATUS_OK);
        }
        ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        if (c.declared >= 0) {
            EXPECT_EQ(runScene(block.in, 0, blocks), fitting);
        } else {
            runScene(block.in, 0, blocks / 2);
            ASSERT_EQ(tulControl(block.in, TUL_CONTROL_MARKER, 1), STATUS_OK);
            ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 0), STATUS_OK);
            runScene(block.in, blocks / 2, blocks);
        }
    }
    {
        // The declaration of a larger block, then every profile switch:
        // writes stay inside the declared bytes.
        const size_t guard = 4096;
        std::vector<unsigned char> storage(TUL_ENHANCED_INSTANCE_BYTES + guard + 8, 0xA5);
        Instance* in = reinterpret_cast<Instance*>(storage.data());
        ASSERT_EQ(tulInitialise(in), STATUS_OK);
        ASSERT_EQ(tulControl(in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
        ASSERT_EQ(tulControl(in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        runScene(in, 0, blocks / 3);
        ASSERT_EQ(tulControl(in, TUL_CONTROL_PROFILE, 0), STATUS_OK);
        runScene(in, blocks / 3, 2 * blocks / 3);
        ASSERT_EQ(tulControl(in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
        runScene(in, 2 * blocks / 3, blocks);
        for (size_t i = TUL_ENHANCED_INSTANCE_BYTES; i < storage.size(); ++i) {
            ASSERT_EQ(storage[i], 0xA5) << "byte " << i;
        }
    }
    ExactBlock block(TUL_ENHANCED_INSTANCE_BYTES);
    ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    ASSERT_NE(tul::enhancedRoom(block.in), nullptr);
    runScene(block.in, 0, blocks);
}

// Selecting the profile again with the room declared starts the room's
// stages from scratch: after off and on, the output is that of a block
// whose profile is first selected at that point.
TEST(EnhancedRoom, ReselectingTheProfileStartsTheRoomAfresh) {
    const size_t blocks = testScene().a.size() / 256;
    auto bytesOfRoom = [](Instance* in) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(in) + kInstanceBytes;
        return std::vector<unsigned char>(r, r + TUL_ENHANCED_ROOM_BYTES);
    };
    ExactBlock fresh(TUL_ENHANCED_INSTANCE_BYTES);
    ASSERT_EQ(tulInitialise(fresh.in), STATUS_OK);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    const std::vector<unsigned char> start = bytesOfRoom(fresh.in);
    runScene(fresh.in, 0, blocks / 2);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);  // already on: carries on
    const std::vector<unsigned char> running = bytesOfRoom(fresh.in);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_PROFILE, 0), STATUS_OK);
    EXPECT_EQ(tul::enhancedRoom(fresh.in), nullptr);
    EXPECT_TRUE(bytesOfRoom(fresh.in) == running);  // unused while off, not cleared
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    EXPECT_TRUE(bytesOfRoom(fresh.in) == start);
    // Declaring less releases it too; declaring enough again binds it afresh.
    runScene(fresh.in, blocks / 2, blocks);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_BLOCK_BYTES, kBaseBytes), STATUS_OK);
    EXPECT_EQ(tul::enhancedRoom(fresh.in), nullptr);
    ASSERT_EQ(tulControl(fresh.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    EXPECT_TRUE(bytesOfRoom(fresh.in) == start);
}

// A window holding a sample at the +-2^24 bound runs the form that fits and
// leaves the room as it was.
TEST(EnhancedRoom, AWindowAtTheBoundLeavesTheRoomAsItWas) {
    ExactBlock block(TUL_ENHANCED_INSTANCE_BYTES);
    ASSERT_EQ(tulInitialise(block.in), STATUS_OK);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_BLOCK_BYTES, kEnhancedBytes), STATUS_OK);
    ASSERT_EQ(tulControl(block.in, TUL_CONTROL_PROFILE, 1), STATUS_OK);
    runScene(block.in, 0, 60);
    const std::vector<unsigned char> before(block.room(), block.room() + TUL_ENHANCED_ROOM_BYTES);
    std::vector<FramePair> frames(256, FramePair{100.0f, -100.0f});
    frames[17].a = 1.0e30f;
    for (int n = 0; n < 2; ++n) {  // the bad block's window, twice
        ASSERT_EQ(tulPush(block.in, frames.data(), 256), STATUS_OK);
        float* outputs[2];
        int16_t count = 0;
        ASSERT_EQ(tulProcess(block.in, outputs, &count), STATUS_OK);
        frames[17].a = 100.0f;
        if (n == 0) {
            EXPECT_TRUE(std::memcmp(before.data(), block.room(), before.size()) == 0);
        }
    }
}

}  // namespace
