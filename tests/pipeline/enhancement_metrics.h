// Running the library on a two-channel recording through the public entry
// points, and the figures the end-to-end tests judge it by: SI-SDR against
// the speech component at microphone A, and the attenuation of the noise in
// speech pauses relative to microphone A.
#ifndef TUL_TESTS_BEAMFORMER_ENHANCEMENT_METRICS_H
#define TUL_TESTS_BEAMFORMER_ENHANCEMENT_METRICS_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "tul/tul.h"

namespace enhancement {

constexpr size_t kBlock = 256;

// Output aligned with the input: the one-block latency removed, so y[t]
// belongs to input sample t. The result is one block shorter than the input.
// profile: the value given to control code 4 after initialisation (1: the
// enhanced profile).
inline std::vector<float> process(const std::vector<float>& a, const std::vector<float>& b, int profile = 0) {
    std::vector<unsigned char> memory(kInstanceBytes);
    Instance* instance = reinterpret_cast<Instance*>(memory.data());
    tulInitialise(instance);
    tulControl(instance, TUL_CONTROL_PROFILE, profile);
    const size_t blocks = a.size() / kBlock;
    std::vector<float> raw;
    raw.reserve(blocks * kBlock);
    std::vector<FramePair> frames(kBlock);
    for (size_t j = 0; j < blocks; ++j) {
        for (size_t i = 0; i < kBlock; ++i) frames[i] = {a[j * kBlock + i], b[j * kBlock + i]};
        tulPush(instance, frames.data(), static_cast<int16_t>(kBlock));
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        tulProcess(instance, outputs, &count);
        raw.insert(raw.end(), outputs[0], outputs[0] + count);
    }
    return std::vector<float>(raw.begin() + kBlock, raw.end());
}

// Scale-invariant signal-to-distortion ratio of y against the reference s
// over [begin, end), in dB.
template <typename Y>
double siSdr(const std::vector<Y>& y, const std::vector<double>& s, size_t begin, size_t end) {
    double ys = 0.0, ss = 0.0;
    for (size_t i = begin; i < end; ++i) {
        ys += static_cast<double>(y[i]) * s[i];
        ss += s[i] * s[i];
    }
    const double alpha = ys / ss;
    double target = 0.0, error = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double t = alpha * s[i];
        const double e = static_cast<double>(y[i]) - t;
        target += t * t;
        error += e * e;
    }
    return 10.0 * std::log10(target / error);
}

struct Figures {
    double siSdrIn = 0.0;         // microphone A
    double siSdrOut = 0.0;        // the library's output
    double attenuation = 0.0;     // noise in pauses, microphone A over output, dB
    double speechLevel = 0.0;     // output over microphone A in speech frames, dB
    double improvement() const { return siSdrOut - siSdrIn; }
};

// Speech activity per block from the clean speech energy: within 40 dB of
// the loudest block. Pauses are inactive blocks whose neighbours are
// inactive too. The figures cover [begin, end of the output).
inline Figures measure(const std::vector<float>& a, const std::vector<float>& y,
                       const std::vector<double>& speechA, size_t begin) {
    const size_t end = (y.size() / kBlock) * kBlock;
    std::vector<double> energy;
    double loudest = 0.0;
    for (size_t j = 0; j * kBlock < end; ++j) {
        double e = 0.0;
        for (size_t i = j * kBlock; i < (j + 1) * kBlock; ++i) e += speechA[i] * speechA[i];
        energy.push_back(e);
        if (e > loudest) loudest = e;
    }
    const size_t n = energy.size();
    auto active = [&](size_t j) { return energy[j] > loudest * 1e-4; };
    double pauseIn = 0.0, pauseOut = 0.0, speechIn = 0.0, speechOut = 0.0;
    for (size_t j = begin / kBlock + 1; j + 1 < n; ++j) {
        double ein = 0.0, eout = 0.0;
        for (size_t i = j * kBlock; i < (j + 1) * kBlock; ++i) {
            ein += static_cast<double>(a[i]) * a[i];
            eout += static_cast<double>(y[i]) * y[i];
        }
        if (active(j)) {
            speechIn += ein;
            speechOut += eout;
        } else if (!active(j - 1) && !active(j + 1)) {
            pauseIn += ein;
            pauseOut += eout;
        }
    }
    Figures f;
    f.siSdrIn = siSdr(a, speechA, begin, end);
    f.siSdrOut = siSdr(y, speechA, begin, end);
    f.attenuation = 10.0 * std::log10(pauseIn / pauseOut);
    f.speechLevel = 10.0 * std::log10(speechOut / speechIn);
    return f;
}

}  // namespace enhancement

#endif
