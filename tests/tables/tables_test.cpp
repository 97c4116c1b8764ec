// The constant tables: the first entries, telling values and
// exceptions of every table, and each table's rule recomputed independently
// in double precision with only the listed exceptions allowed to differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tables/constant_tables.h"

namespace {

using tul::kTables;

// acos(-1) gives pi to double precision without relying on M_PI, which standard C++ does not
// define.
const double kPi = std::acos(-1.0);

// Comparing bits is stricter than comparing floats: +0.0 and -0.0 are equal as floats but differ
// here, and a NaN matches itself. memcpy reads the representation without breaking the aliasing
// rules.
uint32_t bitsOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// strtof rounds once, straight from the decimal to float. Parsing to double and then narrowing
// could round twice and land on a neighbouring float.
float nearest(const char* decimal) { return std::strtof(decimal, nullptr); }

// Units in the last place between two finite floats of the same sign.
int64_t ulpDistance(float a, float b) {
    // Neighbouring finite floats of one sign have consecutive bit patterns, so 1.0f (0x3F800000)
    // and the next float up (0x3F800001) are 1 apart. Widening to int64_t before subtracting keeps
    // the difference signed; in uint32_t it would wrap. With opposite signs the sign bit makes the
    // result meaningless.
    return std::llabs(static_cast<int64_t>(bitsOf(a)) - static_cast<int64_t>(bitsOf(b)));
}

// True when v, printed with as many significant digits as `decimal` has,
// reads as the same number.
bool roundsTo(float v, const char* decimal) {
    // Counts significant digits only. The sign, the point and leading zeros are skipped and the
    // scan stops at the exponent, so "5.9372777e-8" counts 8, "12" counts 2 and "0.0366" counts 3.
    int digits = 0;
    bool leading = true;
    for (const char* p = decimal; *p != '\0' && *p != 'e'; ++p) {
        if (*p < '0' || *p > '9') continue;
        if (leading && *p == '0') continue;
        leading = false;
        ++digits;
    }
    char printed[64];
    // %e prints one digit before the point, hence digits - 1 after it: for "12" the format is %.1e
    // and 12.0f prints as 1.2e+01.
    std::snprintf(printed, sizeof printed, "%.*e", digits - 1, static_cast<double>(v));
    // Both strings are parsed back to numbers because their spelling may differ, as in 1.2e+01
    // against 12.
    return std::strtod(printed, nullptr) == std::strtod(decimal, nullptr);
}

// Checks an int16 table against its rule: entries equal the rule except the
// listed ones, which hold the listed values.
template <typename Stored, typename Rule>
void expectRuleWithExceptions(const char* name, const Stored* table, int count, Rule rule,
                              const std::map<int, long>& exceptions) {
    // A listed entry must hold its listed value exactly; it is not merely excused from the rule.
    // If such an entry were regenerated to follow the rule, the check would fail until the list is
    // changed too. Widening to long lets the same code serve int16_t and uint16_t tables.
    for (int i = 0; i < count; ++i) {
        const auto it = exceptions.find(i);
        const long want = it == exceptions.end() ? rule(i) : it->second;
        EXPECT_EQ(static_cast<long>(table[i]), want) << name << "[" << i << "], rule gives " << rule(i);
    }
}

// ---------------------------------------------------------------------------
// Sine window and synthesis scale.

long sineRule(int i) { return std::lround(32768.0 * std::sin(kPi * (i + 1) / 514.0)); }

// The divisor is 514 for 512 entries, so the window does not start at zero: entry 0 is 32768
// sin(pi/514) = 200.3, stored as 200.
TEST(SineWindow, FirstEntriesAndExceptions) {
    const int16_t* w = kTables.synthesis.sineWindow;
    const int16_t first[] = {200, 401, 601, 801, 1001};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w[i], first[i]) << i;
    // Not an exception: the rule gives 32767.4 here, which rounds to 32767 by itself. Only entry
    // 256 reaches 32768, one more than int16_t can hold.
    EXPECT_EQ(w[255], 32767);
    EXPECT_EQ(w[256], 32767);  // the sine is exactly 1; the rule would give 32768
    EXPECT_EQ(w[257], 32767);
    EXPECT_EQ(w[511], 401);
    // Apart from the peak at 256 the exceptions come in mirrored pairs i and 512 - i, such as 23
    // and 489, so they leave the symmetry checked in the next test intact.
    const std::map<int, long> exceptions = {
        {256, 32767}, {23, 4790},   {489, 4790},  {79, 15391},  {433, 15391},
        {123, 22524}, {389, 22524}, {215, 31744}, {297, 31744},
    };
    // The exceptions are one above (23, 489) or one below the rule.
    for (const auto& e : exceptions) {
        // Checks the list itself: an entry that in fact follows the rule would give a difference
        // of 0 and fail, so the list cannot hold needless exceptions.
        const long delta = e.second - sineRule(e.first);
        EXPECT_EQ(delta, (e.first == 23 || e.first == 489) ? 1 : -1) << e.first;
    }
    expectRuleWithExceptions("SineWindow", w, 512, sineRule, exceptions);
}

