// The noise canceller on hand-made spectra: output and blocking branch in the
// degenerate cases, the adaptation weight, the gate and the magnitude bound.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "beamformer/canceller_lanes.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "beamformer_fixture.h"

namespace {

using bftest::Bench;
using bftest::Complex;
using bftest::HostileValues;
using bftest::nextDown;
using bftest::sameBits;
using testsupport::Random;

void fill(float* values, float v) {
    for (int k = 0; k < 256; ++k) values[k] = v;
}

void run(Bench& t, float smoothedProb, float speechProb) {
    tul::cancelNoise(t.state, t.a, t.b, t.presence, t.snr, smoothedProb, speechProb, t.state->owner->scratch);
}

Complex output(Bench& t, int k) {
    return {t.instance->scratch[2 * k], t.instance->scratch[2 * k + 1]};
}

// The fixed beamformer Y = (A + conj(H) B) / (|H|^2 + 1), rounded as the
// canceller rounds it.
Complex fixedBeamformer(Complex h, Complex a, Complex b) {
    const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
    return {((a.re + b.re * h.re) + b.im * h.im) * n, ((a.im + b.im * h.re) - b.re * h.im) * n};
}

// meanPower after the first pass, from its value before.
float meanPowerAfter(Bench& t, int k, float before) {
    const Complex b = t.B(k);
    const float e = ((t.power()[k] + b.re * b.re) + b.im * b.im) * 0.5f;
    return (before - e) * 0.95f + e;
}

// G + U conj(E) 0.02/(meanPower + 1e-15), inside the bound.
Complex adapted(Complex g, Complex u, Complex e, float meanPower) {
    const float mu = 0.02f / (meanPower + 1e-15f);
    return {(u.re * e.re + u.im * e.im) * mu + g.re, (u.im * e.re - u.re * e.im) * mu + g.im};
}

void zeroTransferFunctions(Bench& t) {
    for (int k = 0; k < 256; ++k) {
        t.state->rtf[k] = {0.0f, 0.0f};
        t.state->ancFilter[k] = {0.0f, 0.0f};
    }
}

TEST(NoiseCanceller, WithoutTransferFunctionOrFilterTheOutputIsAAndTheReferenceIsB) {
    Bench t;
    Random random(21);
    t.randomSpectra(random, 5.0e4f);
    zeroTransferFunctions(t);
    fill(t.presence, 0.0f);
    float before[256];
    for (int k = 0; k < 256; ++k) {
        before[k] = t.power()[k] * 2.0f;
        t.state->meanPower[k] = before[k];
    }
    t.state->rtfActive = 0;
    t.instance->scratch[512] = 123.0f;
    t.instance->scratch[513] = -456.0f;
    run(t, 0.0f, 0.0f);
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(sameBits(output(t, k), t.A(k)));
        const float mp = meanPowerAfter(t, k, before[k]);
        EXPECT_TRUE(sameBits(t.state->meanPower[k], mp));
        // With rtfActive 0 the error is the output Z = A, so the step is
        // B conj(A) scaled: the blocking branch passed B through.
        const Complex expected = adapted({0.0f, 0.0f}, t.B(k), t.A(k), mp);
        ASSERT_LE(expected.re * expected.re + expected.im * expected.im, 400.0f);
        EXPECT_TRUE(sameBits(t.state->ancFilter[k], expected));
    }
    EXPECT_EQ(t.instance->scratch[512], 123.0f);
    EXPECT_EQ(t.instance->scratch[513], -456.0f);
}

