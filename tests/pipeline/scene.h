// A small simulated two-microphone scene for the end-to-end tests: a
// speech-like source (voiced syllables with formant envelopes, some with a
// fricative onset, grouped into words with pauses) reaching microphone B
// 2.388 samples before microphone A with |H| = 1.0014, as the reference
// device sees its talker, plus a pink-noise point source from another
// direction (reaching B 1.7 samples after A, at 0.9 of A's level) and
// independent sensor noise at each microphone 25 dB below the point noise.
// Anechoic: no room. After a 2 s noise-only lead-in.
//
// Everything is built from double arithmetic, a polynomial sine and the
// tests' own xorshift generator, so the scene has the same bits on every
// platform (the golden test depends on that). Fractional delays are
// Lagrange interpolators of order 31.
#ifndef TUL_TESTS_BEAMFORMER_SCENE_H
#define TUL_TESTS_BEAMFORMER_SCENE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/test_support.h"

namespace scene {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;
constexpr int kLeadIn = 32000;  // 2 s

// sin x by range reduction and a Taylor polynomial (error below 1e-12).
inline double detSin(double x) {
    x = x - 2.0 * kPi * std::floor(x / (2.0 * kPi) + 0.5);  // [-pi, pi]
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    const double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n <= 9; ++n) {
        term = -term * x2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum = sum + term;
    }
    return sum;
}
inline double detCos(double x) { return detSin(x + kPi / 2); }

// y[n] = x[n - d], d >= 15, by a Lagrange interpolator of order 31.
inline std::vector<double> delayed(const std::vector<double>& x, double d) {
    const int order = 31;
    const int start = static_cast<int>(std::floor(d)) - 15;
    const double frac = d - start;  // in [15, 16)
    double h[order + 1];
    for (int k = 0; k <= order; ++k) {
        double c = 1.0;
        for (int m = 0; m <= order; ++m) {
            if (m != k) c = c * (frac - m) / static_cast<double>(k - m);
        }
        h[k] = c;
    }
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0.0;
        for (int k = 0; k <= order; ++k) {
            const long i = static_cast<long>(n) - start - k;
            if (i >= 0 && i < static_cast<long>(x.size())) s = s + h[k] * x[static_cast<size_t>(i)];
        }
        y[n] = s;
    }
    return y;
}

inline double uniform(testsupport::Random& r, double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(r.uniform());
}

// The dry source: words of two to four syllables separated by pauses.
inline std::vector<double> speechSource(size_t length, uint64_t seed) {
    testsupport::Random r(seed);
    std::vector<double> s(length, 0.0);
    size_t t = kLeadIn;
    while (t + 8000 < length) {
        const int syllables = 2 + static_cast<int>(r.uniform() * 3.0f);
        for (int syl = 0; syl < syllables && t + 6000 < length; ++syl) {
            const size_t dur = static_cast<size_t>(uniform(r, 0.12, 0.26) * kRate);
            const double f0a = uniform(r, 105.0, 200.0);
            const double f0b = f0a * uniform(r, 0.8, 1.2);
            const double formant[3] = {uniform(r, 300.0, 800.0), uniform(r, 900.0, 2300.0),
                                       uniform(r, 2400.0, 3300.0)};
            const double width[3] = {90.0, 130.0, 220.0};
            const double level = uniform(r, 0.5, 1.0);
            const bool fricative = r.uniform() < 0.5f;
            const double f0mean = 0.5 * (f0a + f0b);
            const int harmonics = static_cast<int>(7600.0 / f0mean);
            std::vector<double> amp(static_cast<size_t>(harmonics) + 1, 0.0);
            for (int h = 1; h <= harmonics; ++h) {
                const double f = h * f0mean;
                double e = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double q = (f - formant[i]) / width[i];
                    e = e + (i == 0 ? 1.0 : i == 1 ? 0.6 : 0.3) / (1.0 + q * q);
                }
                amp[static_cast<size_t>(h)] = (e + 0.01) / (1.0 + f / 1500.0);
            }
            double phase = 0.0;
            double hp = 0.0;
            for (size_t i = 0; i < dur; ++i) {
                const double u = static_cast<double>(i) / static_cast<double>(dur);
                const double f0 = f0a + (f0b - f0a) * u;
                phase = phase + 2.0 * kPi * f0 / kRate;
                if (phase > kPi) phase = phase - 2.0 * kPi;
                const double s1 = detSin(phase), c1 = detCos(phase);
                double prev = 0.0, cur = s1, v = 0.0;
                for (int h = 1; h <= harmonics; ++h) {
                    v = v + amp[static_cast<size_t>(h)] * cur;
                    const double next = 2.0 * c1 * cur - prev;
                    prev = cur;
                    cur = next;
                }
                const double env = detSin(kPi * u);
                double x = v * env * env;
                if (fricative && i < 700) {
                    const double w = static_cast<double>(r.gaussian());
                    const double bright = w - hp;  // first difference: high-pass
                    hp = w;
                    const double fe = detSin(kPi * static_cast<double>(i) / 700.0);
                    x = x + 0.5 * bright * fe;
                }
                s[t + i] = x * level * 3000.0;
            }
            t += dur + static_cast<size_t>(uniform(r, 0.01, 0.06) * kRate);
        }
        t += static_cast<size_t>(uniform(r, 0.3, 0.7) * kRate);
    }
    return s;
}

