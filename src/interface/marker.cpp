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

}  // namespace

void markerReset(MarkerState* state) {
    state->markerCount = 0;
    state->intervalIndex = 0;
    state->pulsePos = 0;
    state->intervalStart = static_cast<uint16_t>(kLeadIn);
}

void markerAdd(float* samples, MarkerState* state, int count) {
    const int32_t intervalEnd = kTables.marker.intervalEnd;
    for (int i = 0; i < count; ++i) {
        const int32_t c = state->markerCount;
        if (c < kLeadIn) {
            addPulseSample(&samples[i], state);
            state->markerCount = static_cast<int16_t>(c + 1);
        } else if (c < intervalEnd) {
            if (state->pulsePos == kPulseLength) state->pulsePos = 0;
            const int32_t length =
                kTables.marker.markerFlags[state->intervalIndex] != 0 ? kShortInterval : kLongInterval;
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
