// The transform's arithmetic over a lane type V (float, or a vector of
// floats whose lanes never mix): the codelets, the radix passes' group cores,
// the ends of the passes and the split steps' single bins. Included by the
// scalar and SSE2 forms (dsp/fft.cpp) and by the AVX2 form
// (dsp/fft_avx2.cpp, inside its AVX2 region), each in a namespace of its own
// file, so every form's copy is compiled for its own instruction set.
// No include guard by design: a file includes it once.
#include <cstdint>

#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

#define TUL_FFT_INLINE inline __attribute__((always_inline))

namespace tul {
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
// The group's twiddles of angles 2g, 4g (3g -+ g) and 6g (7g - g), in units
// of 2 pi/256, from t = (cos, sin) of g, 3g and 7g: e = c2, s2, c4, s4, c6,
// s6, each operation rounded on its own. The scalar form reads them from
// kTables.fft.radix4Derived, which the generator computes with these
// operations (the table test checks every bit).
template <class T>
TUL_FFT_INLINE void radix4Derive(const T* t, T* e) {
    const T c1 = t[0], s1 = t[1], c3 = t[2], s3 = t[3], c7 = t[4], s7 = t[5];
    const T a = c3 * c1, b = s3 * s1, c = s3 * c1, dd = c3 * s1;
    e[0] = a + b;
    e[1] = c - dd;
    e[2] = a - b;
    e[3] = c + dd;
    e[4] = c7 * c1 + s7 * s1;
    e[5] = s7 * c1 - c7 * s1;
}

// The group with (c1, s1) of angle g and e from radix4Derive.
template <class V, class T>
TUL_FFT_INLINE void radix4CoreDerived(const Cx<V>* d, const Cx<V>* l, T c1, T s1, const T* e, const K32& k,
                                      Cx<V>* up, Cx<V>* dn) {
    const T c2 = e[0], s2 = e[1], c4 = e[2], s4 = e[3], c6 = e[4], s6 = e[5];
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

template <class V, class T>
TUL_FFT_INLINE void radix4Core(const Cx<V>* d, const Cx<V>* l, const T* t, const K32& k, Cx<V>* up,
                               Cx<V>* dn) {
    T e[6];
    radix4Derive(t, e);
    radix4CoreDerived(d, l, t[0], t[1], e, k, up, dn);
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

// The split's bin 128 (k = 128 of the forward split): both of its pairs
// address bin 128, the second one stays.
TUL_FFT_INLINE void forwardSplitMiddle(const float* input, float* output) {
    const float* w = kTables.fft.splitTwiddles + 256;
    const float er = output[256], ei = output[257];
    const float orr = input[256], oi = input[257];
    const float tr = w[0] * orr - w[1] * oi;
    const float ti = w[1] * orr + w[0] * oi;
    output[257] = ti - ei;
    output[256] = er - tr;
}

// The inverse split's bins 0 and 128 (k = 0 and k = 128 of R and S).
TUL_FFT_INLINE void inverseSplitEnds(const float* x, float* r, float* s) {
    r[0] = x[0] + x[512];
    r[1] = 0.0f;
    r[256] = x[256] + x[256];
    s[0] = x[0] - x[512];
    s[1] = 0.0f;
    s[256] = (-x[257]) - x[257];
}

}  // namespace
}  // namespace tul
