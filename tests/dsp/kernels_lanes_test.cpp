// The four-lane kernels against the scalar ones, bit for bit: expQ10 for
// every argument, lnScaled over every leading-one position and index, the
// conversions and the floored gain over edge values and random bit patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/presence_floor_body.h"
#include "support/test_support.h"

#ifdef TUL_LANES_SSE2

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

struct Four {
    alignas(16) float f[4];
    alignas(16) int32_t i[4];
};

Four unpack(__m128 v) {
    Four r{};
    _mm_store_ps(r.f, v);
    return r;
}

Four unpack(__m128i v) {
    Four r{};
    _mm_store_si128(reinterpret_cast<__m128i*>(r.i), v);
    return r;
}

TEST(KernelLanes, ExpQ10ForEveryArgument) {
    for (int32_t b = -32768; b <= 32767; b += 4) {
        const Four out = unpack(tul::lanes::Sse2::expQ10(_mm_setr_epi32(b, b + 1, b + 2, b + 3)));
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(bitsOf(out.f[j]), bitsOf(tul::expQ10(static_cast<int16_t>(b + j)))) << b + j;
        }
    }
}

// lnScaled reads x through its leading one and the nine bits after it: every
// x below 2^20, then for each leading-one position above, each nine-bit index
// with the lowest, highest and a random tail, in lanes mixing small and large
// arguments; q covering the int16 wrap of the exponent.
TEST(KernelLanes, LnScaledOverEveryLeadAndIndex) {
    std::vector<uint32_t> xs;
    for (uint32_t x = 0; x < (1u << 20); ++x) xs.push_back(x);
    Random random(5);
    for (int lead = 20; lead < 32; ++lead) {
        const uint32_t step = 1u << (lead - 9);
        for (uint32_t top = 0; top < 512u; ++top) {
            const uint32_t first = (1u << lead) | (top * step);
            xs.push_back(first);
            xs.push_back(first + (step - 1u));
            xs.push_back(first + static_cast<uint32_t>(random.next() % step));
        }
    }
    xs.push_back(0xFFFFFFFFu);
    while (xs.size() % 4 != 0) xs.push_back(0u);
    // Shuffle so lanes mix magnitudes.
    for (size_t i = xs.size() - 1; i > 0; --i) std::swap(xs[i], xs[random.next() % (i + 1)]);
    const int16_t qs[] = {20, 30, 0, -40, 32767, 32737, -32768};
    for (int16_t q : qs) {
        for (size_t i = 0; i < xs.size(); i += 4) {
            const __m128i x = _mm_setr_epi32(static_cast<int32_t>(xs[i]), static_cast<int32_t>(xs[i + 1]),
                                             static_cast<int32_t>(xs[i + 2]), static_cast<int32_t>(xs[i + 3]));
            const Four out = unpack(tul::lanes::Sse2::lnScaled(x, q));
            for (int j = 0; j < 4; ++j) {
                ASSERT_EQ(bitsOf(out.f[j]), bitsOf(tul::lnScaled(xs[i + j], q))) << xs[i + j] << " q " << q;
            }
        }
    }
}

std::vector<float> edgeAndRandomFloats(uint64_t seed, int count) {
    std::vector<float> v = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.99999994f, 4294967040.0f, 4294967296.0f,
                            2147483520.0f, 2147483648.0f, 2147483904.0f, -2147483648.0f, -2147483904.0f,
                            32767.0f, 32767.5f, 32768.0f, -32768.0f, -32768.5f, -32769.0f, 65535.0f, 65536.0f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1e-45f, 20.0f, 1e-15f};
    Random random(seed);
    for (int i = 0; i < count; ++i) {
        // Random bit patterns, and values in the ranges the pipeline uses.
        v.push_back(floatFromBits(static_cast<uint32_t>(random.next() >> 32)));
        v.push_back(random.uniform(0.0f, 25.0f));
    }
    while (v.size() % 4 != 0) v.push_back(1.0f);
    return v;
}

TEST(KernelLanes, ConversionsOverEdgesAndBitPatterns) {
    const std::vector<float> v = edgeAndRandomFloats(9, 500000);
    for (size_t i = 0; i < v.size(); i += 4) {
        const __m128 x = _mm_loadu_ps(&v[i]);
        const Four u = unpack(tul::lanes::Sse2::floatToU32(x));
        const Four q = unpack(tul::lanes::Sse2::floatToQ10(x));
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(static_cast<uint32_t>(u.i[j]), tul::floatToU32(v[i + j])) << bitsOf(v[i + j]);
            ASSERT_EQ(q.i[j], tul::floatToQ10(v[i + j])) << bitsOf(v[i + j]);
        }
    }
}

TEST(KernelLanes, FlooredGainOverEdgesAndBitPatterns) {
    const std::vector<float> g = edgeAndRandomFloats(13, 100000);
    Random random(17);
    const float floors[] = {tul::kLnFloorMinus15Db, tul::kLnFloorMinus12Db, -3.0f, 0.0f};
    for (size_t i = 0; i < g.size(); i += 4) {
        alignas(16) float p[4];
        for (int j = 0; j < 4; ++j) {
            // Mostly probabilities, sometimes any bit pattern.
            p[j] = (random.next() & 7u) == 0 ? floatFromBits(static_cast<uint32_t>(random.next() >> 32))
                                            : random.uniform(0.0f, 1.0f);
        }
        const float floorLn = floors[(i / 4) % 4];
        const Four out = unpack(tul::flooredGainLanes<tul::lanes::Sse2>(_mm_load_ps(p), _mm_loadu_ps(&g[i]), _mm_set1_ps(floorLn)));
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(bitsOf(out.f[j]), bitsOf(tul::flooredGain(p[j], g[i + j], floorLn)))
                << "p " << bitsOf(p[j]) << " g " << bitsOf(g[i + j]);
        }
    }
}

}  // namespace

#endif