// Replacing i + 1 by 514 - (i + 1) leaves the sine unchanged, which pairs entry i with entry 512 -
// i around the peak at 256. Entry 0 would need a partner at index 512, past the end of the table;
// entries 0 and 511 are 200 and 401.
TEST(SineWindow, SymmetricPairsButNotAboutTheMiddle) {
    const int16_t* w = kTables.synthesis.sineWindow;
    for (int i = 1; i <= 511; ++i) EXPECT_EQ(w[i], w[512 - i]) << i;
    EXPECT_NE(w[0], w[511]);
}

// Entry i + 256 is sin(pi (i + 257)/514) = cos(pi i/514), not cos(pi (i + 1)/514),
// so the squares of two entries 256 apart sum to
// 1 + sin(pi/514) sin(pi (2i + 1)/514): the window is not quite
// power-complementary at the hop.
TEST(SineWindow, PowerSumAtTheHop) {
    const int16_t* w = kTables.synthesis.sineWindow;
    double lowest = 2.0;
    double highest = 0.0;
    for (int i = 0; i < 256; ++i) {
        const double a = w[i];
        const double b = w[i + 256];
        // 1073741824 is 32768 squared, which brings the sum of two squared Q15 values back to a
        // scale where 1 means full power.
        const double sum = (a * a + b * b) / 1073741824.0;
        const double rule = 1.0 + std::sin(kPi / 514.0) * std::sin(kPi * (2 * i + 1) / 514.0);
        // Q15 rounding (up to 1.5 units with the exceptions) moves each square
        // by at most 2 * 1.5 / 32768.
        EXPECT_NEAR(sum, rule, 2.0e-4) << i;
        lowest = std::min(lowest, sum);
        highest = std::max(highest, sum);
    }
    // The extremes follow from the stored values. At i = 0 the entries 200 and 32767 give about
    // 0.99998, slightly under the rule's 1.00004 because the peak is capped. At i = 128 the second
    // sine is 1 and the sum reaches 1 + sin(pi/514), about 1.0061.
    EXPECT_GT(lowest, 0.9999);
    EXPECT_LT(lowest, 1.0002);
    EXPECT_GT(highest, 1.006);
    EXPECT_LT(highest, 1.0064);
}

TEST(SynthesisScale, BitPatternSixteenUlpsAboveTheFraction) {
    const float scale = kTables.synthesis.synthesisScale;
    EXPECT_EQ(bitsOf(scale), 0x337F010Fu);
    EXPECT_TRUE(roundsTo(scale, "5.9372777e-8"));
    const float fraction = static_cast<float>(1.0 / (32768.0 * 514.0));
    // A signed difference is used instead of ulpDistance, because the scale must lie 16 steps
    // above the fraction and not just 16 steps away from it.
    EXPECT_EQ(static_cast<int64_t>(bitsOf(scale)) - static_cast<int64_t>(bitsOf(fraction)), 16);
}

// The float copies the windowing loops read: each the int16 entry exactly,
// and the synthesis window the single rounded product with the scale.
TEST(SineWindow, FloatCopiesMatchTheQ15Window) {
    const float scale = kTables.synthesis.synthesisScale;
    for (int n = 0; n < 512; ++n) {
        // A float has 24 significant bits, so an int16_t converts without rounding. The product
        // with the scale below is then the one place where rounding enters.
        const float w = static_cast<float>(kTables.synthesis.sineWindow[n]);
        EXPECT_EQ(bitsOf(kTables.synthesis.sineWindowFloat[n]), bitsOf(w)) << n;
        EXPECT_EQ(bitsOf(kTables.synthesis.synthesisWindow[n]), bitsOf(w * scale)) << n;
    }
}

