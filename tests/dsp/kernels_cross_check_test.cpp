// The saturating conversions and the log/exp kernels against their
// renderings in support/reference_kernels, bit for bit over exhaustive or
// large random input sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "dsp/lanes_scalar.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

TEST(ConvertCrossCheck, SaturatingConversionsOverBitPatterns) {
    Random random(11);
    // The integer limits are taken with their float neighbours: 4294967040 is the largest float
    // below 2^32 and 2147483520 the largest below 2^31, so both must convert exactly, while
    // -2147483904 is the first float below -2^31 and has to saturate. 1e-45f is the smallest
    // subnormal and truncates to 0.
    const float special[] = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 4294967040.0f, 4294967296.0f,
                             2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f,
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 1e-45f};
    for (float x : special) {
        EXPECT_EQ(tul::floatToU32(x), reference::toU32(x)) << x;
        EXPECT_EQ(tul::floatToI32(x), reference::toI32(x)) << x;
    }
    // ASSERT stops at the first mismatch here, so a broken conversion doesn't print up to two
    // million failures; the short list above uses EXPECT to report each bad value.
    for (int i = 0; i < 2000000; ++i) {
        // Raw bit patterns reach NaNs, infinities, subnormals and both signs, which a uniform draw
        // over a range would hardly touch. Failures print the bits, since two different NaNs can
        // look alike as text.
        const float x = floatFromBits(static_cast<uint32_t>(random.next() >> 32));
        ASSERT_EQ(tul::floatToU32(x), reference::toU32(x)) << bitsOf(x);
        ASSERT_EQ(tul::floatToI32(x), reference::toI32(x)) << bitsOf(x);
        // The 16-bit form saturates to int32 first and then wraps, without multiplying by 1024:
        // 32768.0f becomes 32768 and wraps to -32768. Clamping to int16 instead would fail here.
        ASSERT_EQ(tul::floatToQ10(x), static_cast<int16_t>(reference::wrap16(reference::toI32(x)))) << bitsOf(x);
    }
}

