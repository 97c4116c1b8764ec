// Placeholder until the beamformer lands.
#include "beamformer/beamformer.h"
#include "interface/instance.h"
namespace tul {
int beamformerInit(Instance* owner, BeamformerState* s) {
    s->owner = owner;
    s->tracker = &owner->refTracker;
    noiseTrackerBind(&owner->refTracker, owner);
    return 0;
}
int beamformerRun(BeamformerState*, float) { return 0; }
}  // namespace tul
