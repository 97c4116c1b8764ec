// The 522-float block: the two smoothing windows, the noise bias table and
// the per-bin logarithmic gain floor.
#include <cmath>

#include "emit.h"

namespace gentables {

void emitSmoothing(const std::string& dir) {
    Fragment out(dir, "smoothing_tables.inc", "smoothing windows, noise bias, gain floor");
    out.floats("SmoothWindow3", {0.25f, 0.5f, 0.25f});
    // Stored values close to sin^2(pi n/8)/4, n = 1..7, but not the nearest
    // floats of those values and not exactly symmetric: the stored values are
    // the ones used, and they add to exactly 1 from w[6] down to w[0].
    const char* hann7[] = {"0.0366116576", "0.125000015", "0.213388368", "0.25000003",
                           "0.213388339",  "0.125000015", "0.0366116278"};
    std::vector<float> w7;
    for (const char* t : hann7) w7.push_back(decimalToFloat(t));
    out.floats("SmoothWindow7", w7);

    std::vector<float> bias;
    for (int k = 0; k < 256; ++k) bias.push_back(static_cast<float>(1.4685 - (1.4685 - 0.8) * k / 255.0));
    out.floats("BiasTable", bias);

    std::vector<float> floor;
    for (int k = 0; k < 256; ++k) floor.push_back(static_cast<float>(std::log(10.0) * (-0.6 + 0.3 * k / 255.0)));
    out.floats("LnFloorTable", floor);
}

}  // namespace gentables