TEST(NoiseCanceller, SpeechThatObeysTheTransferFunctionIsBlocked) {
    Bench t;
    Random random(22);
    t.randomSpectra(random, 5.0e4f);
    for (int k = 0; k < 256; ++k) {
        const Complex h = {random.uniform(-1.5f, 1.5f), random.uniform(-1.5f, 1.5f)};
        const Complex a = t.A(k);
        t.state->rtf[k] = h;
        t.setB(k, {a.re * h.re - a.im * h.im, a.im * h.re + a.re * h.im});
        t.state->ancFilter[k] = {random.uniform(-2.0f, 2.0f), random.uniform(-2.0f, 2.0f)};
        t.state->meanPower[k] = t.power()[k];
    }
    fill(t.presence, 0.0f);
    fill(t.snr, 1.0f);
    for (int active = 0; active <= 1; ++active) {
        t.state->rtfActive = active;
        Complex filter[256];
        for (int k = 0; k < 256; ++k) filter[k] = t.state->ancFilter[k];
        run(t, 0.0f, 0.0f);
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            const Complex h = t.state->rtf[k], a = t.A(k), b = t.B(k);
            const Complex y = fixedBeamformer(h, a, b);
            EXPECT_TRUE(sameBits(output(t, k), y));  // Z = Y: nothing to cancel
            const float scale = std::sqrt(a.re * a.re + a.im * a.im) * 1e-5f;
            EXPECT_NEAR(y.re, a.re, scale);
            EXPECT_NEAR(y.im, a.im, scale);
            EXPECT_TRUE(sameBits(t.state->ancFilter[k], filter[k]));  // no step
        }
    }
}

TEST(NoiseCanceller, AdaptationWeightFollowsTheSpeechProbabilities) {
    // With rtfActive 1 and G = 0 the step is U conj(Y t) with t = 1/(xi c + 1),
    // so the filter after one update pins the weight c exactly.
    struct Row {
        float smoothedProb;
        float speechProb;
        float weight;
    };
    const Row rows[] = {
        {0.1f, 0.95f, 1.0f},   // q above 0.9, whatever s is
        {0.75f, 0.1f, 1.0f},   // s above 0.7, whatever q is
        {0.2f, 0.25f, 0.01f},  // both below 0.3
        {0.5f, 0.4f, 0.5f},    // otherwise the larger one
        {0.29f, 0.31f, 0.31f},
        {0.7f, 0.9f, 0.9f},    // the limits themselves are not above
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Bench t;
        Random random(23);
        t.randomSpectra(random, 5.0e4f);
        for (int k = 0; k < 256; ++k) {
            t.state->rtf[k] = {random.uniform(-1.0f, 1.0f), random.uniform(-1.0f, 1.0f)};
            t.state->ancFilter[k] = {0.0f, 0.0f};
            t.state->meanPower[k] = t.power()[k] * 4.0f;
            t.snr[k] = random.uniform(0.0f, 20.0f);
        }
        fill(t.presence, 0.0f);
        t.state->rtfActive = 1;
        float before[256];
        for (int k = 0; k < 256; ++k) before[k] = t.state->meanPower[k];
        run(t, row.smoothedProb, row.speechProb);
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            const Complex h = t.state->rtf[k], a = t.A(k), b = t.B(k);
            const Complex y = fixedBeamformer(h, a, b);
            const Complex u = {b.re - (a.re * h.re - a.im * h.im), b.im - (a.im * h.re + a.re * h.im)};
            const float tt = 1.0f / (t.snr[k] * row.weight + 1.0f);
            // D = conj(0) U is +0 or -0; subtracting it leaves Y t unchanged.
            const Complex e = {y.re * tt, y.im * tt};
            const Complex expected = adapted({0.0f, 0.0f}, u, e, meanPowerAfter(t, k, before[k]));
            ASSERT_LE(expected.re * expected.re + expected.im * expected.im, 400.0f);
            EXPECT_TRUE(sameBits(t.state->ancFilter[k], expected));
        }
    }
}

TEST(NoiseCanceller, GateAtPresenceTimesWeightOfExactly0_3) {
    struct Row {
        float smoothedProb;
        float speechProb;
        float presence;
        bool adapts;
    };
    const Row rows[] = {
        {0.0f, 0.95f, 0.3f, false},           // c = 1, p c = 0.3
        {0.0f, 0.95f, nextDown(0.3f), true},
        {0.5f, 0.4f, 0.6f, false},            // c = 0.5, p c = 0.3 exactly
        {0.5f, 0.4f, nextDown(0.6f), true},
        {0.2f, 0.25f, 1.0f, true},            // c = 0.01: every bin adapts
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        ASSERT_EQ(row.presence * (row.speechProb > 0.9f ? 1.0f : row.speechProb < 0.3f ? 0.01f : 0.5f) <
                      0.3f,
                  row.adapts);
        Bench t;
        Random random(24);
        t.randomSpectra(random, 5.0e4f);
        for (int k = 0; k < 256; ++k) {
            t.state->rtf[k] = {0.3f, -0.2f};
            t.state->ancFilter[k] = {0.1f, 0.05f};
            t.state->meanPower[k] = t.power()[k] * 4.0f;
        }
        fill(t.presence, row.presence);
        t.state->rtfActive = 0;
        run(t, row.smoothedProb, row.speechProb);
        int moved = 0;
        for (int k = 0; k < 256; ++k) {
            moved += sameBits(t.state->ancFilter[k], Complex{0.1f, 0.05f}) ? 0 : 1;
        }
        EXPECT_EQ(moved, row.adapts ? 256 : 0);
    }
}

