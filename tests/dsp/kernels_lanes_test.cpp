// The lane kernels (SSE2, and AVX2 where the processor has it) against the
// scalar ones, bit for bit: expQ10 for every argument, lnScaled over every
// leading-one position and index, the conversions and the floored gain over
// edge values and random bit patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/convert.h"
#include "dsp/dispatch.h"
#include "dsp/kernels.h"
#include "dsp/lanes_avx2.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_floor_body.h"
#include "postfilter/presence_floor_constants.h"
#include "support/test_support.h"

#ifdef TUL_LANES_SSE2

namespace {

// Each width's kernels over arrays of its own lane count. (The floored gain
// is a pass's, so only its baseline instance is reachable here; its AVX2
// instance is checked in the pass, postfilter_lanes_test.)
template <class L>
struct KernelsOf {
    // Only declared here; TUL_TEST_KERNELS supplies the members as explicit specialisations for
    // each width. One call handles exactly one vector, so each array must hold at least L::kWidth
    // elements.
    static void expQ10(const int32_t* b, float* out);
    static void lnScaled(const uint32_t* x, int16_t q, float* out);
    // Both conversions of the same input. The q10 results come back in 32-bit lanes and are
    // compared with the scalar int16_t as integers, so they must be sign-extended: a wrapped 32768
    // has to read -32768, not 32768.
    static void convert(const float* x, uint32_t* u, int32_t* q10);
};

// Wraps the template in a plain function over arrays so that its address fits Width::flooredGain.
// p and g differ per lane, while the one floorLn is copied to each lane.
void flooredGainSse2(const float* p, const float* g, float floorLn, float* out) {
    using tul::lanes::Sse2;
    Sse2::store(out, tul::flooredGainLanes<Sse2>(Sse2::load(p), Sse2::load(g), Sse2::splat(floorLn)));
}

}  // namespace

// The definitions, in each width's instruction set.
#define TUL_TEST_KERNELS(L, IntVector, loadI, storeI)                                                      \
    template <>                                                                                          \
    void KernelsOf<L>::expQ10(const int32_t* b, float* out) {                                           \
        L::store(out, L::expQ10(loadI(reinterpret_cast<const IntVector*>(b))));                         \
    }                                                                                                    \
    template <>                                                                                          \
    void KernelsOf<L>::lnScaled(const uint32_t* x, int16_t q, float* out) {                             \
        L::store(out, L::lnScaled(loadI(reinterpret_cast<const IntVector*>(x)), q));                    \
    }                                                                                                    \
    template <>                                                                                          \
    void KernelsOf<L>::convert(const float* x, uint32_t* u, int32_t* q10) {                             \
        storeI(reinterpret_cast<IntVector*>(u), L::floatToU32(L::load(x)));                              \
        storeI(reinterpret_cast<IntVector*>(q10), L::floatToQ10(L::load(x)));                            \
    }

namespace {
using tul::lanes::Sse2;
// The integer side uses unaligned loads and stores, since the tests pass pointers into ordinary
// vectors. These specialisations must come before widths(), whose use of KernelsOf would otherwise
// instantiate the members first, which the language forbids.
TUL_TEST_KERNELS(Sse2, __m128i, _mm_loadu_si128, _mm_storeu_si128)
}  // namespace

#ifdef TUL_LANES_AVX2
#include "dsp/avx2_region_begin.h"
namespace {
using tul::lanes::Avx2;
// Has to stay between the region's begin and end includes, which keep the AVX2 code apart from the
// rest of the file. The functions are reached only through the pointers that widths() hands out
// after its run-time check.
TUL_TEST_KERNELS(Avx2, __m256i, _mm256_loadu_si256, _mm256_storeu_si256)
}  // namespace
#include "dsp/avx2_region_end.h"
#endif

