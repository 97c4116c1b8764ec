// The lane primitives eight lanes wide in AVX2: the names of
// dsp/lanes_scalar.h and dsp/lanes_sse2.h, every lane giving the bits its
// scalar counterpart gives, with the table reads as gathers and the 32-bit
// products as single instructions. Compiled for AVX2 like the passes that
// use them (a file includes this header where its AVX2 region may open):
// their callers only ever run once avx2Usable() has held.
#ifndef TUL_DSP_LANES_AVX2_H
#define TUL_DSP_LANES_AVX2_H

#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/frame_geometry.h"
#include "dsp/kernel_constants.h"
#include "dsp/lanes_interleaved.h"
#include "tables/constant_tables.h"

#include "dsp/avx2_region_begin.h"

#include "dsp/lanes_pair.h"

namespace tul {
namespace lanes {

namespace avx2 {

constexpr __m256 splat(float x) { return __m256{x, x, x, x, x, x, x, x}; }

// The kernels' uniform constants, read as memory operands (Avx2::opaque).
struct Constants {
    __m256 two20;
    __m256 two30;
    __m256 two31;
    __m256 two32;
    __m256 q10Step;
    __m256 q16Step;
    __m256 expLow;
    __m256 expHigh;
    __m256 sign;
    __m256 codeLimit;
};

constexpr Constants kConstants = {
    splat(kernel::kTwo20),  splat(kernel::kTwo30),  splat(kernel::kTwo31),  splat(kernel::kTwo32),
    splat(kQ10Step),        splat(kQ16Step),        splat(kernel::kExpLow), splat(kernel::kExpHigh),
    splat(-0.0f),           splat(kernel::kCodeLimit),
};

}  // namespace avx2

struct Avx2 {
    using F = __m256;
    using I = __m256i;
    using M = __m256;
    using Codes = __m128i;  // eight 16-bit codes
    static constexpr int kWidth = 8;

    static constexpr F splat(float x) { return avx2::splat(x); }
    template <typename T>
    static const T* opaque(const T* p) {
        __asm__("" : "+r"(p));
        return p;
    }
    static F zero() { return _mm256_setzero_ps(); }
    static I splatI(int32_t x) { return _mm256_set1_epi32(x); }

    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    // Eight interleaved complex values (re, im) as a vector of real and one
    // of imaginary parts, bins in order, and back.
    static void loadComplex(const float* p, F* re, F* im) {
        const F lo = _mm256_loadu_ps(p);
        const F hi = _mm256_loadu_ps(p + 8);
        // Bins 0, 1, 4, 5 | 2, 3, 6, 7, then the middle pairs swapped.
        const F r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const F i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        *re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
        *im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void storeComplex(float* p, F re, F im) {
        const F lo = _mm256_unpacklo_ps(re, im);  // bins 0, 1 | 4, 5
        const F hi = _mm256_unpackhi_ps(re, im);  // bins 2, 3 | 6, 7
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    static float lane(F v, int j) { return v[j]; }

    // Ordered comparisons are false for NaN, the negated ones true.
    static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static M gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M ngt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
    static M nlt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }
    static M nge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NGE_UQ); }

    // fn(k) for each group k = begin, begin + kWidth, .. below end, end - begin
    // a multiple of the width.
    template <typename Fn>
    __attribute__((always_inline)) static void eachGroup(int begin, int end, Fn fn) {
        for (int k = begin; k < end; k += kWidth) fn(k);
    }