// ---------------------------------------------------------------------------
// FFT tables.

TEST(SplitTwiddles, WorkedValues) {
    // Entries are interleaved: the real part of W[k] is at 2k and the imaginary part at 2k + 1.
    // W[64] is an eighth of a turn, hence the equal magnitudes of 0.707107, and W[128] is a
    // quarter turn.
    const float* t = kTables.fft.splitTwiddles;
    struct Case { int k; const char* re; const char* im; };
    const Case cases[] = {
        {0, "1", "0"},
        {1, "0.999925", "-0.012272"},
        {2, "0.999699", "-0.024541"},
        {64, "0.707107", "-0.707107"},
        {128, "0", "-1"},
        {255, "-0.999925", "-0.012272"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitsOf(t[2 * c.k]), bitsOf(nearest(c.re))) << "W[" << c.k << "] re";
        EXPECT_EQ(bitsOf(t[2 * c.k + 1]), bitsOf(nearest(c.im))) << "W[" << c.k << "] im";
    }
}

TEST(SplitTwiddles, SixDecimalValuesOfTheUnitCircle) {
    const float* t = kTables.fft.splitTwiddles;
    for (int k = 0; k < 256; ++k) {
        // W[k] is exp(-2 pi i k / 512), so the imaginary part is the negated sine. The 256 entries
        // cover the half circle from k = 0 up to just before k = 256.
        const double exact[2] = {std::cos(2.0 * kPi * k / 512.0), -std::sin(2.0 * kPi * k / 512.0)};
        for (int c = 0; c < 2; ++c) {
            const float v = t[2 * k + c];
            // The float nearest a six-decimal number, within half a decimal
            // unit (plus the float's rounding) of the exact component.
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", static_cast<double>(v));
            EXPECT_EQ(bitsOf(v), bitsOf(nearest(text))) << "W[" << k << "] component " << c;
            EXPECT_LE(std::fabs(static_cast<double>(v) - exact[c]), 5.0e-7 + 6.0e-8) << "W[" << k << "] component " << c;
            // The text round trip above cannot catch a negative zero, since -0.0 prints as
            // -0.000000 and reads back as -0.0. The formula itself yields -0.0 for the imaginary
            // part at k = 0, so the sign needs its own check.
            if (v == 0.0f) {
                EXPECT_EQ(bitsOf(v), 0u) << "zero stored as +0.0 at W[" << k << "] component " << c;
            }
        }
    }
}

