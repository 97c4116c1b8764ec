// The real transform pair eight lanes wide in AVX2. realFftForward: the two
// 256-point halves (even and odd samples) side by side, the four codelets of
// the even half in lanes 0..3 and those of the odd half in lanes 4..7; the
// radix-4 pass four groups of both halves at a time; the split step eight
// bins at a time. realFftInverse: the split eight bins at a time, then the
// two 256-point inverses (of the even and the odd outputs) side by side. Every lane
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


// ---------------------------------------------------------------------------
// The inverse: the split eight bins at a time, then the two 256-point
// inverses side by side (R's in lanes 0..3, S's in lanes 4..7): the radix-8
// pass four groups of both at a time, the kernels four of each at a time,
// their outputs interleaved straight into the output frame.

// Eight complex values ending at p + 16, in descending order (lane of bin j
// reads the value at p + 14 - 2j), in loadUp8's lane order.
TUL_FFT_INLINE Cx<V8> loadDown8(const float* p) {
    const V8 a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(p)), _MM_SHUFFLE(0, 1, 2, 3)));
    const V8 b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(p + 8)), _MM_SHUFFLE(0, 1, 2, 3)));
    return {_mm256_shuffle_ps(b, a, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(b, a, _MM_SHUFFLE(3, 1, 3, 1))};
}

// Bins 1 .. 120 eight at a time, 121 .. 127 one by one.
TUL_FFT_INLINE void inverseSplit8(const float* x, float* r, float* s) {
    const float* w = kTables.fft.splitTwiddles;
    int k = 1;
    for (; k + 8 <= 128; k += 8) {
        const Cx<V8> ab = loadUp8(x + 2 * k), cd = loadDown8(x + 498 - 2 * k), wk = loadUp8(w + 2 * k);
        storeUp8(r + 2 * k, Cx<V8>{ab.re + cd.re, ab.im - cd.im});
        const V8 e = ab.re - cd.re, f = ab.im + cd.im;
        storeUp8(s + 2 * k, Cx<V8>{e * wk.re + f * wk.im, f * wk.re - e * wk.im});
    }
    for (; k < 128; ++k) {
        inverseSplitBin(x, w, r, s, k);
    }
}

// The per-group twiddles of the radix-8 pass (14 a group) of groups
// g0..g0 + 3 as lane vectors, the same four for both halves.
TUL_FFT_INLINE void radix8Twiddles(const float* rows, V8* cols) {
    for (int j = 0; j < 12; j += 4) {
        V4 r0 = _mm_loadu_ps(rows + j), r1 = _mm_loadu_ps(rows + 14 + j);
        V4 r2 = _mm_loadu_ps(rows + 28 + j), r3 = _mm_loadu_ps(rows + 42 + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        cols[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(r0), r0, 1);
        cols[j + 1] = _mm256_insertf128_ps(_mm256_castps128_ps256(r1), r1, 1);
        cols[j + 2] = _mm256_insertf128_ps(_mm256_castps128_ps256(r2), r2, 1);
        cols[j + 3] = _mm256_insertf128_ps(_mm256_castps128_ps256(r3), r3, 1);
    }
    double x[4];
    std::memcpy(&x[0], rows + 12, sizeof(double));
    std::memcpy(&x[1], rows + 26, sizeof(double));
    std::memcpy(&x[2], rows + 40, sizeof(double));
    std::memcpy(&x[3], rows + 54, sizeof(double));
    const V4 p = _mm_castpd_ps(_mm_set_pd(x[1], x[0]));  // x0 y0 x1 y1
    const V4 q = _mm_castpd_ps(_mm_set_pd(x[3], x[2]));  // x2 y2 x3 y3
    const V4 c12 = _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0));
    const V4 c13 = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1));
    cols[12] = _mm256_insertf128_ps(_mm256_castps128_ps256(c12), c12, 1);
    cols[13] = _mm256_insertf128_ps(_mm256_castps128_ps256(c13), c13, 1);
}

