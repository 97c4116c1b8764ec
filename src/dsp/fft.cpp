// 512-point real FFT pair: an even/odd split step around two
// 256-point real transforms, each a fixed plan of straight-line codelets.
//
// halfFftForward: the 256 reals are 128 complex values z[p] = r[2p] + i r[2p+1];
// four 32-point complex DFTs (one per residue of p mod 4, radix-4 x radix-8
// decimation in time) followed by one radix-4 pass that merges them into the
// 128-point DFT Z and unfolds Z into the real sequence's half spectrum,
// bin k = 1/2 (Z[k] + conj Z[128-k]) - 1/2 i e^(-i 2 pi k/256) (Z[k] - conj Z[128-k]).
//
// halfFftInverse: one radix-8 pass that turns the half spectrum into eight
// 32-point half spectra G_c[s] = e^(i 2 pi s c/256) sum_a H[32a+s] e^(i pi a c/4),
// one per residue c of the output index, then eight 32-point
// half-spectrum-to-real kernels (real even/odd output split, recursively).
//
// Every pass and kernel is straight-line: the only loops left run over the
// 15 identical twiddle groups and the four or eight codelets. All twiddles
// come from kTables.fft (the 32-point constants are radix-8 group 8,
// (cos, sin)(2 pi j/32), j = 1..7); strided data is addressed by constant
// offsets (every one an immediate of the load or store). Each operation is
// rounded on its own (no fused multiply-add).
//
// Three forms of the same arithmetic (dsp/fft_body.h): the scalar one (the
// ARMv7 VFP target) runs one codelet or group at a time; on SSE2 hosts the
// four forward codelets are the four lanes of one vector codelet, the eight
// inverse kernels two four-lane ones, and the radix passes and split steps
// take four groups or bins per vector; where the processor has AVX2,
// realFftForward runs both halves' codelets and radix passes side by side in
// eight lanes and the split eight bins at a time (dsp/fft_avx2.cpp, chosen
// when the library is loaded). A lane does exactly the scalar operations in the
// scalar order, so both forms give the same bits (tests/dsp/fft_test.cpp pins
// them with a digest on the host and under qemu-arm; the TUL_LANES=scalar
// build runs the scalar form on the host).
#include "dsp/fft.h"

#include <cstdint>
#include <cstring>

#include "dsp/dispatch.h"
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_SSE2
#include <emmintrin.h>
#endif

#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

#include "dsp/fft_body.h"

