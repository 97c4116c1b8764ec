// The table kernels of kernels.h and the conversions of convert.h four lanes
// at a time in SSE2: every lane gives the bits its scalar counterpart gives
// for the same argument, for every argument (the tests check every expQ10
// argument, and lnScaled and the conversions over their whole ranges). The
// integer steps are the scalar ones in 32-bit lanes; the table reads are done
// lane by lane. Defined only where SSE2 is the baseline.
#ifndef TUL_DSP_KERNELS_LANES_H
#define TUL_DSP_KERNELS_LANES_H

#if defined(__SSE2__) && !defined(TUL_LANES_SCALAR)
#define TUL_KERNEL_LANES 1

#include <emmintrin.h>

#include <cstdint>

#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

namespace tul {
namespace lanes {

// Uniform float vector constants. GCC 12 rebuilds such a constant from its
// scalar (a load and a shuffle) at every use; read through a pointer the
// compiler cannot see through, each is one memory operand instead.
constexpr __m128 splat(float x) { return __m128{x, x, x, x}; }

template <typename T>
inline const T* opaque(const T* p) {
    __asm__("" : "+r"(p));
    return p;
}

struct KernelConstants {
    __m128 two20;
    __m128 two30;
    __m128 two31;
    __m128 two32;
    __m128 q10Step;
    __m128 q16Step;
    __m128 expLow;
    __m128 expHigh;
};

constexpr KernelConstants kKernelConstants = {
    splat(1048576.0f), splat(1073741824.0f), splat(2147483648.0f), splat(4294967296.0f),
    splat(kQ10Step),   splat(kQ16Step),      splat(1.0e-15f),      splat(1048576.0f),
};

inline __m128 select(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The low 32 bits of each lane's product (SSE2 multiplies two lanes at once).
inline __m128i mulLow(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// table[index[j]] for each lane; the indices are in range.
template <typename T>
inline __m128i gather(const T* table, __m128i index) {
    const int i0 = _mm_cvtsi128_si32(index);
    const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    const int i2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)));
    const int i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)));
    return _mm_set_epi32(static_cast<int>(table[i3]), static_cast<int>(table[i2]),
                         static_cast<int>(table[i1]), static_cast<int>(table[i0]));
}

// table[index[j]] and table[index[j] + 1] of each lane in one 32-bit read,
// the first in the low half (x86 is little-endian); index[j] + 1 is in range.
inline __m128i gatherPair(const uint16_t* table, __m128i index) {
    uint32_t pair[4];
    const int i0 = _mm_cvtsi128_si32(index);
    const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    const int i2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)));
    const int i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)));
    __builtin_memcpy(&pair[0], table + i0, sizeof pair[0]);
    __builtin_memcpy(&pair[1], table + i1, sizeof pair[1]);
    __builtin_memcpy(&pair[2], table + i2, sizeof pair[2]);
    __builtin_memcpy(&pair[3], table + i3, sizeof pair[3]);
    return _mm_setr_epi32(static_cast<int>(pair[0]), static_cast<int>(pair[1]), static_cast<int>(pair[2]),
                          static_cast<int>(pair[3]));
}

// floatToU32 of each lane: negative values and NaN give 0, 2^32 and more
// give 4294967295, the rest truncate toward zero.
inline __m128i floatToU32(__m128 x) {
    const KernelConstants* c = opaque(&kKernelConstants);
    const __m128 two31 = c->two31;
    const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(x, _mm_setzero_ps()));
    const __m128i upper = _mm_castps_si128(_mm_cmpge_ps(x, two31));
    const __m128i saturated = _mm_castps_si128(_mm_cmpge_ps(x, c->two32));
    // Below 2^31 the signed conversion is the truncation; from 2^31 on, x -
    // 2^31 is exact (x is a multiple of 256 there) and converts below 2^31.
    const __m128i low = _mm_cvttps_epi32(x);
    const __m128i high = _mm_add_epi32(_mm_cvttps_epi32(_mm_sub_ps(x, two31)), _mm_set1_epi32(INT32_MIN));
    const __m128i r = select(upper, high, low);
    return _mm_or_si128(_mm_and_si128(positive, r), saturated);
}

// floatToQ10 of each lane: the signed saturating conversion (NaN gives 0)
// taken as 16 bits, sign-extended to the lane.
inline __m128i floatToQ10(__m128 y) {
    const __m128i ordered = _mm_castps_si128(_mm_cmpord_ps(y, y));
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(y, opaque(&kKernelConstants)->two31));
    // cvttps2dq gives INT32_MIN for NaN and out of range: big positive
    // values become INT32_MAX, NaN 0, big negative values stay INT32_MIN.
    __m128i v = _mm_and_si128(_mm_cvttps_epi32(y), ordered);
    v = select(big, _mm_set1_epi32(INT32_MAX), v);
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

