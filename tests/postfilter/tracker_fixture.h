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

// The band code of a power: scaled by 2e-6 (as a float), 2^-14 or 2^-11 by
// band, truncated, saturated at 65535.
inline uint16_t codeOf(float x, int k) {
    const float scale = k < 64 ? 1.999999995e-06f : (k < 128 ? 6.103515625e-05f : 0.00048828125f);
    const float p = x * scale;
    if (!(p < 65535.0f)) return 65535;
    return p > 0.0f ? static_cast<uint16_t>(p) : 0;
}

inline float readBack(uint16_t code, int k) {
    return static_cast<float>(code) * (k < 64 ? 500000.0f : (k < 128 ? 16384.0f : 2048.0f));
}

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
