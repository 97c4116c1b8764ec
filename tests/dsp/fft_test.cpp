// The 512-point real FFT pair: its exact values for special inputs, the
// buffer contracts (written, zeroed, unchanged, work space), agreement with a
// double-precision evaluation of the defining sums over many random frames,
// the round trip, and a digest of the outputs that must be the same on every
// platform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::bitsOf;
using testsupport::Digest;
using testsupport::Random;

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = 5.9604644775390625e-8;  // 2^-24, the unit roundoff of float
constexpr float kSentinel = -12345.678f;

const float* splitW() { return tul::kTables.fft.splitTwiddles; }

// Split input buffer of 516 floats (+4 sentinels) from 512 samples.
std::vector<float> splitInput(const std::vector<float>& x) {
    std::vector<float> in(520, kSentinel);
    for (int n = 0; n < 256; ++n) {
        in[n] = x[2 * n];
        in[260 + n] = x[2 * n + 1];
    }
    in[256] = in[257] = in[258] = in[259] = 777.0f;  // ignored on entry
    return in;
}

// realFftForward into 514 floats followed by sentinels.
std::vector<float> forward(const std::vector<float>& x) {
    std::vector<float> in = splitInput(x);
    std::vector<float> out(520, kSentinel);
    tul::realFftForward(in.data(), out.data());
    return out;
}

struct InstanceBox {
    InstanceBox() : block(new Instance) { fill(1.0e30f); }
    void fill(float v) {
        for (float& f : block->specA) f = v;
        for (float& f : block->gain) f = v;
    }
    std::unique_ptr<Instance> block;
};

std::vector<float> inverse(const std::vector<float>& spectrum) {
    InstanceBox box;
    std::vector<float> out(512, kSentinel);
    tul::realFftInverse(spectrum.data(), out.data(), box.block->specA, box.block->gain);
    return out;
}

std::vector<float> randomFrame(Random& random, int kind) {
    std::vector<float> x(512);
    for (int n = 0; n < 512; ++n) {
        switch (kind % 4) {
            case 0: x[n] = random.uniform(-32768.0f, 32768.0f); break;              // 16-bit PCM range
            case 1: x[n] = random.gaussian() * 1000.0f; break;                      // noise
            case 2: x[n] = std::ldexp(random.uniform(-1.0f, 1.0f), n % 40 - 20); break;  // wide range
            default: {                                                              // tones plus a little noise
                const double t = n;
                x[n] = float(8000.0 * std::sin(2.0 * kPi * 31.7 * t / 512.0) +
                             300.0 * std::cos(2.0 * kPi * 200.2 * t / 512.0)) +
                       random.gaussian();
            }
        }
    }
    return x;
}

std::vector<float> randomSpectrum(Random& random) {
    std::vector<float> s(514);
    for (float& v : s) v = random.gaussian() * 5000.0f;
    return s;
}

// ---------------------------------------------------------------------------
// Double-precision evaluation of the defining sums. The 256-point halves use
// exact twiddles; the split step uses the stored six-decimal SplitTwiddles.

struct Cd {
    double re, im;
};

std::vector<Cd> dft256(const double* r, int stride) {  // bins 0..128
    std::vector<Cd> h(129);
    for (int k = 0; k <= 128; ++k) {
        double re = 0.0, im = 0.0;
        for (int n = 0; n < 256; ++n) {
            const double t = 2.0 * kPi * double((k * n) % 256) / 256.0;
            re += r[n * stride] * std::cos(t);
            im -= r[n * stride] * std::sin(t);
        }
        h[k] = {re, im};
    }
    return h;
}

// y[n] = H0 + (-1)^n H128 + 2 sum_{k=1}^{127} Re(H[k] e^(i 2 pi k n/256)).
std::vector<double> idft256(const std::vector<Cd>& h) {
    std::vector<double> y(256);
    for (int n = 0; n < 256; ++n) {
        double s = h[0].re + ((n & 1) ? -h[128].re : h[128].re);
        for (int k = 1; k < 128; ++k) {
            const double t = 2.0 * kPi * double((k * n) % 256) / 256.0;
            s += 2.0 * (h[k].re * std::cos(t) - h[k].im * std::sin(t));
        }
        y[n] = s;
    }
    return y;
}

