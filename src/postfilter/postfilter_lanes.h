// The postfilter's two per-bin passes in vector lanes on x86-64: the noise
// update with the gain under speech presence, and the presence probability
// with the floored gain. SSE2 is the baseline, four bins at a time; where the
// processor has AVX2, eight at a time. Both give the scalar passes' bits.
// The choice is made once, when the library is loaded (an indirect function
// resolved by the dynamic loader from cpuid), so no state of the library's
// own holds it.
#ifndef TUL_POSTFILTER_POSTFILTER_LANES_H
#define TUL_POSTFILTER_POSTFILTER_LANES_H

#include "dsp/kernels_lanes.h"
#include "postfilter/noise_tracker.h"

#ifdef TUL_KERNEL_LANES

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && !defined(TUL_NO_AVX2)
#define TUL_AVX2_LANES 1
#endif

#ifdef TUL_AVX2_LANES
// Code the dynamic loader runs while it relocates the library: no sanitizer
// or coverage instrumentation.
#if defined(__clang__)
#define TUL_NO_INSTRUMENT __attribute__((no_sanitize("address", "thread", "undefined", "coverage")))
#else
#define TUL_NO_INSTRUMENT __attribute__((no_sanitize("address", "thread", "undefined"), no_instrument_function))
#endif
#endif

namespace tul {

// What the noise and gain pass reads besides the tracker.
struct NoiseGainPass {
    const float* power;
    const float* minPower2;
    const float* smoothPower1;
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

void noiseAndGainSse2(NoiseTracker* tracker, const NoiseGainPass& pass);
void presenceAndFloorSse2(NoiseTracker* tracker, const PresenceFloorPass& pass);
#ifdef TUL_AVX2_LANES
// Only where avx2Usable() holds.
void noiseAndGainAvx2(NoiseTracker* tracker, const NoiseGainPass& pass);
void presenceAndFloorAvx2(NoiseTracker* tracker, const PresenceFloorPass& pass);
// The processor has AVX2 and the operating system keeps the YMM registers.
bool avx2Usable();
#endif

// The minimum search's two per-bin steps (see trackMinima), eight bins at a
// time: the first iteration returns whether any bin is marked absent.
bool minimaFirstSse2(NoiseTracker* tracker, const float* y, float* smoothed);
void minimaSecondSse2(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed);
#ifdef TUL_AVX2_LANES
bool minimaFirstAvx2(NoiseTracker* tracker, const float* y, float* smoothed);
void minimaSecondAvx2(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed);
#endif

// The chosen path.
bool minimaFirstLanes(NoiseTracker* tracker, const float* y, float* smoothed);
void minimaSecondLanes(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed);
void noiseAndGainLanes(NoiseTracker* tracker, const NoiseGainPass& pass);
void presenceAndFloorLanes(NoiseTracker* tracker, const PresenceFloorPass& pass);

}  // namespace tul

#endif
#endif
