// A zeroed Instance with the classifier reset and the models bound, and a
// helper that writes 256-sample hops into ringA the way the driver does.
#ifndef TUL_TESTS_CLASSIFIER_FIXTURE_H
#define TUL_TESTS_CLASSIFIER_FIXTURE_H

#include <memory>

#include "classifier/classifier.h"
#include "interface/binding.h"
#include "interface/instance.h"

namespace classifiertest {

struct ClassifierInstance {
    std::unique_ptr<Instance> instance{new Instance()};
    ClassifierInstance() {
        instance->ringPos = 256;
        tul::classifierReset(instance.get(), &instance->classifier);
        tul::gmmBind(&instance->gmm);
    }
    Instance* operator->() { return instance.get(); }
    tul::ClassifierState* state() { return &instance->classifier; }
    void pushHop(const float* hop) {
        int32_t p = instance->ringPos;
        for (int i = 0; i < 256; ++i) {
            instance->ringA[p] = hop[i];
            p = (p + 1) & 511;
        }
        instance->ringPos = p;
    }
    // mfccFrame, cmnUpdate and speechProbability, as processBlock runs them.
    void classify() {
        tul::mfccFrame(&instance->classifier, instance->ringA, instance->ringPos, instance->scratch);
        tul::cmnUpdate(&instance->classifier, tul::EnergyMean::kShort);
        tul::speechProbability(&instance->gmm, instance->classifier.features, &instance->speechProb);
    }
};

}  // namespace classifiertest

#endif