TEST(NoiseCanceller, MagnitudeBoundOfTwenty) {
    struct Row {
        Complex g;
        Complex a, b;
        float power;   // the power the caller hands in for this bin
        bool bounded;
    };
    const Row rows[] = {
        // H = 0 and B = 0 give U = 0: the candidate is G itself.
        {{20.0f, 0.0f}, {3.0f, 4.0f}, {0.0f, 0.0f}, 25.0f, false},   // |G|^2 exactly 400: kept
        {{12.0f, 16.0f}, {3.0f, 4.0f}, {0.0f, 0.0f}, 25.0f, false},
        {{0.0f, -20.0f}, {3.0f, 4.0f}, {0.0f, 0.0f}, 25.0f, false},
        {{std::nextafter(20.0f, 21.0f), 0.0f}, {3.0f, 4.0f}, {0.0f, 0.0f}, 25.0f, true},
        // A large step along the imaginary axis (small mean power): the
        // previous value shrinks instead, keeping its direction.
        {{1.0f, 0.0f}, {1.0f, -30.0f}, {1.0f, 0.0f}, 0.0f, true},
    };
    const int k = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(&row - rows);
        Bench t;
        Random random(25);
        t.randomSpectra(random, 300.0f);
        zeroTransferFunctions(t);
        t.setA(k, row.a);
        t.setB(k, row.b);
        t.power()[k] = row.power;
        t.state->meanPower[k] = 0.0f;
        t.state->ancFilter[k] = row.g;
        fill(t.presence, 0.0f);
        t.state->rtfActive = 0;
        run(t, 0.0f, 0.0f);

        // H = 0: Y = A, U = B, D = conj(G) B, E = Z = A - D.
        const Complex u = row.b;
        const Complex d = {u.re * row.g.re + u.im * row.g.im, u.im * row.g.re - u.re * row.g.im};
        const Complex e = {row.a.re - d.re, row.a.im - d.im};
        const Complex cand = adapted(row.g, u, e, meanPowerAfter(t, k, 0.0f));
        const float m = cand.re * cand.re + cand.im * cand.im;
        ASSERT_EQ(m > 400.0f, row.bounded);
        EXPECT_TRUE(sameBits(output(t, k), e));
        if (row.bounded) {
            const float r = static_cast<float>(std::sqrt(static_cast<double>(m)));
            const float f = 20.0f / (r + 1e-15f);
            EXPECT_TRUE(sameBits(t.state->ancFilter[k], Complex{row.g.re * f, row.g.im * f}));
            const Complex got = t.state->ancFilter[k];
            EXPECT_LT(got.re * got.re + got.im * got.im, row.g.re * row.g.re + row.g.im * row.g.im);
        } else {
            EXPECT_TRUE(sameBits(cand, row.g));
            EXPECT_TRUE(sameBits(t.state->ancFilter[k], row.g));
        }
    }
}