namespace tul {

// The plan is written out for one size: the codelets, passes and split
// steps address floats of the 512-point frame and its 257-bin half spectrum
// by their fixed places.
static_assert(kFftSize == 512 && kHalfSpectrumBins == 257 && kSplitOddOffset == 260,
              "the transform's plan is written out for 512 points");

namespace {

#ifndef TUL_LANES_SSE2
// ---------------------------------------------------------------------------
// Scalar form (the target): one codelet, one group at a time, strided data
// addressed by constant offsets.

struct FwdIn {  // element n of z[4n + m]: floats 8n + 2m, 8n + 2m + 1
    const float* base;
    TUL_FFT_INLINE Cx<float> operator()(int n) const {
        const float* e = base + 8 * n;
        return {e[0], e[1]};
    }
};

struct FwdOut {  // bin s of block m: floats 64m + 2s, 64m + 2s + 1
    float* base;
    TUL_FFT_INLINE void operator()(int s, Cx<float> v) const {
        float* e = base + 2 * s;
        e[0] = v.re;
        e[1] = v.im;
    }
};

struct InvIn {  // kernel 2q + j: block q at stride 2 from float j
    const float* base;
    TUL_FFT_INLINE float re(int t) const { return base[2 * t]; }
    TUL_FFT_INLINE float im(int s) const { return base[64 - 2 * s]; }
};

struct InvOut {  // y[8n + c]
    float* base;
    TUL_FFT_INLINE void operator()(int n, float v) const { base[8 * n] = v; }
};

void radix4Pass(float* __restrict o, const K32& k) {
    float r0[9], r16[8];
    radix4Ends(o, r0, r16, k);
    // The twiddles of angles 2g, 4g and 6g from their table (the vector
    // forms derive them, the same operations, for their lanes).
    const float* t = kTables.fft.radix4Twiddles;
    const float* e = kTables.fft.radix4Derived;
    for (int g = 1; g < 16; ++g) {
        const int lo = 2 * g;
        const int hi = 64 - 2 * g;
        Cx<float> d[4], l[4], up[4], dn[4];
        for (int m = 0; m < 4; ++m) {
            const float* blk = o + 64 * m;
            d[m] = {blk[lo], blk[lo + 1]};
            l[m] = {blk[hi], blk[hi + 1]};
        }
        radix4CoreDerived(d, l, t[6 * (g - 1)], t[6 * (g - 1) + 1], e + 6 * (g - 1), k, up, dn);
        for (int i = 0; i < 4; ++i) {
            float* a = o + 64 * i + lo;
            float* b = o + 64 * (3 - i) + hi;
            a[0] = up[i].re;
            a[1] = up[i].im;
            b[0] = dn[i].re;
            b[1] = dn[i].im;
        }
    }
    storeEnds(o, r0, r16);
}

void radix8Pass(float* __restrict x, const K32& k) {
    float g0[8], g16[8];
    radix8Ends(x, g0, g16, k);
    const float* t = kTables.fft.radix8Twiddles;
    for (int g = 1; g < 16; ++g) {
        const int lo = 2 * g;
        const int hi = 64 - 2 * g;
        Cx<float> u[8], v[8];
        for (int i = 0; i < 4; ++i) {
            const float* blk = x + 64 * i;
            u[i] = {blk[lo], blk[lo + 1]};
            u[7 - i] = {blk[hi], -blk[hi + 1]};
        }
        radix8Core(u, t + 14 * (g - 1), k, v);
        for (int c = 0; c < 8; ++c) {
            subBin(x, c, lo)[0] = v[c].re;
            subBin(x, c, hi)[0] = v[c].im;
        }
    }
    storeSubBins(x, g0, g16);
}

void forwardCodelets(const float* input, float* output, const K32& k) {
    for (int m = 0; m < 4; ++m) {
        dft32Forward<float>(FwdIn{input + 2 * m}, FwdOut{output + 64 * m}, k);
    }
}

// The kernels' input (the split spectrum) and output (the work area) never
// overlap, so the twiddles stay in registers across the stores. (The forward
// codelets keep their order of loads and stores: with the same promise the
// compiler loads ahead and spills.)
void inverseKernels(float* __restrict input, float* __restrict output, const K32& k) {
    for (int c = 0; c < 8; ++c) {
        hc2r32<float>(InvIn{subBin(input, c, 0)}, InvOut{output + c}, k);
    }
}

// Bin k from the front (up) and bin 256 - k from the back (down), four bins
// per step, each addressed at a constant offset from the step's
// pointers (the front and back halves never overlap: bins 0..127 against
// 129..256).
TUL_FFT_INLINE void forwardSplit(const float* __restrict input, float* output) {
    const float* __restrict w = kTables.fft.splitTwiddles;
    float* __restrict up = output;
    float* __restrict down = output + 512;
    for (int k = 0; k < 128; k += 4) {
        for (int j = 0; j < 4; ++j) {
            const float er = up[2 * j], ei = up[2 * j + 1];
            const float orr = input[2 * j], oi = input[2 * j + 1];
            const float wr = w[2 * j], wi = w[2 * j + 1];
            const float tr = wr * orr - wi * oi;
            const float ti = wi * orr + wr * oi;
            up[2 * j] = er + tr;
            up[2 * j + 1] = ei + ti;
            down[1 - 2 * j] = ti - ei;
            down[-2 * j] = er - tr;
        }
        up += 8;
        down -= 8;
        input += 8;
        w += 8;
    }
}

TUL_FFT_INLINE void inverseSplit(const float* x, float* r, float* s) {
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 1; k < 128; ++k) {
        inverseSplitBin(x, w, r, s, k);
    }
}

struct InvOutFrame {  // y[8n + c] of R's kernel c straight into the frame: float 2(8n + c)
    float* base;
    TUL_FFT_INLINE void operator()(int n, float v) const { base[16 * n] = v; }
};

struct InvOutFrameAndWork {  // S's: float 2(8n + c) + 1, and float 8n + c of the work area
    float* base;
    float* work;
    TUL_FFT_INLINE void operator()(int n, float v) const {
        base[16 * n] = v;
        work[8 * n] = v;
    }
};

// The two 256-point inverses, their kernels writing the interleaved frame
// themselves; the work area p is left holding S's inverse, as the other
// forms leave it.
void inverseHalves(float* __restrict r, float* __restrict s, float* __restrict output, float* __restrict p) {
    const K32 k = loadK32();
    radix8Pass(r, k);
    for (int c = 0; c < 8; ++c) hc2r32<float>(InvIn{subBin(r, c, 0)}, InvOutFrame{output + 2 * c}, k);
    radix8Pass(s, k);
    for (int c = 0; c < 8; ++c) {
        hc2r32<float>(InvIn{subBin(s, c, 0)}, InvOutFrameAndWork{output + 2 * c + 1, p + c}, k);
    }
}

#else
// ---------------------------------------------------------------------------
// SSE2 form (hosts): the four forward codelets run as the four lanes of one
// vector codelet, the eight inverse kernels as two four-lane codelets, the
// radix passes four groups at a time and the split steps four bins at a time.

typedef float V4 __attribute__((vector_size(16)));  // __m128 without may_alias

TUL_FFT_INLINE V4 loadPairs(const float* a, const float* b) {  // a[0], a[1], b[0], b[1]
    double lo, hi;  // 8-byte moves without an alignment claim
    std::memcpy(&lo, a, sizeof lo);
    std::memcpy(&hi, b, sizeof hi);
    return _mm_castpd_ps(_mm_set_pd(hi, lo));
}
TUL_FFT_INLINE V4 swapHalves(V4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); }

