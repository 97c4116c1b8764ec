// The noise reference's table: the coherence of a diffuse (spherically
// isotropic) sound field between the two microphones, 6 cm apart, per bin of
// the 512-point transform at 16 kHz: sin(x) / x with x = 2 pi f d / c,
// f = 31.25 k Hz, d = 0.06 m, c = 343 m/s (1 at bin 0), six decimals.
#include <cmath>

#include "emit.h"

namespace gentables {

void emitNoiseReference(const std::string& dir) {
    Fragment out(dir, "noise_reference_tables.inc", "diffuse-field coherence of the microphone pair");
    std::vector<float> coherence;
    for (int k = 0; k < 256; ++k) {
        const double x = 2.0 * M_PI * 31.25 * k * 0.06 / 343.0;
        coherence.push_back(sixDecimals(k == 0 ? 1.0 : std::sin(x) / x));
    }
    out.floats("DiffuseCoherence", coherence);
}

}  // namespace gentables
