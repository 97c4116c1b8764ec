// The noise reference's per-bin passes (postfilter/noise_reference_body.h),
// templates over the lane type, instantiated for each width the build has
// (dsp/instruction_sets.h) and chosen as dsp/dispatch.h says. Every width
// gives the same bits.
#ifndef TUL_POSTFILTER_NOISE_REFERENCE_LANES_H
#define TUL_POSTFILTER_NOISE_REFERENCE_LANES_H

#include "dsp/dispatch.h"
#include "postfilter/noise_reference.h"

namespace tul {

// The block's uniform values of the per-bin pass.
struct NoiseReferenceBlock {
    float keep;        // smoothing of the output power
    bool noiseBlock;   // the ratio learns
    float ratioStep;
    bool learnt;       // a noise block has taught the ratio (this one included)
    float directed;
    float fresh;       // 1 - directed
    float odds;        // prior odds of absence
    float floorLn;
    bool trust;        // the branch's weight pulled toward 1
    float pull;        // by this share
    float leanSnr;     // the settings the pass reads
    float belowWeight;
    float snrMin;
};

template <class L>
void noiseReferencePass(NoiseReferenceState* state, const NoiseReferenceArrays& io, const NoiseReferenceBlock& blk);

// The branch's power |B - H A|^2 of each bin, smoothed by keep, into
// refPower (noiseReferenceInput's first step).
template <class L>
void referencePowerPass(NoiseReferenceState* state, const float* a, const float* b, const float* h, float keep);


}  // namespace tul

#endif
