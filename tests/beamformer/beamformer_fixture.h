// Helpers of the beamformer tests: an initialised Instance to run the
// estimator and the canceller on, hand-made spectra, and the reference
// analysis of an explicit 512-sample frame (not the scheduler's ring
// indexing).
#ifndef TUL_TESTS_BEAMFORMER_FIXTURE_H
#define TUL_TESTS_BEAMFORMER_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "beamformer/beamformer.h"
#include "dsp/fft.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "support/beamformer_block.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"
#include "tul/tul.h"

namespace bftest {

using tul::Complex;

// Inputs of the lane cross-checks: mostly Gaussian values of the given scale,
// one draw in 32 an arbitrary bit pattern (a NaN among them replaced by the one
// invalid operations produce: sign set, no payload), that NaN, the given
// infinity or zero.
struct HostileValues {
    testsupport::Random& random;
    float infinity;
    float operator()(float scale) const {
        const float defaultNan = testsupport::floatFromBits(0xFFC00000u);
        const uint64_t r = random.next();
        switch (r % 32u) {
            case 0: {
                const float x = testsupport::floatFromBits(static_cast<uint32_t>(r >> 32));
                return x == x ? x : defaultNan;
            }
            case 1: return defaultNan;
            case 2: return infinity;
            case 3: return 0.0f;
            default: return random.gaussian() * scale;
        }
    }
};

struct Bench {
    std::vector<unsigned char> memory;
    Instance* instance;
    tul::BeamformerState* state;
    float a[514] = {};
    float b[514] = {};
    float presence[256] = {};
    float gain[256] = {};
    float wiener[256] = {};
    float snr[256] = {};

    Bench() : memory(kInstanceBytes) {
        instance = reinterpret_cast<Instance*>(memory.data());
        tulInitialise(instance);
        state = &instance->beamformer;
    }
    float* power() { return state->power; }
    Complex A(int k) const { return {a[2 * k], a[2 * k + 1]}; }
    Complex B(int k) const { return {b[2 * k], b[2 * k + 1]}; }
    void setA(int k, Complex v) { a[2 * k] = v.re; a[2 * k + 1] = v.im; }
    void setB(int k, Complex v) { b[2 * k] = v.re; b[2 * k + 1] = v.im; }
    // Random spectra of PCM-range frames, their powers into powerSpec.
    void randomSpectra(testsupport::Random& random, float scale) {
        for (int i = 0; i < 514; ++i) {
            a[i] = random.gaussian() * scale;
            b[i] = random.gaussian() * scale;
        }
        for (int k = 0; k < 256; ++k) power()[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
    }
    // The same of hostile values.
    void hostileSpectra(const HostileValues& some, float scale) {
        for (int i = 0; i < 514; ++i) {
            a[i] = some(scale);
            b[i] = some(scale);
        }
        for (int k = 0; k < 256; ++k) power()[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
    }
};

inline bool sameBits(float x, float y) { return testsupport::bitsOf(x) == testsupport::bitsOf(y); }
inline bool sameBits(Complex x, Complex y) { return sameBits(x.re, y.re) && sameBits(x.im, y.im); }

// B conj(A), in the order of the estimator's instantaneous cross-spectrum.
inline Complex crossOf(Complex a, Complex b) {
    return {b.re * a.re + b.im * a.im, b.im * a.re - b.re * a.im};
}

// Window, split and transform one frame of 512 samples.
inline void analyseFrame(const float* frame, float* spectrum) {
    std::vector<float> input(520, 0.0f);
    reference::analyseFrame(frame, input.data(), spectrum);
}

inline float nextDown(float x) { return std::nextafter(x, -INFINITY); }
inline float nextUp(float x) { return std::nextafter(x, INFINITY); }


}  // namespace bftest

#endif