    // mask ? a : b (masks are all ones or all zeros per lane).
    static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
    static I select(I m, I a, I b) { return _mm256_blendv_epi8(b, a, m); }
    // choose(m, a, b): select(m, a(), b()), both computed (the scalar form
    // computes only the case taken).
    template <typename A, typename B>
    static F choose(M m, A a, B b) { return select(m, a(), b()); }
    static F onlyWhere(M m, F a) { return _mm256_and_ps(m, a); }
    static M both(M a, M b) { return _mm256_and_ps(a, b); }
    // bothThen(a, b): both(a, b()) (the scalar form tests b() only where a holds).
    template <typename B>
    static M bothThen(M a, B b) { return both(a, b()); }
    static M either(M a, M b) { return _mm256_or_ps(a, b); }
    static M andNot(M a, M b) { return _mm256_andnot_ps(a, b); }
    static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
    static bool all(M m) { return _mm256_movemask_ps(m) == 255; }
    static int bits(M m) { return _mm256_movemask_ps(m); }
    static constexpr int kAllBits = 255;
    // a > b ? a : b, as maxps takes it.
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    // a < b ? a : b, as minps takes it.
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    // x held at c or above (at c or below): c where x is not above (below) c,
    // NaN too, else x; maxps and minps take their second operand unless the
    // first compares greater (less).
    static F atLeast(F x, F c) { return _mm256_max_ps(x, c); }
    static F atMost(F x, F c) { return _mm256_min_ps(x, c); }
    static F negate(F a) { return _mm256_xor_ps(a, opaque(&avx2::kConstants)->sign); }

    // Four bytes from the uint16 table at each lane's index: the entry in the
    // low half, the next in the high half (the reads stay inside kTables).
    static I gather16(const uint16_t* table, I index) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
    }

