// Kernel tables: logarithm, exponential fraction and integer parts, log-add.
#include <cmath>

#include "emit.h"

namespace gentables {

void emitKernels(const std::string& dir) {
    Fragment out(dir, "kernel_tables.inc", "logarithm and exponential kernels");
    // The scale is 65535, not 65536: entry 0 is 65535.
    std::vector<int64_t> frac;
    for (int i = 0; i <= 256; ++i) frac.push_back(roundNearest(65535.0 * std::exp(-i / 256.0)));

    // expQ10's fraction in its 1024 steps: f = negB mod 1024 takes h = f / 4
    // and w = 64 (f mod 4), and the fraction table interpolated in integers.
    std::vector<int64_t> steps;
    for (int f = 0; f < 1024; ++f) {
        const int64_t h = f / 4, w = 64 * (f % 4);
        steps.push_back(frac[h] - (w * (frac[h] - frac[h + 1])) / 256);
    }
    out.ints("ExpFracSteps", steps);

    std::vector<int64_t> ln;
    for (int i = 0; i < 512; ++i) ln.push_back(roundNearest(65536.0 * std::log(1.0 + i / 512.0)));
    out.ints("LnTable", ln);

    out.ints("ExpFracTable", frac);

    std::vector<int64_t> whole;
    for (int n = -5; n <= 5; ++n) whole.push_back(roundNearest(65536.0 * std::exp(static_cast<double>(n))));
    out.ints("ExpIntTable", whole);

    // Corrections at the midpoints (i + 0.5)/16, six decimal places.
    std::vector<float> add;
    for (int i = 0; i < 112; ++i) add.push_back(sixDecimals(std::log(1.0 + std::exp(-(i + 0.5) / 16.0))));
    out.floats("LogAddTable", add);
}

}  // namespace gentables
