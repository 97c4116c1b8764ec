// Independent step-by-step transcriptions of the kernels, the saturating
// conversions and the FFT's even/odd split steps, compared bit for bit with
// the library over exhaustive or large random input sets. The transcriptions
// deliberately use other integer idioms than the library (explicit 16-bit
// wrapping of the exponent, floor division by / and %, modular arithmetic by
// %), so a shortcut in either one shows up as a mismatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/convert.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

const tul::KernelTables& kt() { return tul::kTables.kernels; }

// Two's-complement wrap of an integer into int16, by arithmetic only.
int32_t wrap16(int32_t v) {
    int32_t r = ((v % 65536) + 65536) % 65536;
    return r >= 32768 ? r - 65536 : r;
}

int32_t floorDiv(int32_t a, int32_t b) {
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
    return q;
}

uint32_t refToU32(float x) {
    if (std::isnan(x) || x <= 0.0f) return 0u;
    const double d = static_cast<double>(x);
    if (d >= 4294967296.0) return 4294967295u;
    return static_cast<uint32_t>(std::trunc(d));
}

int32_t refToI32(float x) {
    if (std::isnan(x)) return 0;
    const double d = std::trunc(static_cast<double>(x));
    if (d > 2147483647.0) return 2147483647;
    if (d < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(d);
}

float refLnScaled(uint32_t x, int16_t q) {
    uint32_t m = x | 1u;
    int32_t e = q;  // kept in int16 range after every step
    if (m < 65536u) { m = m * 65536u; e = wrap16(e + 16); }
    if ((m & 0xFF000000u) == 0u) { m = m * 256u; e = wrap16(e + 8); }
    if ((m & 0xF0000000u) == 0u) { m = m * 16u; e = wrap16(e + 4); }
    if ((m & 0xC0000000u) == 0u) { m = m * 4u; e = wrap16(e + 2); }
    if ((m & 0x80000000u) == 0u) { m = m * 2u; e = wrap16(e + 1); }
    const uint32_t i = (m / 4194304u) % 512u;  // bits 30..22
    const int32_t r = static_cast<int32_t>(kt().lnTable[i]) - 45426 * e + 1408206;
    return static_cast<float>(floorDiv(r, 64)) * 0.0009765625f;
}

float refExpQ10(int16_t b) {
    const int32_t negB = -static_cast<int32_t>(b);
    const int32_t n = -floorDiv(negB, 1024);
    const uint32_t u = static_cast<uint32_t>(((negB * 64) % 65536 + 65536) % 65536);
    const uint32_t h = u / 256u, w = u % 256u;
    const uint32_t th = kt().expFracTable[h], th1 = kt().expFracTable[h + 1];
    const uint32_t v = th - (w * (th - th1)) / 256u;
    if (n < -5) return 1.0e-15f;
    if (n > 5) return 1048576.0f;
    const uint32_t t = kt().expIntTable[n + 5];
    if (n <= -1) return static_cast<float>((v * t + 32767u) / 4194304u) * (1.0f / 1024.0f);
    if (n == 0) return static_cast<float>(v) * (1.0f / 65536.0f);
    const uint32_t hi = t / 65536u, lo = t % 65536u;
    return static_cast<float>(hi * v + (lo * v + 32767u) / 65536u) * (1.0f / 65536.0f);
}

float refLogAdd(float a, float b) {
    if (b > a) {
        const float diff = b - a;
        const float scaled = diff * 16.0f;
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

float refExpIntegral(float x) {
    const float c01 = 0.1f, k1 = -1.0032202f, c1 = 0.6f, k2 = -0.6705507f, c2 = 0.166f;
    const float k3 = -1.1973443f, c3 = 0.59867215f;
    if (x < c01) {
        const float scaled = x * 1073741824.0f;
        const float l = refLnScaled(refToU32(scaled), 30);
        const float p = l * k1;
        return p - c1;
    }
    if (x < 1.0f) {
        const float scaled = x * 1073741824.0f;
        const float l = refLnScaled(refToU32(scaled), 30);
        const float p = l * k2;
        return p + c2;
    }
    const float p = x * k3;
    float t = p - c3;
    if (t <= -30.0f) t = -30.0f;
    const float s = t * 1024.0f;
    return refExpQ10(static_cast<int16_t>(wrap16(refToI32(s))));
}

// ---------------------------------------------------------------------------

TEST(ReviewConvert, SaturatingConversionsOverBitPatterns) {
    Random random(11);
    const float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 4294967040.0f, 4294967296.0f,
                             2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 1e-45f};
    for (float x : special) {
        EXPECT_EQ(tul::floatToU32(x), refToU32(x)) << x;
        EXPECT_EQ(tul::floatToI32(x), refToI32(x)) << x;
    }
    for (int i = 0; i < 2000000; ++i) {
        const float x = floatFromBits(static_cast<uint32_t>(random.next() >> 32));
        ASSERT_EQ(tul::floatToU32(x), refToU32(x)) << bitsOf(x);
        ASSERT_EQ(tul::floatToI32(x), refToI32(x)) << bitsOf(x);
        ASSERT_EQ(tul::floatToQ10(x), static_cast<int16_t>(wrap16(refToI32(x)))) << bitsOf(x);
    }
}

TEST(ReviewLnScaled, StepByStepOverSmallLargeAndRandomArguments) {
    const int16_t qs[] = {0, 20, 30, 1, -1, 15, -40, 32767, 32760, 32737, -32768, -32700};
    for (int16_t q : qs) {
        for (uint32_t x = 0; x < 70000u; ++x) ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(refLnScaled(x, q))) << x << " " << q;
        for (uint32_t x = 0xFFFFFFFFu; x > 0xFFFF0000u; --x) {
            ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(refLnScaled(x, q))) << x << " " << q;
        }
    }
    Random random(12);
    for (int i = 0; i < 3000000; ++i) {
        const uint64_t r = random.next();
        const uint32_t x = static_cast<uint32_t>(r >> 32) >> (r % 32u);
        const int16_t q = static_cast<int16_t>(wrap16(static_cast<int32_t>(r & 0xFFFFu)));
        ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(refLnScaled(x, q))) << x << " " << q;
    }
}