// Unlike the split twiddles, these tables store the sine with a positive sign. Rows start at g =
// 1, because g = 0 would hold nothing but cosines of 1 and sines of 0.
TEST(RadixTwiddles, SinglePrecisionCosinesAndSines) {
    const float* r4 = kTables.fft.radix4Twiddles;
    const float* r8 = kTables.fft.radix8Twiddles;
    for (int g = 1; g <= 15; ++g) {
        const int multiples[3] = {1, 3, 7};
        for (int m = 0; m < 3; ++m) {
            const double theta = 2.0 * kPi * multiples[m] * g / 256.0;
            // Each g owns six floats: cosine and sine for the multiples 1, 3 and 7. For g = 2 and
            // multiple 3 the index is 6 + 2 = 8 and the angle 2 pi 6/256.
            const int at = 6 * (g - 1) + 2 * m;
            EXPECT_EQ(bitsOf(r4[at]), bitsOf(static_cast<float>(std::cos(theta)))) << "radix-4 g " << g << " m " << m;
            EXPECT_EQ(bitsOf(r4[at + 1]), bitsOf(static_cast<float>(std::sin(theta)))) << "radix-4 g " << g << " m " << m;
        }
        // The angles 2g, 4g and 6g as the radix-4 pass derives them in single
        // precision (3g -+ g, 7g - g): those bits, close to the exact values.
        const float* t = r4 + 6 * (g - 1);
        const float* e = kTables.fft.radix4Derived + 6 * (g - 1);
        // Angle sums and differences from products: a + b is cos(3g - g), c - d is sin(3g - g), a
        // - b is cos(3g + g) and c + d is sin(3g + g). The last two do the same for 7g - g. The
        // bits depend on these exact operands in float, so evaluating the cosines and sines
        // directly may not reproduce them.
        const float a = t[2] * t[0], b = t[3] * t[1], c = t[3] * t[0], d = t[2] * t[1];
        const float c7c1 = t[4] * t[0], s7s1 = t[5] * t[1], s7c1 = t[5] * t[0], c7s1 = t[4] * t[1];
        const float derived[6] = {a + b, c - d, a - b, c + d, c7c1 + s7s1, s7c1 - c7s1};
        for (int m = 0; m < 3; ++m) {
            // The slots m = 0, 1, 2 hold the multiples 2, 4 and 6.
            const double theta = 2.0 * kPi * (2 * m + 2) * g / 256.0;
            for (int c2 = 0; c2 < 2; ++c2) {
                const int at = 2 * m + c2;
                EXPECT_EQ(bitsOf(e[at]), bitsOf(derived[at])) << "radix-4 derived g " << g << " m " << m;
                EXPECT_NEAR(e[at], c2 == 0 ? std::cos(theta) : std::sin(theta), 3.0e-7) << "radix-4 derived g " << g;
            }
        }
        for (int j = 1; j <= 7; ++j) {
            const double theta = 2.0 * kPi * j * g / 256.0;
            // Seven cosine and sine pairs make 14 floats for each g, so the last pair, g = 15 and
            // j = 7, sits at 208 and 209.
            const int at = 14 * (g - 1) + 2 * (j - 1);
            EXPECT_EQ(bitsOf(r8[at]), bitsOf(static_cast<float>(std::cos(theta)))) << "radix-8 g " << g << " j " << j;
            EXPECT_EQ(bitsOf(r8[at + 1]), bitsOf(static_cast<float>(std::sin(theta)))) << "radix-8 g " << g << " j " << j;
        }
    }
}

// ---------------------------------------------------------------------------
// Kernel tables.

TEST(KernelTables, LnTable) {
    const uint16_t* t = kTables.kernels.lnTable;
    const uint16_t first[] = {0, 128, 256, 383};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i], first[i]) << i;
    EXPECT_EQ(t[511], 45362);
    expectRuleWithExceptions("LnTable", t, 512, [](int i) { return std::lround(65536.0 * std::log(1.0 + i / 512.0)); }, {});
}

// With a scale of 65536 entry 0 would not fit uint16_t, hence 65535. The 257th entry, 65535/e =
// 24109, gives the last interval an upper neighbour to interpolate towards.
TEST(KernelTables, ExpFracTableHasTheScale65535) {
    const uint16_t* t = kTables.kernels.expFracTable;
    EXPECT_EQ(t[0], 65535);
    EXPECT_EQ(t[1], 65280);
    EXPECT_EQ(t[2], 65025);
    EXPECT_EQ(t[256], 24109);
    expectRuleWithExceptions("ExpFracTable", t, 257, [](int i) { return std::lround(65535.0 * std::exp(-i / 256.0)); }, {});
}

// Tracing f = 1023: h = 255 and w = 192, the neighbours are 24203 and 24109, the share 192 * 94 /
// 256 = 70.5 drops to 70, and 24203 - 70 = 24133.
TEST(KernelTables, ExpFracStepsInterpolateTheFractionTable) {
    // Step f: expFracTable at h = f / 4, less the share w / 256 (w = 64 (f mod 4))
    // of the next entry's difference, rounded down.
    const uint16_t* steps = kTables.kernels.expFracSteps;
    const uint16_t* t = kTables.kernels.expFracTable;
    EXPECT_EQ(steps[0], 65535);
    EXPECT_EQ(steps[1], 65472);  // 65535 - 255 / 4, rounded down
    EXPECT_EQ(steps[4], t[1]);
    EXPECT_EQ(steps[1023], 24133);
    for (int f = 0; f < 1024; ++f) {
        const uint32_t h = f / 4, w = 64 * (f % 4);
        // It is the subtracted share that is rounded down, not the result: for f = 1 the share
        // 63.75 becomes 63, giving 65472. The table decreases, so t[h] - t[h + 1] is not negative
        // and the unsigned arithmetic does not wrap.
        EXPECT_EQ(steps[f], t[h] - (w * static_cast<uint32_t>(t[h] - t[h + 1])) / 256) << f;
    }
}

