// The output marker's cycle, in samples at 16 kHz. One cycle:
//   0 .. kMarkerLeadIn - 1   lead-in: kMarkerLeadInPulses whole pulses, back to back;
//   then kMarkerFlagCount intervals of kMarkerShortInterval (flag set) or
//   kMarkerLongInterval (flag clear) samples, each ending in a pulse;
//   then kMarkerTail samples with nothing added.
// The pulse waveform and the flags are tables (tools/gentables/gen_marker.cpp
// chooses them). The library's marker, the table generator and the marker
// detector all read the cycle from here.
#ifndef TUL_INTERFACE_MARKER_GEOMETRY_H
#define TUL_INTERFACE_MARKER_GEOMETRY_H

namespace tul {

constexpr int kMarkerPulseLength = 80;
constexpr int kMarkerLeadInPulses = 4;
constexpr int kMarkerLeadIn = kMarkerLeadInPulses * kMarkerPulseLength;
constexpr int kMarkerFlagCount = 8;
constexpr int kMarkerShortInterval = 240;
constexpr int kMarkerLongInterval = 400;
constexpr int kMarkerTail = 320;
// Pulses in one cycle: the lead-in's and one per interval.
constexpr int kMarkerPulses = kMarkerLeadInPulses + kMarkerFlagCount;

// End of the intervals (the start of the tail) when shortIntervals of the
// flags are set.
constexpr int markerIntervalEnd(int shortIntervals) {
    return kMarkerLeadIn + kMarkerShortInterval * shortIntervals +
           kMarkerLongInterval * (kMarkerFlagCount - shortIntervals);
}

// Samples in one cycle when shortIntervals of the flags are set.
constexpr int markerCycleLength(int shortIntervals) { return markerIntervalEnd(shortIntervals) + kMarkerTail; }

// The flags are balanced, half of them set: the intervals end at 2880 and a
// cycle lasts 3200 samples, exactly 200 ms.
constexpr int kMarkerSetFlags = kMarkerFlagCount / 2;
static_assert(markerIntervalEnd(kMarkerSetFlags) == 2880, "balanced flags end the intervals at 2880");
static_assert(markerCycleLength(kMarkerSetFlags) == 3200, "a balanced cycle lasts 200 ms");

}  // namespace tul

#endif
