// The lane primitives four lanes wide in SSE2 (x86-64's baseline): the names
// of dsp/lanes_scalar.h, every lane giving the bits its scalar counterpart
// gives for the same argument, for every argument (the tests check every
// expQ10 argument, and lnScaled and the conversions over their whole ranges).
// The kernels' integer steps are the scalar ones in 32-bit lanes (16-bit
// products where the values allow); the table reads are done lane by lane.
#ifndef TUL_DSP_LANES_SSE2_H
#define TUL_DSP_LANES_SSE2_H

#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_SSE2

#include <emmintrin.h>

#include <cstdint>

#include "dsp/frame_geometry.h"
#include "dsp/kernel_constants.h"
#include "dsp/lanes_interleaved.h"
#include "dsp/lanes_pair.h"
#include "tables/constant_tables.h"

namespace tul {
namespace lanes {

namespace sse2 {

constexpr __m128 splat(float x) { return __m128{x, x, x, x}; }

// The kernels' uniform constants, read as memory operands (Sse2::opaque).
struct Constants {
    __m128 two20;
    __m128 two30;
    __m128 two31;
    __m128 two32;
    __m128 q10Step;
    __m128 q16Step;
    __m128 expLow;
    __m128 expHigh;
    __m128 sign;
    __m128 codeLimit;
    __m128 two10;
    __m128 below32;
};

constexpr Constants kConstants = {
    splat(kernel::kTwo20),  splat(kernel::kTwo30),  splat(kernel::kTwo31),  splat(kernel::kTwo32),
    splat(kQ10Step),        splat(kQ16Step),        splat(kernel::kExpLow), splat(kernel::kExpHigh),
    splat(-0.0f),           splat(kernel::kCodeLimit),
    splat(1024.0f),         splat(4294967040.0f),  // 2^10, the largest float below 2^32
};

}  // namespace sse2

struct Sse2 {
    using F = __m128;
    using I = __m128i;
    using M = __m128;
    using Codes = __m128i;  // four 16-bit codes in the low half, less 32768 (signed order)
    static constexpr int kWidth = 4;

    // Uniform float vector constants. GCC 12 rebuilds such a constant from
    // its scalar (a load and a shuffle) at every use; read through a pointer
    // the compiler cannot see through, each is one memory operand instead.
    static constexpr F splat(float x) { return sse2::splat(x); }
    template <typename T>
    static const T* opaque(const T* p) {
        __asm__("" : "+r"(p));
        return p;
    }
    static F zero() { return _mm_setzero_ps(); }

    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    // Four interleaved complex values (re, im) as a vector of real and one of
    // imaginary parts, and back.
    static void loadComplex(const float* p, F* re, F* im) {
        const F lo = _mm_loadu_ps(p);
        const F hi = _mm_loadu_ps(p + 4);
        *re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        *im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storeComplex(float* p, F re, F im) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }
    static float lane(F v, int j) { return v[j]; }

    // Ordered comparisons are false for NaN, the negated ones true.
    static M lt(F a, F b) { return _mm_cmplt_ps(a, b); }
    static M le(F a, F b) { return _mm_cmple_ps(a, b); }
    static M gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static M ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    static M ngt(F a, F b) { return _mm_cmpngt_ps(a, b); }
    static M nlt(F a, F b) { return _mm_cmpnlt_ps(a, b); }
    static M nge(F a, F b) { return _mm_cmpnge_ps(a, b); }

    // fn(k) for each group k = begin, begin + kWidth, .. below end, end - begin
    // a multiple of the width.
    template <typename Fn>
    __attribute__((always_inline)) static void eachGroup(int begin, int end, Fn fn) {
        for (int k = begin; k < end; k += kWidth) fn(k);
    }