// Index i stands for the exponent n = i - 5, so e^0 is at index 5 with the value 65536. This table
// uses the scale 65536, not the 65535 of the fraction table, and needs 32 bits because e^5 scales
// to 9726405.
TEST(KernelTables, ExpIntTable) {
    const uint32_t want[11] = {442, 1200, 3263, 8869, 24109, 65536, 178145, 484249, 1316326, 3578144, 9726405};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(kTables.kernels.expIntTable[i], want[i]) << "n = " << i - 5;
        // Ties the listed integers to the formula, so a mistyped constant cannot agree with an
        // equally wrong table.
        EXPECT_EQ(static_cast<long>(want[i]), std::lround(65536.0 * std::exp(i - 5.0))) << "n = " << i - 5;
    }
}

// ln(1 + e^-x) is what must be added to the larger of two logarithms x apart to get the logarithm
// of the sum. Each entry is taken at the middle of a cell 1/16 wide: entry 0 is at x = 0.03125 and
// gives 0.677644. The 112 cells cover x from 0 up to 7.
TEST(KernelTables, LogAddTable) {
    const float* t = kTables.kernels.logAddTable;
    struct Case { int i; const char* value; };
    const Case cases[] = {
        {0, "0.677644"}, {1, "0.647370"}, {2, "0.618071"},
        {109, "0.001066"}, {110, "0.001001"}, {111, "0.000940"},
    };
    for (const Case& c : cases) EXPECT_EQ(bitsOf(t[c.i]), bitsOf(nearest(c.value))) << c.i;
    for (int i = 0; i < 112; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", std::log(1.0 + std::exp(-(i + 0.5) / 16.0)));
        EXPECT_EQ(bitsOf(t[i]), bitsOf(nearest(text))) << i;
    }
}

// ---------------------------------------------------------------------------
// Smoothing windows and the postfilter's per-bin tables.

TEST(SmoothingTables, OneBlockOf522FloatsInOrder) {
    // Offsets and total size together rule out padding: 3 + 7 = 10, 10 + 256 = 266 and 266 + 256 =
    // 522 floats. Reordering or inserting a member breaks one of them.
    EXPECT_EQ(sizeof(tul::SmoothingTables), 522 * sizeof(float));
    EXPECT_EQ(offsetof(tul::SmoothingTables, smoothWindow7), 3 * sizeof(float));
    EXPECT_EQ(offsetof(tul::SmoothingTables, biasTable), 10 * sizeof(float));
    EXPECT_EQ(offsetof(tul::SmoothingTables, lnFloorTable), 266 * sizeof(float));
}

TEST(SmoothingTables, Windows) {
    const float* w3 = kTables.smoothing.smoothWindow3;
    EXPECT_EQ(bitsOf(w3[0]), bitsOf(0.25f));
    EXPECT_EQ(bitsOf(w3[1]), bitsOf(0.5f));
    EXPECT_EQ(bitsOf(w3[2]), bitsOf(0.25f));

    const float* w7 = kTables.smoothing.smoothWindow7;
    // Nine significant digits are enough to identify a float uniquely. The two halves are not
    // mirror images: the outer values differ in their last digits, and so do the third and fifth.
    const char* stored[7] = {"0.0366116576", "0.125000015", "0.213388368", "0.25000003",
                             "0.213388339",  "0.125000015", "0.0366116278"};
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(bitsOf(w7[n]), bitsOf(nearest(stored[n]))) << n;
        // Close to sin^2(pi (n + 1)/8)/4 (a Hann shape) but not exactly it.
        const double hann = std::pow(std::sin(kPi * (n + 1) / 8.0), 2.0) / 4.0;
        EXPECT_NEAR(w7[n], hann, 1e-7) << n;
    }
    EXPECT_NE(bitsOf(w7[0]), bitsOf(w7[6]));
    float sum = 0.0f;
    // Float addition rounds at each step, so the order belongs to the claim: added from the last
    // entry to the first, the weights give exactly 1.
    for (int n = 6; n >= 0; --n) sum = sum + w7[n];
    EXPECT_EQ(bitsOf(sum), bitsOf(1.0f));
}

