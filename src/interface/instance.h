// The Instance: the caller-allocated block that holds all of the library's
// state, its sub-blocks and the work arrays that successive stages of one
// processed block share. The field order is the binary layout.
//
// Shared arrays, in the order one processed block uses them:
//   scratch   classifier transform input; every beamformer analysis input;
//             refTracker work (smoothing, a priori SNR, v); canceller output
//             of each beamformer update, read by the driver; outTracker work;
//             the inverse transform's time samples for the overlap-add.
//   specA     classifier spectrum; channel A spectrum of each beamformer
//             analysis; beamformer output bins 0..255; inverse work space.
//   specB     classifier frame; refTracker presence and gain under speech
//             presence (floats 260..515); channel B spectrum of each analysis;
//             outTracker, as before; gained spectrum, then the output frame.
//   gain      tracker smoothing buffers and GainVector; inverse work space.
// Nothing may be kept in a shared array across a stage that borrows it.
#ifndef TUL_INTERFACE_INSTANCE_H
#define TUL_INTERFACE_INSTANCE_H

#include <cstddef>
#include <cstdint>

#include <cstring>

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "dsp/frame_geometry.h"
#include "interface/enhanced_room.h"
#include "interface/marker.h"
#include "postfilter/noise_tracker.h"
#include "tul/tul.h"

namespace tul {

constexpr uint32_t kInstanceMagic = 0x20140616u;

// The enhanced profile's setting (control code 4) lives in the last float of
// `gain`. No stage touches floats 262..287 of that array (the trackers use
// 0..261, the inverse transform 0..256), so the setting takes no field of
// its own and moves none: 1.0f selects the enhanced profile, anything else
// the default one. Initialisation stores 0.0f. The profiles themselves are
// records in interface/profile.h.
constexpr int kProfileSlot = 287;

// Two more settings share that unused part of `gain`, for the same reason:
// - kBlockBytesSlot: the size of the block the host declared with control
//   code 5 (TUL_CONTROL_BLOCK_BYTES), as the bits of an int32 (a negative
//   value is kept as 0). Initialisation stores 0: nothing declared.
// - kRoomSlot: 1.0f while the enhanced profile's room past kInstanceBytes is
//   bound (interface/enhanced_room.h), anything else while it is not.
//   Initialisation stores 0.0f.
constexpr int kBlockBytesSlot = 286;
constexpr int kRoomSlot = 285;

}  // namespace tul

struct Instance {
    uint32_t magic;
    int32_t ringPos;
    float ringA[tul::kFftSize];
    float ringB[tul::kFftSize];
    float olaTail[tul::kHop];
    float energyA;
    float energyB;
    float scratch[520];
    float specA[tul::kHalfSpectrumFloats];
    float specB[518];
    float snrCopy[tul::kBins];
    float presenceCopy[tul::kBins];
    float gain[288];
    float avgSnr[tul::kBins];
    float avgWiener[tul::kBins];
    float avgPresence[tul::kBins];
    float avgGain[tul::kBins];
    float powerSpec[tul::kBins];
    tul::NoiseTracker outTracker;
    tul::BeamformerState beamformer;
    tul::NoiseTracker refTracker;
    tul::ClassifierState classifier;
    tul::GmmBinding gmm;
    float speechProb;
    float lastSpeechProb;
    float lastSmoothedProb;
    tul::MarkerState marker;
    int32_t processingOn;
    int32_t markerOn;
    int32_t binLimit;
};

static_assert(sizeof(Instance) == kInstanceBytes, "kInstanceBytes is the size of the Instance");

// The layout with 4-byte pointers, as on the ARM target.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Instance) == 56020, "Instance size");
static_assert(offsetof(Instance, scratch) == 5136, "scratch");
static_assert(offsetof(Instance, specA) == 7216, "specA");
static_assert(offsetof(Instance, specB) == 9272, "specB");
static_assert(offsetof(Instance, gain) == 13392, "gain");
static_assert(offsetof(Instance, outTracker) == 19664, "outTracker");
static_assert(offsetof(Instance, beamformer) == 31496, "beamformer");
static_assert(offsetof(Instance, refTracker) == 43816, "refTracker");
static_assert(offsetof(Instance, classifier) == 55648, "classifier");
static_assert(offsetof(Instance, gmm) == 55972, "gmm");
static_assert(offsetof(Instance, speechProb) == 55988, "speechProb");
static_assert(offsetof(Instance, marker) == 56000, "marker");
static_assert(offsetof(Instance, processingOn) == 56008, "processingOn");
static_assert(offsetof(Instance, markerOn) == 56012, "markerOn");
static_assert(offsetof(Instance, binLimit) == 56016, "binLimit");
static_assert(sizeof(tul::NoiseTracker) == 11832, "NoiseTracker");
static_assert(sizeof(tul::BeamformerState) == 12320, "BeamformerState");
static_assert(sizeof(tul::ClassifierState) == 324, "ClassifierState");
static_assert(sizeof(tul::GmmBinding) == 16, "GmmBinding");
static_assert(sizeof(tul::MarkerState) == 8, "MarkerState");
#else
static_assert(sizeof(Instance) == 56112, "Instance size with 8-byte pointers");
#endif

namespace tul {

static_assert(kProfileSlot >= 262 && kProfileSlot < static_cast<int>(sizeof(Instance::gain) / sizeof(float)),
              "the profile setting lies in the part of gain no stage uses");

static_assert(kRoomSlot >= 262 && kBlockBytesSlot >= 262 && kRoomSlot != kProfileSlot &&
                  kBlockBytesSlot != kProfileSlot && kRoomSlot != kBlockBytesSlot,
              "the block-size and room settings lie in the part of gain no stage uses");

// The block size the host declared (0 when none).
inline int32_t declaredBlockBytes(const Instance* instance) {
    int32_t bytes;
    std::memcpy(&bytes, &instance->gain[kBlockBytesSlot], sizeof bytes);
    return bytes;
}

// Whether the declared size covers the enhanced profile's room.
inline bool roomDeclared(const Instance* instance) {
    const int32_t bytes = declaredBlockBytes(instance);
    return bytes > 0 && static_cast<size_t>(bytes) >= TUL_ENHANCED_INSTANCE_BYTES;
}

// The enhanced profile's room, or null unless it is bound: the enhanced
// profile on, the room declared and bound since (each checked, so that no
// single setting alone lets a stage past kInstanceBytes).
inline EnhancedRoom* enhancedRoom(Instance* instance) {
    if (instance->gain[kProfileSlot] != 1.0f || instance->gain[kRoomSlot] != 1.0f || !roomDeclared(instance)) {
        return nullptr;
    }
    return reinterpret_cast<EnhancedRoom*>(reinterpret_cast<unsigned char*>(instance) + kInstanceBytes);
}

// Initialisation: classifier reset and model binding, outTracker bound,
// beamformer set-up (which binds refTracker), marker reset, instance reset.
int instanceSetup(Instance* instance);
void instanceReset(Instance* instance);

}  // namespace tul

#endif
