/*
 * Recomputes the kernels in plain arithmetic on the library's own tables, so a comparison tests
 * the arithmetic and not the table contents. lnScaled and expQ10 are the fixed-point cores;
 * expIntegral, lnQ20 and expOfFloat reach them through the saturating float conversions.
 */
#include "support/reference_kernels.h"

#include <cmath>

#include "dsp/fft.h"
#include "tables/constant_tables.h"

namespace reference {

namespace {

const tul::KernelTables& kt() { return tul::kTables.kernels; }

}  // namespace

int32_t wrap16(int32_t v) {
    // Adding 65536 turns a negative remainder positive: -40000 gives 25536, while 40000 gives
    // -25536.
    int32_t r = ((v % 65536) + 65536) % 65536;
    return r >= 32768 ? r - 65536 : r;
}

int32_t floorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    // C++ division truncates towards zero, so an inexact negative quotient needs one less: -7 / 2
    // gives -3, corrected to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
    return q;
}

uint32_t toU32(float x) {
    if (std::isnan(x) || x <= 0.0f) return 0u;
    const double d = static_cast<double>(x);
    // The limit is tested before the cast because converting an out-of-range value is undefined.
    // Double holds these limits exactly, float does not.
    if (d >= 4294967296.0) return 4294967295u;
    return static_cast<uint32_t>(std::trunc(d));
}