TEST(SmoothingTables, BiasAndFloorWithinTheirUlps) {
    const float* bias = kTables.smoothing.biasTable;
    const float* floorLn = kTables.smoothing.lnFloorTable;
    for (int k = 0; k < 256; ++k) {
        // A straight line from 1.4685 at k = 0 to 0.8 at k = 255; at k = 51, a fifth of the way,
        // it is 1.3348.
        const float biasRule = static_cast<float>(1.4685 - (1.4685 - 0.8) * k / 255.0);
        // The natural logarithm of a power of ten whose exponent rises from -0.6 to -0.3. At k =
        // 85 the exponent is -0.5 and the entry about -1.1513. Both sides of the comparison are
        // negative, as ulpDistance requires.
        const float floorRule = static_cast<float>(std::log(10.0) * (-0.6 + 0.3 * k / 255.0));
        EXPECT_LE(ulpDistance(bias[k], biasRule), 1) << "BiasTable[" << k << "]";
        EXPECT_LE(ulpDistance(floorLn[k], floorRule), 2) << "LnFloorTable[" << k << "]";
    }
    EXPECT_LE(ulpDistance(bias[0], 1.4685f), 1);
    EXPECT_LE(ulpDistance(bias[255], 0.8f), 1);
    EXPECT_LE(ulpDistance(floorLn[0], nearest("-1.3815510")), 2);
    EXPECT_LE(ulpDistance(floorLn[255], nearest("-0.6907756")), 2);
}

// ---------------------------------------------------------------------------
// MFCC front end.

long hammingRule(int n) { return std::lround(32768.0 * (0.54 - 0.46 * std::cos(2.0 * kPi * n / 511.0))); }

// Half of a symmetric 512-point window is enough, since n and 511 - n give the same cosine. Entry
// 0 is 32768 * 0.08 = 2621.4, stored as 2621.
TEST(ClassifierTables, HammingHalf) {
    const int16_t* h = kTables.classifier.hammingHalf;
    const int16_t first[] = {2621, 2623, 2626, 2632};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i], first[i]) << i;
    // The rule rounds up to 32768 at the entry nearest the middle, which int16_t cannot hold; this
    // is why 255 is among the exceptions.
    EXPECT_EQ(hammingRule(255), 32768);
    const std::map<int, long> exceptions = {{255, 32767}, {27, 3445}, {78, 9038}, {89, 10781}, {184, 27308}};
    for (const auto& e : exceptions) EXPECT_EQ(e.second - hammingRule(e.first), e.first == 27 ? 1 : -1) << e.first;
    expectRuleWithExceptions("HammingHalf", h, 256, hammingRule, exceptions);
}

// The float copies the per-frame loops read: each entry the Q15 integer
// itself, bit for bit what the conversion of the integer gives.
TEST(ClassifierTables, FloatCopiesAreTheIntegers) {
    const tul::ClassifierTables& t = kTables.classifier;
    const struct {
        const char* name;
        const int16_t* ints;
        const float* floats;
        int n;
    } copies[] = {
        {"HammingHalfFloat", t.hammingHalf, t.hammingHalfFloat, 256},
        {"MelWeightFloat", t.melWeight, t.melWeightFloat, 256},
        {"DctMatrixFloat", t.dctMatrix, t.dctMatrixFloat, 288},
    };
    for (const auto& c : copies) {
        for (int i = 0; i < c.n; ++i) {
            EXPECT_EQ(bitsOf(c.floats[i]), bitsOf(static_cast<float>(c.ints[i])))
                << c.name << "[" << i << "]";
        }
    }
}

