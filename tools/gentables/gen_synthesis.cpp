// The sine window (analysis and synthesis) and the synthesis scale.
#include <cmath>
#include <cstring>

#include "emit.h"

namespace gentables {

void emitSynthesis(const std::string& dir) {
    Fragment out(dir, "synthesis_tables.inc", "sine window and synthesis scale");
    const double pi = std::acos(-1.0);
    std::vector<int64_t> rule(512), window(512);
    for (int i = 0; i < 512; ++i) rule[i] = roundNearest(32768.0 * std::sin(pi * (i + 1) / 514.0));
    window = rule;
    struct Exception { int index; int64_t value; long delta; };
    const Exception exceptions[] = {
        {256, 32767, -1},  // the sine is exactly 1 there
        {23, 4790, +1},    {489, 4790, +1},
        {79, 15391, -1},   {433, 15391, -1},
        {123, 22524, -1},  {389, 22524, -1},
        {215, 31744, -1},  {297, 31744, -1},
    };
    for (const Exception& e : exceptions) {
        checkException("SineWindow", e.index, static_cast<long>(rule[e.index]), static_cast<long>(e.value), e.delta);
        window[e.index] = e.value;
    }
    out.ints("SineWindow", window);

    // Folds the Q15 window scale and the unnormalised inverse transform; 16
    // units in the last place above the float of 1/(32768 * 514).
    const uint32_t bits = 0x337F010Fu;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    out.scalarFloat("kSynthesisScale", scale);

    // Float copies for the windowing loops, which then read a float where
    // they converted an int16 (exact) and, for the synthesis, multiplied by
    // the scale (the same single product, rounded once).
    std::vector<float> asFloat(512), synthesis(512);
    for (int i = 0; i < 512; ++i) {
        asFloat[i] = static_cast<float>(window[i]);
        synthesis[i] = asFloat[i] * scale;
    }
    out.floats("SineWindowFloat", asFloat);
    out.floats("SynthesisWindow", synthesis);
}

}  // namespace gentables
