// Placeholder until the noise tracker lands.
#include "interface/instance.h"
#include "postfilter/noise_tracker.h"
namespace tul {
int noiseTrackerBind(NoiseTracker* t, Instance* owner) { if (!t || !owner) return 2; t->owner = owner; return 0; }
int noiseTrackerClear(NoiseTracker* t) { return t ? 0 : 2; }
void noiseTrackerRun(NoiseTracker* t) { for (int k = 0; k < 256; ++k) t->owner->gain[k] = 1.0f; }
}  // namespace tul
