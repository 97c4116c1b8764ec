// A second implementation of the noise tracker and postfilter, written
// apart from the library (on the reference kernels, band codes and
// convolution of support/reference_kernels, with its own smoothing windows),
// run side by side with the library on the same streams and compared bit for
// bit: every field of both trackers, the Instance copies and every float of
// the shared arrays that a run leaves behind for later stages. The kernel
// tables are checked against their rules here; BiasTable and LnFloorTable are
// taken from the library after a check that they lie within one and two
// units in the last place of their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "postfilter/band_codes.h"
#include "support/reference_kernels.h"
#include "tables/constant_tables.h"
#include "tracker_fixture.h"

namespace {

using pftest::Bench;
using testsupport::bitsOf;
using testsupport::Random;
using tul::NoiseTracker;

// ---------------------------------------------------------------- kernels

struct RefTables {
    uint16_t ln[512];
    uint16_t expFrac[257];
    uint32_t expInt[11];
    RefTables() {
        for (int i = 0; i < 512; ++i) ln[i] = static_cast<uint16_t>(std::lround(65536.0 * std::log1p(i / 512.0)));
        for (int i = 0; i <= 256; ++i) expFrac[i] = static_cast<uint16_t>(std::lround(65535.0 * std::exp(-i / 256.0)));
        for (int n = -5; n <= 5; ++n) expInt[n + 5] = static_cast<uint32_t>(std::llround(65536.0 * std::exp(n)));
    }
};
const RefTables& refTables() {
    static const RefTables t;
    return t;
}

// ---------------------------------------------------------------- smoothing

const float kW3[3] = {0.25f, 0.5f, 0.25f};
const float kW7[7] = {0.0366116576f, 0.125000015f, 0.213388368f, 0.25000003f,
                      0.213388339f,  0.125000015f, 0.0366116278f};

// ---------------------------------------------------------------- tracker

// How often the streams reach each branch of the tracker and the gain, so
// that agreement means something: every counter must be reached.
enum Branch {
    kSecondIteration, kNoFlag, kMinTakesS, kRunMin1Lowers, kCodeSaturates, kIbZero,
    kUncertain, kUncertainFrozen, kAbsent, kPresent, kXrRaised, kXrLowered,
    kXaRaised, kXaAbove10, kXiRaised, kXiLowered, kGainR, kGainLsa, kGainCapped, kGainOne,
    kPfLow, kPfRising, kPfNearPeak, kPfFarBelow, kPfBetween, kPeakClampLow, kPeakClampHigh,
    kSpeechBandRule, kQ0Tiny, kPresenceV30, kPresenceFormula, kQ0Large, kAtSmoothedProb,
    kCNegClamp, kCPosClamp, kRotationFill, kRotationShift, kBranchCount
};
long long branchCount[kBranchCount];
void hit(Branch b) { ++branchCount[b]; }

uint16_t smaller(uint16_t a, uint16_t b) {
    return static_cast<uint32_t>(a) <= static_cast<uint32_t>(b) ? a : b;
}

struct Model {
    float peakSnrDb = 0, frameSnrMean = 0;
    float prevCleanSnr[256] = {}, smoothedSnr[256] = {}, noisePsd[256] = {}, noiseUnbiased[256] = {};
    float minPower2[256] = {}, smoothPower1[256] = {}, smoothPower2[256] = {};
    uint16_t subMin1[3][256] = {}, subMin2[3][256] = {};
    uint16_t minCode1[256] = {}, runMin1[256] = {}, runMin2[256] = {};
    float smoothedProbOut = 0, smoothedProb = 0, speechProbIn = 0;
    uint32_t framesSeen = 0;
    int32_t subWindowFrames = 0;
    int16_t floorMode = 0, probMode = 0;
};

struct ModelInstance {
    float scratch[520] = {}, specB[518] = {}, gain[288] = {};
    float snrCopy[256] = {}, presenceCopy[256] = {}, powerSpec[256] = {};
    float speechProb = 0;
    Model out, ref;
    ModelInstance() {
        out.probMode = 1;
        out.floorMode = 2;
    }
};

void modelTrackMinima(ModelInstance& in, Model& t) {
    const float* Y = in.powerSpec;
    float* S = t.smoothPower1;
    reference::convolve(Y, 256, kW3, 3, in.scratch);
    if (t.framesSeen <= 19u) {
        for (int k = 0; k < 256; ++k) {
            const float sf = in.scratch[k + 1];
            S[k] = t.framesSeen <= 1u ? sf : S[k] + (sf - S[k]) * 0.1f;
        }
        for (int k = 0; k < 256; ++k) t.smoothPower2[k] = t.minPower2[k] = S[k];
        for (int k = 0; k < 256; ++k) t.minCode1[k] = t.runMin1[k] = t.runMin2[k] = reference::bandCode(S[k], k);
        return;
    }
    bool any = false;
    for (int k = 0; k < 256; ++k) {
        float m = reference::bandPower(t.minCode1[k], k);
        const float sf = in.scratch[k + 1];
        const float s = S[k] + (sf - S[k]) * 0.1f;
        if (!(m < s)) {
            m = s;
            hit(kMinTakesS);
        }
        if (reference::bandCode(s, k) < t.runMin1[k]) hit(kRunMin1Lowers);
        if (reference::bandCode(s, k) == 65535) hit(kCodeSaturates);
        const bool flagged = Y[k] < 7.636f * m && s < 2.7722f * m;
        in.scratch[k + 1] = flagged ? 1.0f : 0.0f;
        any = any || flagged;
        t.runMin1[k] = smaller(t.runMin1[k], reference::bandCode(s, k));
        t.minCode1[k] = reference::bandCode(m, k);
        S[k] = s;
    }
    if (!any) {
        hit(kNoFlag);
        return;
    }
    hit(kSecondIteration);
    reference::convolve(in.scratch + 1, 256, kW3, 3, in.specB);
    for (int k = 0; k < 256; ++k) in.scratch[k + 1] = in.scratch[k + 1] * Y[k];
    reference::convolve(in.scratch + 1, 256, kW3, 3, in.gain);
    for (int k = 0; k < 256; ++k) {
        const float ib = in.specB[k + 1], pb = in.gain[k + 1];
        if (ib > 0.0f) t.smoothPower2[k] = t.smoothPower2[k] + (pb / ib - t.smoothPower2[k]) * 0.1f;
        else hit(kIbZero);
    }
    for (int k = 0; k < 256; ++k) {
        if (!(t.minPower2[k] < t.smoothPower2[k])) t.minPower2[k] = t.smoothPower2[k];
    }
    for (int k = 0; k < 256; ++k) t.runMin2[k] = smaller(t.runMin2[k], reference::bandCode(t.smoothPower2[k], k));
}

void modelRotate(Model& t) {
    t.subWindowFrames = t.subWindowFrames + 1;
    if (t.subWindowFrames != 20) return;
    t.subWindowFrames = 0;
    if (t.framesSeen == 20u) {
        hit(kRotationFill);
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 256; ++k) {
                t.subMin1[j][k] = reference::bandCode(t.smoothPower1[k], k);
                t.subMin2[j][k] = reference::bandCode(t.smoothPower2[k], k);
            }
        }
        return;
    }
    hit(kRotationShift);
    for (int k = 0; k < 256; ++k) {
        t.subMin1[0][k] = t.subMin1[1][k];
        t.subMin1[1][k] = t.subMin1[2][k];
        t.subMin2[0][k] = t.subMin2[1][k];
        t.subMin2[1][k] = t.subMin2[2][k];
    }
    for (int k = 0; k < 256; ++k) {
        t.subMin1[2][k] = t.runMin1[k];
        t.subMin2[2][k] = t.runMin2[k];
        t.minCode1[k] = smaller(smaller(t.subMin1[0][k], t.subMin1[1][k]), t.subMin1[2][k]);
        t.minPower2[k] = reference::bandPower(smaller(smaller(t.subMin2[0][k], t.subMin2[1][k]), t.subMin2[2][k]), k);
        t.runMin2[k] = reference::bandCode(t.smoothPower2[k], k);
        t.runMin1[k] = reference::bandCode(t.smoothPower1[k], k);
    }
}

