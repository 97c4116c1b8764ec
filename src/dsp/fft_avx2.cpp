// realFftForward eight lanes wide in AVX2: the two 256-point halves (even
// and odd samples) side by side, the four codelets of the even half in lanes
// 0..3 and those of the odd half in lanes 4..7; the radix-4 pass four groups
// of both halves at a time; the split step eight bins at a time. Every lane
// does the scalar form's operations in their order (dsp/fft_body.h), so the
// bits are those of the scalar and SSE2 forms. Only ever called once
// avx2Usable() has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

// Every header the body includes is included above, so only the transform's
// own code is compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "dsp/fft_body.h"

namespace tul {

namespace {

typedef float V4 __attribute__((vector_size(16)));  // __m128 without may_alias
typedef float V8 __attribute__((vector_size(32)));  // __m256 without may_alias

TUL_FFT_INLINE V8 loadHalves(const float* lo, const float* hi) {  // lo[0..3], hi[0..3]
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

// Four complex values at p (lanes 0..3) and four at q (lanes 4..7), each run
// in ascending order; loadDown2: each run descending (lane i at p + 6 - 2i).
TUL_FFT_INLINE Cx<V8> loadUp2(const float* p, const float* q) {
    const V8 a = loadHalves(p, q), b = loadHalves(p + 4, q + 4);
    return {_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
TUL_FFT_INLINE Cx<V8> loadDown2(const float* p, const float* q) {
    const V8 a = loadHalves(p, q), b = loadHalves(p + 4, q + 4);
    return {_mm256_shuffle_ps(b, a, _MM_SHUFFLE(0, 2, 0, 2)), _mm256_shuffle_ps(b, a, _MM_SHUFFLE(1, 3, 1, 3))};
}
TUL_FFT_INLINE void storeUp2(float* p, float* q, Cx<V8> v) {
    const V8 lo = _mm256_unpacklo_ps(v.re, v.im), hi = _mm256_unpackhi_ps(v.re, v.im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(q, _mm256_permute2f128_ps(lo, hi, 0x31));
}
TUL_FFT_INLINE void storeDown2(float* p, float* q, Cx<V8> v) {
    const V8 lo = _mm256_permute_ps(_mm256_unpacklo_ps(v.re, v.im), _MM_SHUFFLE(1, 0, 3, 2));
    const V8 hi = _mm256_permute_ps(_mm256_unpackhi_ps(v.re, v.im), _MM_SHUFFLE(1, 0, 3, 2));
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(hi, lo, 0x20));
    _mm256_storeu_ps(q, _mm256_permute2f128_ps(hi, lo, 0x31));
}

// Eight consecutive complex values at p. The lanes hold bins 0, 1, 4, 5, 2,
// 3, 6, 7 (no lane crosses a half); storeUp8 puts them back in place,
// storeDown8 stores them in descending order (bin 7 first).
TUL_FFT_INLINE Cx<V8> loadUp8(const float* p) {
    const V8 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    return {_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
TUL_FFT_INLINE void storeUp8(float* p, Cx<V8> v) {
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(v.re, v.im));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(v.re, v.im));
}
TUL_FFT_INLINE void storeDown8(float* p, Cx<V8> v) {
    const __m256d lo = _mm256_castps_pd(_mm256_unpacklo_ps(v.re, v.im));  // bins 0, 1 | 2, 3
    const __m256d hi = _mm256_castps_pd(_mm256_unpackhi_ps(v.re, v.im));  // bins 4, 5 | 6, 7
    _mm256_storeu_ps(p, _mm256_castpd_ps(_mm256_permute4x64_pd(hi, _MM_SHUFFLE(0, 1, 2, 3))));
    _mm256_storeu_ps(p + 8, _mm256_castpd_ps(_mm256_permute4x64_pd(lo, _MM_SHUFFLE(0, 1, 2, 3))));
}

struct FwdIn8 {  // element n of the eight codelets: floats 8n .. 8n + 7 of each half
    const float* base;
    TUL_FFT_INLINE Cx<V8> operator()(int n) const { return loadUp2(base + 8 * n, base + kSplitOddOffset + 8 * n); }
};

struct FwdOut8 {  // bin s of block m: floats 64m + 2s, 64m + 2s + 1 of each half's output
    float* even;
    float* odd;
    TUL_FFT_INLINE void operator()(int s, Cx<V8> v) const {
        const V8 lo = _mm256_unpacklo_ps(v.re, v.im), hi = _mm256_unpackhi_ps(v.re, v.im);
        const V4 lo0 = _mm256_castps256_ps128(lo), hi0 = _mm256_castps256_ps128(hi);
        const V4 lo1 = _mm256_extractf128_ps(lo, 1), hi1 = _mm256_extractf128_ps(hi, 1);
        float* e = even + 2 * s;
        float* o = odd + 2 * s;
        _mm_storel_pi(reinterpret_cast<__m64*>(e), lo0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(e + 64), lo0);
        _mm_storel_pi(reinterpret_cast<__m64*>(e + 128), hi0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(e + 192), hi0);
        _mm_storel_pi(reinterpret_cast<__m64*>(o), lo1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(o + 64), lo1);
        _mm_storel_pi(reinterpret_cast<__m64*>(o + 128), hi1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(o + 192), hi1);
    }
};

// Both halves' codelets: the even half's outputs go to output, the odd
// half's to input floats 0..255. The codelet loads all of its inputs before
// it stores any output, so the odd half's outputs may replace the even
// samples.
void forwardCodelets2(float* input, float* output, const K32& k) {
    dft32Forward<V8>(FwdIn8{input}, FwdOut8{output, input}, k);
}

// The per-group twiddles of groups g0..g0 + 3 as lane vectors, the same four
// for both halves (a missing group 16 reads as zeros).
TUL_FFT_INLINE void groupTwiddles(const float* rows, V8* cols) {
    V4 r0 = _mm_loadu_ps(rows), r1 = _mm_loadu_ps(rows + 6);
    V4 r2 = _mm_loadu_ps(rows + 12), r3 = _mm_loadu_ps(rows + 18);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    double x[4];
    std::memcpy(&x[0], rows + 4, sizeof(double));
    std::memcpy(&x[1], rows + 10, sizeof(double));
    std::memcpy(&x[2], rows + 16, sizeof(double));
    std::memcpy(&x[3], rows + 22, sizeof(double));
    const V4 p = _mm_castpd_ps(_mm_set_pd(x[1], x[0]));  // x0 y0 x1 y1
    const V4 q = _mm_castpd_ps(_mm_set_pd(x[3], x[2]));  // x2 y2 x3 y3
    const V4 c4 = _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0));
    const V4 c5 = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1));
    const V4 c[6] = {r0, r1, r2, r3, c4, c5};
    for (int j = 0; j < 6; ++j) {
        cols[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(c[j]), c[j], 1);
    }
}

// The radix-4 pass on the even half's codelet outputs (even) and the odd
// half's (odd), four groups of each at a time; lane 16 is discarded.
void radix4Pass2(float* __restrict even, float* __restrict odd, const K32& k) {
    float r0[9], r16[8], q0[9], q16[8];
    radix4Ends(even, r0, r16, k);
    radix4Ends(odd, q0, q16, k);
    alignas(16) float t[16 * 6];
    std::memcpy(t, kTables.fft.radix4Twiddles, 15 * 6 * sizeof(float));
    std::memset(t + 15 * 6, 0, 6 * sizeof(float));
    for (int g = 1; g < 16; g += 4) {
        V8 tv[6];
        groupTwiddles(t + 6 * (g - 1), tv);
        const int lo = 2 * g;
        const int hi = 64 - 6 - 2 * g;
        Cx<V8> d[4], l[4], up[4], dn[4];
        for (int m = 0; m < 4; ++m) {
            d[m] = loadUp2(even + 64 * m + lo, odd + 64 * m + lo);
            l[m] = loadDown2(even + 64 * m + hi, odd + 64 * m + hi);
        }
        radix4Core(d, l, tv, k, up, dn);
        for (int i = 0; i < 4; ++i) {
            storeUp2(even + 64 * i + lo, odd + 64 * i + lo, up[i]);
            storeDown2(even + 64 * (3 - i) + hi, odd + 64 * (3 - i) + hi, dn[i]);
        }
    }
    storeEnds(even, r0, r16);
    storeEnds(odd, q0, q16);
}

// Bins k .. k + 7 from the front and 256 - k - 7 .. 256 - k from the back.
TUL_FFT_INLINE void forwardSplit8(const float* input, float* output) {
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 0; k < 128; k += 8) {
        const Cx<V8> e = loadUp8(output + 2 * k), o = loadUp8(input + 2 * k), wk = loadUp8(w + 2 * k);
        const V8 tr = wk.re * o.re - wk.im * o.im;
        const V8 ti = wk.im * o.re + wk.re * o.im;
        storeUp8(output + 2 * k, Cx<V8>{e.re + tr, e.im + ti});
        storeDown8(output + 498 - 2 * k, Cx<V8>{e.re - tr, ti - e.im});
    }
}

}  // namespace

// The same writes as the other forms (dsp/fft.cpp): output floats 0..513,
// input floats 0..259.
void realFftForwardAvx2(float* input, float* output) {
    const K32 k = loadK32();
    output[257] = 0.0f;
    input[257] = input[258] = input[259] = 0.0f;
    forwardCodelets2(input, output, k);
    radix4Pass2(output, input, k);
    forwardSplit8(input, output);
    forwardSplitMiddle(input, output);
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
