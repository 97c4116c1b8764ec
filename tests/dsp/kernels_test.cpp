// The table-driven logarithm and exponential kernels and the saturating
// float-to-integer conversions: worked values bit for bit, error bounds over
// the whole input range against double-precision references, and a digest of
// the kernel outputs that must agree on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "support/test_support.h"

namespace {

using testsupport::bitsOf;

// Significant digits of a printed decimal such as "-0.000940" (3) or
// "1.0e-15" (2).
int significantDigits(const char* text) {
    int digits = 0;
    bool leading = true;
    for (const char* p = text; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (leading && *p == '0') continue;
        leading = false;
        ++digits;
    }
    return digits;
}

// True when v, printed with as many significant digits as text has, reads
// as the same number as text.
bool roundsTo(float v, const char* text) {
    const int digits = significantDigits(text);
    if (digits == 0) return v == 0.0f;
    char printed[64];
    std::snprintf(printed, sizeof printed, "%.*e", digits - 1, static_cast<double>(v));
    return std::strtod(printed, nullptr) == std::strtod(text, nullptr);
}

// The value a worked decimal stands for: the float nearest to it, or, for a
// result known to be a multiple of `quantum`, the multiple nearest to it
// (which pins the bits even when the decimal is printed short).
float workedValue(const char* text, double quantum) {
    if (quantum == 0.0) return std::strtof(text, nullptr);
    return static_cast<float>(std::nearbyint(std::strtod(text, nullptr) / quantum) * quantum);
}

// Checks a result against a worked decimal: bit for bit against the value it
// stands for, and rounding to the decimal at its printed precision.
void expectWorked(float got, const char* text, double quantum = 0.0) {
    const float want = workedValue(text, quantum);
    EXPECT_EQ(bitsOf(got), bitsOf(want)) << "got " << got << ", worked value " << text;
    EXPECT_TRUE(roundsTo(got, text)) << "got " << got << ", worked value " << text;
}

constexpr double kQ10 = 1.0 / 1024.0;
constexpr double kQ16 = 1.0 / 65536.0;

// ---------------------------------------------------------------------------
// Saturating conversions.

TEST(Convert, FloatToU32TruncatesAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float x; uint32_t want; };
    const Case cases[] = {
        {nan, 0u},
        {-nan, 0u},
        {-1.0f, 0u},
        {-0.0f, 0u},
        {-inf, 0u},
        {-3.0e9f, 0u},
        {0.0f, 0u},
        {0.999999f, 0u},
        {1.0f, 1u},
        {1.9999999f, 1u},
        {12345.75f, 12345u},
        {2147483648.0f, 2147483648u},
        {4294967040.0f, 4294967040u},  // largest float below 2^32
        {4294967296.0f, 4294967295u},  // 2^32
        {1.0e20f, 4294967295u},
        {inf, 4294967295u},
        // NaNs with payloads and either sign, denormals, the floats next to 1.
        {testsupport::floatFromBits(0x7F800001u), 0u},
        {testsupport::floatFromBits(0xFFC12345u), 0u},
        {testsupport::floatFromBits(0x00000001u), 0u},
        {testsupport::floatFromBits(0x80000001u), 0u},
        {0.99999994f, 0u},
        {-0.99999994f, 0u},
        {1.00000012f, 1u},
        {16777217.0f, 16777216u},
    };
    for (const Case& c : cases) EXPECT_EQ(tul::floatToU32(c.x), c.want) << "x = " << c.x;
}