// ---------------------------------------------------------------- postfilter gain

float larger(float a, float b) { return a >= b ? a : b; }

void modelUpdateNoiseAndGain(ModelInstance& in, Model& t) {
    const float* Y = in.powerSpec;
    const float* Sm = t.minPower2;
    const float* S = t.smoothPower1;
    const float q = t.speechProbIn;
    float a0;
    if (t.probMode == 1) {
        t.smoothedProb = in.ref.smoothedProb;
        a0 = 0.75f + 0.2f * larger(q, t.smoothedProb);
    } else {
        t.smoothedProb = 0.15f * q + 0.85f * t.smoothedProb;
        a0 = 0.85f;
    }
    const float tt = 1.0f - larger(t.smoothedProb, q);
    float e = 0.85f + 0.15f * tt;
    if (e > 0.98f) e = 0.98f;
    float f = 0.7f + 0.2f * tt;
    if (f > 0.9f) f = 0.9f;

    for (int k = 0; k < 256; ++k) {
        const float lambda = t.noisePsd[k] + 1e-15f;
        float xr;
        if (Y[k] > lambda) {
            xr = e * t.prevCleanSnr[k] + (Y[k] / lambda - 1.0f) * (1.0f - e);
        } else {
            xr = e * t.prevCleanSnr[k];
        }
        if (!(xr > 0.0158f)) {
            xr = 0.0158f;
            hit(kXrRaised);
        }
        if (!(xr < 500.0f)) {
            xr = 500.0f;
            hit(kXrLowered);
        }
        if (Y[k] > 1.66f * Sm[k] && Y[k] < 4.98f * Sm[k] && S[k] < 2.7722f * Sm[k]) {
            const float u = Y[k] * xr;
            const float w = (xr + 1.0f) * lambda;
            hit(kUncertain);
            if (w * 30.0f < u) {
                hit(kUncertainFrozen);
                continue;
            }
            const float v = u / w;
            const float num = Y[k] * 0.30120483f - Sm[k] * 0.5f;
            const float den = (xr + 1.0f) * (Sm[k] * 1.5f - Y[k] * 0.30120483f);
            const float p = num / (den * reference::expOfFloat(-v * 1024.0f) + num);
            const float a = (1.0f - a0) * p + a0;
            t.noiseUnbiased[k] = (t.noiseUnbiased[k] - Y[k]) * a + Y[k];
        } else if (!(Y[k] > 1.66f * Sm[k]) && !(S[k] > 2.7722f * Sm[k])) {
            hit(kAbsent);
            t.noiseUnbiased[k] = (t.noiseUnbiased[k] - Y[k]) * a0 + Y[k];
        } else {
            hit(kPresent);
        }
    }
    for (int k = 0; k < 256; ++k) {
        t.noisePsd[k] = t.noiseUnbiased[k] * (t.probMode == 0 ? 1.4685f : tul::kTables.smoothing.biasTable[k]);
    }
    for (int k = 0; k < 256; ++k) {
        const float g = Y[k] / (t.noisePsd[k] + 1e-15f);
        float xa = g > 1.0f ? f * t.prevCleanSnr[k] + (g - 1.0f) * (1.0f - f) : f * t.prevCleanSnr[k];
        if (!(xa > 0.12619145f)) {
            xa = 0.12619145f;
            hit(kXaRaised);
        }
        float c;
        if (xa > 10.0f) {
            hit(kXaAbove10);
            c = g;
        } else {
            const float ratio = xa / (xa + 1.0f);
            const float squared = ratio * ratio;
            c = squared * g;
        }
        float xi = t.prevCleanSnr[k] * 0.25f + c * 0.75f;
        if (!(xi > 0.063095726f)) {
            xi = 0.063095726f;
            hit(kXiRaised);
        }
        if (!(xi < 500.0f)) {
            xi = 500.0f;
            hit(kXiLowered);
        }
        t.smoothedSnr[k] = t.smoothedSnr[k] + (xi - t.smoothedSnr[k]) * 0.3f;
        const float r = xi / (xi + 1.0f);
        const float v = g * r;
        float G;
        if (v > 5.0f) {
            G = r;
            hit(kGainR);
        } else if (v > 0.01f) {
            G = reference::expOfFloat(reference::expIntegral(v) * 0.5f * 1024.0f) * r;
            hit(kGainLsa);
            if (!(G < 20.0f)) {
                G = 20.0f;
                hit(kGainCapped);
            }
        } else {
            G = 1.0f;
            hit(kGainOne);
        }
        t.prevCleanSnr[k] = G * G * g;
        in.scratch[k] = xi;
        in.scratch[256 + k] = v;
        in.specB[260 + k] = G;
    }
}