// The radix-8 pass on R (r) and S (s) in place, four groups of each at a
// time; lane 16 is discarded.
void radix8Pass2(float* __restrict r, float* __restrict s, const K32& k) {
    float r0[8], r16[8], s0[8], s16[8];
    radix8Ends(r, r0, r16, k);
    radix8Ends(s, s0, s16, k);
    alignas(16) float t[16 * 14];
    std::memcpy(t, kTables.fft.radix8Twiddles, 15 * 14 * sizeof(float));
    std::memset(t + 15 * 14, 0, 14 * sizeof(float));
    for (int g = 1; g < 16; g += 4) {
        V8 tv[14];
        radix8Twiddles(t + 14 * (g - 1), tv);
        const int lo = 2 * g;
        const int hi = 64 - 6 - 2 * g;
        Cx<V8> u[8], v[8];
        for (int i = 0; i < 4; ++i) {
            u[i] = loadUp2(r + 64 * i + lo, s + 64 * i + lo);
            const Cx<V8> h = loadDown2(r + 64 * i + hi, s + 64 * i + hi);
            u[7 - i] = {h.re, -h.im};
        }
        radix8Core(u, tv, k, v);
        for (int q = 0; q < 4; ++q) {  // kernels 2q and 2q + 1 interleaved
            storeUp2(r + 64 * q + lo, s + 64 * q + lo, Cx<V8>{v[2 * q].re, v[2 * q + 1].re});
            storeDown2(r + 64 * q + hi, s + 64 * q + hi, Cx<V8>{v[2 * q].im, v[2 * q + 1].im});
        }
    }
    storeSubBins(r, r0, r16);
    storeSubBins(s, s0, s16);
}

TUL_FFT_INLINE V8 loadPairs4(const float* a, const float* b, const float* c, const float* d) {
    double x[4];  // 8-byte moves without an alignment claim
    std::memcpy(&x[0], a, sizeof(double));
    std::memcpy(&x[1], b, sizeof(double));
    std::memcpy(&x[2], c, sizeof(double));
    std::memcpy(&x[3], d, sizeof(double));
    return _mm256_castpd_ps(_mm256_set_pd(x[3], x[2], x[1], x[0]));
}

struct InvIn8 {  // kernels c0..c0 + 3 of R (lanes 0..3) and of S (lanes 4..7)
    const float* r;
    const float* s;
    TUL_FFT_INLINE V8 re(int t) const { return loadPairs4(r + 2 * t, r + 64 + 2 * t, s + 2 * t, s + 64 + 2 * t); }
    TUL_FFT_INLINE V8 im(int u) const {
        return loadPairs4(r + 64 - 2 * u, r + 128 - 2 * u, s + 64 - 2 * u, s + 128 - 2 * u);
    }
};

struct InvOut8 {  // y[8n + c0 .. 8n + c0 + 3] of both: interleaved into the frame, S's also to p
    float* output;
    float* p;
    TUL_FFT_INLINE void operator()(int n, V8 v) const {
        const V4 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
        _mm_storeu_ps(output + 16 * n, _mm_unpacklo_ps(lo, hi));
        _mm_storeu_ps(output + 16 * n + 4, _mm_unpackhi_ps(lo, hi));
        _mm_storeu_ps(p + 8 * n, hi);
    }
};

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

// The same writes as the other forms (dsp/fft.cpp): the output, both halves
// of splitWork and halfWork floats 0..256 as S's inverse leaves them.
void realFftInverseAvx2(const float* x, float* output, float* splitWork, float* halfWork) {
    const K32 k = loadK32();
    float* r = splitWork;
    float* s = splitWork + kHalfSpectrumBins;
    halfWork[256] = 0.0f;
    inverseSplitEnds(x, r, s);
    inverseSplit8(x, r, s);
    radix8Pass2(r, s, k);
    hc2r32<V8>(InvIn8{r, s}, InvOut8{output, halfWork}, k);
    hc2r32<V8>(InvIn8{r + 128, s + 128}, InvOut8{output + 8, halfWork + 4}, k);
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
