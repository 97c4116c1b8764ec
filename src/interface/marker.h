// Output marker: a repeating pattern of short pulses added to the output.
#ifndef TUL_INTERFACE_MARKER_H
#define TUL_INTERFACE_MARKER_H

#include <cstdint>

namespace tul {

struct MarkerState {
    int16_t markerCount;     // position of the next sample in the cycle
    uint16_t intervalIndex;  // current interval, 0..8
    uint16_t pulsePos;       // next read position in the pulse, 0..80
    uint16_t intervalStart;  // markerCount at which the current interval began
};

void markerReset(MarkerState* state);
void markerAdd(float* samples, MarkerState* state, int count);

}  // namespace tul

#endif
