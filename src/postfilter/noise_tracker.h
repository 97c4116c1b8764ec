// Noise tracker and postfilter: two-iteration minimum-statistics noise
// estimation steered by speech presence (IMCRA) and a log-spectral-amplitude
// gain weighted by the speech presence probability with a gain floor (OM-LSA).
#ifndef TUL_POSTFILTER_NOISE_TRACKER_H
#define TUL_POSTFILTER_NOISE_TRACKER_H

#include <cstddef>
#include <cstdint>

#include "dsp/frame_geometry.h"

struct Instance;

namespace tul {

// Where a run's speech probability comes from, and the noise bias with it
// (the tracker's probMode field holds the value).
enum ProbMode : int16_t {
    // Smoothed by the tracker itself (0.15 new, 0.85 old), a noise smoothing
    // base of 0.85 and the constant bias 1.4685: refTracker.
    kProbOwnSmoothing = 0,
    // The reference tracker's smoothed probability adopted every run, a base
    // of 0.75 + 0.2 max(q, that probability) and the per-bin bias: outTracker.
    kProbFromReference = 1,
};

// The floor of the gain under speech absence (the floorMode field holds the
// value).
enum FloorMode : int16_t {
    kFloorMinus15Db = 0,  // -15 dB in every bin
    kFloorMinus12Db = 1,  // -12 dB in every bin
    kFloorPerBin = 2,     // LnFloorTable: -12 dB low in the band to -6 dB high in it
};

struct NoiseTracker {
    Instance* owner;        // the Instance holding this state: bound, not read (a run takes TrackerArrays)
    float peakSnrDb;
    float frameSnrMean;
    float* snrOut;          // scratch floats 0..255
    float* vOut;            // scratch floats 256..511
    float* lsaGainOut;      // specB floats 260..515
    float* smoothOut;       // scratch float 0 (258-float smoothing buffer)
    float prevCleanSnr[kBins];
    float smoothedSnr[kBins];
    float noisePsd[kBins];
    float noiseUnbiased[kBins];
    float minPower2[kBins];
    float smoothPower1[kBins];
    float smoothPower2[kBins];
    uint16_t subMin1[3][kBins];
    uint16_t subMin2[3][kBins];
    uint16_t minCode1[kBins];
    uint16_t runMin1[kBins];
    uint16_t runMin2[kBins];
    float* presenceOut;     // specB float 0
    float smoothedProbOut;
    float smoothedProb;
    float speechProbIn;
    uint32_t framesSeen;
    int32_t subWindowFrames;
    int16_t floorMode;      // a FloorMode (any other value: the per-bin floor)
    int16_t probMode;       // a ProbMode (see updateNoiseAndGain for other values)
};

// The noise and gain pass reaches each of these pairs of arrays through one
// pointer (postfilter/noise_gain_body.h, TrackerBin).
static_assert(offsetof(NoiseTracker, smoothedSnr) == offsetof(NoiseTracker, prevCleanSnr) + kBins * sizeof(float) &&
                  offsetof(NoiseTracker, noiseUnbiased) == offsetof(NoiseTracker, noisePsd) + kBins * sizeof(float) &&
                  offsetof(NoiseTracker, smoothPower1) == offsetof(NoiseTracker, minPower2) + kBins * sizeof(float),
              "each pair of arrays lies one after the other");

// What a run reads and writes besides its own sub-block and the work areas
// its bound pointers name (snrOut, vOut, lsaGainOut, smoothOut, presenceOut).
// The pipeline hands both trackers the same Instance arrays.
struct TrackerArrays {
    const float* power;        // the PowerSpectrum tracked (powerSpec)
    float* gain;               // 288 floats: smoothing work, then the GainVector
    float* snrCopy;            // the run's a priori SNR, 256 floats
    float* presenceCopy;       // the run's speech presence probability, 256 floats
    const float* adoptedProb;  // refTracker's smoothedProb, adopted in probability mode 1
};

// Clears the estimates and the work area smoothOut names; the pointers are
// bound by the initialisation (noiseTrackerBind in interface/binding.h).
int noiseTrackerClear(NoiseTracker* tracker);
// A damaged block: the sub-window count brought back into its range (0 when
// outside it). A state in range keeps its values.
void noiseTrackerKeepCounts(NoiseTracker* tracker);
// Whether the tracker's state is finite, as far as one run looks: the
// smoothed probability, the SNR peak and mean, and half of one of the
// seven per-bin estimate arrays (a different half each run, all within 14
// runs). A tracker found non-finite is healed (noiseTrackerHeal).
bool noiseTrackerStateFinite(const NoiseTracker* tracker);
// Non-finite scalars back to their cleared values, and each bin with a
// non-finite estimate started again from power[k] (the spectrum the tracker
// runs on), as a fresh tracker starts from its first spectrum, or, with
// power null or not finite there, from the nearest finite noise estimate;
// the other bins keep their estimates.
void noiseTrackerHeal(NoiseTracker* tracker, const float* power);
// One run on arrays.power with the block's speech probability: the noise
// estimate, a priori SNR, presence probability and GainVector.
void noiseTrackerRun(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb);
// The same run without its last pass (estimatePresenceAndFloorGain): the
// noise estimate and a priori SNR only, for a pipeline whose gain comes from
// elsewhere. The presence output, the GainVector and the frame factor's
// state (peakSnrDb, frameSnrMean) are left as they were.
void noiseTrackerRunNoiseOnly(NoiseTracker* tracker, const TrackerArrays& arrays, float speechProb);

// The parts of a run, in this order.
void trackMinima(NoiseTracker* tracker, const TrackerArrays& arrays);
// Returns the smoothed SNRs' sum over bins 2 .. kBins - 1, in bin order (the
// frame factor's mean).
float updateNoiseAndGain(NoiseTracker* tracker, const TrackerArrays& arrays);
void rotateSubWindows(NoiseTracker* tracker);
// The presence probability into presenceOut and the floored gain into gain,
// bin by bin in one pass; snrSum as updateNoiseAndGain returned it.
void estimatePresenceAndFloorGain(NoiseTracker* tracker, float* gain, float snrSum);

}  // namespace tul

#endif