std::vector<Cd> referenceForward(const std::vector<float>& x) {
    std::vector<double> xd(x.begin(), x.end());
    const std::vector<Cd> e = dft256(xd.data(), 2), o = dft256(xd.data() + 1, 2);
    std::vector<Cd> X(257);
    for (int k = 0; k <= 128; ++k) {
        const double wr = splitW()[2 * k], wi = splitW()[2 * k + 1];
        const double tr = wr * o[k].re - wi * o[k].im, ti = wi * o[k].re + wr * o[k].im;
        X[k] = {e[k].re + tr, e[k].im + ti};
        X[256 - k] = {e[k].re - tr, ti - e[k].im};
    }
    return X;
}

std::vector<double> referenceInverse(const std::vector<float>& x) {
    std::vector<Cd> r(129), s(129);
    r[0] = {double(x[0]) + x[512], 0.0};
    r[128] = {2.0 * x[256], 0.0};
    s[0] = {double(x[0]) - x[512], 0.0};
    s[128] = {-2.0 * x[257], 0.0};
    for (int k = 1; k < 128; ++k) {
        const double a = x[2 * k], b = x[2 * k + 1], c = x[512 - 2 * k], d = x[513 - 2 * k];
        const double wr = splitW()[2 * k], wi = splitW()[2 * k + 1];
        r[k] = {a + c, b - d};
        const double e = a - c, f = b + d;
        s[k] = {e * wr + f * wi, f * wr - e * wi};
    }
    const std::vector<double> ye = idft256(r), yo = idft256(s);
    std::vector<double> y(512);
    for (int m = 0; m < 256; ++m) {
        y[2 * m] = ye[m];
        y[2 * m + 1] = yo[m];
    }
    return y;
}

// ---------------------------------------------------------------------------
// Exact values.