float dB(float x) { return x > 0.0f ? reference::lnQ20(x) * 4.3429446f : -100.0f; }

float mapFactor(float x) {
    const float d = dB(x);
    if (d <= -10.0f) return 0.005f;
    if (d < -5.0f) return (d + 10.0f) * 0.199f + 0.005f;
    return 1.0f;
}

void modelEstimatePresence(ModelInstance& in, Model& t) {
    reference::convolve(t.smoothedSnr, 256, kW3, 3, in.specB);
    reference::convolve(t.smoothedSnr, 256, kW7, 7, in.gain);
    float sum = 0.0f;
    for (int k = 2; k <= 255; ++k) sum = sum + t.smoothedSnr[k];
    const float m = sum * 0.003937008f;
    const float prev = t.frameSnrMean;
    t.frameSnrMean = m;
    const float D = dB(m);
    float Pf;
    if (D <= -10.0f) {
        Pf = 0.005f;
        hit(kPfLow);
    } else if (m - prev >= 0.0f) {
        t.peakSnrDb = D <= 0.0f ? 0.0f : (D >= 10.0f ? 10.0f : D);
        Pf = 1.0f;
        hit(kPfRising);
        if (D <= 0.0f) hit(kPeakClampLow);
        if (D >= 10.0f) hit(kPeakClampHigh);
    } else if (D >= t.peakSnrDb - 5.0f) {
        Pf = 1.0f;
        hit(kPfNearPeak);
    } else if (D <= t.peakSnrDb - 10.0f) {
        Pf = 0.005f;
        hit(kPfFarBelow);
    } else {
        Pf = (D - t.peakSnrDb + 10.0f) * 0.199f + 0.005f;
        hit(kPfBetween);
    }
    float* Pl = in.specB + 1;
    float* Pg = in.gain + 3;
    for (int k = 0; k < 256; ++k) {
        Pl[k] = mapFactor(Pl[k]);
        Pg[k] = mapFactor(Pg[k]);
    }
    float lsum = 0.0f;
    for (int k = 2; k <= 126; ++k) lsum = lsum + Pl[k];
    if (lsum * 0.008f < 0.25f) {
        hit(kSpeechBandRule);
        for (int k = 16; k <= 113; ++k) Pl[k] = 0.005f;
    }
    for (int k = 0; k < 256; ++k) {
        const float q0 = 1.0f - (Pg[k] * Pl[k]) * Pf;
        float p;
        if (q0 < 1e-15f) {
            p = 1.0f;
            hit(kQ0Tiny);
        } else if (q0 < 0.9f) {
            const float v = in.scratch[256 + k];
            const float xi = in.scratch[k];
            if (v > 30.0f) {
                p = 1.0f;
                hit(kPresenceV30);
            } else {
                p = (1.0f - q0) / ((1.0f - q0) + ((xi + 1.0f) * q0) * reference::expOfFloat(-v * 1024.0f));
                hit(kPresenceFormula);
            }
        } else {
            p = 0.0f;
            hit(kQ0Large);
        }
        if (!(p > t.smoothedProb)) hit(kAtSmoothedProb);
        in.specB[k] = p > t.smoothedProb ? p : t.smoothedProb;
    }
}

