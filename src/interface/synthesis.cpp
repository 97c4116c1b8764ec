// Synthesis: the postfilter gain on bins 3..binLimit-1, the inverse
// transform, the sine window and overlap-add with the tail of the previous
// block. The window is power-complementary at the 256-sample hop only up to
// its rounding (entry i + 256 is cos(pi (i + 1)/514) before rounding, not
// cos(pi i / 514)), so a frame passed with gain 1 comes back scaled by about
// 0.9961 at the block edges, rising to about 1.0022 mid-block.
#include "interface/synthesis.h"

#include <cstring>

#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "interface/instance.h"
#include "tables/constant_tables.h"

namespace tul {

void synthesizeBlock(Instance* instance) {
    float* specB = instance->specB;
    const float* specA = instance->specA;
    const float* gain = instance->gain;
    std::memset(specB, 0, kHalfSpectrumFloats * sizeof(float));
    // binLimit is 256 or 246; a damaged value passes at most the 256 bins.
    const int32_t limit = instance->binLimit < kBins ? instance->binLimit : kBins;
    for (int32_t k = 3; k < limit; ++k) {
        specB[2 * k] = specA[2 * k] * gain[k];
        specB[2 * k + 1] = specA[2 * k + 1] * gain[k];
    }
    std::memset(instance->scratch, 0, kHalfSpectrumFloats * sizeof(float));
    realFftInverse(specB, instance->scratch, instance->specA, instance->gain);
    // The output frame: the previous block's tail plus this block's windowed
    // first half, then a zero plus its windowed second half (the addition
    // kept, so a negative zero becomes +0 as before), which is also the next
    // block's tail. synthesisWindow[n] is float(sineWindow[n]) * synthesisScale.
    const float* window = kTables.synthesis.synthesisWindow;
    const float* frame = instance->scratch;
    float* tail = instance->olaTail;
    for (int n = 0; n < kHop; ++n) specB[n] = tail[n] + window[n] * frame[n];
    for (int n = kHop; n < kFftSize; ++n) {
        const float y = 0.0f + window[n] * frame[n];
        specB[n] = y;
        tail[n - kHop] = y;
    }
}

}  // namespace tul