// 4 complex values at p (re, im interleaved) as lanes 0..3.
TUL_FFT_INLINE Cx<V4> loadUp(const float* p) {
    const V4 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
// 4 complex values ending at p + 8, in descending order: lane i at p + 6 - 2i.
TUL_FFT_INLINE Cx<V4> loadDown(const float* p) {
    const V4 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(b, a, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(b, a, _MM_SHUFFLE(1, 3, 1, 3))};
}
TUL_FFT_INLINE void storeUp(float* p, Cx<V4> v) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(v.re, v.im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v.re, v.im));
}
TUL_FFT_INLINE void storeDown(float* p, Cx<V4> v) {
    _mm_storeu_ps(p, swapHalves(_mm_unpackhi_ps(v.re, v.im)));
    _mm_storeu_ps(p + 4, swapHalves(_mm_unpacklo_ps(v.re, v.im)));
}
// Two interleaved lanes vectors: a0 b0 a1 b1 .. a3 b3, up or down.
TUL_FFT_INLINE void storeUp2(float* p, V4 a, V4 b) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
TUL_FFT_INLINE void storeDown2(float* p, V4 a, V4 b) {
    _mm_storeu_ps(p, swapHalves(_mm_unpackhi_ps(a, b)));
    _mm_storeu_ps(p + 4, swapHalves(_mm_unpacklo_ps(a, b)));
}