namespace {

using testsupport::bitsOf;
using testsupport::floatFromBits;
using testsupport::Random;

// One instruction set's kernels as plain function pointers, so each test is written once and loops
// over widths at run time. The tests step their arrays by lanes, and a kernel reads and writes
// that many elements per call.
struct Width {
    const char* name;
    int lanes;
    void (*expQ10)(const int32_t*, float*);
    void (*lnScaled)(const uint32_t*, int16_t, float*);
    void (*convert)(const float*, uint32_t*, int32_t*);
    // May be null where no instance can be reached from this file; callers must test it first. The
    // other three pointers are set for each width.
    void (*flooredGain)(const float*, const float*, float, float*);
};

// Taking the addresses runs none of the kernels. The floored gain is passed in because KernelsOf
// has no member for it.
template <class L>
Width widthOf(const char* name, void (*flooredGain)(const float*, const float*, float, float*)) {
    return {name, L::kWidth, KernelsOf<L>::expQ10, KernelsOf<L>::lnScaled, KernelsOf<L>::convert, flooredGain};
}

std::vector<Width> widths() {
    std::vector<Width> w = {widthOf<Sse2>("SSE2", flooredGainSse2)};
#ifdef TUL_LANES_AVX2
    // Needs both the build to include AVX2 and the processor to support it; calling these kernels
    // elsewhere would raise an illegal instruction. Where it is left out, the tests still run over
    // SSE2.
    if (tul::avx2Usable()) w.push_back(widthOf<tul::lanes::Avx2>("AVX2", nullptr));
#endif
    return w;
}

TEST(KernelLanes, ExpQ10ForEveryArgument) {
    for (const Width& w : widths()) {
        std::vector<int32_t> b(w.lanes);
        std::vector<float> out(w.lanes);
        for (int32_t first = -32768; first <= 32767; first += w.lanes) {
            // With 4 or 8 lanes the 65536 arguments divide evenly, the last group of 8 being 32760
            // to 32767. The 0 only fills lanes past the end for a width that doesn't divide them,
            // keeping the cast below in range.
            for (int j = 0; j < w.lanes; ++j) b[j] = first + j <= 32767 ? first + j : 0;
            w.expQ10(b.data(), out.data());
            for (int j = 0; j < w.lanes; ++j) {
                ASSERT_EQ(bitsOf(out[j]), bitsOf(tul::expQ10(static_cast<int16_t>(b[j])))) << w.name << " " << b[j];
            }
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
        // The number of arguments sharing a leading one and nine-bit index. For lead 20 it is
        // 2048, so top 1 covers 1050624 to 1052671; for lead 31 and top 511 the last value is
        // exactly 0xFFFFFFFF, so the sums don't overflow.
        const uint32_t step = 1u << (lead - 9);
        for (uint32_t top = 0; top < 512u; ++top) {
            const uint32_t first = (1u << lead) | (top * step);
            xs.push_back(first);
            xs.push_back(first + (step - 1u));
            xs.push_back(first + static_cast<uint32_t>(random.next() % step));
        }
    }
    // The padding that follows brings the size to a multiple of 8, the widest lane count, so the
    // load at &xs[i] stays inside the vector for both widths.
    xs.push_back(0xFFFFFFFFu);
    while (xs.size() % 8 != 0) xs.push_back(0u);
    // Shuffle so lanes mix magnitudes.
    for (size_t i = xs.size() - 1; i > 0; --i) std::swap(xs[i], xs[random.next() % (i + 1)]);
    // The values near the int16 ends are there for the wrap; 20 and 30 are the scales that also
    // have constant forms in lnScaledBy.
    const int16_t qs[] = {20, 30, 0, -40, 32767, 32737, -32768};
    for (const Width& w : widths()) {
        std::vector<float> out(w.lanes);
        for (int16_t q : qs) {
            for (size_t i = 0; i < xs.size(); i += w.lanes) {
                w.lnScaled(&xs[i], q, out.data());
                for (int j = 0; j < w.lanes; ++j) {
                    ASSERT_EQ(bitsOf(out[j]), bitsOf(tul::lnScaled(xs[i + j], q)))
                        << w.name << " " << xs[i + j] << " q " << q;
                }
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
    while (v.size() % 8 != 0) v.push_back(1.0f);
    return v;
}

TEST(KernelLanes, ConversionsOverEdgesAndBitPatterns) {
    const std::vector<float> v = edgeAndRandomFloats(9, 500000);
    for (const Width& w : widths()) {
        std::vector<uint32_t> u(w.lanes);
        std::vector<int32_t> q(w.lanes);
        for (size_t i = 0; i < v.size(); i += w.lanes) {
            w.convert(&v[i], u.data(), q.data());
            for (int j = 0; j < w.lanes; ++j) {
                // The message gives the input's bits rather than its value, so a failing NaN can
                // be rebuilt with floatFromBits.
                ASSERT_EQ(u[j], tul::floatToU32(v[i + j])) << w.name << " " << bitsOf(v[i + j]);
                ASSERT_EQ(q[j], tul::floatToQ10(v[i + j])) << w.name << " " << bitsOf(v[i + j]);
            }
        }
    }
}

TEST(KernelLanes, FlooredGainOverEdgesAndBitPatterns) {
    const std::vector<float> g = edgeAndRandomFloats(13, 100000);
    const float floors[] = {tul::kLnFloorMinus15Db, tul::kLnFloorMinus12Db, -3.0f, 0.0f};
    for (const Width& w : widths()) {
        if (w.flooredGain == nullptr) continue;
        // Created anew for each width and drawn in element order, so an element's p doesn't depend
        // on the lane count.
        Random random(17);
        std::vector<float> p(w.lanes), out(w.lanes);
        for (size_t i = 0; i < g.size(); i += w.lanes) {
            for (int j = 0; j < w.lanes; ++j) {
                // Mostly probabilities, sometimes any bit pattern.
                p[j] = (random.next() & 7u) == 0 ? floatFromBits(static_cast<uint32_t>(random.next() >> 32))
                                                : random.uniform(0.0f, 1.0f);
            }
            // Changes every 8 elements whatever the width, so one vector has a single floor and an
            // element gets the same floor in each width: elements 24 to 31 use index 3, and 32
            // starts again at 0. Two SSE2 calls in a row share a floor.
            const float floorLn = floors[(i / 8) % 4];
            w.flooredGain(p.data(), &g[i], floorLn, out.data());
            for (int j = 0; j < w.lanes; ++j) {
                // Compared by bits, so the lanes must also agree with the scalar form on the sign
                // of zero and on which NaN comes out when p or g is one.
                ASSERT_EQ(bitsOf(out[j]), bitsOf(tul::flooredGain(p[j], g[i + j], floorLn)))
                    << w.name << " p " << bitsOf(p[j]) << " g " << bitsOf(g[i + j]);
            }
        }
    }
}

}  // namespace

#endif
