// 512-point real FFT pair: even/odd split around two 256-point real
// transforms. (Provisional 256-point halves: direct sums.)
#include "dsp/fft.h"

#include <cmath>
#include <cstring>

#include "interface/instance.h"
#include "tables/constant_tables.h"

namespace tul {

void halfFftForward(const float* input, float* output) {
    for (int k = 0; k <= 128; ++k) {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 256; ++n) {
            const double t = 2.0 * 3.14159265358979323846 * k * n / 256.0;
            re += input[n] * std::cos(t);
            im -= input[n] * std::sin(t);
        }
        output[2 * k] = static_cast<float>(re);
        if (k < 128) output[2 * k + 1] = static_cast<float>(im);
    }
    output[1] = 0.0f;
}

void halfFftInverse(float* input, float* output) {
    float y[256];
    for (int n = 0; n < 256; ++n) {
        double s = input[0] + ((n & 1) ? -input[256] : input[256]);
        for (int k = 1; k < 128; ++k) {
            const double t = 2.0 * 3.14159265358979323846 * k * n / 256.0;
            s += 2.0 * (input[2 * k] * std::cos(t) - input[2 * k + 1] * std::sin(t));
        }
        y[n] = static_cast<float>(s);
    }
    std::memcpy(output, y, sizeof y);
    std::memset(input, 0, 256 * sizeof(float));
}

void realFftForward(float* input, float* output) {
    std::memset(output, 0, 260 * sizeof(float));
    halfFftForward(input, output);
    std::memset(input, 0, 260 * sizeof(float));
    halfFftForward(input + 260, input);
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 0; k <= 128; ++k) {
        const float er = output[2 * k], ei = output[2 * k + 1];
        const float orr = input[2 * k], oi = input[2 * k + 1];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const float tr = wr * orr - wi * oi;
        const float ti = wi * orr + wr * oi;
        output[2 * k] = er + tr;
        output[2 * k + 1] = ei + ti;
        output[513 - 2 * k] = ti - ei;
        output[512 - 2 * k] = er - tr;
    }
}

void realFftInverse(Instance* instance, const float* x, float* output) {
    float* r = instance->specA;
    float* s = instance->specA + 257;
    float* p = instance->gain;
    std::memset(p, 0, 257 * sizeof(float));
    r[0] = x[0] + x[512];
    r[1] = 0.0f;
    r[256] = x[256] + x[256];
    s[0] = x[0] - x[512];
    s[1] = 0.0f;
    s[256] = (-x[257]) - x[257];
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 1; k < 128; ++k) {
        const float a = x[2 * k], b = x[2 * k + 1];
        const float c = x[512 - 2 * k], d = x[513 - 2 * k];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        r[2 * k] = a + c;
        r[2 * k + 1] = b - d;
        const float e = a - c, f = b + d;
        s[2 * k] = e * wr + f * wi;
        s[2 * k + 1] = f * wr - e * wi;
    }
    halfFftInverse(r, p);
    for (int m = 0; m < 256; ++m) output[2 * m] = p[m];
    std::memset(p, 0, 257 * sizeof(float));
    halfFftInverse(s, p);
    for (int m = 0; m < 256; ++m) output[2 * m + 1] = p[m];
}

}  // namespace tul