TEST(Convert, FloatToI32TruncatesTowardZeroAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float x; int32_t want; };
    const Case cases[] = {
        {nan, 0},
        {-nan, 0},
        {0.0f, 0},
        {-0.0f, 0},
        {1.9f, 1},
        {-1.9f, -1},
        {-0.5f, 0},
        {-32768.9f, -32768},
        {2147483520.0f, 2147483520},    // largest float below 2^31
        {2147483648.0f, INT32_MAX},     // 2^31
        {1.0e12f, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0f, INT32_MIN},    // -2^31 is in range
        {-2147483904.0f, INT32_MIN},    // the float below -2^31
        {-1.0e12f, INT32_MIN},
        {-inf, INT32_MIN},
        {testsupport::floatFromBits(0x7F800001u), 0},
        {testsupport::floatFromBits(0xFFC12345u), 0},
        {testsupport::floatFromBits(0x00000001u), 0},
        {testsupport::floatFromBits(0x80000001u), 0},
        {0.99999994f, 0},
        {-0.99999994f, 0},
        {-1.00000012f, -1},
        {-2147483520.0f, -2147483520},
    };
    for (const Case& c : cases) EXPECT_EQ(tul::floatToI32(c.x), c.want) << "x = " << c.x;
}

TEST(Convert, LowInt16KeepsTheLowSixteenBits) {
    struct Case { int32_t v; int16_t want; };
    const Case cases[] = {
        {0, 0},         {32767, 32767},   {32768, -32768}, {65535, -1},
        {65536, 0},     {-1, -1},         {-32768, -32768}, {-32769, 32767},
        {0x12345678, 0x5678}, {INT32_MAX, -1}, {INT32_MIN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(tul::lowInt16(c.v), c.want) << "v = " << c.v;
}

TEST(Convert, FloatToQ10TruncatesThenWraps) {
    struct Case { float y; int16_t want; };
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-1023.9f, -1023},
        {1023.9f, 1023},
        {32767.5f, 32767},
        {32768.0f, -32768},
        {-32768.7f, -32768},
        {-32769.5f, 32767},
        {70000.7f, 4464},          // 70000 - 65536
        {3.0e9f, -1},              // saturates at INT32_MAX, low bits 0xFFFF
        {-3.0e9f, 0},              // saturates at INT32_MIN, low bits 0
    };
    for (const Case& c : cases) EXPECT_EQ(tul::floatToQ10(c.y), c.want) << "y = " << c.y;
}

// ---------------------------------------------------------------------------
// lnScaled.

TEST(LnScaled, WorkedValues) {
    struct Case { uint32_t x; int16_t q; const char* result; int32_t times1024; };
    const Case cases[] = {
        {0u, 0, "0.0", 0},
        {1u, 0, "0.0", 0},
        {2u, 0, "1.09765625", 1124},  // taken as 3
        {3u, 0, "1.09765625", 1124},
        {1024u, 0, "6.93066406", 7097},
        {65535u, 0, "11.0888672", 11355},
        {65536u, 0, "11.0898438", 11356},
        {2147483648u, 0, "21.4873047", 22003},
        {4294967295u, 0, "22.1796875", 22712},
        {0u, 20, "-13.8632812", -14196},
        {524288u, 20, "-0.693359375", -710},
        {1048576u, 20, "0.0", 0},
        {1048576000u, 20, "6.90722656", 7073},
        {0u, 30, "-20.7949219", -21294},
        {53687091u, 30, "-2.99609375", -3068},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x << ", q = " << c.q);
        const float got = tul::lnScaled(c.x, c.q);
        EXPECT_EQ(bitsOf(got), bitsOf(static_cast<float>(c.times1024) / 1024.0f));
        expectWorked(got, c.result, kQ10);
    }
}