int32_t toI32(float x) {
    if (std::isnan(x)) return 0;
    const double d = std::trunc(static_cast<double>(x));
    if (d > 2147483647.0) return 2147483647;
    if (d < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

float lnScaled(uint32_t x, int16_t q) {
    // Setting the low bit makes zero act as 1, so the steps below can always bring a set bit up to
    // bit 31.
    uint32_t m = x | 1u;
    int32_t e = q;  // kept in int16 range after every step
    if (m < 65536u) { m = m * 65536u; e = wrap16(e + 16); }
    if ((m & 0xFF000000u) == 0u) { m = m * 256u; e = wrap16(e + 8); }
    if ((m & 0xF0000000u) == 0u) { m = m * 16u; e = wrap16(e + 4); }
    if ((m & 0xC0000000u) == 0u) { m = m * 4u; e = wrap16(e + 2); }
    if ((m & 0x80000000u) == 0u) { m = m * 2u; e = wrap16(e + 1); }
    const uint32_t i = (m / 4194304u) % 512u;  // bits 30..22
    // 45426 is ln 2 in units of 2^-16. For x = 1 and q = 0 the steps leave e = 31, and 45426 * 31
    // = 1408206 cancels the constant, leaving only the table entry.
    const int32_t r = static_cast<int32_t>(kt().lnTable[i]) - 45426 * e + 1408206;
    return static_cast<float>(floorDiv(r, 64)) * 0.0009765625f;
}

float expQ10(int16_t b) {
    const int32_t negB = -static_cast<int32_t>(b);
    // Splits the exponent into a rounded-up integer n and a fraction u to subtract, in 1/65536.
    // For b = 1536, n = 2 and u = 32768, so the result is e^2 * e^-0.5 = e^1.5.
    const int32_t n = -floorDiv(negB, 1024);
    const uint32_t u = static_cast<uint32_t>(((negB * 64) % 65536 + 65536) % 65536);
    const uint32_t h = u / 256u, w = u % 256u;
    const uint32_t th = kt().expFracTable[h], th1 = kt().expFracTable[h + 1];
    const uint32_t v = th - (w * (th - th1)) / 256u;
    // Covers b <= -6144. Together with the next line it keeps the index n + 5 within 0..10.
    if (n < -5) return 1.0e-15f;
    if (n > 5) return 1048576.0f;
    const uint32_t t = kt().expIntTable[n + 5];
    if (n <= -1) return static_cast<float>((v * t + 32767u) / 4194304u) * (1.0f / 1024.0f);
    if (n == 0) return static_cast<float>(v) * (1.0f / 65536.0f);
    // Multiplying by the 16-bit halves of t separately avoids the 64-bit product that v * t could
    // need.
    const uint32_t hi = t / 65536u, lo = t % 65536u;
    return static_cast<float>(hi * v + (lo * v + 32767u) / 65536u) * (1.0f / 65536.0f);
}

float logAdd(float a, float b) {
    if (b > a) {
        const float diff = b - a;
        const float scaled = diff * 16.0f;
        // The table has steps of 1/16 and 0.5 rounds to the nearest: a difference of 1.0 gives
        // 16.5, entry 16. From 6.96875 upwards the larger input is returned unchanged.
        const float d = scaled + 0.5f;
        if (d >= 112.0f) return b;
        return kt().logAddTable[static_cast<int>(std::trunc(d))] + b;
    }
    const float diff = a - b;
    const float scaled = diff * 16.0f;
    const float d = scaled + 0.5f;
    if (d >= 112.0f) return a;
    return kt().logAddTable[static_cast<int>(std::trunc(d))] + a;
}

float expIntegral(float x) {
    const float c01 = 0.1f, k1 = -1.0032202f, c1 = 0.6f, k2 = -0.6705507f, c2 = 0.166f;
    const float k3 = -1.1973443f, c3 = 0.59867215f;
    if (x < c01) {
        // Scaling by 2^30 keeps x < 1 inside 32 bits. Zero or negative x becomes 2^-30 in
        // lnScaled, so the result stays finite.
        const float scaled = x * 1073741824.0f;
        const float l = lnScaled(toU32(scaled), 30);
        const float p = l * k1;
        return p - c1;
    }
    if (x < 1.0f) {
        const float scaled = x * 1073741824.0f;
        const float l = lnScaled(toU32(scaled), 30);
        const float p = l * k2;
        return p + c2;
    }
    const float p = x * k3;
    float t = p - c3;
    // Without this clamp the int16 wrap below would turn tiny results into huge ones: t = -40
    // scales to -40960, wraps to 24576 and would return 1048576.
    if (t <= -30.0f) t = -30.0f;
    const float s = t * 1024.0f;
    return expQ10(static_cast<int16_t>(wrap16(toI32(s))));
}

// Saturates from x = 4096, where the scaled value reaches 2^32.
float lnQ20(float x) { return lnScaled(toU32(x * 1048576.0f), 20); }

float expOfFloat(float a) { return expQ10(static_cast<int16_t>(wrap16(toI32(a)))); }

void convolve(const float* x, int a, const float* w, int taps, float* y) {
    for (int n = 0; n <= a + taps - 2; ++n) {
        float s = 0.0f;
        for (int j = 0; j < a; ++j) {
            if (n - j < 0 || n - j > taps - 1) continue;
            const float product = x[j] * w[n - j];
            s = s + product;
        }
        // y must not overlap x or w, since later outputs still read both.
        y[n] = s;
    }
}

uint16_t bandCode(float x, int k) {
    const float scale = k <= 63 ? static_cast<float>(2e-6) : (k <= 127 ? 0.00006103515625f : 0.00048828125f);
    const float p = x * scale;
    // NaN fails this comparison and so codes as 65535, not as the 0 that toU32 would give.
    if (p < 65535.0f) return static_cast<uint16_t>(toU32(p));
    return 65535;
}

float bandPower(uint16_t code, int k) {
    const float factor = k <= 63 ? 500000.0f : (k <= 127 ? 16384.0f : 2048.0f);
    return static_cast<float>(static_cast<uint32_t>(code)) * factor;
}

void analyseFrame(const float* frame, float* split, float* spectrum) {
    for (int n = 0; n < 512; ++n) {
        const float w = static_cast<float>(tul::kTables.synthesis.sineWindow[n]);
        const float v = (frame[n] * w) * (1.0f / 32768.0f);
        if (n % 2 == 0) {
            split[n / 2] = v;
        } else {
            // Odd samples start at 260, so sample 5 goes to split[262]; split[256..259] is left
            // untouched.
            split[260 + (n - 1) / 2] = v;
        }
    }
    tul::realFftForward(split, spectrum);
}

}  // namespace reference