// Per-group twiddles of four consecutive groups g0..g0+3 as lane vectors:
// rows of `width` floats of a table of 15 groups (1..15), the missing group
// 16 read as zeros.
template <int Width>
TUL_FFT_INLINE void transposeTwiddles(const float* table, int g0, V4* cols) {
    alignas(16) static constexpr float kZeros[Width] = {};
    const float* rows = table + Width * (g0 - 1);
    const float* last = g0 + 3 <= 15 ? rows + 3 * Width : kZeros;
    for (int j = 0; j + 4 <= Width; j += 4) {
        V4 r0 = _mm_loadu_ps(rows + j), r1 = _mm_loadu_ps(rows + Width + j);
        V4 r2 = _mm_loadu_ps(rows + 2 * Width + j), r3 = _mm_loadu_ps(last + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        cols[j] = r0;
        cols[j + 1] = r1;
        cols[j + 2] = r2;
        cols[j + 3] = r3;
    }
    constexpr int j = Width & ~3;
    if constexpr (Width % 4 == 2) {
        const V4 a = loadPairs(rows + j, rows + Width + j);      // x0 y0 x1 y1
        const V4 b = loadPairs(rows + 2 * Width + j, last + j);  // x2 y2 x3 y3
        cols[j] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        cols[j + 1] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

struct FwdIn4 {  // element n of the four codelets: floats 8n .. 8n + 7
    const float* base;
    TUL_FFT_INLINE Cx<V4> operator()(int n) const { return loadUp(base + 8 * n); }
};

struct FwdOut4 {  // bin s of block m (lane m): floats 64m + 2s, 64m + 2s + 1
    float* base;
    TUL_FFT_INLINE void operator()(int s, Cx<V4> v) const {
        float* e = base + 2 * s;
        const V4 lo = _mm_unpacklo_ps(v.re, v.im), hi = _mm_unpackhi_ps(v.re, v.im);
        _mm_storel_pi(reinterpret_cast<__m64*>(e), lo);
        _mm_storeh_pi(reinterpret_cast<__m64*>(e + 64), lo);
        _mm_storel_pi(reinterpret_cast<__m64*>(e + 128), hi);
        _mm_storeh_pi(reinterpret_cast<__m64*>(e + 192), hi);
    }
};

struct InvIn4 {  // kernels c0..c0+3: blocks q, q + 1 at stride 2 from floats 0 and 1
    const float* base;
    TUL_FFT_INLINE V4 re(int t) const {
        const float* e = base + 2 * t;
        return loadPairs(e, e + 64);
    }
    TUL_FFT_INLINE V4 im(int s) const {
        const float* e = base + 64 - 2 * s;
        return loadPairs(e, e + 64);
    }
};

struct InvOut4 {  // y[8n + c0 .. 8n + c0 + 3]
    float* base;
    TUL_FFT_INLINE void operator()(int n, V4 v) const { _mm_storeu_ps(base + 8 * n, v); }
};

void radix4Pass(float* __restrict o, const K32& k) {
    float r0[9], r16[8];
    radix4Ends(o, r0, r16, k);
    for (int g = 1; g < 16; g += 4) {  // groups g..g+3; lane 16 is discarded
        V4 tv[6];
        transposeTwiddles<6>(kTables.fft.radix4Twiddles, g, tv);
        const int lo = 2 * g;
        const int hi = 64 - 6 - 2 * g;  // 64 - 2(g + 3)
        Cx<V4> d[4], l[4], up[4], dn[4];
        for (int m = 0; m < 4; ++m) {
            const float* blk = o + 64 * m;
            d[m] = loadUp(blk + lo);
            l[m] = loadDown(blk + hi);
        }
        radix4Core(d, l, tv, k, up, dn);
        for (int i = 0; i < 4; ++i) {
            storeUp(o + 64 * i + lo, up[i]);
            storeDown(o + 64 * (3 - i) + hi, dn[i]);
        }
    }
    storeEnds(o, r0, r16);
}

void radix8Pass(float* __restrict x, const K32& k) {
    float g0[8], g16[8];
    radix8Ends(x, g0, g16, k);
    for (int g = 1; g < 16; g += 4) {
        V4 tv[14];
        transposeTwiddles<14>(kTables.fft.radix8Twiddles, g, tv);
        const int lo = 2 * g;
        const int hi = 64 - 6 - 2 * g;
        Cx<V4> u[8], v[8];
        for (int i = 0; i < 4; ++i) {
            const float* blk = x + 64 * i;
            u[i] = loadUp(blk + lo);
            const Cx<V4> h = loadDown(blk + hi);
            u[7 - i] = {h.re, -h.im};
        }
        radix8Core(u, tv, k, v);
        for (int q = 0; q < 4; ++q) {  // kernels 2q and 2q + 1 interleaved
            float* blk = x + 64 * q;
            storeUp2(blk + lo, v[2 * q].re, v[2 * q + 1].re);
            storeDown2(blk + hi, v[2 * q].im, v[2 * q + 1].im);
        }
    }
    storeSubBins(x, g0, g16);
}

void forwardCodelets(const float* input, float* output, const K32& k) {
    dft32Forward<V4>(FwdIn4{input}, FwdOut4{output}, k);
}

void inverseKernels(float* input, float* output, const K32& k) {
    hc2r32<V4>(InvIn4{input}, InvOut4{output}, k);
    hc2r32<V4>(InvIn4{input + 128}, InvOut4{output + 4}, k);
}

TUL_FFT_INLINE void forwardSplit(const float* input, float* output) {
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 0; k < 128; k += 4) {
        const Cx<V4> e = loadUp(output + 2 * k), o = loadUp(input + 2 * k), wk = loadUp(w + 2 * k);
        const V4 tr = wk.re * o.re - wk.im * o.im;
        const V4 ti = wk.im * o.re + wk.re * o.im;
        storeUp(output + 2 * k, Cx<V4>{e.re + tr, e.im + ti});
        storeDown(output + 506 - 2 * k, Cx<V4>{e.re - tr, ti - e.im});
    }
}

TUL_FFT_INLINE void inverseSplit(const float* x, float* r, float* s) {
    const float* w = kTables.fft.splitTwiddles;
    int k = 1;
    for (; k + 4 <= 128; k += 4) {
        const Cx<V4> ab = loadUp(x + 2 * k), cd = loadDown(x + 506 - 2 * k), wk = loadUp(w + 2 * k);
        storeUp(r + 2 * k, Cx<V4>{ab.re + cd.re, ab.im - cd.im});
        const V4 e = ab.re - cd.re, f = ab.im + cd.im;
        storeUp(s + 2 * k, Cx<V4>{e * wk.re + f * wk.im, f * wk.re - e * wk.im});
    }
    for (; k < 128; ++k) {
        inverseSplitBin(x, w, r, s, k);
    }
}

// Whole-vector stores: the evens go out with a copy of themselves in the odd
// places, which storeOdds then replaces (only the end state is observable).
TUL_FFT_INLINE void storeEvens(const float* p, float* output) {
    for (int m = 0; m < kFftSize / 2; m += 4) {
        const V4 v = _mm_loadu_ps(p + m);
        storeUp2(output + 2 * m, v, v);
    }
}

TUL_FFT_INLINE void storeOdds(const float* p, float* output) {
    for (int m = 0; m < kFftSize / 2; m += 4) {
        const V4 a = _mm_loadu_ps(output + 2 * m), b = _mm_loadu_ps(output + 2 * m + 4);
        storeUp2(output + 2 * m, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_loadu_ps(p + m));
    }
}

TUL_FFT_INLINE void inverseHalves(float* r, float* s, float* output, float* p) {
    halfFftInverse(r, p);
    storeEvens(p, output);
    halfFftInverse(s, p);
    storeOdds(p, output);
}
#endif

}  // namespace

void halfFftForward(const float* input, float* output) {
    const K32 k = loadK32();
    forwardCodelets(input, output, k);
    radix4Pass(output, k);
}

void halfFftInverse(float* input, float* output) {
    const K32 k = loadK32();
    radix8Pass(input, k);
    inverseKernels(input, output, k);
}

// The transform leaves floats 0..259 of the output and of the input's first
// half defined. Floats 0..256 are written by the 256-point transforms and
// floats 258, 259 of the output by the split, so only the others are cleared.
namespace {

TUL_FFT_INLINE void realFftForwardHere(float* input, float* output) {
    output[257] = 0.0f;
    halfFftForward(input, output);
    input[257] = input[258] = input[259] = 0.0f;
    halfFftForward(input + kSplitOddOffset, input);
    forwardSplit(input, output);
    forwardSplitMiddle(input, output);
}

}  // namespace

#ifdef TUL_LANES_AVX2
void realFftForwardSse2(float* input, float* output) { realFftForwardHere(input, output); }

namespace {

// Resolved once, when the library is loaded (as dsp/dispatch.h's passes).
using RealFftForwardFunction = void(float*, float*);
RealFftForwardFunction* realFftForwardResolver() __asm__("tul_resolve_realFftForward");
TUL_NO_INSTRUMENT __attribute__((used)) RealFftForwardFunction* realFftForwardResolver() {
    return avx2Usable() ? &realFftForwardAvx2 : &realFftForwardSse2;
}

}  // namespace

void realFftForward(float* input, float* output) __attribute__((ifunc("tul_resolve_realFftForward")));
#else
void realFftForward(float* input, float* output) { realFftForwardHere(input, output); }
#endif

// The 256-point inverse writes P[0..255] each time, so of the work area P
// only P[256] needs clearing.
namespace {

TUL_FFT_INLINE void realFftInverseHere(const float* x, float* output, float* splitWork, float* halfWork) {
    float* r = splitWork;
    float* s = splitWork + kHalfSpectrumBins;
    float* p = halfWork;
    p[256] = 0.0f;
    inverseSplitEnds(x, r, s);
    inverseSplit(x, r, s);
    inverseHalves(r, s, output, p);
}

}  // namespace

#ifdef TUL_LANES_AVX2
void realFftInverseSse2(const float* x, float* output, float* splitWork, float* halfWork) {
    realFftInverseHere(x, output, splitWork, halfWork);
}

namespace {

using RealFftInverseFunction = void(const float*, float*, float*, float*);
RealFftInverseFunction* realFftInverseResolver() __asm__("tul_resolve_realFftInverse");
TUL_NO_INSTRUMENT __attribute__((used)) RealFftInverseFunction* realFftInverseResolver() {
    return avx2Usable() ? &realFftInverseAvx2 : &realFftInverseSse2;
}

}  // namespace

void realFftInverse(const float* x, float* output, float* splitWork, float* halfWork)
    __attribute__((ifunc("tul_resolve_realFftInverse")));
#else
void realFftInverse(const float* x, float* output, float* splitWork, float* halfWork) {
    realFftInverseHere(x, output, splitWork, halfWork);
}
#endif

}  // namespace tul