void modelApplyGainFloor(ModelInstance& in, Model& t) {
    for (int k = 0; k < 256; ++k) {
        const float p = in.specB[k];
        const float G = in.specB[260 + k];
        const float L = t.floorMode == 0 ? -1.7269388f
                        : t.floorMode == 1 ? -1.381551f
                                           : tul::kTables.smoothing.lnFloorTable[k];
        float c = (p * reference::lnQ20(G) + (1.0f - p) * L) * 1024.0f;
        if (c < 0.0f) {
            if (!(c > -32768.0f)) {
                c = -32768.0f;
                hit(kCNegClamp);
            }
        } else {
            if (!(c < 32767.0f)) {
                c = 32767.0f;
                hit(kCPosClamp);
            }
        }
        in.gain[k] = reference::expOfFloat(c);
    }
}

void modelRun(ModelInstance& in, Model& t) {
    t.speechProbIn = in.speechProb;
    t.framesSeen = t.framesSeen + 1u;
    if (t.framesSeen == 1u) {
        for (int k = 0; k < 256; ++k) {
            t.noiseUnbiased[k] = in.powerSpec[k];
            t.noisePsd[k] = in.powerSpec[k];
            t.prevCleanSnr[k] = 1.0f;
        }
    }
    modelTrackMinima(in, t);
    modelUpdateNoiseAndGain(in, t);
    modelRotate(t);
    modelEstimatePresence(in, t);
    modelApplyGainFloor(in, t);
    std::memcpy(in.snrCopy, in.scratch, 256 * sizeof(float));
    std::memcpy(in.presenceCopy, in.specB, 256 * sizeof(float));
    t.smoothedProbOut = t.smoothedProb;
}

// ---------------------------------------------------------------- comparison

