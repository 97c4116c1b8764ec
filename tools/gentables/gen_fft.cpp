// FFT plan tables: split twiddles, radix-4 and radix-8 pass twiddles.
#include <cmath>

#include "emit.h"

namespace gentables {

void emitFft(const std::string& dir) {
    Fragment out(dir, "fft_tables.inc", "512-point real FFT: twiddles");
    const double pi = std::acos(-1.0);

    // W[k] = (cos(2 pi k/512), -sin(2 pi k/512)), each component rounded to
    // six decimal places and then stored as a float.
    std::vector<float> split;
    for (int k = 0; k < 256; ++k) {
        const double theta = 2.0 * pi * k / 512.0;
        split.push_back(sixDecimals(std::cos(theta)));
        split.push_back(sixDecimals(-std::sin(theta)));
    }
    out.floats("SplitTwiddles", split);

    // Groups g = 1..15: (cos, sin) of 2 pi g/256, 2 pi 3g/256 and 2 pi 7g/256.
    std::vector<float> radix4;
    for (int g = 1; g <= 15; ++g) {
        for (int m : {1, 3, 7}) {
            const double theta = 2.0 * pi * m * g / 256.0;
            radix4.push_back(static_cast<float>(std::cos(theta)));
            radix4.push_back(static_cast<float>(std::sin(theta)));
        }
    }
    out.floats("Radix4Twiddles", radix4);

    // Groups g = 1..15: (cos, sin) of 2 pi 2g/256, 2 pi 4g/256 and 2 pi 6g/256
    // as the radix-4 pass derives them from the three above (3g -+ g, 7g - g),
    // in single precision, each operation rounded on its own
    // (src/dsp/fft_body.h, radix4Derive).
    std::vector<float> derived;
    for (int g = 1; g <= 15; ++g) {
        const float* t = radix4.data() + 6 * (g - 1);
        const float c1 = t[0], s1 = t[1], c3 = t[2], s3 = t[3], c7 = t[4], s7 = t[5];
        const float a = c3 * c1, b = s3 * s1, c = s3 * c1, d = c3 * s1;
        const float c7c1 = c7 * c1, s7s1 = s7 * s1, s7c1 = s7 * c1, c7s1 = c7 * s1;
        for (float v : {a + b, c - d, a - b, c + d, c7c1 + s7s1, s7c1 - c7s1}) derived.push_back(v);
    }
    out.floats("Radix4Derived", derived);

    // Groups g = 1..15: (cos, sin) of 2 pi j g/256, j = 1..7.
    std::vector<float> radix8;
    for (int g = 1; g <= 15; ++g) {
        for (int j = 1; j <= 7; ++j) {
            const double theta = 2.0 * pi * j * g / 256.0;
            radix8.push_back(static_cast<float>(std::cos(theta)));
            radix8.push_back(static_cast<float>(std::sin(theta)));
        }
    }
    out.floats("Radix8Twiddles", radix8);
}

}  // namespace gentables