TEST(RealFft, ImpulseAtZeroGivesOnes) {
    std::vector<float> x(512, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> out = forward(x);
    for (int k = 0; k <= 256; ++k) {
        EXPECT_EQ(out[2 * k], 1.0f) << "bin " << k;
        EXPECT_EQ(out[2 * k + 1], 0.0f) << "bin " << k;
    }
    EXPECT_EQ(bitsOf(out[1]), 0u);
    EXPECT_EQ(bitsOf(out[513]), 0u);
}

TEST(RealFft, OnesGiveOnlyBinZero) {
    const std::vector<float> out = forward(std::vector<float>(512, 1.0f));
    EXPECT_EQ(out[0], 512.0f);
    for (int i = 1; i < 514; ++i) EXPECT_EQ(out[i], 0.0f) << "float " << i;
    EXPECT_EQ(bitsOf(out[1]), 0u);
    EXPECT_EQ(bitsOf(out[513]), 0u);
}

TEST(RealFft, ImpulseAtOneGivesTheSplitTwiddles) {
    std::vector<float> x(512, 0.0f);
    x[1] = 1.0f;
    const std::vector<float> out = forward(x);
    const float* w = splitW();
    EXPECT_EQ(w[2], 0.999925f);
    EXPECT_EQ(w[3], -0.012272f);
    for (int k = 0; k <= 128; ++k) {
        EXPECT_EQ(out[2 * k], w[2 * k]) << "bin " << k;
        EXPECT_EQ(out[2 * k + 1], w[2 * k + 1]) << "bin " << k;
    }
    for (int k = 0; k <= 127; ++k) {
        EXPECT_EQ(out[512 - 2 * k], -w[2 * k]) << "bin " << 256 - k;
        EXPECT_EQ(out[513 - 2 * k], w[2 * k + 1]) << "bin " << 256 - k;
    }
    EXPECT_EQ(out[2], 0.999925f);
    EXPECT_EQ(out[3], -0.012272f);
    EXPECT_EQ(out[512], -1.0f);
    EXPECT_EQ(bitsOf(out[513]), 0u);
}

TEST(RealFft, AlternatingFrameGivesOnlyBin256) {
    std::vector<float> x(512);
    for (int n = 0; n < 512; ++n) x[n] = (n & 1) ? -1.0f : 1.0f;
    const std::vector<float> out = forward(x);
    EXPECT_EQ(out[512], 512.0f);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(out[i], 0.0f) << "float " << i;
    EXPECT_EQ(out[513], 0.0f);
    EXPECT_EQ(bitsOf(out[1]), 0u);
    EXPECT_EQ(bitsOf(out[513]), 0u);
}

TEST(RealFft, ImaginaryPartsOfBins0And256ArePositiveZero) {
    Random random(11);
    for (int frame = 0; frame < 200; ++frame) {
        std::vector<float> x = randomFrame(random, frame);
        if (frame % 5 == 4) {
            for (float& v : x) v = -v;  // negative sums as well
        }
        const std::vector<float> out = forward(x);
        ASSERT_EQ(bitsOf(out[1]), 0u) << "frame " << frame;
        ASSERT_EQ(bitsOf(out[513]), 0u) << "frame " << frame;
    }
}

// ---------------------------------------------------------------------------
// Buffer contracts.

TEST(RealFft, ForwardInputBufferContract) {
    Random random(5);
    const std::vector<float> x = randomFrame(random, 0);
    std::vector<float> in = splitInput(x);
    std::vector<float> out(520, kSentinel);
    tul::realFftForward(in.data(), out.data());

    // Floats 0..257: the odd samples' 256-point half spectrum (float 257 = 0).
    std::vector<float> odd(x.size() / 2), half(260, kSentinel);
    for (int n = 0; n < 256; ++n) odd[n] = x[2 * n + 1];
    tul::halfFftForward(odd.data(), half.data());
    for (int i = 0; i < 257; ++i) EXPECT_EQ(bitsOf(in[i]), bitsOf(half[i])) << "float " << i;
    EXPECT_EQ(bitsOf(in[257]), 0u);
    EXPECT_EQ(bitsOf(in[258]), 0u);
    EXPECT_EQ(bitsOf(in[259]), 0u);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(bitsOf(in[260 + n]), bitsOf(x[2 * n + 1])) << n;
    for (int i = 516; i < 520; ++i) EXPECT_EQ(in[i], kSentinel);
    // The output: all 514 floats written, nothing past them.
    for (int i = 0; i < 514; ++i) EXPECT_NE(out[i], kSentinel) << "float " << i;
    for (int i = 514; i < 520; ++i) EXPECT_EQ(out[i], kSentinel) << "float " << i;
}

TEST(RealFft, HalfForwardWritesFloats0To256Only) {
    Random random(6);
    std::vector<float> r(256);
    for (float& v : r) v = random.gaussian();
    const std::vector<float> keep = r;
    std::vector<float> out(260, kSentinel);
    tul::halfFftForward(r.data(), out.data());
    EXPECT_EQ(bitsOf(out[1]), 0u);
    for (int i = 0; i < 257; ++i) EXPECT_NE(out[i], kSentinel) << "float " << i;
    EXPECT_EQ(out[257], kSentinel);
    EXPECT_EQ(r, keep);
}

TEST(RealFft, HalfInverseReadsFloats0And2To256AndOverwrites0To255) {
    Random random(7);
    std::vector<float> h(258);
    for (float& v : h) v = random.gaussian();
    std::vector<float> a = h, b = h;
    a[1] = 1.0e20f;
    a[257] = -3.0f;
    b[1] = -7.0f;
    b[257] = 1.0e-20f;
    std::vector<float> ya(258, kSentinel), yb(258, kSentinel);
    tul::halfFftInverse(a.data(), ya.data());
    tul::halfFftInverse(b.data(), yb.data());
    for (int n = 0; n < 256; ++n) EXPECT_EQ(bitsOf(ya[n]), bitsOf(yb[n])) << n;
    EXPECT_EQ(ya[256], kSentinel);
    EXPECT_EQ(a[256], h[256]);  // float 256 read, not written
    EXPECT_EQ(a[257], -3.0f);
    int changed = 0;
    for (int i = 2; i < 256; ++i) changed += a[i] != h[i];
    EXPECT_GT(changed, 200);  // the pass works in place
}

TEST(RealFft, InverseLeavesSpectrumUnchangedAndUsesTheWorkSpace) {
    Random random(8);
    const std::vector<float> spectrum = randomSpectrum(random);
    std::vector<float> copy = spectrum;
    InstanceBox box;
    std::vector<float> out(512, kSentinel);
    tul::realFftInverse(copy.data(), out.data(), box.block->specA, box.block->gain);
    EXPECT_EQ(copy, spectrum);

    // The work space holds the intermediate values of the odd half: P = the odd outputs,
    // its float 256 = 0.0; R[256] = 2 Re X[128] and S[256] = -2 Im X[128] stay.
    const Instance& b = *box.block;
    for (int m = 0; m < 256; ++m) EXPECT_EQ(bitsOf(b.gain[m]), bitsOf(out[2 * m + 1])) << m;
    EXPECT_EQ(bitsOf(b.gain[256]), 0u);
    for (int i = 257; i < 288; ++i) EXPECT_EQ(b.gain[i], 1.0e30f) << "gain float " << i;
    EXPECT_EQ(b.specA[256], spectrum[256] + spectrum[256]);
    EXPECT_EQ(b.specA[513], -spectrum[257] - spectrum[257]);

    // R and S after the radix-8 pass: eight 32-point half spectra each,
    // G_c[s] = e^(i 2 pi s c/256) sum_a H[32a + s] e^(i pi a c/4), sub-bin s of
    // kernel c = 2q + j at 64q + j + 2s (real) and 64q + j + 64 - 2s (imaginary).
    std::vector<Cd> r(256), s(256);  // the full Hermitian 256-point spectra
    r[0] = {double(spectrum[0]) + spectrum[512], 0.0};
    s[0] = {double(spectrum[0]) - spectrum[512], 0.0};
    r[128] = {double(b.specA[256]), 0.0};
    s[128] = {double(b.specA[513]), 0.0};
    for (int k = 1; k < 128; ++k) {
        const double a0 = spectrum[2 * k], b0 = spectrum[2 * k + 1];
        const double c0 = spectrum[512 - 2 * k], d0 = spectrum[513 - 2 * k];
        const double wr = splitW()[2 * k], wi = splitW()[2 * k + 1];
        r[k] = {a0 + c0, b0 - d0};
        s[k] = {(a0 - c0) * wr + (b0 + d0) * wi, (b0 + d0) * wr - (a0 - c0) * wi};
        r[256 - k] = {r[k].re, -r[k].im};
        s[256 - k] = {s[k].re, -s[k].im};
    }
    double maxErr = 0.0, scale = 0.0;
    for (int half = 0; half < 2; ++half) {
        const std::vector<Cd>& h = half ? s : r;
        const float* area = b.specA + 257 * half;
        for (int c = 0; c < 8; ++c) {
            for (int sb = 0; sb <= 16; ++sb) {
                double re = 0.0, im = 0.0;
                for (int a = 0; a < 8; ++a) {
                    const Cd v = h[32 * a + sb];
                    const double t = 2.0 * kPi * (sb * c + 32.0 * a * c) / 256.0;
                    re += v.re * std::cos(t) - v.im * std::sin(t);
                    im += v.re * std::sin(t) + v.im * std::cos(t);
                    scale = std::max(scale, std::hypot(v.re, v.im));
                }
                const float* blk = area + 64 * (c / 2) + (c % 2);
                maxErr = std::max(maxErr, std::fabs(blk[2 * sb] - re));
                if (sb == 0 || sb == 16) {
                    EXPECT_LT(std::fabs(im), 1e-6 * scale);
                } else {
                    maxErr = std::max(maxErr, std::fabs(blk[64 - 2 * sb] - im));
                }
            }
        }
    }
    EXPECT_LT(maxErr, 8.0 * 8.0 * kEps * scale);
}

TEST(RealFft, InverseDoesNotDependOnTheWorkSpaceContents) {
    Random random(9);
    const std::vector<float> spectrum = randomSpectrum(random);
    InstanceBox a, b;
    b.fill(std::nanf(""));
    std::vector<float> ya(512), yb(512);
    tul::realFftInverse(spectrum.data(), ya.data(), a.block->specA, a.block->gain);
    tul::realFftInverse(spectrum.data(), yb.data(), b.block->specA, b.block->gain);
    for (int n = 0; n < 512; ++n) ASSERT_EQ(bitsOf(ya[n]), bitsOf(yb[n])) << n;
}

// ---------------------------------------------------------------------------
// Inverse special spectra.

TEST(RealFft, InverseOfBinZeroIsConstant) {
    std::vector<float> spectrum(514, 0.0f);
    spectrum[0] = 1.0f;
    const std::vector<float> y = inverse(spectrum);
    for (int n = 0; n < 512; ++n) EXPECT_EQ(y[n], 1.0f) << n;
}

TEST(RealFft, InverseOfBin256Alternates) {
    std::vector<float> spectrum(514, 0.0f);
    spectrum[512] = 1.0f;
    const std::vector<float> y = inverse(spectrum);
    for (int n = 0; n < 512; ++n) EXPECT_EQ(y[n], (n & 1) ? -1.0f : 1.0f) << n;
}

TEST(RealFft, InverseOfBinOneIsTwiceTheCosine) {
    std::vector<float> spectrum(514, 0.0f);
    spectrum[2] = 1.0f;
    const std::vector<float> y = inverse(spectrum);
    EXPECT_EQ(y[0], 2.0f);
    EXPECT_EQ(y[2], 1.9993976f);           // even outputs: single-precision cosines
    EXPECT_EQ(y[1], 2.0f * 0.999925f);     // odd outputs carry the six-decimal twiddles
    EXPECT_EQ(y[1], 1.99985f);
    for (int n = 0; n < 512; ++n) {
        const double c = 2.0 * std::cos(2.0 * kPi * n / 512.0);
        // Even outputs: single-precision rounding; odd ones: the six-decimal W[1].
        EXPECT_NEAR(y[n], c, (n & 1) ? 2e-6 : 4e-7) << n;
    }
}

TEST(RealFft, InverseIgnoresImaginaryPartsOfBins0And256) {
    Random random(10);
    std::vector<float> spectrum = randomSpectrum(random);
    spectrum[1] = 0.0f;
    spectrum[513] = 0.0f;
    const std::vector<float> y0 = inverse(spectrum);
    spectrum[1] = 12345.0f;
    spectrum[513] = -9.5e10f;
    const std::vector<float> y1 = inverse(spectrum);
    for (int n = 0; n < 512; ++n) ASSERT_EQ(bitsOf(y0[n]), bitsOf(y1[n])) << n;
}

// ---------------------------------------------------------------------------
// Agreement with the defining sums.
//
// Bound, relative to the frame's energy: a transform of log2(512) = 9
// radix-2-equivalent stages computed in single precision makes, per stage,
// rounding errors of a few units of 2^-24 relative to the L2 norm of the data
// at that stage (the float twiddles of the halves err by at most 2^-25, the
// split twiddles are part of the reference). The L2 norm of the output error
// therefore stays below c * 9 * 2^-24 * ||X||, with ||X|| = sqrt(512 * sum x^2)
// by Parseval, and no single bin can err by more than that norm. We require
// c = 2 for the error norm (independent roundings give a typical error norm
// near sqrt(9) * 2^-24 * ||X||; 2.5 units are found) and c = 1 for the worst
// single bin (0.9 units found). The 256-point halves get 8 stages.

struct ErrorStats {
    double worstNorm = 0.0;  // max over frames of ||err|| / ||X||
    double worstBin = 0.0;   // max over frames, bins of |err_k| / ||X||
};

TEST(RealFft, ForwardAgreesWithTheDefiningSums) {
    Random random(1234);
    ErrorStats st;
    for (int frame = 0; frame < 120; ++frame) {
        const std::vector<float> x = randomFrame(random, frame);
        const std::vector<float> out = forward(x);
        const std::vector<Cd> ref = referenceForward(x);
        double energy = 0.0;
        for (float v : x) energy += double(v) * v;
        const double norm = std::sqrt(512.0 * energy);
        double errSq = 0.0;
        for (int k = 0; k <= 256; ++k) {
            const double dr = out[2 * k] - ref[k].re, di = out[2 * k + 1] - ref[k].im;
            const double e2 = dr * dr + di * di;
            errSq += (k == 0 || k == 256) ? e2 : 2.0 * e2;  // bins 1..255 stand for two
            st.worstBin = std::max(st.worstBin, std::sqrt(e2) / norm);
        }
        st.worstNorm = std::max(st.worstNorm, std::sqrt(errSq) / norm);
    }
    std::printf("forward: worst ||err||/||X|| = %.3g eps, worst |err_k|/||X|| = %.3g eps\n",
                st.worstNorm / kEps, st.worstBin / kEps);
    EXPECT_LT(st.worstNorm, 2.0 * 9.0 * kEps);
    EXPECT_LT(st.worstBin, 9.0 * kEps);
}

TEST(RealFft, InverseAgreesWithTheDefiningSums) {
    Random random(4321);
    ErrorStats st;
    for (int frame = 0; frame < 120; ++frame) {
        std::vector<float> spectrum = randomSpectrum(random);
        if (frame % 3 == 1) {  // a spectrum of a real frame, with a wide range
            spectrum = forward(randomFrame(random, frame));
            spectrum.resize(514);
        }
        const std::vector<float> y = inverse(spectrum);
        const std::vector<double> ref = referenceInverse(spectrum);
        double errSq = 0.0, refSq = 0.0;
        for (int n = 0; n < 512; ++n) {
            const double e = y[n] - ref[n];
            errSq += e * e;
            refSq += ref[n] * ref[n];
        }
        const double norm = std::sqrt(refSq);
        for (int n = 0; n < 512; ++n) st.worstBin = std::max(st.worstBin, std::fabs(y[n] - ref[n]) / norm);
        st.worstNorm = std::max(st.worstNorm, std::sqrt(errSq) / norm);
    }
    std::printf("inverse: worst ||err||/||y|| = %.3g eps, worst |err_n|/||y|| = %.3g eps\n",
                st.worstNorm / kEps, st.worstBin / kEps);
    EXPECT_LT(st.worstNorm, 2.0 * 9.0 * kEps);
    EXPECT_LT(st.worstBin, 9.0 * kEps);
}

TEST(RealFft, HalfTransformsAgreeWithTheDefiningSums) {
    Random random(99);
    double worstF = 0.0, worstI = 0.0;
    for (int frame = 0; frame < 60; ++frame) {
        std::vector<float> r(256);
        for (float& v : r) v = random.gaussian() * 100.0f;
        std::vector<float> h(258, kSentinel);
        tul::halfFftForward(r.data(), h.data());
        std::vector<double> rd(r.begin(), r.end());
        const std::vector<Cd> ref = dft256(rd.data(), 1);
        double energy = 0.0, errSq = 0.0;
        for (float v : r) energy += double(v) * v;
        for (int k = 0; k <= 128; ++k) {
            const double dr = h[2 * k] - ref[k].re;
            const double di = (k == 128 ? 0.0 : h[2 * k + 1]) - (k == 128 ? 0.0 : ref[k].im);
            errSq += (k == 0 || k == 128) ? dr * dr + di * di : 2.0 * (dr * dr + di * di);
        }
        worstF = std::max(worstF, std::sqrt(errSq / (256.0 * energy)));

        std::vector<Cd> hd(129);
        for (int k = 0; k <= 128; ++k) hd[k] = {h[2 * k], k == 0 || k == 128 ? 0.0 : h[2 * k + 1]};
        const std::vector<double> yr = idft256(hd);
        std::vector<float> y(256);
        tul::halfFftInverse(h.data(), y.data());
        double e2 = 0.0, y2 = 0.0;
        for (int n = 0; n < 256; ++n) {
            e2 += (y[n] - yr[n]) * (y[n] - yr[n]);
            y2 += yr[n] * yr[n];
        }
        worstI = std::max(worstI, std::sqrt(e2 / y2));
    }
    std::printf("256-point: forward %.3g eps, inverse %.3g eps (relative error norm)\n", worstF / kEps,
                worstI / kEps);
    EXPECT_LT(worstF, 2.0 * 8.0 * kEps);
    EXPECT_LT(worstI, 2.0 * 8.0 * kEps);
}

TEST(RealFft, ForwardThenInverseGives512TimesTheFrame) {
    // The odd samples pass through W[k] forward and conj W[k] back, so besides
    // the rounding of two transforms the round trip carries |W[k]|^2 - 1 of
    // the six-decimal twiddles (up to about 1.4e-6).
    double modulus = 0.0;
    for (int k = 0; k <= 128; ++k) {
        const double wr = splitW()[2 * k], wi = splitW()[2 * k + 1];
        modulus = std::max(modulus, std::fabs(wr * wr + wi * wi - 1.0));
    }
    Random random(77);
    double worst = 0.0;
    for (int frame = 0; frame < 60; ++frame) {
        const std::vector<float> x = randomFrame(random, frame);
        std::vector<float> spectrum = forward(x);
        spectrum.resize(514);
        const std::vector<float> y = inverse(spectrum);
        double e2 = 0.0, x2 = 0.0;
        for (int n = 0; n < 512; ++n) {
            const double d = y[n] - 512.0 * x[n];
            e2 += d * d;
            x2 += 512.0 * 512.0 * double(x[n]) * x[n];
        }
        worst = std::max(worst, std::sqrt(e2 / x2));
    }
    std::printf("round trip: worst ||y - 512 x||/||512 x|| = %.3g eps (max | |W|^2 - 1 | = %.3g eps)\n",
                worst / kEps, modulus / kEps);
    EXPECT_LT(worst, 2.0 * 2.0 * 9.0 * kEps + modulus);
}

// ---------------------------------------------------------------------------
// The same bits on every platform: a digest of forward and inverse outputs
// (and of the forward's input-buffer side effects) for fixed random frames.

TEST(RealFft, DigestOfOutputs) {
    Random random(20140616);
    Digest digest;
    InstanceBox box;
    for (int frame = 0; frame < 64; ++frame) {
        const std::vector<float> x = randomFrame(random, frame % 3);  // no libm in the inputs
        std::vector<float> in = splitInput(x);
        std::vector<float> out(514);
        tul::realFftForward(in.data(), out.data());
        digest.add(out.data(), 514);
        digest.add(in.data(), 260);
        std::vector<float> y(512);
        tul::realFftInverse(out.data(), y.data(), box.block->specA, box.block->gain);
        digest.add(y.data(), 512);
        const std::vector<float> spectrum = randomSpectrum(random);
        tul::realFftInverse(spectrum.data(), y.data(), box.block->specA, box.block->gain);
        digest.add(y.data(), 512);
        digest.add(box.block->specA, 514);
        digest.add(box.block->gain, 257);
    }
    EXPECT_EQ(digest.hex(), "39a8af5d06629385");
}

}  // namespace
