// The learned gain's memory in arrays of a test's own.
#ifndef TUL_TESTS_NETWORK_GAIN_MEMORY_H
#define TUL_TESTS_NETWORK_GAIN_MEMORY_H

#include "network/learned_gain.h"

namespace gaintest {

struct Memory {
    float hidden[tul::kGainRecurrent] = {};
    float cross[4 * tul::kGainBands] = {};
    float features[tul::kGainFeatures] = {};
    float work[tul::kGainWorkFloats] = {};
    tul::LearnedGainMemory view() { return {hidden, cross, features, work}; }
};

}  // namespace gaintest

#endif