    static F select(M m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static I select(I m, I a, I b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    // choose(m, a, b): select(m, a(), b()), both computed (the scalar form
    // computes only the case taken).
    template <typename A, typename B>
    static F choose(M m, A a, B b) { return select(m, a(), b()); }
    static F onlyWhere(M m, F a) { return _mm_and_ps(m, a); }
    static M both(M a, M b) { return _mm_and_ps(a, b); }
    // bothThen(a, b): both(a, b()) (the scalar form tests b() only where a holds).
    template <typename B>
    static M bothThen(M a, B b) { return both(a, b()); }
    static M either(M a, M b) { return _mm_or_ps(a, b); }
    static M andNot(M a, M b) { return _mm_andnot_ps(a, b); }
    static bool any(M m) { return _mm_movemask_ps(m) != 0; }
    static bool all(M m) { return _mm_movemask_ps(m) == 15; }
    static int bits(M m) { return _mm_movemask_ps(m); }
    static constexpr int kAllBits = 15;
    // a > b ? a : b, as maxps takes it.
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    // a < b ? a : b, as minps takes it.
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    // x held at c or above: c where x is not above c (NaN too), else x; and
    // at c or below. maxps and minps take their second operand unless the
    // first compares greater (less), so each is one instruction.
    static F atLeast(F x, F c) { return _mm_max_ps(x, c); }
    static F atMost(F x, F c) { return _mm_min_ps(x, c); }
    static F negate(F a) { return _mm_xor_ps(a, opaque(&sse2::kConstants)->sign); }


    // table[index[j]] for each lane of a uint16 table, zero-extended; the
    // indices are in range (below 65536). Each index is read straight from
    // its 16-bit half of the lane (pextrw) and each entry inserted straight
    // from memory (pinsrw).
    static I gather16(const uint16_t* table, I index) {
        I r = _mm_setzero_si128();
        r = _mm_insert_epi16(r, table[_mm_extract_epi16(index, 0)], 0);
        r = _mm_insert_epi16(r, table[_mm_extract_epi16(index, 2)], 2);
        r = _mm_insert_epi16(r, table[_mm_extract_epi16(index, 4)], 4);
        r = _mm_insert_epi16(r, table[_mm_extract_epi16(index, 6)], 6);
        return r;
    }

    // table[index[j]] for each lane of a uint32 table; the indices are in
    // range (below 65536).
    static I gather32(const uint32_t* table, I index) {
        const I a = _mm_cvtsi32_si128(static_cast<int>(table[_mm_extract_epi16(index, 0)]));
        const I b = _mm_cvtsi32_si128(static_cast<int>(table[_mm_extract_epi16(index, 2)]));
        const I c = _mm_cvtsi32_si128(static_cast<int>(table[_mm_extract_epi16(index, 4)]));
        const I d = _mm_cvtsi32_si128(static_cast<int>(table[_mm_extract_epi16(index, 6)]));
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
    }

    // floatToU32 of each lane: negative values and NaN give 0, 2^32 and more
    // give 4294967295, the rest truncate toward zero.
    static I floatToU32(F x) {
        const sse2::Constants* c = opaque(&sse2::kConstants);
        const F two31 = c->two31;
        // max(x, 0) is 0 for NaN and for x not above 0 (maxps takes its
        // second operand unless the first is greater), so every conversion
        // below starts from a value that is 0 or positive.
        const F y = _mm_max_ps(x, _mm_setzero_ps());
        const I upper = _mm_castps_si128(_mm_cmpge_ps(y, two31));
        const I saturated = _mm_castps_si128(_mm_cmpge_ps(y, c->two32));
        // Below 2^31 the signed conversion is the truncation; from 2^31 on it
        // gives 2^31 (the invalid result, only the top bit), and y - 2^31 is
        // exact (y is a multiple of 256 there) and converts below 2^31: its
        // conversion with the top bit set is the truncation.
        const I low = _mm_cvttps_epi32(y);
        const I high = _mm_cvttps_epi32(_mm_sub_ps(y, two31));
        return _mm_or_si128(_mm_or_si128(low, _mm_and_si128(upper, high)), saturated);
    }

    // floatToQ10 of each lane: the signed saturating conversion (NaN gives 0)
    // taken as 16 bits, sign-extended to the lane.
    static I floatToQ10(F y) {
        // cvttps2dq gives INT32_MIN for NaN and out of range, whose low 16
        // bits are those of 0 (NaN's and big negative values' result); big
        // positive values become INT32_MAX, whose low 16 bits are all ones.
        const I big = _mm_castps_si128(_mm_cmpge_ps(y, opaque(&sse2::kConstants)->two31));
        const I v = _mm_or_si128(_mm_cvttps_epi32(y), big);
        return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    }

    // The truncation of values already in the int16 range.
    static I truncate(F y) { return _mm_cvttps_epi32(y); }

    // lnScaled of each lane from E + 127, E being the position of x | 1's
    // leading one, and the nine bits after that one (the table index).
    static F lnScaledFrom(I lead, I i, int16_t q) {
        // e = int16(q + zeros) with zeros = 158 - (E + 127).
        const I e = _mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(q) + 158), lead);
        // 45426 e: the low 16 bits of e taken as int16 (the kernel's int16 e)
        // times 22713, doubled.
        const I product = _mm_slli_epi32(_mm_madd_epi16(e, _mm_set1_epi32(kernel::kLn2Q16Half)), 1);
        const I r = _mm_add_epi32(_mm_sub_epi32(gather16(kTables.kernels.lnTable, i), product),
                                  _mm_set1_epi32(kernel::kLnOffset));
        const I q10 = _mm_srai_epi32(r, 6);
        return _mm_mul_ps(_mm_cvtepi32_ps(q10), opaque(&sse2::kConstants)->q10Step);
    }