// A candidate that lands exactly on the bound, different from the previous
// value, is stored as it is.
TEST(NoiseCanceller, ACandidateExactlyOnTheBoundIsStored) {
    const int k = 50;
    const Complex g = {19.5f, 0.0f};
    Bench t;
    Random random(26);
    t.randomSpectra(random, 300.0f);
    zeroTransferFunctions(t);
    fill(t.presence, 0.0f);
    t.state->rtfActive = 0;
    // H = 0, A = (x, 0), B = (1, 0): U = B, E = Z = A - 19.5 B, and the
    // candidate is real and grows with x. Find the x that puts it at 20.
    // The power handed in is 0 and the mean power starts at 0, so the step
    // is large (0.8 U conj(E)).
    const Complex b = {1.0f, 0.0f};
    const float meanPower = 0.0f;
    auto candidateFor = [&](float x) {
        t.setA(k, {x, 0.0f});
        t.setB(k, b);
        t.power()[k] = 0.0f;
        const Complex e = {x - b.re * g.re, 0.0f};
        return adapted(g, b, e, meanPowerAfter(t, k, meanPower));
    };
    float below = 0.0f, above = 1000.0f;  // candidate < 20 at below, >= 20 at above
    ASSERT_LT(candidateFor(below).re, 20.0f);
    ASSERT_GE(candidateFor(above).re, 20.0f);
    while (bftest::nextUp(below) != above) {
        const float mid = below + (above - below) * 0.5f;
        const float next = (mid == below || mid == above) ? bftest::nextUp(below) : mid;
        (candidateFor(next).re >= 20.0f ? above : below) = next;
    }
    const Complex cand = candidateFor(above);
    ASSERT_TRUE(sameBits(cand, Complex{20.0f, 0.0f}));
    t.state->meanPower[k] = meanPower;
    t.state->ancFilter[k] = g;
    run(t, 0.0f, 0.0f);
    EXPECT_TRUE(sameBits(t.state->ancFilter[k], cand));
}

// General bins against a double-precision complex evaluation of
// Z = Y - conj(G) U and of the NLMS step with either error signal.
TEST(NoiseCanceller, GeneralBinsAgreeWithComplexArithmetic) {
    using Z = std::complex<double>;
    for (int active = 0; active <= 1; ++active) {
        SCOPED_TRACE(active);
        Bench t;
        Random random(27);
        t.randomSpectra(random, 5.0e4f);
        for (int k = 0; k < 256; ++k) {
            t.state->rtf[k] = {random.uniform(-1.5f, 1.5f), random.uniform(-1.5f, 1.5f)};
            t.state->ancFilter[k] = {random.uniform(-1.0f, 1.0f), random.uniform(-1.0f, 1.0f)};
            t.state->meanPower[k] = t.power()[k] * random.uniform(0.5f, 4.0f);
            t.presence[k] = k % 2 == 0 ? 0.1f : 0.9f;  // odd bins do not adapt (c = 0.5)
            t.snr[k] = random.uniform(0.0f, 10.0f);
        }
        t.state->rtfActive = active;
        Complex g0[256];
        float mp0[256];
        for (int k = 0; k < 256; ++k) {
            g0[k] = t.state->ancFilter[k];
            mp0[k] = t.state->meanPower[k];
        }
        const float c = 0.5f;
        run(t, 0.5f, 0.4f);
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            const Z a(t.A(k).re, t.A(k).im), b(t.B(k).re, t.B(k).im);
            const Z h(t.state->rtf[k].re, t.state->rtf[k].im), g(g0[k].re, g0[k].im);
            const Z y = (a + std::conj(h) * b) / (std::norm(h) + 1.0);
            const Z u = b - h * a;
            const Z z = y - std::conj(g) * u;
            const double scale = std::abs(a) + std::abs(b);
            EXPECT_NEAR(t.instance->scratch[2 * k], z.real(), 1e-5 * scale);
            EXPECT_NEAR(t.instance->scratch[2 * k + 1], z.imag(), 1e-5 * scale);
            Z expected = g;
            if (k % 2 == 0) {
                const Z e = active == 1 ? y / (t.snr[k] * c + 1.0) - std::conj(g) * u : z;
                const double mp = (mp0[k] - (t.power()[k] + std::norm(b)) * 0.5) * 0.95 +
                                  (t.power()[k] + std::norm(b)) * 0.5;
                expected = g + u * std::conj(e) * (0.02 / mp);
                ASSERT_LT(std::abs(expected), 20.0);
            }
            EXPECT_NEAR(t.state->ancFilter[k].re, expected.real(), 1e-4 * (std::abs(expected - g) + 1e-3));
            EXPECT_NEAR(t.state->ancFilter[k].im, expected.imag(), 1e-4 * (std::abs(expected - g) + 1e-3));
        }
    }
}

