// The enhanced profile's noise reference and its gain (its full form, in the
// room past the Instance): the blocking branch U = B - H A of the beamformer
// carries the noise of the scene with little of the talker, so its power,
// scaled per bin by a ratio learnt while no speech is detected, follows
// changing noise (babble, music, clicks) at once where a minimum search lags
// by seconds. Where channel A's a priori SNR is high the branch carries
// reverberant speech instead, so the estimate leans there toward the output
// tracker's own noise estimate. On that noise the stage keeps a
// decision-directed a priori SNR of its own, a speech presence probability
// from the likelihood ratio with a prior from the block's speech
// probability, and the log-spectral-amplitude gain weighted by the presence
// against a floor that goes lower in pauses. In pauses a coherence gain
// takes off what does not arrive as one wave from the talker's direction:
// the coherent-to-diffuse ratio of the pair from the smoothed cross spectrum,
// the diffuse field's coherence and the talker's (from H).
#ifndef TUL_POSTFILTER_NOISE_REFERENCE_H
#define TUL_POSTFILTER_NOISE_REFERENCE_H

#include <cstdint>

#include "dsp/frame_geometry.h"

namespace tul {

// The stage's constants, chosen by tul-tune-profile on scenes of the
// training talkers (the statistical gain alone). The enhanced profile's
// record (interface/profile.cpp) runs the defaults but for trustBelow and
// ratioRate, which it keeps at the values its learned gain was trained with
// (0 and 0.05).
struct NoiseReferenceSettings {
    float noiseBelow = 0.15f;    // smoothed speech probability below which a block is noise
    float ratioRate = 0.02f;     // step of the noise-to-reference ratio in noise blocks
    float leanSnr = 10.0f;       // weight of the reference c / (c + s), s channel A's a priori SNR
    float belowWeight = 0.0f;    // the weight's factor where the reference is below the tracker's estimate
    float powerKeep = 0.5f;      // recursive smoothing of the reference and output powers
    float directed = 0.95f;      // decision-directed weight of the previous clean estimate
    float snrMin = 0.0031622776f;  // a priori SNR floor (-25 dB)
    float absentOdds = 1.0f;     // prior odds of speech absence in a bin, times
    float priorFloor = 0.05f;    //   (1 - r) / r, r = f + (1 - 2 f) q from the block's probability q
    float floorLn = -1.7269388f;       // ln of the gain floor in speech (-15 dB)
    float pauseFloorLn = -3.4538776f;  // ln of the floor in blocks of noise (-30 dB)
    float cdrBelow = 0.0f;       // the coherence gain in full at block probability 0, none from this on
    float cdrKeep = 0.8f;        // recursive smoothing of the pair's spectra
    float cdrFloor = 0.056234132f;  // floor of the coherence gain (-25 dB)
    float cdrFrom = 16.0f;       // first bin of the coherence gain
    // Below trustBelow the block's probability q pulls the branch's weight
    // toward 1 in every bin, by 1 - q / trustBelow: where the detector hears
    // no talker, a bin's high a priori SNR at channel A is noise (a click, an
    // effect, a keyboard) that the branch carries at once, not speech it
    // would leak, so the estimate takes it instead of the tracker's lagging
    // one. 0 switches it off.
    float trustBelow = 0.8f;
};

struct NoiseReferenceState {
    float refPower[kBins];     // |U|^2 of the block, smoothed
    float outPower[kBins];     // |X|^2 of the output spectrum, smoothed
    float ratioOut[kBins];     // output power in noise blocks (the ratio's numerator)
    float ratioRef[kBins];     // reference power in noise blocks (its denominator)
    float clean[kBins];        // the previous block's clean power estimate G1^2 |X|^2
    float noise[kBins];        // the block's noise estimate of the output
    float presence[kBins];     // the block's speech presence probability
    float pairA[kBins];        // smoothed |A|^2, |B|^2 and B conj(A)
    float pairB[kBins];
    float crossRe[kBins];
    float crossIm[kBins];
    float coherenceGain[kBins];  // the block's coherence gain CDR / (CDR + 1), floored
    int32_t blocks;            // blocks run since the start
    int32_t noiseBlocks;       // blocks that taught the ratio
};

// The branch's power of the block window: spectra a and b (HalfSpectrum,
// bins 0..255 used) of channels A and B, h the transfer function A -> B
// (re, im per bin). With powerTaken the caller has updated refPower itself
// (by noiseReferencePowerKeep, as the gain's features do on the one-lane
// build, network/learned_gain.h) and only the pair's coherence is left.
void noiseReferenceInput(NoiseReferenceState* state, const float* a, const float* b, const float* h,
                         const NoiseReferenceSettings& settings, bool powerTaken = false);

// The smoothing of refPower this block: none in the first.
inline float noiseReferencePowerKeep(const NoiseReferenceState* state, const NoiseReferenceSettings& settings) {
    return state->blocks == 0 ? 0.0f : settings.powerKeep;
}

struct NoiseReferenceArrays {
    const float* power;         // |X|^2 of the output spectrum
    const float* snrA;          // channel A's smoothed a priori SNR (the reference tracker's)
    const float* trackerNoise;  // the output tracker's noise estimate of X
    float speechProb;           // the block's smoothed speech probability
    float* gain;                // out: the gain of bins 0..255
};

// The noise estimate, presence and gain of the block, after the output
// tracker's run (whose gain it replaces).
void noiseReferenceGain(NoiseReferenceState* state, const NoiseReferenceArrays& arrays,
                        const NoiseReferenceSettings& settings);

// The starting state: nothing learnt (ratio 1, no leakage).
void noiseReferenceClear(NoiseReferenceState* state);
// A damaged state: the two block counts brought back into 0..1000000 (the
// upper end when outside it). A state in range keeps its values.
void noiseReferenceKeepCounts(NoiseReferenceState* state);

}  // namespace tul

#endif
