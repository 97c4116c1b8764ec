// The postfilter's per-bin passes: the minimum search's two steps, the noise
// update with the gain under speech presence, the presence factors and the
// presence probability with the floored gain. Each is a template over the
// lane type, written once (postfilter/minima_body.h, noise_gain_body.h,
// presence_factor_body.h, presence_floor_body.h) and instantiated for each
// width the build has (dsp/instruction_sets.h): one lane in the scalar form,
// four in SSE2, eight in AVX2 where the processor has it, chosen when the
// library is loaded (dsp/dispatch.h). Every width gives the same bits.
#ifndef TUL_POSTFILTER_POSTFILTER_LANES_H
#define TUL_POSTFILTER_POSTFILTER_LANES_H

#include "dsp/dispatch.h"
#include "postfilter/noise_tracker.h"

namespace tul {

// What the noise and gain pass reads besides the tracker.
struct NoiseGainPass {
    const float* power;
    const float* bias;  // the per-bin bias table, or null for the fixed factor 1.4685
    float a0;
    float e;
    float f;
};

// What the presence and floor pass reads and writes besides the tracker.
struct PresenceFloorPass {
    float frame;
    const float* local;
    const float* global;
    const float* lsaGain;
    float* presence;
    float* gain;
    const float* lnFloor;  // the per-bin floor table, or null for fixedFloor
    float fixedFloor;
};

// Returns the smoothed SNRs' sum over bins 2 .. kBins - 1, in bin order.
template <class L>
float noiseAndGainPass(NoiseTracker* tracker, const NoiseGainPass& pass);
template <class L>
void presenceAndFloorPass(NoiseTracker* tracker, const PresenceFloorPass& pass);
// The minimum search's two per-bin steps (see trackMinima): the first
// returns whether any bin is marked absent.
template <class L>
bool minimaFirstPass(NoiseTracker* tracker, const float* y, float* smoothed);
template <class L>
void minimaSecondPass(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed);
// x[0 .. n) replaced by the presence factor of each; n a multiple of eight.
template <class L>
void presenceFactorsPass(float* x, int n);

}  // namespace tul

#endif