// The mantissa is cut to nine bits and the result floored to 1/1024, so the
// kernel lies at most 0.003 + 1/1024 below ln((x | 1) 2^-q). It can lie a
// little above: the table entries are rounded (half a Q16 unit) and 45426 is
// 0.09 below 65536 ln 2, which adds 0.09 Q16 units per octave below 2^31.
TEST(LnScaled, WithinItsQuantisationOfTheNaturalLogarithm) {
    testsupport::Random random(0x1a2b3c4d);
    for (int q : {0, 20, 30}) {
        const double below = -0.003 - 1.0 / 1024.0;
        const double above = (0.5 + 0.09 * q) / 65536.0;
        double worstBelow = 0.0;
        double worstAbove = -1.0;
        auto check = [&](uint32_t x) {
            const double ref = std::log(static_cast<double>(x | 1u)) - q * std::log(2.0);
            const double err = static_cast<double>(tul::lnScaled(x, static_cast<int16_t>(q))) - ref;
            worstBelow = std::min(worstBelow, err);
            worstAbove = std::max(worstAbove, err);
        };
        for (uint32_t x = 0; x < 70000u; ++x) check(x);
        for (int shift = 0; shift < 32; ++shift) {
            const uint32_t p = 1u << shift;
            check(p - 1u);
            check(p);
            check(p + 1u);
        }
        for (int i = 0; i < 200000; ++i) check(static_cast<uint32_t>(random.next() >> 32));
        // Log-uniform magnitudes, so that small and large x are covered alike.
        for (int i = 0; i < 100000; ++i) {
            const uint32_t bitsWide = static_cast<uint32_t>(random.next() % 32u) + 1u;
            check(static_cast<uint32_t>(random.next() >> (64u - bitsWide)));
        }
        check(4294967295u);
        std::printf("[ measured ] lnScaled q = %d: error from %.6g to %.3g\n", q, worstBelow, worstAbove);
        EXPECT_GE(worstBelow, below) << "q = " << q;
        EXPECT_LE(worstAbove, above) << "q = " << q;
    }
}

