// The five exported entry points, instance set-up and reset.
#include <cstdint>
#include <cstring>

#include "dsp/frame_geometry.h"
#include "interface/binding.h"
#include "interface/driver.h"
#include "interface/instance.h"
#include "interface/profile.h"
#include "tables/constant_tables.h"

namespace tul {

// An initialised block holds pointers to itself; a block that was moved or
// copied after initialisation (or never initialised but holding the magic
// word) does not, and is refused until it is initialised where it lies.
static inline bool isBound(const Instance* block) {
    return block->magic == kInstanceMagic && block->classifier.owner == block;
}

// The block and the frames must be aligned for their types (floats and
// pointers): a misaligned pointer is refused like a null one rather than
// ending in a bus error on targets that fault on misaligned accesses.
template <class T>
static inline bool misaligned(const T* pointer) {
    return (reinterpret_cast<uintptr_t>(pointer) & (alignof(T) - 1)) != 0;
}

int instanceSetup(Instance* instance) {
    if (instance == nullptr) return STATUS_BAD_ARGUMENT;
    classifierReset(instance, &instance->classifier);
    gmmBind(&instance->gmm);
    noiseTrackerBind(&instance->outTracker, instance);
    const int status = beamformerInit(instance, &instance->beamformer);
    markerReset(&instance->marker);
    instanceReset(instance);
    return status;
}

void instanceReset(Instance* instance) {
    if (instance == nullptr) return;
    std::memset(instance->ringB, 0, sizeof instance->ringB);
    std::memset(instance->ringA, 0, sizeof instance->ringA);
    std::memset(instance->olaTail, 0, sizeof instance->olaTail);
    std::memset(instance->specA, 0, sizeof instance->specA);
    std::memset(instance->specB, 0, kHalfSpectrumFloats * sizeof(float));
    std::memset(instance->powerSpec, 0, sizeof instance->powerSpec);
    std::memset(instance->avgSnr, 0, sizeof instance->avgSnr);
    std::memset(instance->avgWiener, 0, sizeof instance->avgWiener);
    std::memset(instance->avgPresence, 0, sizeof instance->avgPresence);
    std::memset(instance->avgGain, 0, sizeof instance->avgGain);
    instance->ringPos = kHop;
    instance->speechProb = 0.0f;
    noiseTrackerClear(&instance->outTracker);
    instance->outTracker.probMode = kProbFromReference;
    instance->beamformer.tracker->probMode = kProbOwnSmoothing;
    instance->beamformer.tracker->floorMode = kFloorMinus15Db;
    instance->processingOn = 1;
    instance->markerOn = 0;
    instance->binLimit = kBins;
    // The output tracker's floor, the models and the stored choice.
    selectProfile(instance, kDefaultProfile);
    instance->gain[kRoomSlot] = 0.0f;
    const int32_t none = 0;
    std::memcpy(&instance->gain[kBlockBytesSlot], &none, sizeof none);
}

// The room is bound, and cleared to its starting state, by whichever of the
// profile selection and the declaration comes second, on an initialised
// block; it stays bound (its stages carry on) while both hold, and is
// released when either stops holding. A block never initialised, or moved
// since, binds nothing: its settings may be left-overs of other memory.
static void updateRoomBinding(Instance* block) {
    const Profile& profile = activeProfile(block);
    const bool wanted = (profile.noiseReference || profile.speechDetector) && roomDeclared(block) && isBound(block);
    if (!wanted) {
        block->gain[kRoomSlot] = 0.0f;
        return;
    }
    if (block->gain[kRoomSlot] == 1.0f) return;
    EnhancedRoom* room = reinterpret_cast<EnhancedRoom*>(reinterpret_cast<unsigned char*>(block) + kInstanceBytes);
    std::memset(room, 0, sizeof *room);
    noiseReferenceClear(&room->noiseReference.state);
    block->gain[kRoomSlot] = 1.0f;
}

}  // namespace tul

extern "C" {

int TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck(Instance* block) {
    if (block == nullptr || tul::misaligned(block)) return STATUS_BAD_ARGUMENT;
    // The energies are the push's, not part of the starting state; zero
    // energies make a process call before the first push skip the pipeline
    // and hand out the zeroed rings. They are zeroed on every
    // initialisation, so an initialised block initialised again starts
    // exactly as a fresh one, and nothing the block held before is read.
    block->energyA = 0.0f;
    block->energyB = 0.0f;
    const int status = tul::instanceSetup(block);
    block->magic = tul::kInstanceMagic;
    return status;
}

int TUL3A91C40E7B25F3D86C0417E9B2A5D36F8(Instance* block, const FramePair* frames, int16_t count) {
    if (block == nullptr || tul::misaligned(block) || count < 0) return STATUS_BAD_ARGUMENT;
    if (!tul::isBound(block)) return STATUS_NOT_INITIALISED;
    if (tul::misaligned(frames)) return STATUS_BAD_ARGUMENT;
    return tul::pushBlock(block, frames, count);
}

int TUL307F2B8C14D96E05A3B7C81F46E29D0A5(Instance* block, float** outputs, int16_t* count) {
    if (block == nullptr || outputs == nullptr || count == nullptr || tul::misaligned(block) ||
        tul::misaligned(outputs) || tul::misaligned(count)) {
        return STATUS_BAD_ARGUMENT;
    }
    if (!tul::isBound(block)) return STATUS_NOT_INITIALISED;
    // Nothing the stages follow or count with is taken from the block as it
    // stands: the pointers are bound again from its address, the profile's
    // models and modes installed again, the counters brought into range.
    tul::bindAgain(block);
    return tul::processBlock(block, outputs, count);
}

int TUL72951046kzpmwqxrvtyuiolhgn3857jab(Instance* block, int code, int value) {
    if (block == nullptr || tul::misaligned(block)) return STATUS_BAD_ARGUMENT;
    if (code == TUL_CONTROL_PROCESSING) {
        block->processingOn = value == 0 ? 0 : 1;
    } else if (code == TUL_CONTROL_MARKER) {
        if (value == 0) {
            block->markerOn = 0;
            block->binLimit = tul::kBins;
        } else {
            block->markerOn = 1;
            block->binLimit = 246;
        }
    } else if (code == TUL_CONTROL_PROFILE) {
        // Value 1 selects the enhanced profile, any other value the default
        // (the records and what they change: interface/profile.h).
        tul::selectProfile(block, tul::profileOfControl(value));
        tul::updateRoomBinding(block);
    } else if (code == TUL_CONTROL_BLOCK_BYTES) {
        // The bytes the host allocated for the block; a negative count
        // declares nothing.
        const int32_t bytes = value < 0 ? 0 : static_cast<int32_t>(value);
        std::memcpy(&block->gain[tul::kBlockBytesSlot], &bytes, sizeof bytes);
        tul::updateRoomBinding(block);
    }
    return STATUS_OK;
}

void TUL18526930re4zxqmbvnslkdjty5830pwfq(Instance* block) { (void)block; }

}  // extern "C"