// The usual mel scale, with f in Hz.
double mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
// Splitting 0 to 8000 Hz into 25 equal mel steps, each about 113.6 mel, leaves 24 inner edges,
// which are the peaks of the 24 bands.
double melDelta() { return mel(8000.0) / 25.0; }
// Bin k lies at 31.25 k Hz; the index is the number of whole mel steps below it. Bin 1 is at about
// 49.2 mel, or 0.43 steps, and gets 0.
long melIndexRule(int k) { return static_cast<long>(std::floor(mel(31.25 * k) / melDelta())); }
// The weight is the distance from the bin to the next edge as a fraction of one step. It falls
// from 1 at the lower edge towards 0 at the upper one; bin 1, 0.43 steps up, gets about 0.57.
long melWeightRule(int k) {
    const double m = mel(31.25 * k);
    const double b = std::floor(m / melDelta());
    return std::lround(32768.0 * ((b + 1.0) * melDelta() - m) / melDelta());
}

TEST(ClassifierTables, MelBandMap) {
    const int16_t* index = kTables.classifier.melBandIndex;
    const int16_t* weight = kTables.classifier.melWeight;
    EXPECT_EQ(index[0], 1);  // bin 0 is never read
    EXPECT_EQ(weight[0], 32767);
    EXPECT_EQ(index[1], 0);
    EXPECT_EQ(index[2], 0);
    EXPECT_EQ(index[229], 23);
    // The peak of band 23 at 7165.8 Hz falls between bin 229 (7156.25 Hz) and bin 230 (7187.5 Hz).
    // Bins from 230 on therefore get index 24, one past the last band.
    for (int k = 230; k < 256; ++k) EXPECT_EQ(index[k], 24) << k;
    for (int k = 1; k < 256; ++k) EXPECT_EQ(index[k], melIndexRule(k)) << "MelBandIndex[" << k << "]";

    const std::map<int, long> exceptions = {{0, 32767},    {22, 6963},   {112, 7359}, {120, 21331},
                                            {151, 22839}, {202, 4560}, {219, 13589}};
    for (const auto& e : exceptions) {
        if (e.first != 0) {
            EXPECT_EQ(e.second - melWeightRule(e.first), -1) << e.first;
        }
    }
    expectRuleWithExceptions("MelWeight", weight, 256, melWeightRule, exceptions);

    // The band peaks lie from 74.2 Hz (band 0) to 7165.8 Hz (band 23).
    auto peakHz = [](int band) { return 700.0 * (std::pow(10.0, (band + 1) * melDelta() / 2595.0) - 1.0); };
    // The lambda inverts the mel formula at (band + 1) steps. The tolerance matches figures quoted
    // to one decimal.
    EXPECT_NEAR(peakHz(0), 74.2, 0.05);
    EXPECT_NEAR(peakHz(23), 7165.8, 0.05);
}

// Rows start at frequency i + 1, so there is no constant row. The angle is pi (i + 1)(2j + 1)/48;
// with an odd factor and i + 1 at most 12, 48 never divides the product. The closest approach to
// full scale is cos(pi/48), stored as 32698, so no entry needs capping.
TEST(ClassifierTables, DctMatrixNeverReachesFullScale) {
    const int16_t* d = kTables.classifier.dctMatrix;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 24; ++j) {
            const long rule = std::lround(32768.0 * std::cos(kPi * (i + 1) * (j + 0.5) / 24.0));
            EXPECT_EQ(d[24 * i + j], rule) << "(" << i << ", " << j << ")";
            EXPECT_LT(std::labs(rule), 32768) << "(" << i << ", " << j << ")";
        }
    }
}

TEST(ClassifierTables, LifterTable) {
    const float* t = kTables.classifier.lifterTable;
    const char* listed[12] = {"2.5654633", "4.0990586", "5.5695653", "6.947049",  "8.203468",  "9.313246",
                              "10.253789", "11.005952", "11.554422", "11.888036", "12",        "11.888036"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(roundsTo(t[i], listed[i])) << i << ": " << t[i];
        // The curve peaks at i = 10, where the sine is 1 and the value 12; entry 11 mirrors entry
        // 9.
        const float rule = static_cast<float>(1.0 + 11.0 * std::sin(kPi * (i + 1) / 22.0));
        // Entry 1 lies one unit in the last place above the rule's float.
        const float want = i == 1 ? std::nextafter(rule, 100.0f) : rule;
        EXPECT_EQ(bitsOf(t[i]), bitsOf(want)) << i;
    }
}

