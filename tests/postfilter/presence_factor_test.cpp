// The presence factor's shortcut: outside its narrow varying range the result
// is taken without the logarithm, and it is the same as the full computation
// for every input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "postfilter/presence_factor.h"
#include "support/test_support.h"

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;

// The share of speech from the table decibels of u = floatToU32(x * 2^20).
float shareOfCode(uint32_t u) {
    const float d = tul::lnScaled(u, 20) * 4.3429446f;
    if (d <= -10.0f) return 0.005f;
    if (d < -5.0f) return (d + 10.0f) * 0.199f + 0.005f;
    return 1.0f;
}

// The full computation, every step taken.
float fullPresenceFactor(float x) {
    const float d = x > 0.0f ? tul::lnQ20(x) * 4.3429446f : -100.0f;
    if (d <= -10.0f) return 0.005f;
    if (d < -5.0f) return (d + 10.0f) * 0.199f + 0.005f;
    return 1.0f;
}

constexpr uint32_t kLastLow = 104959u;    // the largest u whose share is 0.005
constexpr uint32_t kFirstHigh = 332288u;  // the smallest u whose share is 1

// Every u in [0, 2^32): up to 2^22 one by one; above, lnScaled(u, 20) reads
// only the position of u's leading one and the nine bits after it, so one u
// of each such group stands for all of it (the group's lowest and highest
// are both checked).
TEST(PresenceFactor, ConstantForEveryCodeOutsideTheVaryingRange) {
    for (uint32_t u = 0; u < (1u << 22); ++u) {
        const float share = shareOfCode(u);
        if (u <= kLastLow) {
            ASSERT_EQ(bitsOf(share), bitsOf(0.005f)) << u;
        } else if (u >= kFirstHigh) {
            ASSERT_EQ(bitsOf(share), bitsOf(1.0f)) << u;
        } else {
            ASSERT_NE(bitsOf(share), bitsOf(0.005f)) << u;
        }
    }
    EXPECT_NE(bitsOf(shareOfCode(kFirstHigh - 1)), bitsOf(1.0f));
    for (int lead = 22; lead < 32; ++lead) {
        const uint32_t step = 1u << (lead - 9);
        for (uint32_t top = 0; top < 512u; ++top) {
            const uint32_t first = (1u << lead) | (top * step);
            const uint32_t last = first + (step - 1u);
            ASSERT_EQ(bitsOf(tul::lnScaled(first, 20)), bitsOf(tul::lnScaled(last, 20))) << first;
            ASSERT_EQ(bitsOf(shareOfCode(first)), bitsOf(1.0f)) << first;
        }
    }
}

// The limits split the floats where the codes split: x * 2^20 is exact, and
// it and the truncating conversion never decrease as x grows.
TEST(PresenceFactor, LimitsSplitTheFloatsAtTheCodes) {
    const float scale = 1048576.0f;
    EXPECT_EQ(tul::floatToU32(std::nextafter(tul::kPresenceFactorLow, 0.0f) * scale), kLastLow);
    EXPECT_EQ(tul::floatToU32(tul::kPresenceFactorLow * scale), kLastLow + 1u);
    EXPECT_EQ(tul::floatToU32(std::nextafter(tul::kPresenceFactorHigh, 0.0f) * scale), kFirstHigh - 1u);
    EXPECT_EQ(tul::floatToU32(tul::kPresenceFactorHigh * scale), kFirstHigh);
}

// The library's factor against the full computation: the special values,
// every float from a quarter of the low limit to four times the high one, and
// bit patterns spread over the whole range.
TEST(PresenceFactor, SameAsTheFullComputationForEveryInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                             floatFromBits(0xFFC00001u), floatFromBits(1u), -1.0f, 1.0f, 4096.0f, 1e30f,
                             tul::kPresenceFactorLow, tul::kPresenceFactorHigh};
    for (float x : special) EXPECT_EQ(bitsOf(tul::presenceFactor(x)), bitsOf(fullPresenceFactor(x))) << x;
    const uint32_t from = bitsOf(tul::kPresenceFactorLow * 0.25f);
    const uint32_t to = bitsOf(tul::kPresenceFactorHigh * 4.0f);
    for (uint32_t b = from; b <= to; ++b) {
        const float x = floatFromBits(b);
        ASSERT_EQ(bitsOf(tul::presenceFactor(x)), bitsOf(fullPresenceFactor(x))) << x;
    }
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4093u) {
        const float x = floatFromBits(static_cast<uint32_t>(b));
        ASSERT_EQ(bitsOf(tul::presenceFactor(x)), bitsOf(fullPresenceFactor(x))) << b;
    }
}

// The in-place form over an array: the same bits as the factor of each value,
// whatever the mix of values in a group of lanes and whatever the length.
TEST(PresenceFactor, InPlaceFormGivesEveryValuesFactor) {
    testsupport::Random random(5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float picks[] = {nan, -1.0f, 0.0f, 0.05f, tul::kPresenceFactorLow, 0.2f, tul::kPresenceFactorHigh, 3.0f, 1e30f};
    for (int n : {0, 1, 3, 4, 5, 8, 255, 256}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) {
                const uint64_t r = random.next() % 12u;
                v = r < 9u ? picks[r] : random.uniform(0.0f, 0.5f);
            }
            std::vector<float> got = x;
            tul::presenceFactorsInPlace(got.data(), n);
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(bitsOf(got[k]), bitsOf(fullPresenceFactor(x[k]))) << "n " << n << ", value " << x[k];
            }
        }
    }
}

}  // namespace