// Pink noise (a three-pole filter on white noise).
inline std::vector<double> pinkNoise(size_t length, uint64_t seed) {
    testsupport::Random r(seed);
    std::vector<double> n(length);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double w = static_cast<double>(r.gaussian());
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        n[i] = b0 + b1 + b2 + w * 0.1848;
    }
    return n;
}

// 10^(db/10) for a whole number of dB, by repeated products (no library
// power function, whose last bit may differ between platforms).
inline double powerRatio(double db) {
    const double step = 1.2589254117941673;  // 10^0.1
    double r = 1.0;
    const int n = static_cast<int>(db < 0 ? -db : db);
    for (int i = 0; i < n; ++i) r = r * step;
    return db < 0 ? 1.0 / r : r;
}

struct Scene {
    std::vector<float> a, b;          // microphone signals, 16-bit values
    std::vector<double> speechA;      // speech component at A
    std::vector<double> noiseA;       // noise component at A
};

// snrDb (whole dB): speech to noise energy at microphone A from the end of the lead-in.
// noise false: speech with a sensor-noise floor of about 1 LSB only.
inline Scene makeScene(size_t length, double snrDb, bool noise, uint64_t seed) {
    const std::vector<double> dry = speechSource(length, seed);
    const std::vector<double> speechA = delayed(dry, 18.0);
    std::vector<double> speechB = delayed(dry, 18.0 - 2.388);
    for (double& v : speechB) v = v * 1.0014;

    const std::vector<double> pink = pinkNoise(length, seed + 1);
    const std::vector<double> pointA = delayed(pink, 18.0);
    const std::vector<double> pointB = delayed(pink, 18.0 + 1.7);
    testsupport::Random sensor(seed + 2);
    double pointEnergy = 0.0, speechEnergy = 0.0;
    for (size_t i = kLeadIn; i < length; ++i) {
        pointEnergy = pointEnergy + pointA[i] * pointA[i];
        speechEnergy = speechEnergy + speechA[i] * speechA[i];
    }
    const double pointRms = std::sqrt(pointEnergy / static_cast<double>(length - kLeadIn));
    const double sensorRms = pointRms * 0.056234132519034911;  // -25 dB
    std::vector<double> noiseA(length), noiseB(length);
    for (size_t i = 0; i < length; ++i) {
        noiseA[i] = pointA[i] + sensorRms * static_cast<double>(sensor.gaussian());
        noiseB[i] = 0.9 * pointB[i] + sensorRms * static_cast<double>(sensor.gaussian());
    }
    double noiseEnergy = 0.0;
    for (size_t i = kLeadIn; i < length; ++i) noiseEnergy = noiseEnergy + noiseA[i] * noiseA[i];
    double scale;
    if (noise) {
        scale = std::sqrt(speechEnergy / noiseEnergy / powerRatio(snrDb));
    } else {
        // Only the sensor floor, about 1 LSB rms.
        scale = 0.0;
        for (size_t i = 0; i < length; ++i) {
            noiseA[i] = static_cast<double>(sensor.gaussian());
            noiseB[i] = static_cast<double>(sensor.gaussian());
        }
    }
    Scene out;
    out.a.resize(length);
    out.b.resize(length);
    out.speechA = speechA;
    out.noiseA.resize(length);
    for (size_t i = 0; i < length; ++i) {
        const double na = noise ? noiseA[i] * scale : noiseA[i];
        const double nb = noise ? noiseB[i] * scale : noiseB[i];
        out.noiseA[i] = na;
        const double xa = std::floor(speechA[i] + na + 0.5);
        const double xb = std::floor(speechB[i] + nb + 0.5);
        out.a[i] = static_cast<float>(xa > 32767.0 ? 32767.0 : xa < -32768.0 ? -32768.0 : xa);
        out.b[i] = static_cast<float>(xb > 32767.0 ? 32767.0 : xb < -32768.0 ? -32768.0 : xb);
    }
    return out;
}

}  // namespace scene

#endif
