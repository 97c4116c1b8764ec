// Shared set-up of the postfilter tests: a real, initialised Instance, the
// band-code rule written out independently, and power-spectrum sources.
#ifndef TUL_TESTS_POSTFILTER_TRACKER_FIXTURE_H
#define TUL_TESTS_POSTFILTER_TRACKER_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/binding.h"
#include "interface/instance.h"
#include "postfilter/noise_tracker.h"
#include "support/tracker_probe.h"
#include "support/postfilter_steps.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"
#include "tul/tul.h"

namespace pftest {

// An initialised Instance in host-allocated storage that never moves.
class Bench {
public:
    Bench() : storage_(kInstanceBytes) {
        instance = reinterpret_cast<Instance*>(storage_.data());
        tulInitialise(instance);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    tul::NoiseTracker& ref() { return instance->refTracker; }
    tul::NoiseTracker& out() { return instance->outTracker; }

    // One full run of a tracker on a spectrum and a speech probability.
    void run(tul::ProbeTracker which, const std::vector<float>& power, float speechProb,
             tul::TrackerProbeResult* result = nullptr) {
        tul::trackerProbeRun(instance, which, power.data(), speechProb, result);
    }

    Instance* instance;

private:
    std::vector<unsigned char> storage_;
};

inline bool sameBits(float a, float b) { return testsupport::bitsOf(a) == testsupport::bitsOf(b); }

// Power of complex Gaussian bins: exponentially distributed around `mean`.
inline void exponentialPower(testsupport::Random& random, const std::vector<float>& mean,
                             std::vector<float>& power) {
    power.resize(mean.size());
    for (size_t k = 0; k < mean.size(); ++k) {
        const double u = random.uniform();
        power[k] = static_cast<float>(-static_cast<double>(mean[k]) * std::log(1.0 - u));
    }
}

inline void exponentialPower(testsupport::Random& random, float mean, std::vector<float>& power) {
    exponentialPower(random, std::vector<float>(256, mean), power);
}

// 10 log10 of the mean over bins lo..hi of estimate / truth.
inline double meanRatioDb(const float* estimate, const std::vector<float>& truth, int lo, int hi) {
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k) sum += static_cast<double>(estimate[k]) / truth[k];
    return 10.0 * std::log10(sum / (hi - lo + 1));
}

}  // namespace pftest

#endif
