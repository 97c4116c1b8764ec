// Speech detector of the enhanced profile: a two-stage logistic model over
// causal per-block features of the classifier, the reference noise tracker
// and the beamformer, each feature also measured against the scene's own
// noise (running statistics of the blocks the reference tracker holds to be
// noise), so that a score means the same in every scene.
//
// Raw features of a block (kRawFeatures), from its 512-sample window:
//    0  the mixture models' log-likelihood ratio / 8, within -5..5
//    1  the reference tracker's smoothed speech presence
//    2  the mean of its per-bin presence, every fourth bin of 16..252
//  3-8  ln of the a posteriori SNR of channel A against the reference
//       tracker's noise estimate in six bands (bins 4-7, 8-15, 16-31,
//       32-63, 64-127, 128-255)
//    9  ln of the window's energy over a recursive floor (the floor follows
//       any lower energy at once and otherwise rises 0.02 dB per block)
//   10  ln of |A|^2 over |B - H A|^2 (H the learnt transfer function), every
//       fourth bin of 32..252 (1-8 kHz): the blocking branch removes the
//       talker only
//   11  the consistency of B with the calibrated talker direction, the mean
//       over every fourth bin of 32..220 (1-7 kHz, where a 6 cm pair
//       resolves direction) of 2 Re(B conj(Hc A)) / (|Hc A|^2 + |B|^2),
//       within -1..1
// (Every fourth bin: the features change little from one bin to the next,
// and the detector stays at about 4 k instructions per block.)
// Each raw feature x also gives d = x - m and z = d / (s + 0.05), m and s
// the running mean and mean absolute deviation of x over noise: both move
// by w * a toward the block's value, w = 1 - the smoothed presence, a =
// 1 / (the sum of w so far) over the first 30 blocks (a weighted mean) and
// 0.03 after. z is held to -10..10.
// Stage one: s1 = b1 + w1 . [x, d, z]. Stage two adds the running context
// of s1 (exponential means with 0.9 and 0.95 of the old value, a peak that
// decays by 0.1 per block, the values 4 and 8 blocks back) and gives the
// logit s2 = b2 + w2 . [x, d, z, s1, context]; the speech probability is
// 1 / (1 + e^-s2), s2 held to -16..16. In the enhanced profile that
// probability is the block's speech probability, and the block after it
// steers the beamformer's adaptation with it (the reference tracker keeps
// the mixture models' probability, from which the features are measured).
//
// Single precision, every operation rounded on its own, logarithms and the
// exponential from the constant tables: the same bits on every target.
#ifndef TUL_CLASSIFIER_SPEECH_DETECTOR_H
#define TUL_CLASSIFIER_SPEECH_DETECTOR_H

#include <cstdint>

#include "tables/constant_tables.h"

namespace tul {

constexpr int kDetectorRaw = 12;
constexpr int kDetectorStageOne = 3 * kDetectorRaw;  // x, d, z
constexpr int kDetectorContext = 6;                  // s1, two means, peak, two lags
constexpr int kDetectorStageTwo = kDetectorStageOne + kDetectorContext;
constexpr int kDetectorLag = 8;

// Weights of both stages, the bias first (the trained ones are
// kTables.detector).
using DetectorModel = DetectorTables;
static_assert(sizeof(DetectorModel::stageOne) == (1 + kDetectorStageOne) * sizeof(float), "stage one's weights");
static_assert(sizeof(DetectorModel::stageTwo) == (1 + kDetectorStageTwo) * sizeof(float), "stage two's weights");

struct SpeechDetectorState {
    int32_t blocks;          // blocks seen, held at 1000
    int32_t contextBlocks;   // blocks of context, held at 1000
    int32_t lagPos;          // next slot of lagged
    float energyFloor;
    float noiseWeight;       // sum of the noise weights w during the warm-up
    float noiseMean[kDetectorRaw];
    float noiseDeviation[kDetectorRaw];
    float meanFast;          // context of s1
    float meanSlow;
    float peak;
    float lagged[kDetectorLag];
    float logit;             // the last block's s2
};

// What one block of the detector reads.
struct DetectorInputs {
    const float* spectrumA;      // channel A of the block window, bins 0..255 interleaved (re, im)
    const float* spectrumB;      // channel B, the same
    const float* power;          // |A|^2, bins 0..255
    const float* rtf;            // the learnt transfer function A -> B, bins 0..255 interleaved
    const int16_t* calibratedRtf;  // the calibrated one, Q14: real parts, then imaginary parts
    const float* noise;          // the reference tracker's noise estimate, bins 0..255
    const float* presence;       // its speech presence probability, bins 0..255
    float smoothedPresence;      // its smoothed presence
    float logLikelihoodRatio;    // the mixture models' ln L(speech) - ln L(non-speech)
};

void speechDetectorClear(SpeechDetectorState* state);

// The block's stage-one features [x, d, z] into features (kDetectorStageOne
// floats); updates the energy floor and the noise statistics.
void detectorFeatures(SpeechDetectorState* state, const DetectorInputs& in, float* features);

// Stage one's score s1 of the features.
float detectorStageOne(const DetectorModel& model, const float* features);

// The context of s1 after this block into context (kDetectorContext
// floats: s1, the two means, the peak, s1 4 and 8 blocks back); advances the
// running context.
void detectorContext(SpeechDetectorState* state, float s1, float* context);

// Stage two's logit of the features and the context.
float detectorStageTwo(const DetectorModel& model, const float* features, const float* context);

// 1 / (1 + e^-logit), logit held to -16..16.
float detectorProbability(float logit);

// One block: the features, both stages; keeps the logit in state->logit and
// returns the speech probability.
float speechDetectorRun(SpeechDetectorState* state, const DetectorModel& model, const DetectorInputs& in);

// The probability that steers the beamformer's adaptation in a block: the
// detector's of the block before once it has run (state->blocks > 0), the
// given fallback (the mixture models' probability) before that. Read before
// the block's own run.
float detectorSteering(const SpeechDetectorState* state, float fallback);

// ln v from the constant tables (about 9 bits of mantissa): v <= 1e-30 and
// NaN give ln 1e-30, infinity ln of the largest float.
float lnFromTable(float v);

}  // namespace tul

#endif