// These starting values have no formula to recompute, so each is pinned to the float nearest its
// listed decimal.
TEST(ClassifierTables, InitialCepstralMean) {
    const char* listed[13] = {"-2.470359",  "2.4060788", "7.8258486",  "0.30474567", "12.993884",
                              "-2.5764112", "7.1959467", "-0.7537149", "0.42965084", "3.8463557",
                              "2.8145554",  "-2.4551332", "119.98347"};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(bitsOf(kTables.classifier.initialCepstralMean[i]), bitsOf(nearest(listed[i]))) << i;
    }
}

// ---------------------------------------------------------------------------
// Mixture models.

TEST(GmmTables, HeaderLocatesTheModels) {
    const int32_t* header = kTables.gmm.header;
    EXPECT_EQ(header[0], 4);
    EXPECT_EQ(header[1], 4);
    EXPECT_EQ(header[2], 16);
    EXPECT_EQ(header[3], 1744);
    // The offsets in header[2] and header[3] count bytes, hence the char pointer. 16 is the size
    // of the four header integers, so model A follows them directly, and model B begins 1728
    // bytes, or 432 floats, after it.
    const char* base = reinterpret_cast<const char*>(header);
    EXPECT_EQ(reinterpret_cast<const float*>(base + header[2]), kTables.gmm.modelA);
    EXPECT_EQ(reinterpret_cast<const float*>(base + header[3]), kTables.gmm.modelB);
}

// ---------------------------------------------------------------------------
// The learned gain's network (data/learned_gain.txt through the generator).

TEST(LearnedGainTables, TrainedNormalisationAndWeightsInPlace) {
    const tul::LearnedGainTables& t = kTables.learnedGain;
    for (int i = 0; i < 258; ++i) {
        // ASSERT stops the test at the first bad entry, so a broken table does not report hundreds
        // of failures.
        ASSERT_TRUE(std::isfinite(t.featureMean[i])) << i;
        // 1 / standard deviation, with the trainer's floor of 1e-3 on the deviation.
        ASSERT_GT(t.featureScale[i], 0.0f) << i;
        // The bound follows from the floor on the deviation: 1 / 1e-3 = 1000.
        ASSERT_LE(t.featureScale[i], 1000.0f) << i;
    }
    // The band log powers have means of many nepers; presence-like features lie in 0..1.
    EXPECT_GT(t.featureMean[0], 5.0f);
    // Features are laid out in groups of 32 bands; this is the sixth group, entries 160 to 191. A
    // shuffled feature order would probably break this range or the check on entry 0 above.
    for (int b = 0; b < 32; ++b) {
        EXPECT_GE(t.featureMean[5 * 32 + b], 0.0f) << b;
        EXPECT_LE(t.featureMean[5 * 32 + b], 1.0f) << b;
    }
    // Trained weights: finite, and no matrix left at zero.
    struct Matrix {
        const float* w;
        // Counts floats, taken from sizeof on the member arrays; it would be wrong if a member
        // became a pointer.
        size_t n;
        const char* name;
    } matrices[] = {{t.inputWeights, sizeof t.inputWeights / 4, "input"},
                    {t.gateInputWeights, sizeof t.gateInputWeights / 4, "gate input"},
                    {t.gateStateWeights, sizeof t.gateStateWeights / 4, "gate state"},
                    {t.outputWeights, sizeof t.outputWeights / 4, "output"}};
    size_t weights = 0;
    for (const Matrix& m : matrices) {
        double energy = 0.0;
        for (size_t i = 0; i < m.n; ++i) {
            ASSERT_TRUE(std::isfinite(m.w[i])) << m.name << " " << i;
            energy += static_cast<double>(m.w[i]) * m.w[i];
        }
        // A mean square above 1e-4 means a root mean square weight above 0.01, which a matrix of
        // zeros or near zeros cannot reach.
        EXPECT_GT(energy / static_cast<double>(m.n), 1.0e-4) << m.name;
        weights += m.n;
    }
    // The biases add 64 + 480 + 32 = 576, so the four matrices must hold 53632 weights between
    // them. A change to a layer's size shows up here.
    weights += 64 + 2 * 240 + 32;  // the biases
    EXPECT_EQ(weights, 54208u);
}

}  // namespace
