// A speech-like test signal without recordings: syllables of a harmonic
// complex (f0 100..220 Hz, harmonics up to 7 kHz with a falling slope) under
// Hann envelopes, separated by short pauses. Deterministic from the seed.
#ifndef TUL_TESTS_TOOLS_COMMON_SYNTHETIC_SPEECH_H
#define TUL_TESTS_TOOLS_COMMON_SYNTHETIC_SPEECH_H

#include <cmath>
#include <vector>

#include "dsp_util.h"

inline std::vector<float> syntheticSpeech(double seconds, uint64_t seed, double amplitude = 3000.0) {
    tools::Rng rng(seed);
    const size_t length = static_cast<size_t>(seconds * 16000);
    std::vector<float> x(length, 0.0f);
    size_t at = 0;
    while (at < length) {
        const size_t len = static_cast<size_t>(rng.uniform(0.12, 0.3) * 16000);
        const double f0 = rng.uniform(100.0, 220.0);
        const double glide = rng.uniform(-0.3, 0.3);
        double phase = 0.0;
        for (size_t n = 0; n < len && at + n < length; ++n) {
            const double t = static_cast<double>(n) / len;
            const double env = 0.5 - 0.5 * std::cos(2.0 * M_PI * t);
            phase += 2.0 * M_PI * f0 * (1.0 + glide * t) / 16000.0;
            double s = 0.0;
            for (int h = 1; h * f0 < 7000.0; ++h) s += std::sin(h * phase) / h;
            x[at + n] = static_cast<float>(amplitude * env * s);
        }
        at += len + static_cast<size_t>(rng.uniform(0.03, 0.25) * 16000);
    }
    return x;
}

#endif