::testing::AssertionResult sameFloats(const char* what, const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;  // a NaN payload carries no meaning
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            return ::testing::AssertionFailure()
                   << what << "[" << i << "]: library " << a[i] << " (0x" << std::hex << bitsOf(a[i])
                   << "), model " << std::dec << b[i] << " (0x" << std::hex << bitsOf(b[i]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameCodes(const char* what, const uint16_t* a, const uint16_t* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return ::testing::AssertionFailure() << what << "[" << i << "]: library " << a[i] << ", model " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameTracker(const NoiseTracker& a, const Model& b) {
#define TUL_SAME_F(field, n)                                                    \
    if (auto r = sameFloats(#field, &a.field, &b.field, n); !r) return r;
#define TUL_SAME_A(field, n)                                                    \
    if (auto r = sameFloats(#field, a.field, b.field, n); !r) return r;
#define TUL_SAME_C(field, n)                                                    \
    if (auto r = sameCodes(#field, &a.field[0][0], &b.field[0][0], n); !r) return r;
    TUL_SAME_F(peakSnrDb, 1)
    TUL_SAME_F(frameSnrMean, 1)
    TUL_SAME_A(prevCleanSnr, 256)
    TUL_SAME_A(smoothedSnr, 256)
    TUL_SAME_A(noisePsd, 256)
    TUL_SAME_A(noiseUnbiased, 256)
    TUL_SAME_A(minPower2, 256)
    TUL_SAME_A(smoothPower1, 256)
    TUL_SAME_A(smoothPower2, 256)
    TUL_SAME_F(smoothedProbOut, 1)
    TUL_SAME_F(smoothedProb, 1)
    TUL_SAME_F(speechProbIn, 1)
    TUL_SAME_C(subMin1, 768)
    TUL_SAME_C(subMin2, 768)
#undef TUL_SAME_F
#undef TUL_SAME_A
#undef TUL_SAME_C
    if (auto r = sameCodes("minCode1", a.minCode1, b.minCode1, 256); !r) return r;
    if (auto r = sameCodes("runMin1", a.runMin1, b.runMin1, 256); !r) return r;
    if (auto r = sameCodes("runMin2", a.runMin2, b.runMin2, 256); !r) return r;
    if (a.framesSeen != b.framesSeen) return ::testing::AssertionFailure() << "framesSeen";
    if (a.subWindowFrames != b.subWindowFrames) return ::testing::AssertionFailure() << "subWindowFrames";
    if (a.floorMode != b.floorMode || a.probMode != b.probMode) return ::testing::AssertionFailure() << "modes";
    return ::testing::AssertionSuccess();
}

// What a run leaves in the Instance: the copies, scratch 0..511 (a priori SNR
// and v), specB 0..257 (presence, then outputs 256 and 257 of the local
// smoothing) and 260..515 (gain under speech presence), gain 0..261 (the
// GainVector, then outputs 256..261 of the global smoothing).
::testing::AssertionResult sameOutputs(const Instance* a, const ModelInstance& b) {
    if (auto r = sameFloats("snrCopy", a->snrCopy, b.snrCopy, 256); !r) return r;
    if (auto r = sameFloats("presenceCopy", a->presenceCopy, b.presenceCopy, 256); !r) return r;
    if (auto r = sameFloats("scratch", a->scratch, b.scratch, 512); !r) return r;
    if (auto r = sameFloats("specB", a->specB, b.specB, 258); !r) return r;
    if (auto r = sameFloats("specB+260", a->specB + 260, b.specB + 260, 256); !r) return r;
    if (auto r = sameFloats("gain", a->gain, b.gain, 262); !r) return r;
    return ::testing::AssertionSuccess();
}

// Spectra over many decades with exact zeros, single hot bins, steps and
// stretches of silence, so that every region, band code, saturation and limit
// is reached.
void streamSpectrum(Random& random, int n, float* y, bool poisoned) {
    const int kind = static_cast<int>(random.next() % 10);
    float level = random.uniform(1.0f, 10.0f);
    for (int i = static_cast<int>(random.next() % 12); i > 0; --i) level = level * 10.0f;
    if (n > 120 && n < 150) level = level * 1e-3f;  // a long dip: minima follow down
    for (int k = 0; k < 256; ++k) {
        const float re = random.gaussian(), im = random.gaussian();
        float mean = level;
        if (random.uniform() < 0.08f) mean = mean * 300.0f;
        y[k] = (re * re + im * im) * 0.5f * mean;
        if (kind == 0 && random.uniform() < 0.3f) y[k] = 0.0f;
    }
    if (kind == 1) {
        for (int k = 0; k < 256; ++k) y[k] = 0.0f;
    }
    if (kind == 2) {
        for (int k = 0; k < 256; ++k) y[k] = 3e13f;  // beyond every band code
    }
    if (kind == 3) {
        for (int k = 0; k < 256; ++k) y[k] = level;  // flat: exact equalities
    }
    if (poisoned && n > 60 && kind == 4) {
        y[random.next() % 256] = std::nanf("");
        y[random.next() % 256] = INFINITY;
    }
}

// Shared arrays hold whatever the other stages left: fill them with noise so
// that a run which read a stale value would differ from the model.
void scribble(Random& random, Instance* a, ModelInstance& b) {
    for (int i = 0; i < 520; ++i) a->scratch[i] = b.scratch[i] = random.uniform(-1e6f, 1e6f);
    for (int i = 0; i < 518; ++i) a->specB[i] = b.specB[i] = random.uniform(-1e6f, 1e6f);
    for (int i = 0; i < 288; ++i) a->gain[i] = b.gain[i] = random.uniform(-1e6f, 1e6f);
}

struct StreamSetup {
    uint64_t seed;
    int16_t refProbMode, refFloorMode, outProbMode, outFloorMode;
    uint32_t startFrames;  // 0: from the clear; else both counters set here after run 30
    bool poisoned;         // NaN and infinite bins now and then from block 61
};

void runStream(const StreamSetup& setup, int blocks) {
    Bench bench;
    Instance* in = bench.instance;
    ModelInstance model;
    NoiseTracker& ref = bench.ref();
    NoiseTracker& out = bench.out();
    ref.probMode = model.ref.probMode = setup.refProbMode;
    ref.floorMode = model.ref.floorMode = setup.refFloorMode;
    out.probMode = model.out.probMode = setup.outProbMode;
    out.floorMode = model.out.floorMode = setup.outFloorMode;
    Random random(setup.seed);
    float y[256];
    for (int n = 1; n <= blocks; ++n) {
        if (setup.startFrames != 0u && n == 31) {
            ref.framesSeen = model.ref.framesSeen = setup.startFrames;
            out.framesSeen = model.out.framesSeen = setup.startFrames + 7u;
        }
        const float u = random.uniform();
        const float q = u < 0.4f ? 0.0f : (u < 0.55f ? 1.0f : random.uniform());
        for (int which = 0; which < 2; ++which) {
            streamSpectrum(random, n, y, setup.poisoned);
            scribble(random, in, model);
            std::memcpy(in->powerSpec, y, sizeof y);
            std::memcpy(model.powerSpec, y, sizeof y);
            in->speechProb = model.speechProb = q;
            if (which == 0) {
                tul::noiseTrackerRun(&ref, tul::trackerArrays(ref.owner), ref.owner->speechProb);
                modelRun(model, model.ref);
                ASSERT_TRUE(sameTracker(ref, model.ref)) << "refTracker, block " << n;
            } else {
                tul::noiseTrackerRun(&out, tul::trackerArrays(out.owner), out.owner->speechProb);
                modelRun(model, model.out);
                ASSERT_TRUE(sameTracker(out, model.out)) << "outTracker, block " << n;
            }
            ASSERT_TRUE(sameOutputs(in, model)) << (which == 0 ? "refTracker" : "outTracker") << ", block " << n;
        }
    }
}

TEST(SecondTracker, StreamsInEveryMode) {
    std::memset(branchCount, 0, sizeof branchCount);
    runStream({101, 0, 0, 1, 2, 0, false}, 400);  // the modes the reset sets
    runStream({202, 2, 1, 1, 0, 0, false}, 250);
    runStream({303, -1, 7, 0, 1, 0, false}, 250);
    runStream({404, 1, -2, 5, 2, 0, false}, 250);
    runStream({505, 0, 0, 1, 2, 0xFFFFFFF0u, false}, 150);  // the run counter wraps
    // Unreachable: G above 20 (E1 of the table is at most about 4.02 for v
    // above 0.01, so G stays below e^2.01) and hence the clamps of the final
    // exponent (G within 0.059..7.5). Every other branch is taken.
    for (int b = 0; b < kBranchCount; ++b) {
        if (b == kGainCapped || b == kCNegClamp || b == kCPosClamp) continue;
        EXPECT_GT(branchCount[b], 0) << "branch " << b << " never taken";
    }
}

// Bins that are NaN or infinite: every comparison decides where a NaN goes
// (a value is raised to x unless it is above x, keeps its value only when it
// is below, codes 65535 unless it is below the saturation), and the library
// and the model must take the same branch at each.
TEST(SecondTracker, NanAndInfiniteBinsAgree) {
    runStream({606, 0, 0, 1, 2, 0, true}, 200);
}

// The boundary v = 30 of the uncertain region: the noise keeps its value only
// when w * 30 < u, so at equality it is updated (here with p = 1 and a = 1, which
// moves a noise of 0.001 to (0.001 - Y) + Y).
TEST(TrackerEdges, UncertainRegionAtExactlyVThirty) {
    Bench b;
    NoiseTracker& t = b.ref();
    const int k = 140;
    for (int j = 0; j < 256; ++j) {
        b.instance->powerSpec[j] = 0.0f;
        t.minPower2[j] = 0.0f;
        t.smoothPower1[j] = 0.0f;
        t.noisePsd[j] = 1.0f;
        t.noiseUnbiased[j] = 1.0f;
        t.prevCleanSnr[j] = 1.0f;
    }
    t.speechProbIn = 0.0f;
    t.smoothedProb = 0.0f;
    t.noisePsd[k] = 1000.0f;        // lambda = 1000
    t.prevCleanSnr[k] = 1e4f;       // xr lowered to 500
    t.minPower2[k] = 10000.0f;      // 1.66 Sm < Y < 4.98 Sm
    t.smoothPower1[k] = 10000.0f;   // S < 2.7722 Sm
    const float y = 30060.0f;       // u = Y * 500 = 15030000 = w * 30 exactly
    b.instance->powerSpec[k] = y;
    t.noiseUnbiased[k] = 0.001f;
    ASSERT_EQ(y * 500.0f, (500.0f + 1.0f) * (1000.0f + 1e-15f) * 30.0f);
    tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));
    EXPECT_EQ(t.noiseUnbiased[k], (0.001f - y) * 1.0f + y);
    EXPECT_NE(t.noiseUnbiased[k], 0.001f);

    // One float more of Y puts v above 30: the noise is frozen.
    Bench c;
    NoiseTracker& t2 = c.ref();
    std::memcpy(c.instance->powerSpec, b.instance->powerSpec, sizeof c.instance->powerSpec);
    for (int j = 0; j < 256; ++j) {
        t2.minPower2[j] = 0.0f;
        t2.smoothPower1[j] = 0.0f;
        t2.noisePsd[j] = 1.0f;
        t2.noiseUnbiased[j] = 1.0f;
        t2.prevCleanSnr[j] = 1.0f;
    }
    t2.speechProbIn = 0.0f;
    t2.smoothedProb = 0.0f;
    t2.noisePsd[k] = 1000.0f;
    t2.prevCleanSnr[k] = 1e4f;
    t2.minPower2[k] = 10000.0f;
    t2.smoothPower1[k] = 10000.0f;
    c.instance->powerSpec[k] = std::nextafter(y, 1e9f);
    t2.noiseUnbiased[k] = 0.001f;
    tul::updateNoiseAndGain(&t2, tul::trackerArrays(t2.owner));
    EXPECT_EQ(t2.noiseUnbiased[k], 0.001f);
}

// The indicator needs both Y < 7.636 m and s < 2.7722 m strictly: at either
// equality bin k is not flagged (and, the only candidate, no second iteration
// runs); just inside both bounds it is.
TEST(TrackerEdges, IndicatorBoundsAreStrict) {
    const int k = 150;
    const float m = 1000.0f * 2048.0f;  // code 1000 in the high band
    struct Case {
        float yk, S;  // Y[k] (its neighbours are 0, so Sf[k] = Y[k] / 2) and S[k]
        bool flagged;
    };
    const float yEdge = 7.636f * m, sEdge = 2.7722f * m;
    const float sBelow = std::nextafter(sEdge, 0.0f);
    const Case cases[] = {
        {yEdge, m, false},                            // Y = 7.636 m, s about 1.28 m
        {std::nextafter(yEdge, 0.0f), m, true},
        {2.0f * sEdge, sEdge, false},                 // Sf = S = s = 2.7722 m, Y = 5.54 m
        {2.0f * sBelow, sBelow, true},
    };
    for (const Case& c : cases) {
        Bench b;
        NoiseTracker& t = b.ref();
        t.framesSeen = 30;
        for (int j = 0; j < 256; ++j) {
            b.instance->powerSpec[j] = 0.0f;
            t.smoothPower1[j] = 0.0f;
            t.minCode1[j] = 0;  // m = 0: no other bin can be flagged
        }
        t.minCode1[k] = 1000;
        b.instance->powerSpec[k] = c.yk;
        t.smoothPower1[k] = c.S;
        const float s = c.S + (c.yk * 0.5f - c.S) * 0.1f;
        ASSERT_LT(m, s);  // m stays the read-back code
        if (c.S != m) {
            ASSERT_EQ(s, c.S);
        }
        for (int i = 0; i < 518; ++i) b.instance->specB[i] = -7.0f;
        tul::trackMinima(&t, tul::trackerArrays(t.owner));
        ASSERT_EQ(t.smoothPower1[k], s);
        EXPECT_EQ(t.smoothOut[k + 1], c.flagged ? c.yk : 0.0f) << "Y " << c.yk << " s " << s;
        EXPECT_EQ(b.instance->specB[k + 1], c.flagged ? 0.5f : -7.0f);  // Ib[k], or untouched
    }
}

// Where a NaN goes at the comparisons that decide it: m takes s unless m is
// below s, which makes a NaN s the minimum, coded 65535 (a NaN is not below
// the saturation); the rough SNR xr is raised to 0.0158 unless it is above
// 0.0158, which turns a NaN xr into 0.0158, after which the uncertain-region
// update is finite.
TEST(TrackerEdges, NanTakesTheBranchOfEachComparison) {
    {
        Bench b;
        NoiseTracker& t = b.ref();
        t.framesSeen = 30;
        for (int j = 0; j < 256; ++j) {
            b.instance->powerSpec[j] = 1000.0f;
            t.smoothPower1[j] = 1000.0f;
            t.minCode1[j] = 1000;
        }
        t.smoothPower1[200] = std::nanf("");
        tul::trackMinima(&t, tul::trackerArrays(t.owner));
        EXPECT_EQ(t.minCode1[200], 65535);
        EXPECT_EQ(t.minCode1[199], 0);  // m = 2048000 is not below s = 1000: code of s
    }
    {
        Bench b;
        NoiseTracker& t = b.ref();
        Bench c;
        NoiseTracker& u = c.ref();
        for (NoiseTracker* x : {&t, &u}) {
            Instance* in = x == &t ? b.instance : c.instance;
            for (int j = 0; j < 256; ++j) {
                in->powerSpec[j] = 0.0f;
                x->minPower2[j] = 0.0f;
                x->smoothPower1[j] = 0.0f;
                x->noisePsd[j] = 1.0f;
                x->noiseUnbiased[j] = 1.0f;
                x->prevCleanSnr[j] = 1.0f;
            }
            x->speechProbIn = 0.0f;
            x->smoothedProb = 0.0f;
            in->powerSpec[140] = 2500.0f;  // uncertain: 1.66 Sm < Y < 4.98 Sm, S < 2.7722 Sm
            x->minPower2[140] = 1000.0f;
            x->smoothPower1[140] = 1000.0f;
            x->noisePsd[140] = 1e5f;       // Y below lambda: xr = e * prevCleanSnr
            x->noiseUnbiased[140] = 5e4f;
        }
        t.prevCleanSnr[140] = std::nanf("");               // xr NaN, raised to 0.0158
        u.prevCleanSnr[140] = 0.0158f / 0.98f * 0.5f;       // xr = 0.98 * this, below 0.0158
        tul::updateNoiseAndGain(&t, tul::trackerArrays(t.owner));
        tul::updateNoiseAndGain(&u, tul::trackerArrays(u.owner));
        EXPECT_FALSE(std::isnan(t.noiseUnbiased[140]));
        EXPECT_EQ(bitsOf(t.noiseUnbiased[140]), bitsOf(u.noiseUnbiased[140]));
        EXPECT_NE(t.noiseUnbiased[140], 5e4f);
    }
}

// ------------------------------------------------ kernels as the postfilter uses them

TEST(PostfilterKernels, TablesFollowTheirRules) {
    for (int i = 0; i < 512; ++i) ASSERT_EQ(tul::kTables.kernels.lnTable[i], refTables().ln[i]) << i;
    for (int i = 0; i <= 256; ++i) ASSERT_EQ(tul::kTables.kernels.expFracTable[i], refTables().expFrac[i]) << i;
    for (int i = 0; i < 11; ++i) ASSERT_EQ(tul::kTables.kernels.expIntTable[i], refTables().expInt[i]) << i;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(bitsOf(tul::kTables.smoothing.smoothWindow3[i]), bitsOf(kW3[i])) << i;
    for (int i = 0; i < 7; ++i) ASSERT_EQ(bitsOf(tul::kTables.smoothing.smoothWindow7[i]), bitsOf(kW7[i])) << i;
    // BiasTable within one unit in the last place, LnFloorTable within two.
    for (int k = 0; k < 256; ++k) {
        const float bias = static_cast<float>(1.4685 - (1.4685 - 0.8) * k / 255.0);
        const float lnFloor = static_cast<float>(std::log(10.0) * (-0.6 + 0.3 * k / 255.0));
        const int64_t db = static_cast<int64_t>(bitsOf(tul::kTables.smoothing.biasTable[k])) - bitsOf(bias);
        const int64_t dl = static_cast<int64_t>(bitsOf(tul::kTables.smoothing.lnFloorTable[k])) - bitsOf(lnFloor);
        ASSERT_LE(db < 0 ? -db : db, 1) << k;
        ASSERT_LE(dl < 0 ? -dl : dl, 2) << k;
    }
}

TEST(PostfilterKernels, SameBitsAsTheReference) {
    for (int32_t b = -32768; b <= 32767; ++b) {
        const int16_t b16 = static_cast<int16_t>(b);
        ASSERT_EQ(bitsOf(tul::expQ10(b16)), bitsOf(reference::expQ10(b16))) << b;
    }
    Random random(77);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t x = static_cast<uint32_t>(random.next() >> (random.next() % 33));
        for (int16_t q : {0, 20, 30}) ASSERT_EQ(bitsOf(tul::lnScaled(x, q)), bitsOf(reference::lnScaled(x, q))) << x;
        // Floats across the postfilter's range of ln and of E1 (and beyond).
        const float v = std::ldexp(random.uniform(0.5f, 1.0f), static_cast<int>(random.next() % 60) - 40);
        ASSERT_EQ(bitsOf(tul::lnQ20(v)), bitsOf(reference::lnQ20(v))) << v;
        ASSERT_EQ(bitsOf(tul::expIntegral(v)), bitsOf(reference::expIntegral(v))) << v;
        const float a = random.uniform(-70000.0f, 70000.0f);
        ASSERT_EQ(tul::floatToQ10(a), static_cast<int16_t>(reference::wrap16(reference::toI32(a)))) << a;
    }
    // Worked values at the edges of the tables.
    EXPECT_EQ(reference::lnQ20(0.0f), -13.86328125f);
    EXPECT_EQ(tul::lnQ20(0.0f), -13.86328125f);
    EXPECT_EQ(tul::lnQ20(0.5f), -0.693359375f);
    EXPECT_EQ(tul::lnQ20(1000.0f), 6.90722656f);
    EXPECT_EQ(tul::expIntegral(0.0f), 20.2618847f);
    EXPECT_EQ(tul::expIntegral(-3.0f), 20.2618847f);
    EXPECT_EQ(tul::expIntegral(1.0f), 0.165039062f);
    EXPECT_EQ(tul::expIntegral(5.0f), 1e-15f);
    EXPECT_EQ(tul::floatToQ10(-32768.5f), -32768);
    EXPECT_EQ(tul::floatToQ10(40000.0f), static_cast<int16_t>(40000 - 65536));
    EXPECT_EQ(tul::floatToQ10(std::nanf("")), 0);
}

// The band-code scale of the low band is the single-precision 2e-6
// (1.999999995e-06 to ten digits); the other two are exact powers of two.
TEST(BandCodes, ScalesAndReadBack) {
    EXPECT_EQ(bitsOf(tul::bandCodeScale(0)), bitsOf(static_cast<float>(2e-6)));
    EXPECT_EQ(bitsOf(tul::bandCodeScale(63)), bitsOf(static_cast<float>(2e-6)));
    EXPECT_EQ(tul::bandCodeScale(64), std::ldexp(1.0f, -14));
    EXPECT_EQ(tul::bandCodeScale(127), std::ldexp(1.0f, -14));
    EXPECT_EQ(tul::bandCodeScale(128), std::ldexp(1.0f, -11));
    EXPECT_EQ(tul::bandCodeScale(255), std::ldexp(1.0f, -11));
    Random random(88);
    for (int i = 0; i < 100000; ++i) {
        const int k = static_cast<int>(random.next() % 256);
        const float x = std::ldexp(random.uniform(0.5f, 1.0f), static_cast<int>(random.next() % 64) - 10);
        ASSERT_EQ(tul::powerToCode(x, k), reference::bandCode(x, k)) << x << " bin " << k;
        const uint16_t c = static_cast<uint16_t>(random.next());
        ASSERT_EQ(bitsOf(tul::codeToPower(c, k)), bitsOf(reference::bandPower(c, k)));
    }
    EXPECT_EQ(tul::powerToCode(std::nanf(""), 5), 65535);  // NaN is not below the saturation
    EXPECT_EQ(tul::powerToCode(0.0f, 5), 0);
    EXPECT_EQ(tul::minCode(32768, 100), 100);
    EXPECT_EQ(tul::minCode(65535, 32768), 32768);
}

}  // namespace
