// The enhanced profile's room: state its full form keeps past the Instance,
// in memory the host allocates beyond kInstanceBytes and declares with
// control code 5 (TUL_CONTROL_BLOCK_BYTES). The room starts at byte
// kInstanceBytes of the block and holds no pointers, so a block moved with
// its room is refused like any moved block and needs nothing rebound.
//
// The room is used only while it is bound: the enhanced profile selected and
// a declared size of at least TUL_ENHANCED_INSTANCE_BYTES, whichever of the
// two calls comes second binds it and clears it. Without the declaration no
// byte past kInstanceBytes is read or written, and the enhanced profile runs
// in the form that fits the Instance.
//
// One sub-struct per stage; each has a fixed share of the room, so a stage
// that grows within its share moves none of the others and leaves the
// public size as it is.
#ifndef TUL_INTERFACE_ENHANCED_ROOM_H
#define TUL_INTERFACE_ENHANCED_ROOM_H

#include <cstddef>
#include <cstdint>

#include "classifier/speech_detector.h"
#include "dsp/frame_geometry.h"
#include "postfilter/noise_reference.h"
#include "tul/tul.h"

namespace tul {

// The noise reference from the blocking branch and its own gain
// (postfilter/noise_reference.h), in a share of 14400 bytes.
constexpr size_t kNoiseReferenceShare = 14400;
struct NoiseReferenceRoom {
    NoiseReferenceState state;
    float spare[(kNoiseReferenceShare - sizeof(NoiseReferenceState)) / 4];
};

// The speech detector's state (classifier/speech_detector.h: noise
// statistics, energy floor, context of stage one), in a share of 96 words.
struct DetectorRoom {
    SpeechDetectorState state;
    float spare[96 - sizeof(SpeechDetectorState) / 4];
};
static_assert(sizeof(SpeechDetectorState) % 4 == 0 && sizeof(SpeechDetectorState) <= 96 * 4,
              "the detector's state fits its share");

// The learned gain's state (network/learned_gain.h): the recurrent state,
// the smoothed band cross statistics of the two channels, the block's
// features (kept after the block, so that a tool can read what the network
// saw), and how the gains are blended (GainBlend; 0 after the room is
// cleared: the combined gain). Its per-block work (480 floats) borrows the
// Instance's scratch after the output tracker's run.
struct LearnedGainRoom {
    float hidden[80];
    float cross[4 * 32];
    float features[258];
    int32_t blend;
    float spare[301];
};

struct EnhancedRoom {
    NoiseReferenceRoom noiseReference;
    DetectorRoom detector;
    LearnedGainRoom learnedGain;
};

static_assert(sizeof(EnhancedRoom) == TUL_ENHANCED_ROOM_BYTES, "TUL_ENHANCED_ROOM_BYTES is the size of the room");
static_assert(alignof(EnhancedRoom) <= 4 && TUL_INSTANCE_BYTES % alignof(EnhancedRoom) == 0,
              "the room starts at kInstanceBytes, aligned for its members on every target");
static_assert(sizeof(NoiseReferenceState) % 4 == 0 && sizeof(NoiseReferenceRoom) == kNoiseReferenceShare,
              "noise reference share");
static_assert(sizeof(DetectorRoom) == 384, "detector share");
static_assert(sizeof(LearnedGainRoom) == 3072, "learned gain share");

}  // namespace tul

#endif
