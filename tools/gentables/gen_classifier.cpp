// MFCC front-end tables: Hamming half window, mel band map, DCT, lifter and
// the starting cepstral means.
#include <cmath>

#include "emit.h"

namespace gentables {

namespace {
double mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
}  // namespace

void emitClassifier(const std::string& dir) {
    Fragment out(dir, "classifier_tables.inc", "MFCC front end");
    const double pi = std::acos(-1.0);

    std::vector<int64_t> hamming(256);
    for (int n = 0; n < 256; ++n) hamming[n] = roundNearest(32768.0 * (0.54 - 0.46 * std::cos(2.0 * pi * n / 511.0)));
    {
        struct Exception { int index; int64_t value; long delta; };
        const Exception exceptions[] = {
            {255, 32767, -1},  // the rule gives 32768
            {27, 3445, +1},
            {78, 9038, -1},
            {89, 10781, -1},
            {184, 27308, -1},
        };
        for (const Exception& e : exceptions) {
            checkException("HammingHalf", e.index, static_cast<long>(hamming[e.index]), static_cast<long>(e.value), e.delta);
            hamming[e.index] = e.value;
        }
    }
    out.ints("HammingHalf", hamming);

    const double delta = mel(8000.0) / 25.0;
    std::vector<int64_t> index(256), weight(256);
    index[0] = 1;       // bin 0 is never read
    weight[0] = 32767;
    for (int k = 1; k < 256; ++k) {
        const double m = mel(31.25 * k);
        const double b = std::floor(m / delta);
        index[k] = static_cast<int64_t>(b);
        weight[k] = roundNearest(32768.0 * ((b + 1.0) * delta - m) / delta);
    }
    {
        struct Exception { int index; int64_t value; long delta; };
        const Exception exceptions[] = {
            {22, 6963, -1}, {112, 7359, -1}, {120, 21331, -1},
            {151, 22839, -1}, {202, 4560, -1}, {219, 13589, -1},
        };
        for (const Exception& e : exceptions) {
            checkException("MelWeight", e.index, static_cast<long>(weight[e.index]), static_cast<long>(e.value), e.delta);
            weight[e.index] = e.value;
        }
    }
    out.ints("MelBandIndex", index);
    out.ints("MelWeight", weight);

    std::vector<int64_t> dct;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 24; ++j) dct.push_back(roundNearest(32768.0 * std::cos(pi * (i + 1) * (j + 0.5) / 24.0)));
    }
    out.ints("DctMatrix", dct);

    std::vector<float> lifter;
    for (int i = 0; i < 12; ++i) lifter.push_back(static_cast<float>(1.0 + 11.0 * std::sin(pi * (i + 1) / 22.0)));
    // Entry 1 is stored one unit in the last place above the rule's float.
    lifter[1] = std::nextafter(lifter[1], 100.0f);
    out.floats("LifterTable", lifter);

    // Starting means of c1..c12 and c0, stored constants.
    const char* means[] = {"-2.470359",  "2.4060788", "7.8258486", "0.30474567", "12.993884",
                           "-2.5764112", "7.1959467", "-0.7537149", "0.42965084", "3.8463557",
                           "2.8145554",  "-2.4551332", "119.98347"};
    std::vector<float> initial;
    for (const char* t : means) initial.push_back(decimalToFloat(t));
    out.floats("InitialCepstralMean", initial);

    // Float copies of the Q15 integers (each exact) for the per-frame loops,
    // which then read a float where they converted an int16.
    const auto asFloats = [](const std::vector<int64_t>& v) {
        std::vector<float> f;
        for (int64_t x : v) f.push_back(static_cast<float>(x));
        return f;
    };
    out.floats("HammingHalfFloat", asFloats(hamming));
    out.floats("MelWeightFloat", asFloats(weight));
    out.floats("DctMatrixFloat", asFloats(dct));
}

}  // namespace gentables