TEST(LnScaled, LnQ20IsTheScaledLogarithmOfAFloat) {
    struct Case { float v; const char* result; };
    const Case cases[] = {
        {0.0f, "-13.8632812"},  // counts as 2^-20
        {-5.0f, "-13.8632812"},
        {0.5f, "-0.693359375"},
        {1.0f, "0.0"},
        {1000.0f, "6.90722656"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v = " << c.v);
        expectWorked(tul::lnQ20(c.v), c.result, kQ10);
    }
    // 4096 and above saturate the conversion at 2^32 - 1.
    EXPECT_EQ(bitsOf(tul::lnQ20(5000.0f)), bitsOf(tul::lnScaled(4294967295u, 20)));
}

// ---------------------------------------------------------------------------
// expQ10.

TEST(ExpQ10, WorkedValues) {
    struct Case { int16_t b; const char* result; double quantum; };
    const Case cases[] = {
        {-32768, "1.0e-15", 0.0},  // -b formed in 32 bits: 32768, far below the range
        {-6145, "1.0e-15", 0.0},
        {-6144, "1.0e-15", 0.0},
        {-6143, "0.001953125", kQ10},
        {-5120, "0.005859375", kQ10},
        {-2048, "0.134765625", kQ10},
        {-1024, "0.3671875", kQ10},
        {-1023, "0.368240356", kQ16},
        {-512, "0.606521606", kQ16},
        {-1, "0.999023438", kQ16},
        {0, "0.999984741", kQ16},  // 65535/65536, not 1
        {1, "1.00097656", kQ16},
        {1024, "2.7182312", kQ16},
        {2048, "7.38894653", kQ16},
        {5120, "148.410904", kQ16},
        {5121, "1048576.0", 0.0},
        {32767, "1048576.0", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "b = " << c.b);
        expectWorked(tul::expQ10(c.b), c.result, c.quantum);
    }
    EXPECT_EQ(bitsOf(tul::expQ10(0)), bitsOf(65535.0f / 65536.0f));
}

// Over the computed range the error is at most one output step (1/1024 for
// b < -1023, 2^-16 above) plus 4e-5 of the value: the Q16 fraction table has
// the scale 65535 and rounded entries, which costs up to about 3.6e-5.
TEST(ExpQ10, WithinItsQuantisationOfTheExponentialOverTheComputedRange) {
    double worst = 0.0;
    int worstB = 0;
    for (int b = -6143; b <= 5120; ++b) {
        const double exact = std::exp(b / 1024.0);
        const double step = b <= -1024 ? 1.0 / 1024.0 : 1.0 / 65536.0;
        const double err = std::fabs(static_cast<double>(tul::expQ10(static_cast<int16_t>(b))) - exact);
        const double allowed = step + 4e-5 * exact;
        if (err / allowed > worst) {
            worst = err / allowed;
            worstB = b;
        }
    }
    std::printf("[ measured ] expQ10: worst error %.3f of the allowed bound, at b = %d\n", worst, worstB);
    EXPECT_LE(worst, 1.0) << "worst at b = " << worstB;
}

TEST(ExpQ10, MonotonicAndNeverZeroOrInfinite) {
    float previous = tul::expQ10(-32768);
    for (int b = -32768; b <= 32767; ++b) {
        const float v = tul::expQ10(static_cast<int16_t>(b));
        ASSERT_GE(v, previous) << "b = " << b;
        ASSERT_GE(v, 1.0e-15f) << "b = " << b;
        ASSERT_LE(v, 1048576.0f) << "b = " << b;
        previous = v;
    }
}

// ---------------------------------------------------------------------------
// logAdd.

TEST(LogAdd, WorkedValues) {
    struct Case { float a; float b; const char* result; };
    const Case cases[] = {
        {0.0f, 0.0f, "0.677644014"},
        {1.0f, 0.0f, "1.30495298"},
        {0.0f, 1.0f, "1.30495298"},
        {-3.5f, -3.5f, "-2.82235599"},
        {0.0f, 6.9f, "6.90100098"},
        {0.0f, 6.96875f, "6.96875"},  // d = 112: nothing added
        {0.0f, 7.0f, "7.0"},
        {10.0f, -1e10f, "10.0"},
        {-1e10f, -1e10f, "-1e10"},    // the correction vanishes
        {2.25f, 2.0f, "2.81237698"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a = " << c.a << ", b = " << c.b);
        expectWorked(tul::logAdd(c.a, c.b), c.result);
    }
}

TEST(LogAdd, SymmetricAndCloseToTheExactSum) {
    testsupport::Random random(77);
    double worst = 0.0;
    for (int i = 0; i < 20000; ++i) {
        const float a = random.uniform(-60.0f, 60.0f);
        const float b = a + random.uniform(-9.0f, 9.0f);
        const float got = tul::logAdd(a, b);
        ASSERT_EQ(bitsOf(got), bitsOf(tul::logAdd(b, a))) << a << ", " << b;
        const double hi = std::max<double>(a, b);
        const double exact = hi + std::log1p(std::exp(-std::fabs(static_cast<double>(a) - b)));
        worst = std::max(worst, std::fabs(got - exact));
    }
    // The table is read at (i + 0.5)/16 with i = 16 |a - b| rounded, up to
    // 1/16 above the true difference, where the correction falls with slope
    // at most 1/2; past the cut-off at 6.96875 the dropped correction is below
    // 1e-3.
    std::printf("[ measured ] logAdd: worst error %.6g\n", worst);
    EXPECT_LE(worst, 0.5 / 16.0 + 1e-3);
}

// ---------------------------------------------------------------------------
// expIntegral.

TEST(ExpIntegral, WorkedValues) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float x; const char* result; double quantum; };
    const Case cases[] = {
        {0.0f, "20.2618847", 0.0},
        {-0.0f, "20.2618847", 0.0},
        {-1.0f, "20.2618847", 0.0},
        {-1e30f, "20.2618847", 0.0},
        {-inf, "20.2618847", 0.0},
        {0.01f, "4.02127886", 0.0},
        {0.05f, "2.40574169", 0.0},
        {0.1f, "1.71075499", 0.0},
        {0.5f, "0.630932629", 0.0},
        {1.0f, "0.165039062", kQ10},
        {2.0f, "0.0498046875", kQ10},
        {4.0f, "0.00390625", kQ10},
        {4.5f, "0.001953125", kQ10},
        {5.0f, "1.0e-15", 0.0},
        {6.0f, "1.0e-15", 0.0},
        {1e6f, "1.0e-15", 0.0},
        {inf, "1.0e-15", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        expectWorked(tul::expIntegral(c.x), c.result, c.quantum);
    }
}

TEST(ExpIntegral, PiecesNearlyMeet) {
    // Just below 0.1 the first piece gives about 1.7111; at 0.1 the second
    // gives 1.71075499.
    EXPECT_TRUE(roundsTo(tul::expIntegral(std::nextafter(0.1f, 0.0f)), "1.7111"));
    // Towards 1 the second piece approaches 0.166; at 1 the third gives 0.16504.
    const float belowOne = tul::expIntegral(std::nextafter(1.0f, 0.0f));
    EXPECT_GT(belowOne, 0.166f);
    EXPECT_LT(belowOne, 0.1667f);
    EXPECT_TRUE(roundsTo(tul::expIntegral(1.0f), "0.16504"));
}

TEST(ExpIntegral, ReachesItsFloorFromAbout4Point511) {
    // The floor is reached where x * -1.1973443 - 0.59867215, times 1024,
    // first reaches -6144.
    float x = 4.5f;
    while (x < 5.0f && tul::expIntegral(x) != 1.0e-15f) x = std::nextafter(x, 5.0f);
    EXPECT_TRUE(roundsTo(x, "4.511")) << x;
    EXPECT_EQ(bitsOf(tul::expIntegral(std::nextafter(x, 0.0f))), bitsOf(0.001953125f));
    for (float y = x; y < 40.0f; y = y * 1.01f) ASSERT_EQ(tul::expIntegral(y), 1.0e-15f) << y;
}

TEST(ExpIntegral, CloseToTheExponentialIntegral) {
    // E1 by its series: -gamma - ln x - sum (-x)^k / (k k!).
    auto e1 = [](double x) {
        double sum = 0.0;
        double term = 1.0;
        for (int k = 1; k < 80; ++k) {
            term *= -x / k;
            sum += term / k;
        }
        return -0.57721566490153286 - std::log(x) - sum;
    };
    // The approximation is coarse: it is off by up to 0.112 just below
    // x = 0.1 and by up to 25% of the value just above x = 1, where the
    // pieces meet.
    double worstAbs = 0.0;
    double worstRel = 0.0;
    for (double x = 0.002; x < 4.0; x *= 1.01) {
        const double got = tul::expIntegral(static_cast<float>(x));
        const double exact = e1(x);
        EXPECT_LE(std::fabs(got - exact), 0.12) << "x = " << x;
        EXPECT_LE(std::fabs(got - exact), 0.25 * exact) << "x = " << x;
        worstAbs = std::max(worstAbs, std::fabs(got - exact));
        worstRel = std::max(worstRel, std::fabs(got - exact) / exact);
    }
    std::printf("[ measured ] expIntegral against E1: worst %.4f absolute, %.3f relative\n", worstAbs, worstRel);
}

// ---------------------------------------------------------------------------
// One digest over all kernels on fixed inputs: the same on every platform.

TEST(KernelDigest, FixedInputs) {
    testsupport::Random random(0x5eedu);
    testsupport::Digest digest;
    for (int i = 0; i < 4096; ++i) {
        const uint32_t x = static_cast<uint32_t>(random.next() >> (32u + random.next() % 32u));
        const int16_t q = static_cast<int16_t>(static_cast<int>(random.next() % 97u) - 32);
        const float v = tul::lnScaled(x, q);
        digest.add(&v, 1);
    }
    for (int b = -32768; b <= 32767; ++b) {
        const float v = tul::expQ10(static_cast<int16_t>(b));
        digest.add(&v, 1);
    }
    for (int i = 0; i < 4096; ++i) {
        const float a = random.uniform(-50.0f, 50.0f);
        const float b = (i % 4 == 0) ? a : a + random.uniform(-8.0f, 8.0f);
        const float v = tul::logAdd(a, b);
        digest.add(&v, 1);
    }
    for (int i = 0; i < 4096; ++i) {
        const float x = random.uniform(-0.5f, 6.0f) * ((i % 3 == 0) ? 0.01f : 1.0f);
        const float v[2] = {tul::expIntegral(x), tul::lnQ20(random.uniform(0.0f, 4096.0f))};
        digest.add(v, 2);
    }
    EXPECT_EQ(digest.hex(), "38cae27720ca6435");
}

}  // namespace