// Every bin bit for bit as the canceller's steps taken one bin at a time,
// whatever the neighbouring bins do: gates open and closed (and NaN presence,
// which closes it) mixed within each group of four bins, candidates inside,
// on and past the bound, with and without the shrunk error.
struct BinInputs {
    Complex a, b, h, g;
    float power, meanPower, presence, snr;
};

struct BinResult {
    Complex z, g;
    float meanPower;
    bool adapted = false;  // the gate was open
    bool bounded = false;  // the candidate lay past the bound
};

BinResult oneBin(const BinInputs& in, float c, bool shrink) {
    BinResult r;
    const Complex y = fixedBeamformer(in.h, in.a, in.b);
    const float e0 = ((in.power + in.b.re * in.b.re) + in.b.im * in.b.im) * 0.5f;
    r.meanPower = (in.meanPower - e0) * 0.95f + e0;
    const float ure = in.b.re - (in.a.re * in.h.re - in.a.im * in.h.im);
    const float uim = in.b.im - (in.a.im * in.h.re + in.a.re * in.h.im);
    const float dre = ure * in.g.re + uim * in.g.im;
    const float dim = uim * in.g.re - ure * in.g.im;
    r.z = {y.re - dre, y.im - dim};
    r.g = in.g;
    if (!(in.presence * c < 0.3f)) return r;
    r.adapted = true;
    float ere = r.z.re, eim = r.z.im;
    if (shrink) {
        const float t = 1.0f / (in.snr * c + 1.0f);
        ere = y.re * t - dre;
        eim = y.im * t - dim;
    }
    const float mu = 0.02f / (r.meanPower + 1e-15f);
    const float candRe = (ure * ere + uim * eim) * mu + in.g.re;
    const float candIm = (uim * ere - ure * eim) * mu + in.g.im;
    const float m = candRe * candRe + candIm * candIm;
    if (m > 400.0f) {
        r.bounded = true;
        const float f = 20.0f / (static_cast<float>(std::sqrt(static_cast<double>(m))) + 1e-15f);
        r.g = {in.g.re * f, in.g.im * f};
    } else {
        r.g = {candRe, candIm};
    }
    return r;
}

TEST(NoiseCanceller, EveryBinBitForBitAsItsStepsTakenOneBinAtATime) {
    const float nan = std::nanf("");
    for (uint64_t seed = 31; seed < 39; ++seed) {
        for (int active = 0; active <= 1; ++active) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", rtfActive " << active);
            Bench t;
            Random random(seed);
            t.randomSpectra(random, seed % 2 == 0 ? 3.0e4f : 40.0f);
            BinInputs in[256];
            const float c = 0.5f;  // smoothedProb 0.5, speechProb 0.4
            for (int k = 0; k < 256; ++k) {
                t.state->rtf[k] = {random.uniform(-2.0f, 2.0f), random.uniform(-2.0f, 2.0f)};
                const float r = random.uniform(0.0f, 21.0f);
                t.state->ancFilter[k] = {r * random.uniform(-1.0f, 1.0f), r * random.uniform(-1.0f, 1.0f)};
                // Small mean powers make steps that overshoot the bound.
                t.state->meanPower[k] = random.next() % 3 == 0 ? random.uniform(0.0f, 1.0f)
                                                               : t.power()[k] * random.uniform(0.5f, 4.0f);
                const uint64_t pick = random.next() % 5;
                t.presence[k] = pick == 0 ? nan : pick == 1 ? 0.6f : random.uniform(0.0f, 1.2f);
                t.snr[k] = random.uniform(0.0f, 30.0f);
                in[k] = {t.A(k), t.B(k), t.state->rtf[k], t.state->ancFilter[k], t.power()[k],
                         t.state->meanPower[k], t.presence[k], t.snr[k]};
            }
            t.state->rtfActive = active;
            run(t, 0.5f, 0.4f);
            int adapted = 0, bounded = 0;
            for (int k = 0; k < 256; ++k) {
                SCOPED_TRACE(k);
                const BinResult want = oneBin(in[k], c, active == 1);
                ASSERT_TRUE(sameBits(output(t, k), want.z));
                ASSERT_TRUE(sameBits(t.state->ancFilter[k], want.g));
                ASSERT_TRUE(sameBits(t.state->meanPower[k], want.meanPower));
                adapted += want.adapted ? 1 : 0;
                bounded += want.bounded ? 1 : 0;
            }
            // Both branches of the update occur among the bins of every run.
            EXPECT_GT(adapted - bounded, 10);
            EXPECT_GT(bounded, 0);
        }
    }
}