    static I floatToU32(F x) {
        const avx2::Constants* c = opaque(&avx2::kConstants);
        const F two31 = c->two31;
        const I positive = _mm256_castps_si256(gt(x, _mm256_setzero_ps()));
        const I upper = _mm256_castps_si256(ge(x, two31));
        const I saturated = _mm256_castps_si256(ge(x, c->two32));
        const I low = _mm256_cvttps_epi32(x);
        const I high = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_sub_ps(x, two31)), splatI(INT32_MIN));
        return _mm256_or_si256(_mm256_and_si256(positive, select(upper, high, low)), saturated);
    }

    static I floatToQ10(F y) {
        const I ordered = _mm256_castps_si256(_mm256_cmp_ps(y, y, _CMP_ORD_Q));
        const I big = _mm256_castps_si256(ge(y, opaque(&avx2::kConstants)->two31));
        I v = _mm256_and_si256(_mm256_cvttps_epi32(y), ordered);
        v = select(big, splatI(INT32_MAX), v);
        return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
    }

    static I truncate(F y) { return _mm256_cvttps_epi32(y); }

    static F lnScaled(I x, int16_t q) {
        const I x1 = _mm256_or_si256(x, splatI(1));
        const I small = _mm256_cmpeq_epi32(_mm256_srli_epi32(x1, 24), _mm256_setzero_si256());
        const I y = select(small, x1, _mm256_srli_epi32(x1, 8));
        const I bits = _mm256_castps_si256(_mm256_cvtepi32_ps(y));
        const I lead = _mm256_add_epi32(_mm256_srli_epi32(bits, 23), _mm256_andnot_si256(small, splatI(8)));
        const I i = _mm256_and_si256(_mm256_srli_epi32(bits, 14), splatI(kernel::kLnIndexMask));
        const I e = _mm256_sub_epi32(splatI(static_cast<int32_t>(q) + 158), lead);
        const I product = _mm256_slli_epi32(_mm256_madd_epi16(e, splatI(kernel::kLn2Q16Half)), 1);
        const I entry = _mm256_and_si256(gather16(kTables.kernels.lnTable, i), splatI(0xFFFF));
        const I r = _mm256_add_epi32(_mm256_sub_epi32(entry, product), splatI(kernel::kLnOffset));
        return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(r, 6)), opaque(&avx2::kConstants)->q10Step);
    }

    static F expQ10(I b) {
        const I negB = _mm256_sub_epi32(_mm256_setzero_si256(), b);
        const I n = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srai_epi32(negB, 10));
        // The fraction table interpolated, read from its 1024 results
        // (expFracSteps at negB mod 1024; the entry after the last is
        // lnTable's first).
        static_assert(offsetof(KernelTables, lnTable) == offsetof(KernelTables, expFracSteps) + sizeof(uint16_t) * 1024,
                      "the fraction steps' last read stays inside the tables");
        const I v = _mm256_and_si256(gather16(kTables.kernels.expFracSteps, _mm256_and_si256(negB, splatI(1023))),
                                     splatI(0xFFFF));
        const I five = splatI(kernel::kExpIntLimit);
        const I minusFive = splatI(-kernel::kExpIntLimit);
        const I below = _mm256_cmpgt_epi32(minusFive, n);
        const I above = _mm256_cmpgt_epi32(n, five);
        const I nIndex = _mm256_max_epi32(minusFive, _mm256_min_epi32(n, five));
        // The integer table's eleven entries by two permutations (of entries
        // 0..7 and 3..10) rather than a gather.
        static_assert(sizeof kTables.kernels.expIntTable == 11 * sizeof(int32_t), "entries 0..10");
        const I index = _mm256_add_epi32(nIndex, five);
        const int* intTable = reinterpret_cast<const int*>(kTables.kernels.expIntTable);
        const I fromLow = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const I*>(intTable)), index);
        const I fromHigh = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const I*>(intTable + 3)),
                                                       _mm256_sub_epi32(index, splatI(3)));
        const I scale = select(_mm256_cmpgt_epi32(index, splatI(7)), fromHigh, fromLow);
        const I half = splatI(kernel::kExpRound);
        const I rNeg = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, scale), half), 22);
        const I th = _mm256_srli_epi32(scale, 16);
        const I tl = _mm256_and_si256(scale, splatI(0xFFFF));
        const I scaled = _mm256_add_epi32(_mm256_mullo_epi32(th, v),
                                          _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(tl, v), half), 16));
        const I rPos = select(_mm256_cmpeq_epi32(n, _mm256_setzero_si256()), v, scaled);
        const avx2::Constants* c = opaque(&avx2::kConstants);
        const F fNeg = _mm256_mul_ps(_mm256_cvtepi32_ps(rNeg), c->q10Step);
        const F fPos = _mm256_mul_ps(_mm256_cvtepi32_ps(rPos), c->q16Step);
        F out = select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_setzero_si256(), n)), fNeg, fPos);
        out = select(_mm256_castsi256_ps(below), c->expLow, out);
        out = select(_mm256_castsi256_ps(above), c->expHigh, out);
        return out;
    }

    // lnScaled(floatToU32(y), q) of each lane.
    static F lnScaledOf(F y, int16_t q) { return lnScaled(floatToU32(y), q); }
    static F lnQ20(F v) { return lnScaled(floatToU32(_mm256_mul_ps(v, opaque(&avx2::kConstants)->two20)), 20); }
    static F expScaled(F a) { return expQ10(floatToQ10(a)); }
    // expScaled(a * q10), q10 being 1024.
    static F expScaledBy(F a, F q10) { return expScaled(_mm256_mul_ps(a, q10)); }

    // The 16-bit codes of the noise tracker's minima, eight at a time.
    static Codes loadCodes(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeCodes(uint16_t* p, Codes c) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), c); }
    static F codesToFloat(Codes c) { return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(c)); }
    // A product's code: below 65535 its truncation, else 65535 (NaN too). A
    // negative product truncates to a negative lane or 0, which the packing's
    // unsigned saturation makes 0, the code of a product that is not
    // positive.
    static Codes toCodes(F p) {
        const I below = _mm256_castps_si256(lt(p, opaque(&avx2::kConstants)->codeLimit));
        const I codes = select(below, _mm256_cvttps_epi32(p), splatI(0xFFFF));
        return _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
    }
    static Codes minCodes(Codes a, Codes b) { return _mm_min_epu16(a, b); }
};

// The long per-bin passes take four groups of eight side by side (two
// would leave much of the out-of-order window idle, eight spill registers).
template <>
struct InterleavedOf<Avx2> {
    using Type = Pair<Pair<Avx2>>;
};

}  // namespace lanes
}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
#endif
