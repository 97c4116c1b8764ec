// Smoothing across frequency: the stored windows' worked outputs bit for bit,
// and the three-run convolution (with its four-at-a-time middle run) against
// a plain sum of products in increasing input index.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dsp/smoothing.h"
#include "support/reference_kernels.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::bitsOf;

const float* window3() { return tul::kTables.smoothing.smoothWindow3; }
const float* window7() { return tul::kTables.smoothing.smoothWindow7; }

float nearest(const char* decimal) { return std::strtof(decimal, nullptr); }

// The plain sum y[n] = sum over j of x[j] w[n - j], by the reference convolution.
std::vector<float> plainConvolution(const std::vector<float>& x, const std::vector<float>& w) {
    std::vector<float> y(x.size() + w.size() - 1);
    reference::convolve(x.data(), static_cast<int>(x.size()), w.data(), static_cast<int>(w.size()), y.data());
    return y;
}

// Runs convolve into a buffer with guard values after the a + L - 1 outputs.
std::vector<float> convolveGuarded(const std::vector<float>& x, const float* w, uint32_t taps) {
    const uint32_t a = static_cast<uint32_t>(x.size());
    std::vector<float> y(a + taps - 1 + 8, -7.25f);
    tul::convolve(x.data(), a, w, taps, y.data());
    for (size_t i = a + taps - 1; i < y.size(); ++i) EXPECT_EQ(y[i], -7.25f) << "written past the end at " << i;
    y.resize(a + taps - 1);
    return y;
}

TEST(Smoothing, OnesWithThreeTaps) {
    const std::vector<float> ones(256, 1.0f);
    const std::vector<float> y = convolveGuarded(ones, window3(), 3);
    ASSERT_EQ(y.size(), 258u);
    EXPECT_EQ(bitsOf(y[0]), bitsOf(0.25f));
    EXPECT_EQ(bitsOf(y[1]), bitsOf(0.75f));  // centred bin 0
    for (int k = 1; k <= 254; ++k) EXPECT_EQ(bitsOf(y[k + 1]), bitsOf(1.0f)) << "bin " << k;
    EXPECT_EQ(bitsOf(y[256]), bitsOf(0.75f));  // centred bin 255
    EXPECT_EQ(bitsOf(y[257]), bitsOf(0.25f));
}

TEST(Smoothing, OnesWithSevenTaps) {
    const std::vector<float> ones(256, 1.0f);
    const std::vector<float> y = convolveGuarded(ones, window7(), 7);
    ASSERT_EQ(y.size(), 262u);
    // Centred bin k is output k + 3; the two ends differ in the last bits
    // because the stored taps are not exactly symmetric.
    struct Case { int bin; const char* value; };
    const Case cases[] = {
        {0, "0.62500006"},   {1, "0.838388443"}, {2, "0.963388443"},
        {253, "0.963388383"}, {254, "0.838388383"}, {255, "0.625"},
    };
    for (const Case& c : cases) EXPECT_EQ(bitsOf(y[c.bin + 3]), bitsOf(nearest(c.value))) << "bin " << c.bin;
    for (int k = 3; k <= 252; ++k) EXPECT_EQ(bitsOf(y[k + 3]), bitsOf(1.0f)) << "bin " << k;
}

TEST(Smoothing, ImpulseReproducesTheWindowInStoredOrder) {
    for (uint32_t taps : {3u, 7u}) {
        const float* w = taps == 3 ? window3() : window7();
        for (uint32_t at : {0u, 1u, 100u, 254u, 255u}) {
            std::vector<float> x(256, 0.0f);
            x[at] = 1.0f;
            const std::vector<float> y = convolveGuarded(x, w, taps);
            for (uint32_t n = 0; n < y.size(); ++n) {
                const float want = (n >= at && n - at < taps) ? w[n - at] : 0.0f;
                EXPECT_EQ(bitsOf(y[n]), bitsOf(want)) << "L = " << taps << ", impulse at " << at << ", output " << n;
            }
        }
    }
    // With seven taps and the impulse at 100 the centred bins 97..103 are w[0]..w[6].
    std::vector<float> x(256, 0.0f);
    x[100] = 1.0f;
    const std::vector<float> y = convolveGuarded(x, window7(), 7);
    for (int k = 97; k <= 103; ++k) EXPECT_EQ(bitsOf(y[k + 3]), bitsOf(window7()[k - 97])) << "bin " << k;
}

// Inputs over a wide range of magnitudes and signs, so that a different order
// of addition would change the rounding.
TEST(Smoothing, BitIdenticalToThePlainOrderedSum) {
    testsupport::Random random(2024);
    const uint32_t tapCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
    for (uint32_t taps : tapCounts) {
        std::vector<uint32_t> lengths = {taps, taps + 1, taps + 2, taps + 3, taps + 4, taps + 5, 17, 31, 256, 257, 258, 259};
        for (uint32_t a : lengths) {
            if (a < taps) continue;
            std::vector<float> w(taps);
            for (float& v : w) v = random.uniform(-1.0f, 1.0f);
            std::vector<float> x(a);
            for (float& v : x) v = random.gaussian() * static_cast<float>(1u << (random.next() % 20u));
            const std::vector<float> want = plainConvolution(x, w);
            const std::vector<float> got = convolveGuarded(x, w.data(), taps);
            for (size_t n = 0; n < want.size(); ++n) {
                ASSERT_EQ(bitsOf(got[n]), bitsOf(want[n])) << "a = " << a << ", L = " << taps << ", output " << n;
            }
        }
    }
}

}  // namespace