    // lnScaled(x, q) of each lane.
    static F lnScaled(I x, int16_t q) {
        // x | 1 has its leading one at E = 31 - zeros. Below 2^24 it converts
        // to float exactly; from 2^24 on x >> 8 does. The float's exponent
        // gives E and its top nine mantissa bits are the nine bits after the
        // leading one, the index the scalar kernel reads from the normalised
        // value.
        const I x1 = _mm_or_si128(x, _mm_set1_epi32(1));
        const I small = _mm_cmpeq_epi32(_mm_srli_epi32(x1, 24), _mm_setzero_si128());
        const I y = select(small, x1, _mm_srli_epi32(x1, 8));
        const I bits = _mm_castps_si128(_mm_cvtepi32_ps(y));
        const I lead = _mm_add_epi32(_mm_srli_epi32(bits, 23),
                                     _mm_andnot_si128(small, _mm_set1_epi32(8)));  // E + 127
        const I i = _mm_and_si128(_mm_srli_epi32(bits, 14), _mm_set1_epi32(kernel::kLnIndexMask));
        return lnScaledFrom(lead, i, q);
    }

    // lnScaled(floatToU32(y), q) of each lane. Where every lane is at least
    // 2^10 (not NaN), y's own bits give E and the index: up to 2^24 the
    // truncation and the | 1 change no bit from the leading one's position
    // down to the ninth after it (all at 2^1 or above), from 2^24 on y is the
    // integer itself; from 2^32 on the conversion saturates to 2^32 - 1,
    // whose E and index (31, 511) are those of the largest float below 2^32,
    // which y is held to (infinity too). Else the conversion and lnScaled.
    static F lnScaledOf(F y, int16_t q) {
        const sse2::Constants* c = opaque(&sse2::kConstants);
        if (_mm_movemask_ps(_mm_cmpge_ps(y, c->two10)) != 15) return lnScaled(floatToU32(y), q);
        const I bits = _mm_castps_si128(_mm_min_ps(y, c->below32));
        const I i = _mm_and_si128(_mm_srli_epi32(bits, 14), _mm_set1_epi32(kernel::kLnIndexMask));
        return lnScaledFrom(_mm_srli_epi32(bits, 23), i, q);
    }