// Every lane width the build has (the scalar form, SSE2, AVX2 where the
// processor has it) against the first, bit for bit on the same state: spectra
// and filters from small to past the magnitude bound, gates open and closed
// (presence from 0 to 1, both adaptation weights), both error forms, and now
// and then NaN, infinite or arbitrary bit patterns in every input. Where two
// NaNs meet, the result is the first operand's, and which operand comes
// first is the compiler's choice; so the NaNs here are all the one invalid
// operations produce (sign set, no payload), as are the NaNs arising inside.
TEST(NoiseCanceller, EveryLaneWidthGivesTheSameBits) {
    using Pass = void (*)(tul::BeamformerState*, const float*, const float*, const float*, const float*, float,
                          float, float*);
    std::vector<Pass> widths = {tul::cancelNoisePass<tul::lanes::Scalar>};
#ifdef TUL_LANES_SSE2
    widths.push_back(tul::cancelNoisePass<tul::lanes::Sse2>);
#endif
#ifdef TUL_LANES_AVX2
    if (tul::avx2Usable()) widths.push_back(tul::cancelNoisePass<tul::lanes::Avx2>);
#endif
    if (widths.size() < 2) GTEST_SKIP() << "one lane width in this build";
    Bench t;
    Random random(29);
    const HostileValues some{random, -std::numeric_limits<float>::infinity()};
    std::vector<float> outA(514), outB(514);
    for (int round = 0; round < 300; ++round) {
        const float scale = (round % 3) == 0 ? 1.0e4f : (round % 3) == 1 ? 1.0f : 1.0e-3f;
        t.hostileSpectra(some, scale);
        for (int k = 0; k < 256; ++k) {
            t.state->rtf[k] = {some(2.0f), some(2.0f)};
            t.state->ancFilter[k] = {some(8.0f), some(8.0f)};
            t.state->meanPower[k] = (random.next() & 1u) != 0 ? some(scale * scale) : t.power()[k] * 1.5f;
            t.presence[k] = (random.next() & 3u) == 0 ? some(1.0f) : random.uniform(0.0f, 1.0f);
            t.snr[k] = some(20.0f);
        }
        t.state->rtfActive = round & 1;
        const float c = (round % 4) < 2 ? 0.01f : random.uniform(0.3f, 1.0f);
        const float step = (round % 5) == 0 ? 0.08f : 0.02f;
        Complex rtf[256], filter[256];
        float meanPower[256];
        std::memcpy(rtf, t.state->rtf, sizeof rtf);
        std::memcpy(filter, t.state->ancFilter, sizeof filter);
        std::memcpy(meanPower, t.state->meanPower, sizeof meanPower);
        widths[0](t.state, t.a, t.b, t.presence, t.snr, c, step, outA.data());
        Complex filterA[256];
        float meanPowerA[256];
        std::memcpy(filterA, t.state->ancFilter, sizeof filterA);
        std::memcpy(meanPowerA, t.state->meanPower, sizeof meanPowerA);
        for (size_t w = 1; w < widths.size(); ++w) {
            std::memcpy(t.state->ancFilter, filter, sizeof filter);
            std::memcpy(t.state->meanPower, meanPower, sizeof meanPower);
            widths[w](t.state, t.a, t.b, t.presence, t.snr, c, step, outB.data());
            for (int k = 0; k < 256; ++k) {
                SCOPED_TRACE(testing::Message() << "width " << w << " bin " << k << " round " << round);
                ASSERT_TRUE(sameBits(Complex{outA[2 * k], outA[2 * k + 1]}, Complex{outB[2 * k], outB[2 * k + 1]}));
                ASSERT_TRUE(sameBits(filterA[k], t.state->ancFilter[k]));
                ASSERT_TRUE(sameBits(meanPowerA[k], t.state->meanPower[k]));
                ASSERT_TRUE(sameBits(rtf[k], t.state->rtf[k]));
            }
        }
    }
}

}  // namespace
