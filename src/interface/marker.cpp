// Output marker: a repeating cycle of short pulses added to the output, so
// that whoever receives the audio can tell it passed through the library.
//
// One cycle, in samples of markerCount (the lengths are in
// interface/marker_geometry.h):
//   0 .. 319        lead-in: the pulse on every sample, four whole pulses;
//   320 .. E - 1    eight intervals of 240 (flag set) or 400 (flag clear)
//                   samples, the pulse on the last 80 samples of each;
//   E .. E + 319    tail: nothing added; its last sample restarts the cycle.
// The pulse and the flags are tables (tools/gentables/gen_marker.cpp says how
// they were chosen); E is derived from the flags there.
//
// The state carries over between calls, so a pulse that starts late in one
// block finishes in the next, and a block split into several calls gets the
// same samples as one call. It advances only while the marker runs.
#include "interface/marker.h"

#include "interface/marker_geometry.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr int32_t kLeadIn = kMarkerLeadIn;
constexpr int32_t kTail = kMarkerTail;
constexpr uint16_t kPulseLength = kMarkerPulseLength;
constexpr int32_t kShortInterval = kMarkerShortInterval;
constexpr int32_t kLongInterval = kMarkerLongInterval;

void addPulseSample(float* sample, MarkerState* state) {
    if (state->pulsePos == kPulseLength) state->pulsePos = 0;
    *sample = *sample + static_cast<float>(kTables.marker.markerPulse[state->pulsePos]);
    state->pulsePos = static_cast<uint16_t>(state->pulsePos + 1);
}

// Whether every counter lies where the cycle takes it: the position inside
// the cycle, the interval 0..8 and its start within the intervals, the pulse
// position 0..80.
bool markerInRange(const MarkerState* state, int32_t intervalEnd) {
    return state->markerCount >= 0 && state->markerCount < intervalEnd + kTail &&
           state->intervalIndex <= kMarkerFlagCount && state->pulsePos <= kPulseLength &&
           state->intervalStart >= kLeadIn && state->intervalStart <= intervalEnd;
}

}  // namespace

void markerReset(MarkerState* state) {
    state->markerCount = 0;
    state->intervalIndex = 0;
    state->pulsePos = 0;
    state->intervalStart = static_cast<uint16_t>(kLeadIn);
}

void markerAdd(float* samples, MarkerState* state, int count) {
    const int32_t intervalEnd = kTables.marker.intervalEnd;
    // A damaged state starts the cycle over; a state the cycle reached is
    // always in range.
    if (!markerInRange(state, intervalEnd)) markerReset(state);
    for (int i = 0; i < count; ++i) {
        const int32_t c = state->markerCount;
        if (c < kLeadIn) {
            addPulseSample(&samples[i], state);
            state->markerCount = static_cast<int16_t>(c + 1);
        } else if (c < intervalEnd) {
            if (state->pulsePos == kPulseLength) state->pulsePos = 0;
            // Inside the intervals the index is below 8; counters that are in
            // range but do not belong together cannot take it past the flags.
            const uint16_t index = state->intervalIndex < kMarkerFlagCount ? state->intervalIndex
                                                                           : static_cast<uint16_t>(kMarkerFlagCount - 1);
            const int32_t length = kTables.marker.markerFlags[index] != 0 ? kShortInterval : kLongInterval;
            const int32_t start = state->intervalStart;
            if (c >= start + length - kPulseLength) {
                addPulseSample(&samples[i], state);
                if (c + 1 >= start + length) {
                    state->intervalIndex = static_cast<uint16_t>(state->intervalIndex + 1);
                    state->intervalStart = static_cast<uint16_t>(start + length);
                }
            }
            state->markerCount = static_cast<int16_t>(c + 1);
        } else if (c + 1 >= state->intervalStart + kTail) {
            // The last tail sample is consumed without an addition; the next
            // sample is the first of a new lead-in.
            markerReset(state);
        } else {
            state->markerCount = static_cast<int16_t>(c + 1);
        }
    }
}

}  // namespace tul