TEST(ReviewExpQ10, StepByStepForEverySixteenBitArgument) {
    for (int32_t b = -32768; b <= 32767; ++b) {
        const int16_t v = static_cast<int16_t>(b);
        ASSERT_EQ(bitsOf(tul::expQ10(v)), bitsOf(refExpQ10(v))) << b;
    }
}

TEST(ReviewLogAdd, StepByStepAroundEveryIndexAndTheCutOff) {
    Random random(13);
    for (int i = 0; i < 2000000; ++i) {
        const float a = random.uniform(-200.0f, 200.0f) * static_cast<float>(1u << (random.next() % 8u));
        float b;
        switch (random.next() % 3u) {
            case 0: b = a + random.uniform(-8.0f, 8.0f); break;
            case 1: b = a + static_cast<float>(static_cast<int>(random.next() % 241u) - 120) / 32.0f; break;
            default: b = random.uniform(-1e10f, 1e3f); break;
        }
        ASSERT_EQ(bitsOf(tul::logAdd(a, b)), bitsOf(refLogAdd(a, b))) << a << " " << b;
        ASSERT_EQ(bitsOf(tul::logAdd(b, a)), bitsOf(refLogAdd(b, a))) << b << " " << a;
    }
    EXPECT_EQ(bitsOf(tul::logAdd(-1e10f, -1e10f)), bitsOf(-1e10f));
}

TEST(ReviewExpIntegral, StepByStepOverItsThreePiecesAndTheClamp) {
    Random random(14);
    for (int i = 0; i < 2000000; ++i) {
        float x;
        switch (random.next() % 4u) {
            case 0: x = random.uniform(-0.1f, 0.2f); break;
            case 1: x = random.uniform(0.05f, 1.1f); break;
            case 2: x = random.uniform(0.9f, 40.0f); break;
            default: x = floatFromBits(static_cast<uint32_t>(random.next() >> 33)); break;  // any positive float
        }
        ASSERT_EQ(bitsOf(tul::expIntegral(x)), bitsOf(refExpIntegral(x))) << x;
    }
    const float edges[] = {0.0f, -0.0f, 0.1f, std::nextafter(0.1f, 0.0f), 1.0f, std::nextafter(1.0f, 0.0f),
                           24.555f, 25.0f, 1e30f, std::numeric_limits<float>::infinity()};
    for (float x : edges) EXPECT_EQ(bitsOf(tul::expIntegral(x)), bitsOf(refExpIntegral(x))) << x;
}

// ---------------------------------------------------------------------------
// The split steps around the library's own 256-point transforms.

constexpr float kJunk = -98765.4f;

void refForward(float* input, float* output) {
    const float* w = tul::kTables.fft.splitTwiddles;
    for (int i = 0; i < 260; ++i) output[i] = 0.0f;
    tul::halfFftForward(input, output);
    for (int i = 0; i < 260; ++i) input[i] = 0.0f;
    tul::halfFftForward(input + 260, input);
    for (int k = 0; k <= 128; ++k) {
        const float er = output[2 * k], ei = output[2 * k + 1];
        const float orr = input[2 * k], oi = input[2 * k + 1];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const float p1 = wr * orr, p2 = wi * oi, p3 = wi * orr, p4 = wr * oi;
        const float tr = p1 - p2, ti = p3 + p4;
        output[2 * k] = er + tr;
        output[2 * k + 1] = ei + ti;
        output[513 - 2 * k] = ti - ei;
        output[512 - 2 * k] = er - tr;
    }
}

