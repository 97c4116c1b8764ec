// Placeholder until the marker lands.
#include "interface/marker.h"
namespace tul {
void markerReset(MarkerState* s) { s->markerCount = 0; s->intervalIndex = 0; s->pulsePos = 0; s->intervalStart = 320; }
void markerAdd(float*, MarkerState*, int) {}
}  // namespace tul
