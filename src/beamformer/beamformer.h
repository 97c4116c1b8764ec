// Two-microphone beamformer of the transfer-function generalised-sidelobe-
// canceller kind: relative transfer function from microphone A to B, fixed
// beamformer and blocking branch built from it, and an adaptive noise
// canceller, advanced on a 128-sample sub-hop.
#ifndef TUL_BEAMFORMER_BEAMFORMER_H
#define TUL_BEAMFORMER_BEAMFORMER_H

#include <cstdint>

#include "dsp/frame_geometry.h"

struct Instance;

namespace tul {

struct NoiseTracker;

struct Complex {
    float re;
    float im;
};

struct BeamformerState {
    Instance* owner;        // the Instance holding this state: bound, not read (the stages take BeamformerArrays)
    int32_t frameCount;
    int32_t quietRun;
    int32_t rtfActive;
    float historyA[kSubHop];
    float historyB[kSubHop];
    float* power;           // the instance's powerSpec
    float* spectrumA;       // the instance's specA
    float* spectrumB;       // the instance's specB
    Complex crossSpec[kBins];
    Complex noiseCrossSpec[kBins];
    Complex rtf[kBins];
    Complex ancFilter[kBins];
    float refPower[kBins];
    float speechPower[kBins];
    float meanPower[kBins];
    NoiseTracker* tracker;  // the instance's refTracker
};

// What the beamformer's stages read and write besides their own sub-block
// and the spectra its bound pointers name (power, spectrumA, spectrumB).
// The canceller's adaptation step (its normalised LMS step size) unless the
// pipeline hands it another (BeamformerArrays::cancellerStep).
constexpr float kCancellerStep = 0.02f;

struct BeamformerArrays {
    const float* ringA;        // the 512-sample input rings
    const float* ringB;
    int32_t ringPos;           // the rings' oldest sample
    float* scratch;            // transform input; the canceller output
    const float* snr;          // refTracker's results of this block: a priori SNR,
    const float* presence;     //   speech presence probability
    const float* gain;         //   and GainVector
    float* avgSnr;             // channel A's statistics for the sub-frame being updated
    float* avgWiener;
    float* avgPresence;
    float* avgGain;
    float* lastSpeechProb;     // the probabilities handed to the latest update
    float* lastSmoothedProb;
    float cancellerStep = kCancellerStep;  // the step cancelNoise adapts with
};

// Starting values of the state: no update yet, the calibrated transfer
// function, a zero canceller. The pointers are bound by the initialisation
// (beamformerInit in interface/binding.h).
void beamformerReset(BeamformerState* state);
// A damaged block: the update count and the quiet run brought back into
// their ranges (the nearest end). A state in range keeps its values.
void beamformerKeepCounts(BeamformerState* state);
// After an output that was not finite: each bin whose state is not finite
// starts over on its own (the calibrated transfer function, a zero canceller
// coefficient, its averages from 0), the others keep what they have learnt.
void beamformerHeal(BeamformerState* state);
// Whether a part of the seven per-bin arrays of the state (128 floats,
// which turn picks) is finite: a non-finite value can stay in an array
// while the estimator does not adapt, without reaching the output; looked
// at in turn, every value is seen within 22 blocks.
bool beamformerStateFinite(const BeamformerState* state, uint32_t turn);
// Before a block: the kept history (time samples, which reach every bin of
// the early analysis) cleared if it is not finite. One sum.
void beamformerKeepHistoryFinite(BeamformerState* state);

// A processed block's work, in two calls around the reference tracker's run
// on the power spectrum this leaves:
// beamformerAnalyse counts the block's first sub-frame update and analyses
// channel A of the block window into spectrumA and power.
void beamformerAnalyse(BeamformerState* state, const BeamformerArrays& arrays);
// beamformerUpdate takes the tracker's statistics (blended with the previous
// block's for the early sub-frame), makes the block's one update (first
// processed block) or two, and keeps the history for the next block. The
// canceller output of the block window is left in arrays.scratch.
void beamformerUpdate(BeamformerState* state, const BeamformerArrays& arrays, float speechProb,
                      float smoothedProb);

// The sub-frame update's two parts, on the spectra a and b (HalfSpectrum) of
// channels A and B; state->power holds channel A's powers.
void estimateRtf(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* gain, const float* wiener, float smoothedProb, float speechProb);
// Writes the canceller output, bins 0..255, to out (512 floats); step is
// the adaptation step.
void cancelNoise(BeamformerState* state, const float* a, const float* b, const float* presence,
                 const float* snr, float smoothedProb, float speechProb, float* out,
                 float step = kCancellerStep);

}  // namespace tul

#endif