struct InverseRef {
    float specA[514];
    float gain[257];
    float out[512];
};

void refInverse(const float* x, InverseRef& ref) {
    const float* w = tul::kTables.fft.splitTwiddles;
    float* r = ref.specA;
    float* s = ref.specA + 257;
    float* p = ref.gain;
    for (int i = 0; i < 257; ++i) p[i] = 0.0f;
    r[0] = x[0] + x[512];
    r[1] = 0.0f;
    r[256] = x[256] + x[256];
    s[0] = x[0] - x[512];
    s[1] = 0.0f;
    s[256] = (-x[257]) - x[257];
    for (int k = 1; k <= 127; ++k) {
        const float a = x[2 * k], b = x[2 * k + 1], c = x[512 - 2 * k], d = x[513 - 2 * k];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        r[2 * k] = a + c;
        r[2 * k + 1] = b - d;
        const float e = a - c, f = b + d;
        const float p1 = e * wr, p2 = f * wi, p3 = f * wr, p4 = e * wi;
        s[2 * k] = p1 + p2;
        s[2 * k + 1] = p3 - p4;
    }
    tul::halfFftInverse(r, p);
    for (int m = 0; m < 256; ++m) ref.out[2 * m] = p[m];
    for (int i = 0; i < 257; ++i) p[i] = 0.0f;
    tul::halfFftInverse(s, p);
    for (int m = 0; m < 256; ++m) ref.out[2 * m + 1] = p[m];
}

float randomSample(Random& random) {
    switch (random.next() % 4u) {
        case 0: return random.gaussian() * 3000.0f;
        case 1: return random.uniform(-32768.0f, 32767.0f);
        case 2: return static_cast<float>(static_cast<int>(random.next() % 65536u) - 32768);
        default: return random.gaussian() * static_cast<float>(1u << (random.next() % 24u)) * 1e-3f;
    }
}

TEST(ReviewFftSplit, ForwardMatchesTheSplitStepsBitForBit) {
    Random random(15);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> in(520), out(520, kJunk);
        for (int i = 0; i < 516; ++i) in[i] = randomSample(random);
        if (trial == 1) for (int i = 0; i < 516; ++i) in[i] = (i % 2) ? 0.0f : -0.0f;
        in[256] = in[257] = in[258] = in[259] = kJunk;
        for (int i = 516; i < 520; ++i) in[i] = kJunk;
        std::vector<float> refIn = in, refOut(520, kJunk);
        for (int i = 0; i < 520; ++i) out[i] = (i < 514) ? randomSample(random) : kJunk;  // stale output
        tul::realFftForward(in.data(), out.data());
        refForward(refIn.data(), refOut.data());
        for (int i = 0; i < 520; ++i) {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(refOut[i])) << "trial " << trial << " output float " << i;
            ASSERT_EQ(bitsOf(in[i]), bitsOf(refIn[i])) << "trial " << trial << " input float " << i;
        }
    }
}

TEST(ReviewFftSplit, InverseMatchesTheSplitStepsBitForBit) {
    Random random(16);
    std::unique_ptr<Instance> block(new Instance());
    std::unique_ptr<InverseRef> ref(new InverseRef());
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<float> x(514);
        for (float& v : x) v = randomSample(random) * 64.0f;
        const std::vector<float> copy = x;
        for (float& v : block->specA) v = randomSample(random);
        for (float& v : block->gain) v = randomSample(random);
        const float gainTail = block->gain[257];
        std::vector<float> out(512, kJunk);
        tul::realFftInverse(x.data(), out.data(), block->specA, block->gain);
        refInverse(copy.data(), *ref);
        ASSERT_EQ(x, copy);
        for (int n = 0; n < 512; ++n) ASSERT_EQ(bitsOf(out[n]), bitsOf(ref->out[n])) << "trial " << trial << " y " << n;
        for (int i = 0; i < 514; ++i) ASSERT_EQ(bitsOf(block->specA[i]), bitsOf(ref->specA[i])) << "specA " << i;
        for (int i = 0; i < 257; ++i) ASSERT_EQ(bitsOf(block->gain[i]), bitsOf(ref->gain[i])) << "gain " << i;
        ASSERT_EQ(bitsOf(block->gain[257]), bitsOf(gainTail));
    }
}

}  // namespace