// The scaled forms (on VFP fixed-point conversions) against the product by
// the power of two and the plain conversion, and the fixed-point reads of an
// integer against the conversion and the product.
TEST(ConvertCrossCheck, ScaledFormsAreTheProductByThePowerOfTwo) {
    Random random(13);
    // Chosen by where the product lands: 4095.99976f times 2^20 is 4294967040, the last float
    // below 2^32, and 4096.0f gives 2^32 itself; 2097152.0f times 1024 is 2^31. 3.0e38f overflows
    // to infinity in the product, so the scaled form must saturate there too.
    const float special[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 4095.99976f, 4096.0f, 2097152.0f,
                             -2097152.0f, 3.0e38f, -3.0e38f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    // ASSERT_EQ needs a function returning void, and its return leaves only this lambda: the loops
    // below go on to the next value after a failure.
    const auto check = [](float x) {
        ASSERT_EQ(tul::floatToU32Scaled<20>(x), reference::toU32(x * 1048576.0f)) << bitsOf(x);
        ASSERT_EQ(tul::floatToU32Scaled<30>(x), reference::toU32(x * 1073741824.0f)) << bitsOf(x);
        ASSERT_EQ(tul::floatToI32Scaled<10>(x), reference::toI32(x * 1024.0f)) << bitsOf(x);
    };
    for (float x : special) check(x);
    for (int i = 0; i < 2000000; ++i) check(floatFromBits(static_cast<uint32_t>(random.next() >> 32)));
    // 16777217 is 2^24 + 1, the first positive integer a float can't hold, so it tests the
    // rounding of the conversion. The minimum is written as a subtraction because 2147483648
    // doesn't fit an int literal.
    const int32_t ints[] = {0, 1, -1, 1023, -1024, 16777217, -16777217, 2147483647, -2147483647 - 1};
    for (int32_t v : ints) {
        // The factor is 2^-10, so the product is exact and the only rounding is in the integer
        // conversion. Comparing bits also tells 0.0f from -0.0f, which == would not.
        EXPECT_EQ(bitsOf(tul::fixedToFloat<10>(v)), bitsOf(static_cast<float>(v) * 0.0009765625f)) << v;
        // The negative entries become large unsigned values: -1 turns into 4294967295, which
        // rounds up to 2^32 as a float.
        const uint32_t u = static_cast<uint32_t>(v);
        EXPECT_EQ(bitsOf(tul::unsignedFixedToFloat<16>(u)), bitsOf(static_cast<float>(u) * 1.52587890625e-05f)) << u;
        EXPECT_EQ(bitsOf(tul::unsignedFixedToFloat<10>(u)), bitsOf(static_cast<float>(u) * 0.0009765625f)) << u;
    }
    for (int i = 0; i < 1000000; ++i) {
        const uint32_t u = static_cast<uint32_t>(random.next() >> 32);
        const int32_t v = static_cast<int32_t>(u);
        ASSERT_EQ(bitsOf(tul::fixedToFloat<10>(v)), bitsOf(static_cast<float>(v) * 0.0009765625f)) << v;
        ASSERT_EQ(bitsOf(tul::unsignedFixedToFloat<16>(u)), bitsOf(static_cast<float>(u) * 1.52587890625e-05f)) << u;
    }
}

// The exponent of the floored gain: trunc(1024 a) held in the int16 range,
// NaN at its top.
TEST(ConvertCrossCheck, ExponentQ10SaturatesToSixteenBits) {
    // Works in double, where a float times 1024 is exact and can't overflow, so truncation and
    // limits see the true product. NaN must be caught first: it fails both comparisons and would
    // reach the integer cast, which is undefined for it. For example, 31.9995117f gives about
    // 32767.5 and truncates to 32767, while 32.0f gives 32768 and is clamped to 32767.
    const auto want = [](float a) -> int32_t {
        if (std::isnan(a)) return 32767;
        const double c = std::trunc(static_cast<double>(a) * 1024.0);
        return c < -32768.0 ? -32768 : (c > 32767.0 ? 32767 : static_cast<int32_t>(c));
    };
    const float special[] = {0.0f, -0.0f, 31.9990234f, 31.9995117f, 32.0f, -32.0f, -32.0009766f, -0.0009765f,
                             1e-45f, 3.0e38f, -3.0e38f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float a : special) EXPECT_EQ(tul::lanes::Scalar::exponentQ10(a), want(a)) << a;
    Random random(14);
    for (int i = 0; i < 2000000; ++i) {
        const float a = floatFromBits(static_cast<uint32_t>(random.next() >> 32));
        ASSERT_EQ(tul::lanes::Scalar::exponentQ10(a), want(a)) << bitsOf(a);
    }
}

TEST(LnScaledCrossCheck, ConstantScalesFoldedAsTheGeneralForm) {
    Random random(15);
    for (int i = 0; i < 2000000; ++i) {
        const uint64_t r = random.next();
        // The value comes from the high half and the shift from the low five bits, which spreads
        // the leading one over the 32 positions; unshifted, small arguments would hardly occur.
        const uint32_t x = static_cast<uint32_t>(r >> 32) >> (r % 32u);
        ASSERT_EQ(bitsOf(tul::lnScaledBy<20>(x)), bitsOf(reference::lnScaled(x, 20))) << x;
        ASSERT_EQ(bitsOf(tul::lnScaledBy<30>(x)), bitsOf(reference::lnScaled(x, 30))) << x;
    }
    // Zero has no leading one, and 0x7FFFFFFF and 0x80000000 lie on either side of the step to the
    // top bit.
    for (uint32_t x : {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(bitsOf(tul::lnScaledBy<20>(x)), bitsOf(reference::lnScaled(x, 20))) << x;
        EXPECT_EQ(bitsOf(tul::lnScaledBy<30>(x)), bitsOf(reference::lnScaled(x, 30))) << x;
    }
}

TEST(LnScaledCrossCheck, SmallLargeAndRandomArguments) {
    const int16_t qs[] = {0, 20, 30, 1, -1, 15, -40, 32767, 32760, 32737, -32768, -32700};
    for (int16_t q : qs) {
        for (uint32_t x = 0; x < 70000u; ++x) ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(reference::lnScaled(x, q))) << x << " " << q;
        // Counts down from the top because an upward loop bounded by 0xFFFFFFFF would wrap to 0
        // and not end.
        for (uint32_t x = 0xFFFFFFFFu; x > 0xFFFF0000u; --x) {
            ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(reference::lnScaled(x, q))) << x << " " << q;
        }
    }
    Random random(12);
    for (int i = 0; i < 3000000; ++i) {
        const uint64_t r = random.next();
        const uint32_t x = static_cast<uint32_t>(r >> 32) >> (r % 32u);
        const int16_t q = static_cast<int16_t>(reference::wrap16(static_cast<int32_t>(r & 0xFFFFu)));
        ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(reference::lnScaled(x, q))) << x << " " << q;
    }
}

