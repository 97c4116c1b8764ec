// The small helpers of the AVX2 lane loops, eight floats (V) or 32-bit
// integers (I) at a time, compiled for AVX2 like the loops that use them: for
// files built where AVX2 lanes are enabled, their callers only ever run once
// avx2Usable() has held.
#ifndef TUL_DSP_LANES_AVX2_H
#define TUL_DSP_LANES_AVX2_H

#include <immintrin.h>

#include <cstdint>

#include "dsp/avx2_region_begin.h"

namespace tul {
namespace avx2 {
namespace {  // internal to each file, as the loops using them

using V = __m256;
using I = __m256i;

inline V splat8(float x) { return _mm256_set1_ps(x); }
inline I splat8i(int32_t x) { return _mm256_set1_epi32(x); }

// mask ? a : b (masks are all ones or all zeros per lane).
inline V select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
inline I select(I mask, I a, I b) { return _mm256_blendv_epi8(b, a, mask); }
inline I asInt(V v) { return _mm256_castps_si256(v); }
inline V asFloat(I v) { return _mm256_castsi256_ps(v); }

// The comparisons of the SSE2 loops: ordered ones false for NaN, the negated
// ones true for it.
inline V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline V le(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline V ngt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
inline V nlt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }

}  // namespace
}  // namespace avx2
}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
