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
// offsets in the scalar form (every one an immediate of the load or store)
// and through the index tables in the vector form. Each operation is rounded
// on its own (no fused multiply-add).
//
// Two forms of the same arithmetic: the scalar one (the ARMv7 VFP target)
// runs one codelet or group at a time; on SSE2 hosts the four forward
// codelets are the four lanes of one vector codelet, the eight inverse
// kernels two four-lane ones, and the radix passes and split steps take four
// groups or bins per vector. A lane does exactly the scalar operations in the
// scalar order, so both forms give the same bits (tests/dsp/fft_test.cpp pins
// them with a digest on the host and under qemu-arm; the TUL_LANES=scalar
// build runs the scalar form on the host).
#include "dsp/fft.h"

#include <cstdint>
#include <cstring>

#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_SSE2
#include <emmintrin.h>
#endif

#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

#define TUL_FFT_INLINE inline __attribute__((always_inline))

namespace tul {

// The plan is written out for one size: the codelets, passes and split
// steps address floats of the 512-point frame and its 257-bin half spectrum
// by their fixed places.
static_assert(kFftSize == 512 && kHalfSpectrumBins == 257 && kSplitOddOffset == 260,
              "the transform's plan is written out for 512 points");

namespace {

template <class V>
struct Cx {
    V re, im;
};

template <class V>
TUL_FFT_INLINE Cx<V> operator+(Cx<V> a, Cx<V> b) {
    return {a.re + b.re, a.im + b.im};
}
template <class V>
TUL_FFT_INLINE Cx<V> operator-(Cx<V> a, Cx<V> b) {
    return {a.re - b.re, a.im - b.im};
}

// A * a + B * b for signs A, B in {+1, -1}, as one addition.
template <int A, int B, class V>
TUL_FFT_INLINE V comb(V a, V b) {
    if constexpr (A > 0 && B > 0) return a + b;
    else if constexpr (A > 0) return a - b;
    else if constexpr (B > 0) return b - a;
    else return -(a + b);
}

// S i x, S in {+1, -1}.
template <int S, class V>
TUL_FFT_INLINE Cx<V> mulI(Cx<V> x) {
    if constexpr (S > 0) return {-x.im, x.re};
    else return {x.im, -x.re};
}
// a + S i b and a - S i b.
template <int S, class V>
TUL_FFT_INLINE Cx<V> addI(Cx<V> a, Cx<V> b) {
    if constexpr (S > 0) return {a.re - b.im, a.im + b.re};
    else return {a.re + b.im, a.im - b.re};
}
template <int S, class V>
TUL_FFT_INLINE Cx<V> subI(Cx<V> a, Cx<V> b) {
    return addI<-S>(a, b);
}

// x e^(-i t) and x e^(+i t) for (c, s) = (cos t, sin t).
template <class V, class T>
TUL_FFT_INLINE Cx<V> mulConj(Cx<V> x, T c, T s) {
    return {x.re * c + x.im * s, x.im * c - x.re * s};
}
template <class V, class T>
TUL_FFT_INLINE Cx<V> mulTw(Cx<V> x, T c, T s) {
    return {x.re * c - x.im * s, x.re * s + x.im * c};
}

// (cos, sin)(2 pi q/32), q = 0..7, from radix-8 group 8.
struct K32 {
    float c[8];
    float s[8];
};

TUL_FFT_INLINE K32 loadK32() {
    const float* t = kTables.fft.radix8Twiddles + 7 * 14;
    K32 k;
    k.c[0] = 1.0f;
    k.s[0] = 0.0f;
    for (int j = 1; j < 8; ++j) {
        k.c[j] = t[2 * j - 2];
        k.s[j] = t[2 * j - 1];
    }
    return k;
}

// x e^(S i 2 pi P/32): quarter turns and their signs are folded into the
// additions, an eighth turn costs two products, any other angle four.
template <int P, int S, class V>
TUL_FFT_INLINE Cx<V> tw(Cx<V> x, const K32& k) {
    constexpr int p = ((P % 32) + 32) % 32;
    constexpr int q = p & 7;
    constexpr int quad = p >> 3;
    if constexpr (q == 0) {
        if constexpr (quad == 0) return x;
        else if constexpr (quad == 2) return {-x.re, -x.im};
        else return mulI<(quad == 1 ? S : -S)>(x);
    } else {
        constexpr int cs = (quad == 0 || quad == 3) ? 1 : -1;  // sign of cos
        constexpr int ss = (quad <= 1) ? 1 : -1;               // sign of sin
        constexpr int sss = S * ss;
        // x (cos + S i sin) = (x.re cos - S x.im sin, x.im cos + S x.re sin)
        if constexpr (q == 4) {
            const float h = k.c[4];
            return {comb<cs, -sss>(x.re, x.im) * h, comb<cs, sss>(x.im, x.re) * h};
        } else {
            const float mc = (quad & 1) ? k.s[q] : k.c[q];
            const float ms = (quad & 1) ? k.c[q] : k.s[q];
            return {comb<cs, -sss>(x.re * mc, x.im * ms), comb<cs, sss>(x.im * mc, x.re * ms)};
        }
    }
}

// 4-point DFT with sign S: X[k] = sum t[n] e^(S i 2 pi n k/4).
template <int S, class V>
TUL_FFT_INLINE void dft4(Cx<V> t0, Cx<V> t1, Cx<V> t2, Cx<V> t3, Cx<V>* x) {
    const Cx<V> s02 = t0 + t2, d02 = t0 - t2, s13 = t1 + t3, d13 = t1 - t3;
    x[0] = s02 + s13;
    x[2] = s02 - s13;
    x[1] = addI<S>(d02, d13);
    x[3] = subI<S>(d02, d13);
}

// 8-point DFT with sign S (radix 2 x 4).
template <int S, class V>
TUL_FFT_INLINE void dft8(const Cx<V>* x, Cx<V>* y, const K32& k) {
    const Cx<V> a0 = x[0] + x[4], a1 = x[0] - x[4], a2 = x[2] + x[6], a3 = x[2] - x[6];
    const Cx<V> a4 = x[1] + x[5], a5 = x[1] - x[5], a6 = x[3] + x[7], a7 = x[3] - x[7];
    const Cx<V> b0 = a0 + a2, b2 = a0 - a2, b1 = addI<S>(a1, a3), b3 = subI<S>(a1, a3);
    const Cx<V> c0 = a4 + a6, c2 = a4 - a6, c1 = addI<S>(a5, a7), c3 = subI<S>(a5, a7);
    const Cx<V> t1 = tw<4, S>(c1, k), t2 = mulI<S>(c2), t3 = tw<12, S>(c3, k);
    y[0] = b0 + c0;
    y[4] = b0 - c0;
    y[1] = b1 + t1;
    y[5] = b1 - t1;
    y[2] = b2 + t2;
    y[6] = b2 - t2;
    y[3] = b3 + t3;
    y[7] = b3 - t3;
}

// ---------------------------------------------------------------------------
// 32-point complex DFT, sign -, decimation in time 4 x 8:
// X[k1 + 8 k2] = sum_n1 (-i)^(n1 k2) W32^(n1 k1) DFT8(x[n1 + 4 n2])[k1].

template <int N1, class V, class In>
TUL_FFT_INLINE void dft32Row(const In& in, Cx<V>* y, const K32& k) {
    const Cx<V> x[8] = {in(N1),      in(N1 + 4),  in(N1 + 8),  in(N1 + 12),
                        in(N1 + 16), in(N1 + 20), in(N1 + 24), in(N1 + 28)};
    dft8<-1>(x, y, k);
}

template <int K1, class V, class Out>
TUL_FFT_INLINE void dft32Column(const Cx<V> (*y)[8], const Out& out, const K32& k) {
    Cx<V> x[4];
    dft4<-1>(y[0][K1], tw<K1, -1>(y[1][K1], k), tw<2 * K1, -1>(y[2][K1], k),
             tw<3 * K1, -1>(y[3][K1], k), x);
    out(K1, x[0]);
    out(K1 + 8, x[1]);
    out(K1 + 16, x[2]);
    out(K1 + 24, x[3]);
}

template <class V, class In, class Out>
TUL_FFT_INLINE void dft32Forward(const In& in, const Out& out, const K32& k) {
    Cx<V> y[4][8];
    dft32Row<0, V>(in, y[0], k);
    dft32Row<1, V>(in, y[1], k);
    dft32Row<2, V>(in, y[2], k);
    dft32Row<3, V>(in, y[3], k);
    dft32Column<0, V>(y, out, k);
    dft32Column<1, V>(y, out, k);
    dft32Column<2, V>(y, out, k);
    dft32Column<3, V>(y, out, k);
    dft32Column<4, V>(y, out, k);
    dft32Column<5, V>(y, out, k);
    dft32Column<6, V>(y, out, k);
    dft32Column<7, V>(y, out, k);
}

// ---------------------------------------------------------------------------
// Half-spectrum-to-real kernels, unnormalised: y[n] = X0 + (-1)^n XN/2 +
// 2 sum_s Re(X_s e^(i 2 pi s n/N)). Each size splits the outputs into even and
// odd ones: the evens are the size-N/2 transform of X_s + conj X_(N/2-s), the
// odds that of (X_s - conj X_(N/2-s)) e^(i 2 pi s/N). Output 0 is a sum of
// real parts only.

template <class V>
TUL_FFT_INLINE void hc2r4(V a0, Cx<V> a1, V a2, V* y) {
    const V s = a0 + a2, d = a0 - a2, r2 = a1.re + a1.re, i2 = a1.im + a1.im;
    y[0] = s + r2;
    y[2] = s - r2;
    y[1] = d - i2;
    y[3] = d + i2;
}

template <class V>
TUL_FFT_INLINE void hc2r8(V x0, Cx<V> x1, Cx<V> x2, Cx<V> x3, V x4, V* y, const K32& k) {
    const Cx<V> e1 = {x1.re + x3.re, x1.im - x3.im};
    const Cx<V> d1 = {x1.re - x3.re, x1.im + x3.im};
    V ye[4], yo[4];
    hc2r4(x0 + x4, e1, x2.re + x2.re, ye);
    hc2r4(x0 - x4, tw<4, 1>(d1, k), -(x2.im + x2.im), yo);
    for (int m = 0; m < 4; ++m) {
        y[2 * m] = ye[m];
        y[2 * m + 1] = yo[m];
    }
}

template <int S, class V>
TUL_FFT_INLINE void hc2r16Pair(const Cx<V>* x, Cx<V>* e, Cx<V>* f, const K32& k) {
    e[S] = {x[S].re + x[8 - S].re, x[S].im - x[8 - S].im};
    f[S] = tw<2 * S, 1>(Cx<V>{x[S].re - x[8 - S].re, x[S].im + x[8 - S].im}, k);
}

// x[0] and x[8] real (their .re), x[1..7] complex.
template <class V>
TUL_FFT_INLINE void hc2r16(const Cx<V>* x, V* y, const K32& k) {
    Cx<V> e[4], f[4];
    hc2r16Pair<1>(x, e, f, k);
    hc2r16Pair<2>(x, e, f, k);
    hc2r16Pair<3>(x, e, f, k);
    V ye[8], yo[8];
    hc2r8(x[0].re + x[8].re, e[1], e[2], e[3], x[4].re + x[4].re, ye, k);
    hc2r8(x[0].re - x[8].re, f[1], f[2], f[3], -(x[4].im + x[4].im), yo, k);
    for (int m = 0; m < 8; ++m) {
        y[2 * m] = ye[m];
        y[2 * m + 1] = yo[m];
    }
}

template <int S, class V>
TUL_FFT_INLINE void hc2r32Pair(const V* r, const V* i, Cx<V>* e, Cx<V>* f, const K32& k) {
    e[S] = {r[S] + r[16 - S], i[S] - i[16 - S]};
    f[S] = tw<S, 1>(Cx<V>{r[S] - r[16 - S], i[S] + i[16 - S]}, k);
}

// in.re(t), t = 0..16, and in.im(s), s = 1..15, read the sub-bins;
// out(n, value) receives y[n], n = 0..31.
template <class V, class In, class Out>
TUL_FFT_INLINE void hc2r32(const In& in, const Out& out, const K32& k) {
    V r[17], i[16];
    for (int t = 0; t <= 16; ++t) r[t] = in.re(t);
    for (int s = 1; s <= 15; ++s) i[s] = in.im(s);
    Cx<V> e[9], f[9];
    e[0].re = r[0] + r[16];
    f[0].re = r[0] - r[16];
    e[8].re = r[8] + r[8];
    f[8].re = -(i[8] + i[8]);
    hc2r32Pair<1>(r, i, e, f, k);
    hc2r32Pair<2>(r, i, e, f, k);
    hc2r32Pair<3>(r, i, e, f, k);
    hc2r32Pair<4>(r, i, e, f, k);
    hc2r32Pair<5>(r, i, e, f, k);
    hc2r32Pair<6>(r, i, e, f, k);
    hc2r32Pair<7>(r, i, e, f, k);
    V ye[16], yo[16];
    hc2r16(e, ye, k);
    hc2r16(f, yo, k);
    for (int m = 0; m < 16; ++m) {
        out(2 * m, ye[m]);
        out(2 * m + 1, yo[m]);
    }
}

// ---------------------------------------------------------------------------
// The two radix passes' arithmetic, for one group (V = float) or for four
// consecutive groups side by side (V = a vector of four floats, T the
// per-group twiddles). Lanes never mix: every lane does the scalar operations
// in the scalar order, so both forms give the same bits.

// Forward group g = 1..15: d[m] = D_m[g], l[m] = D_m[32 - g]; up[i] = bin
// g + 32i, dn[i] = bin 128 - g - 32i. With P_m = D_m[g] + conj D_m[32-g] and
// Q_m = D_m[g] - conj D_m[32-g], Z[k] + conj Z[128-k] = DFT4(e^(-i 2 pi 2mg/256) P_m)[i]
// and the difference the same with Q_m, for k = g + 32i.
template <class V, class T>
TUL_FFT_INLINE void radix4Core(const Cx<V>* d, const Cx<V>* l, const T* t, const K32& k, Cx<V>* up,
                               Cx<V>* dn) {
    const T c1 = t[0], s1 = t[1], c3 = t[2], s3 = t[3], c7 = t[4], s7 = t[5];
    // angles 2g, 4g (3g -+ g) and 6g (7g - g), in units of 2 pi/256
    const T a = c3 * c1, b = s3 * s1, c = s3 * c1, dd = c3 * s1;
    const T c2 = a + b, s2 = c - dd, c4 = a - b, s4 = c + dd;
    const T c6 = c7 * c1 + s7 * s1, s6 = s7 * c1 - c7 * s1;
    Cx<V> p[4], q[4];
    for (int m = 0; m < 4; ++m) {
        p[m] = {d[m].re + l[m].re, d[m].im - l[m].im};
        q[m] = {d[m].re - l[m].re, d[m].im + l[m].im};
    }
    Cx<V> A[4], B[4];
    dft4<-1>(p[0], mulConj(p[1], c2, s2), mulConj(p[2], c4, s4), mulConj(p[3], c6, s6), A);
    dft4<-1>(q[0], mulConj(q[1], c2, s2), mulConj(q[2], c4, s4), mulConj(q[3], c6, s6), B);
    // e^(-i 2 pi (g + 32 i)/256) = e^(-i 2 pi g/256) e^(-i pi i/4)
    B[1] = tw<4, -1>(B[1], k);
    B[2] = mulI<-1>(B[2]);
    B[3] = tw<12, -1>(B[3], k);
    for (int i = 0; i < 4; ++i) {
        const Cx<V> u = mulConj(B[i], c1, s1);  // C = -i u
        up[i] = {(A[i].re + u.im) * 0.5f, (A[i].im - u.re) * 0.5f};
        dn[i] = {(A[i].re - u.im) * 0.5f, (A[i].im + u.re) * -0.5f};
    }
}

// Inverse group g = 1..15: u[a] = H[g + 32a] for a = 0..3 and the conjugate of
// bin 32 - g + 32 (7 - a) for a = 4..7; v[c] = G_c[g] = e^(i 2 pi g c/256) DFT8+(u)[c].
template <class V, class T>
TUL_FFT_INLINE void radix8Core(const Cx<V>* u, const T* t, const K32& k, Cx<V>* v) {
    dft8<1>(u, v, k);
    for (int c = 1; c < 8; ++c) v[c] = mulTw(v[c], t[2 * c - 2], t[2 * c - 1]);
}

// Bins k and 128 - k from Z[k] and Z[128 - k] with the unfolding twiddle
// e^(-i 2 pi k/256) = e^(-i 2 pi P/32).
template <int P>
TUL_FFT_INLINE void unfoldPair(Cx<float> zk, Cx<float> zm, float* up, float* dn, const K32& k) {
    const Cx<float> a = {zk.re + zm.re, zk.im - zm.im};
    const Cx<float> u = tw<P, -1>(Cx<float>{zk.re - zm.re, zk.im + zm.im}, k);
    up[0] = (a.re + u.im) * 0.5f;
    up[1] = (a.im - u.re) * 0.5f;
    dn[0] = (a.re - u.im) * 0.5f;
    dn[1] = (a.im + u.re) * -0.5f;
}

// Group 0 (bins 0, 32, 64, 96, 128) and group 16 (bins 16, 48, 80, 112) of
// the forward pass; results go to r0 (floats 0, 1, 64, 65, 128, 129, 192,
// 193, 256) and r16 (floats 32, 33, 96, 97, 160, 161, 224, 225).
TUL_FFT_INLINE void radix4Ends(const float* o, float* r0, float* r16, const K32& k) {
    {
        Cx<float> z[4];
        dft4<-1>(Cx<float>{o[0], o[1]}, Cx<float>{o[64], o[65]}, Cx<float>{o[128], o[129]},
                 Cx<float>{o[192], o[193]}, z);
        r0[0] = z[0].re + z[0].im;
        r0[1] = 0.0f;
        r0[8] = z[0].re - z[0].im;  // bin 128
        r0[4] = z[2].re;
        r0[5] = -z[2].im;
        unfoldPair<4>(z[1], z[3], r0 + 2, r0 + 6, k);
    }
    {
        Cx<float> z[4];
        dft4<-1>(Cx<float>{o[32], o[33]}, tw<4, -1>(Cx<float>{o[96], o[97]}, k),
                 mulI<-1>(Cx<float>{o[160], o[161]}), tw<12, -1>(Cx<float>{o[224], o[225]}, k), z);
        unfoldPair<2>(z[0], z[3], r16 + 0, r16 + 6, k);
        unfoldPair<6>(z[1], z[2], r16 + 2, r16 + 4, k);
    }
}

TUL_FFT_INLINE void storeEnds(float* o, const float* r0, const float* r16) {
    for (int i = 0; i < 4; ++i) {
        o[64 * i] = r0[2 * i];
        o[64 * i + 1] = r0[2 * i + 1];
        o[64 * i + 32] = r16[2 * i];
        o[64 * i + 33] = r16[2 * i + 1];
    }
    o[256] = r0[8];
}

// Sub-bin s of inverse kernel c = 2q + j: float 64q + j + 2s (real part),
// 64q + j + 64 - 2s (imaginary part).
TUL_FFT_INLINE float* subBin(float* x, int c, int pos) {
    return x + 64 * (c >> 1) + (c & 1) + pos;
}

// Group 0: G_c[0], the 8-point real inverse of bins 0, 32, 64, 96, 128.
// Group 16: G_c[16] = 2 sum_b Re(H[32b + 16] e^(i pi (2b + 1) c/8)).
TUL_FFT_INLINE void radix8Ends(const float* x, float* g0, float* g16, const K32& k) {
    hc2r8(x[0], Cx<float>{x[64], x[65]}, Cx<float>{x[128], x[129]}, Cx<float>{x[192], x[193]}, x[256],
          g0, k);
    const float k2c = k.c[2] + k.c[2], k2s = k.s[2] + k.s[2], r2 = k.c[4] + k.c[4];
    const float r0 = x[32], i0 = x[33], r1 = x[96], i1 = x[97];
    const float r2b = x[160], i2 = x[161], r3 = x[224], i3 = x[225];
    const float rd03 = r0 - r3, rd12 = r1 - r2b, is03 = i0 + i3, is12 = i1 + i2;
    const float c0 = ((r0 + r3) + (r1 + r2b)) * 2.0f;
    const float c1 = k2c * rd03 + k2s * rd12, s1 = k2s * is03 + k2c * is12;
    const float c2 = r2 * ((r0 + r3) - (r1 + r2b)), s2 = r2 * ((i0 - i3) + (i1 - i2));
    const float c3 = k2s * rd03 - k2c * rd12, s3 = k2c * is03 - k2s * is12;
    const float s4 = ((i0 + i2) - (i1 + i3)) * 2.0f;
    g16[0] = c0;
    g16[1] = c1 - s1;
    g16[2] = c2 - s2;
    g16[3] = c3 - s3;
    g16[4] = -s4;
    g16[5] = -(c3 + s3);
    g16[6] = -(c2 + s2);
    g16[7] = -(c1 + s1);
}

TUL_FFT_INLINE void storeSubBins(float* x, const float* g0, const float* g16) {
    for (int c = 0; c < 8; ++c) {
        subBin(x, c, 0)[0] = g0[c];
        subBin(x, c, 32)[0] = g16[c];
    }
}

// One bin k of the inverse split: R[k] = X[k] + conj X[256 - k] (the even
// outputs' spectrum) and S[k] = (X[k] - conj X[256 - k]) W*[k] (the odd
// outputs'). Both forms of the transform use it for the bins they do one by one.
TUL_FFT_INLINE void inverseSplitBin(const float* x, const float* w, float* r, float* s, int k) {
    const float a = x[2 * k], b = x[2 * k + 1];
    const float c = x[512 - 2 * k], d = x[513 - 2 * k];
    const float wr = w[2 * k], wi = w[2 * k + 1];
    r[2 * k] = a + c;
    r[2 * k + 1] = b - d;
    const float e = a - c, f = b + d;
    s[2 * k] = e * wr + f * wi;
    s[2 * k + 1] = f * wr - e * wi;
}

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
    const float* t = kTables.fft.radix4Twiddles;
    for (int g = 1; g < 16; ++g) {
        const int lo = 2 * g;
        const int hi = 64 - 2 * g;
        Cx<float> d[4], l[4], up[4], dn[4];
        for (int m = 0; m < 4; ++m) {
            const float* blk = o + 64 * m;
            d[m] = {blk[lo], blk[lo + 1]};
            l[m] = {blk[hi], blk[hi + 1]};
        }
        radix4Core(d, l, t + 6 * (g - 1), k, up, dn);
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

// Bin k from the front (up) and bin 256 - k from the back (down), each
// pointer stepped once per bin.
TUL_FFT_INLINE void forwardSplit(const float* input, float* output) {
    const float* w = kTables.fft.splitTwiddles;
    float* up = output;
    float* down = output + 512;
    for (int k = 0; k < 128; ++k) {
        const float er = up[0], ei = up[1];
        const float orr = input[0], oi = input[1];
        const float wr = w[0], wi = w[1];
        const float tr = wr * orr - wi * oi;
        const float ti = wi * orr + wr * oi;
        up[0] = er + tr;
        up[1] = ei + ti;
        down[1] = ti - ei;
        down[0] = er - tr;
        up += 2;
        down -= 2;
        input += 2;
        w += 2;
    }
}

TUL_FFT_INLINE void inverseSplit(const float* x, float* r, float* s) {
    const float* w = kTables.fft.splitTwiddles;
    for (int k = 1; k < 128; ++k) {
        inverseSplitBin(x, w, r, s, k);
    }
}

TUL_FFT_INLINE void storeEvens(const float* p, float* output) {
    for (int m = 0; m < kFftSize / 2; ++m) output[2 * m] = p[m];
}

TUL_FFT_INLINE void storeOdds(const float* p, float* output) {
    for (int m = 0; m < kFftSize / 2; ++m) output[2 * m + 1] = p[m];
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

// Per-group twiddles of four consecutive groups as lane vectors: rows of
// `width` floats (groups g0..g0+3, a missing group 16 reads as zeros).
template <int Width>
TUL_FFT_INLINE void transposeTwiddles(const float* rows, V4* cols) {
    for (int j = 0; j + 4 <= Width; j += 4) {
        V4 r0 = _mm_loadu_ps(rows + j), r1 = _mm_loadu_ps(rows + Width + j);
        V4 r2 = _mm_loadu_ps(rows + 2 * Width + j), r3 = _mm_loadu_ps(rows + 3 * Width + j);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        cols[j] = r0;
        cols[j + 1] = r1;
        cols[j + 2] = r2;
        cols[j + 3] = r3;
    }
    constexpr int j = Width & ~3;
    if constexpr (Width % 4 == 2) {
        const V4 a = loadPairs(rows + j, rows + Width + j);              // x0 y0 x1 y1
        const V4 b = loadPairs(rows + 2 * Width + j, rows + 3 * Width + j);  // x2 y2 x3 y3
        cols[j] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        cols[j + 1] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
}

struct FwdIn4 {  // element n of the four codelets: floats 8n .. 8n + 7
    const float* base;
    TUL_FFT_INLINE Cx<V4> operator()(int n) const { return loadUp(base + kTables.fft.index8[n]); }
};

struct FwdOut4 {  // bin s of block m (lane m): floats 64m + 2s, 64m + 2s + 1
    float* base;
    TUL_FFT_INLINE void operator()(int s, Cx<V4> v) const {
        float* e = base + kTables.fft.index2[s];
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
        const float* e = base + kTables.fft.index2[t];
        return loadPairs(e, e + 64);
    }
    TUL_FFT_INLINE V4 im(int s) const {
        const float* e = base + 64 + kTables.fft.indexNeg2[s];
        return loadPairs(e, e + 64);
    }
};

struct InvOut4 {  // y[8n + c0 .. 8n + c0 + 3]
    float* base;
    TUL_FFT_INLINE void operator()(int n, V4 v) const { _mm_storeu_ps(base + kTables.fft.index8[n], v); }
};

void radix4Pass(float* __restrict o, const K32& k) {
    float r0[9], r16[8];
    radix4Ends(o, r0, r16, k);
    alignas(16) float t[16 * 6];
    std::memcpy(t, kTables.fft.radix4Twiddles, 15 * 6 * sizeof(float));
    std::memset(t + 15 * 6, 0, 6 * sizeof(float));
    for (int g = 1; g < 16; g += 4) {  // groups g..g+3; lane 16 is discarded
        V4 tv[6];
        transposeTwiddles<6>(t + 6 * (g - 1), tv);
        const int lo = kTables.fft.index2[g];              // 2g
        const int hi = 64 - 6 + kTables.fft.indexNeg2[g];  // 64 - 2(g + 3)
        Cx<V4> d[4], l[4], up[4], dn[4];
        for (int m = 0; m < 4; ++m) {
            const float* blk = o + kTables.fft.index64[m];
            d[m] = loadUp(blk + lo);
            l[m] = loadDown(blk + hi);
        }
        radix4Core(d, l, tv, k, up, dn);
        for (int i = 0; i < 4; ++i) {
            storeUp(o + kTables.fft.index64[i] + lo, up[i]);
            storeDown(o + kTables.fft.index64[3 - i] + hi, dn[i]);
        }
    }
    storeEnds(o, r0, r16);
}

void radix8Pass(float* __restrict x, const K32& k) {
    float g0[8], g16[8];
    radix8Ends(x, g0, g16, k);
    alignas(16) float t[16 * 14];
    std::memcpy(t, kTables.fft.radix8Twiddles, 15 * 14 * sizeof(float));
    std::memset(t + 15 * 14, 0, 14 * sizeof(float));
    for (int g = 1; g < 16; g += 4) {
        V4 tv[14];
        transposeTwiddles<14>(t + 14 * (g - 1), tv);
        const int lo = kTables.fft.index2[g];
        const int hi = 64 - 6 + kTables.fft.indexNeg2[g];
        Cx<V4> u[8], v[8];
        for (int i = 0; i < 4; ++i) {
            const float* blk = x + kTables.fft.index64[i];
            u[i] = loadUp(blk + lo);
            const Cx<V4> h = loadDown(blk + hi);
            u[7 - i] = {h.re, -h.im};
        }
        radix8Core(u, tv, k, v);
        for (int q = 0; q < 4; ++q) {  // kernels 2q and 2q + 1 interleaved
            float* blk = x + kTables.fft.index64[q];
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
void realFftForward(float* input, float* output) {
    output[257] = 0.0f;
    halfFftForward(input, output);
    input[257] = input[258] = input[259] = 0.0f;
    halfFftForward(input + kSplitOddOffset, input);
    forwardSplit(input, output);
    {  // k = 128: both pairs address bin 128, the second one stays
        const float* w = kTables.fft.splitTwiddles + 256;
        const float er = output[256], ei = output[257];
        const float orr = input[256], oi = input[257];
        const float tr = w[0] * orr - w[1] * oi;
        const float ti = w[1] * orr + w[0] * oi;
        output[257] = ti - ei;
        output[256] = er - tr;
    }
}

// The 256-point inverse writes P[0..255] each time, so of the work area P
// only P[256] needs clearing.
void realFftInverse(const float* x, float* output, float* splitWork, float* halfWork) {
    float* r = splitWork;
    float* s = splitWork + kHalfSpectrumBins;
    float* p = halfWork;
    p[256] = 0.0f;
    r[0] = x[0] + x[512];
    r[1] = 0.0f;
    r[256] = x[256] + x[256];
    s[0] = x[0] - x[512];
    s[1] = 0.0f;
    s[256] = (-x[257]) - x[257];
    inverseSplit(x, r, s);
    halfFftInverse(r, p);
    storeEvens(p, output);
    halfFftInverse(s, p);
    storeOdds(p, output);
}

}  // namespace tul