TEST(ExpQ10CrossCheck, EverySixteenBitArgument) {
    // The counter is wider than the argument so that it can reach 32768 and end the loop; an
    // int16_t would always satisfy the condition.
    for (int32_t b = -32768; b <= 32767; ++b) {
        const int16_t v = static_cast<int16_t>(b);
        ASSERT_EQ(bitsOf(tul::expQ10(v)), bitsOf(reference::expQ10(v))) << b;
    }
}

TEST(LogAddCrossCheck, AroundEveryIndexAndTheCutOff) {
    Random random(13);
    for (int i = 0; i < 2000000; ++i) {
        const float a = random.uniform(-200.0f, 200.0f) * static_cast<float>(1u << (random.next() % 8u));
        float b;
        switch (random.next() % 3u) {
            case 0: b = a + random.uniform(-8.0f, 8.0f); break;
            // Differences that are multiples of 1/32 from -3.75 to 3.75, before the sum rounds.
            // The remainder is cast to int before 120 is taken off, since an unsigned subtraction
            // would wrap for remainders below 120.
            case 1: b = a + static_cast<float>(static_cast<int>(random.next() % 241u) - 120) / 32.0f; break;
            default: b = random.uniform(-1e10f, 1e3f); break;
        }
        ASSERT_EQ(bitsOf(tul::logAdd(a, b)), bitsOf(reference::logAdd(a, b))) << a << " " << b;
        // The swapped order is checked as well, so the larger argument is met in either position.
        ASSERT_EQ(bitsOf(tul::logAdd(b, a)), bitsOf(reference::logAdd(b, a))) << b << " " << a;
    }
    // The exact sum is ln 2 above -1e10, but floats of that size are 1024 apart, so the result
    // must be the argument itself.
    EXPECT_EQ(bitsOf(tul::logAdd(-1e10f, -1e10f)), bitsOf(-1e10f));
}

TEST(ExpIntegralCrossCheck, ItsThreePiecesAndTheClamp) {
    Random random(14);
    for (int i = 0; i < 2000000; ++i) {
        float x;
        // The first three ranges overlap around 0.1 and 1, the values whose lower neighbours are
        // listed in edges, so both sides of each get dense samples.
        switch (random.next() % 4u) {
            case 0: x = random.uniform(-0.1f, 0.2f); break;
            case 1: x = random.uniform(0.05f, 1.1f); break;
            case 2: x = random.uniform(0.9f, 40.0f); break;
            default: x = floatFromBits(static_cast<uint32_t>(random.next() >> 33)); break;  // any positive float
        }
        ASSERT_EQ(bitsOf(tul::expIntegral(x)), bitsOf(reference::expIntegral(x))) << x;
    }
    const float edges[] = {0.0f, -0.0f, 0.1f, std::nextafter(0.1f, 0.0f), 1.0f, std::nextafter(1.0f, 0.0f),
                           24.555f, 25.0f, 1e30f, std::numeric_limits<float>::infinity()};
    for (float x : edges) EXPECT_EQ(bitsOf(tul::expIntegral(x)), bitsOf(reference::expIntegral(x))) << x;
}

}  // namespace