    // expQ10(b) of each lane, b in the int16 range.
    static F expQ10(I b) {
        const I negB = _mm_sub_epi32(_mm_setzero_si128(), b);
        // n = -(negB >> 10), the ceiling of b / 1024: (b + 1023) >> 10.
        const I n = _mm_srai_epi32(_mm_add_epi32(b, _mm_set1_epi32(1023)), 10);
        const I v = gather16(kTables.kernels.expFracSteps, _mm_and_si128(negB, _mm_set1_epi32(1023)));
        const I five = _mm_set1_epi32(kernel::kExpIntLimit);
        const I minusFive = _mm_set1_epi32(-kernel::kExpIntLimit);
        const I below = _mm_cmplt_epi32(n, minusFive);
        const I above = _mm_cmpgt_epi32(n, five);
        // n lies in -32 .. 32: held in -5 .. 5 by the 16-bit minimum and
        // maximum, which leave each lane's high half (its sign extension,
        // 0 or -1 in both n and the bounds' lanes) as it is.
        const I nIndex = _mm_max_epi16(_mm_min_epi16(n, five), minusFive);
        // scale = th 2^16 + tl. Below n = 0 the entries are below 2^16 (th is
        // 0, v scale is tl v); at n = 0 the entry is 2^16 (th v + the
        // rounded tl v is v itself); above, th is at most 148. So every
        // product is one of two 16-bit values, taken for both halves of the
        // entry at once from v in both halves of the lane: the low 16 bits
        // of each half's product (pmullw) and the high ones (pmulhuw).
        const I scale = gather32(kTables.kernels.expIntTable, _mm_add_epi32(nIndex, five));
        const I v2 = _mm_or_si128(v, _mm_slli_epi32(v, 16));
        const I productLow = _mm_mullo_epi16(scale, v2);
        const I productHigh = _mm_mulhi_epu16(scale, v2);
        const I low16 = _mm_set1_epi32(0xFFFF);
        const I tlv = _mm_or_si128(_mm_and_si128(productLow, low16), _mm_slli_epi32(productHigh, 16));
        const I thv = _mm_or_si128(_mm_srli_epi32(productLow, 16), _mm_andnot_si128(low16, productHigh));
        // tl v + 32767 < 2^32: no lane wraps.
        const I rounded = _mm_add_epi32(tlv, _mm_set1_epi32(kernel::kExpRound));
        const I rNeg = _mm_srli_epi32(rounded, 22);
        const I rPos = _mm_add_epi32(thv, _mm_srli_epi32(rounded, 16));
        // rNeg < 2^10 and rPos < 2^31 (at most about 148 * 65535 + 65535), so
        // the signed conversions are the unsigned ones.
        const sse2::Constants* c = opaque(&sse2::kConstants);
        const F fNeg = _mm_mul_ps(_mm_cvtepi32_ps(rNeg), c->q10Step);
        const F fPos = _mm_mul_ps(_mm_cvtepi32_ps(rPos), c->q16Step);
        F out = select(_mm_castsi128_ps(_mm_cmplt_epi32(n, _mm_setzero_si128())), fNeg, fPos);
        out = select(_mm_castsi128_ps(below), c->expLow, out);
        out = select(_mm_castsi128_ps(above), c->expHigh, out);
        return out;
    }

    // lnQ20 of each lane: lnScaled(floatToU32(v * 2^20), 20).
    static F lnQ20(F v) { return lnScaledOf(_mm_mul_ps(v, opaque(&sse2::kConstants)->two20), 20); }
    // expScaled of each lane: expQ10(floatToQ10(a)).
    static F expScaled(F a) { return expQ10(floatToQ10(a)); }
    // expScaled(a * q10), q10 being 1024.
    static F expScaledBy(F a, F q10) { return expScaled(_mm_mul_ps(a, q10)); }

    // The 16-bit codes of the noise tracker's minima, four at a time, held
    // less 32768 so that the signed 16-bit minimum orders them.
    static Codes loadCodes(const uint16_t* p) {
        return _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(INT16_MIN));
    }
    static void storeCodes(uint16_t* p, Codes c) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_xor_si128(c, _mm_set1_epi16(INT16_MIN)));
    }
    static F codesToFloat(Codes c) {
        const I codes = _mm_xor_si128(c, _mm_set1_epi16(INT16_MIN));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(codes, _mm_setzero_si128()));
    }
    // A product's code: below 65535 its truncation (floatToU32), else 65535
    // (NaN too); moved into the signed range and packed without saturating.
    // Held at 65535 or below (NaN taken to 65535), then at 0 or above (0 for
    // values not above 0), the product truncates to its code.
    static Codes toCodes(F p) {
        const F held = _mm_max_ps(_mm_min_ps(p, opaque(&sse2::kConstants)->codeLimit), _mm_setzero_ps());
        const I codes = _mm_cvttps_epi32(held);
        const I biased = _mm_sub_epi32(codes, _mm_set1_epi32(32768));
        return _mm_packs_epi32(biased, biased);
    }
    static Codes minCodes(Codes a, Codes b) { return _mm_min_epi16(a, b); }
};

// The long per-bin passes take two groups of four side by side, so that
// their dependent chains overlap (dsp/lanes_pair.h).
template <>
struct InterleavedOf<Sse2> {
    using Type = Pair<Sse2>;
};

}  // namespace lanes
}  // namespace tul

#endif
#endif