// lnScaled(x, q) of each lane.
inline __m128 lnScaled(__m128i x, int16_t q) {
    // x | 1 has its leading one at E = 31 - zeros. Below 2^24 it converts to
    // float exactly; from 2^24 on x >> 8 does. The float's exponent gives E
    // and its top nine mantissa bits are the nine bits after the leading one,
    // the index the scalar kernel reads from the normalised value.
    const __m128i x1 = _mm_or_si128(x, _mm_set1_epi32(1));
    const __m128i small = _mm_cmpeq_epi32(_mm_srli_epi32(x1, 24), _mm_setzero_si128());
    const __m128i y = select(small, x1, _mm_srli_epi32(x1, 8));
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(y));
    const __m128i lead = _mm_add_epi32(_mm_srli_epi32(bits, 23),
                                       _mm_andnot_si128(small, _mm_set1_epi32(8)));  // E + 127
    const __m128i i = _mm_and_si128(_mm_srli_epi32(bits, 14), _mm_set1_epi32(511));
    // e = int16(q + zeros) with zeros = 158 - (E + 127).
    const __m128i e = _mm_sub_epi32(_mm_set1_epi32(static_cast<int32_t>(q) + 158), lead);
    // 45426 e: the low 16 bits of e taken as int16 (the kernel's int16 e)
    // times 22713, doubled.
    const __m128i product = _mm_slli_epi32(_mm_madd_epi16(e, _mm_set1_epi32(22713)), 1);
    const __m128i r = _mm_add_epi32(_mm_sub_epi32(gather(kTables.kernels.lnTable, i), product),
                                    _mm_set1_epi32(1408206));
    const __m128i q10 = _mm_srai_epi32(r, 6);
    return _mm_mul_ps(_mm_cvtepi32_ps(q10), opaque(&kKernelConstants)->q10Step);
}

// expQ10(b) of each lane, b in the int16 range.
inline __m128 expQ10(__m128i b) {
    const __m128i negB = _mm_sub_epi32(_mm_setzero_si128(), b);
    const __m128i n = _mm_sub_epi32(_mm_setzero_si128(), _mm_srai_epi32(negB, 10));
    const __m128i u = _mm_and_si128(_mm_slli_epi32(negB, 6), _mm_set1_epi32(0xFFFF));
    const __m128i h = _mm_srli_epi32(u, 8);
    const __m128i w = _mm_and_si128(u, _mm_set1_epi32(255));
    const uint16_t* t = kTables.kernels.expFracTable;
    const __m128i pair = gatherPair(t, h);
    const __m128i th0 = _mm_and_si128(pair, _mm_set1_epi32(0xFFFF));
    const __m128i th1 = _mm_srli_epi32(pair, 16);
    const __m128i v = _mm_sub_epi32(th0, _mm_srli_epi32(mulLow(w, _mm_sub_epi32(th0, th1)), 8));
    const __m128i five = _mm_set1_epi32(5);
    const __m128i minusFive = _mm_set1_epi32(-5);
    const __m128i below = _mm_cmplt_epi32(n, minusFive);
    const __m128i above = _mm_cmpgt_epi32(n, five);
    const __m128i nIndex = select(below, minusFive, select(above, five, n));
    const __m128i scale = gather(kTables.kernels.expIntTable, _mm_add_epi32(nIndex, five));
    const __m128i half = _mm_set1_epi32(32767);
    const __m128i rNeg = _mm_srli_epi32(_mm_add_epi32(mulLow(v, scale), half), 22);
    const __m128i th = _mm_srli_epi32(scale, 16);
    const __m128i tl = _mm_and_si128(scale, _mm_set1_epi32(0xFFFF));
    const __m128i scaled = _mm_add_epi32(mulLow(th, v), _mm_srli_epi32(_mm_add_epi32(mulLow(tl, v), half), 16));
    const __m128i rPos = select(_mm_cmpeq_epi32(n, _mm_setzero_si128()), v, scaled);
    // rNeg < 2^10 and rPos < 2^31 (at most about 148 * 65535 + 65535), so the
    // signed conversions are the unsigned ones.
    const KernelConstants* c = opaque(&kKernelConstants);
    const __m128 fNeg = _mm_mul_ps(_mm_cvtepi32_ps(rNeg), c->q10Step);
    const __m128 fPos = _mm_mul_ps(_mm_cvtepi32_ps(rPos), c->q16Step);
    __m128 out = select(_mm_castsi128_ps(_mm_cmplt_epi32(n, _mm_setzero_si128())), fNeg, fPos);
    out = select(_mm_castsi128_ps(below), c->expLow, out);
    out = select(_mm_castsi128_ps(above), c->expHigh, out);
    return out;
}

// lnQ20 of each lane: lnScaled(floatToU32(v * 2^20), 20).
inline __m128 lnQ20(__m128 v) { return lnScaled(floatToU32(_mm_mul_ps(v, opaque(&kKernelConstants)->two20)), 20); }

}  // namespace lanes
}  // namespace tul

#endif
#endif
