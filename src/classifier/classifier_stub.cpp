// Placeholder until the classifier lands.
#include "classifier/classifier.h"
#include "interface/instance.h"
namespace tul {
int mfccFrame(ClassifierState*, const float*) { return 0; }
// Stores only the owner; counters, means and buffer pointers keep their previous values.
int classifierReset(Instance* owner, ClassifierState* s) { s->owner = owner; return 0; }
int gmmBind(GmmBinding*) { return 0; }
int cmnUpdate(ClassifierState*) { return 0; }
// Writes 0 whatever the features, so *out is defined on return.
int speechProbability(const GmmBinding*, const float*, float* out) { *out = 0.0f; return 0; }
}  // namespace tul
