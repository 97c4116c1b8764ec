// Speech classifier: MFCC front end on channel A, cepstral mean
// normalisation, and two Gaussian-mixture models (speech, non-speech) whose
// posterior becomes the block's speech probability.
#ifndef TUL_CLASSIFIER_CLASSIFIER_H
#define TUL_CLASSIFIER_CLASSIFIER_H

#include <cstdint>

struct Instance;

namespace tul {

struct ClassifierState {
    Instance* owner;        // the Instance holding this state: bound, not read (ringPos and scratch are arguments)
    int32_t cmnFrames;      // warm-up frames done, 0..50
    int32_t cmnCount;       // frames summed into featureSum, 0..50
    float* spectrum;        // the instance's specA
    float* frame;           // the instance's specB: 512-sample frame buffer
    float bandLog[24];
    float features[13];     // c1..c12, then c0
    float featureSum[13];
    float initialMean[13];
    float cmnMean[13];
};

struct GmmBinding {
    int32_t outerCount;     // groups per model
    int32_t innerCount;     // Gaussians per group
    const float* modelA;    // speech model, first record
    const float* modelB;    // non-speech model, first record
};

// Front end. ring: channel A's 512-sample input ring, ringPos: its oldest
// sample; scratch: the transform's split input (516 floats, left
// overwritten). Writes state->frame, state->spectrum and the features.
int mfccFrame(ClassifierState* state, const float* ring, int32_t ringPos, float* scratch);
void preEmphasis(float* x, float a, int n);
void melBandLog(const float* spectrum, float* bandLog);
void cepstrum(const float* bandLog, float* c);
void cepstrumC0(const float* bandLog, float* c);
void applyLifter(float* c);

// Normalisation and scoring. classifierClear sets every value of the state
// to its starting one; the pointers are bound by the initialisation
// (classifierReset in interface/binding.h).
int classifierClear(ClassifierState* state);
int gmmBind(GmmBinding* gmm);
// Binds the two models that a header of the constant tables locates.
void gmmBindModels(GmmBinding* gmm, const int32_t* header);
// The running mean that normalises the energy coefficient c0 once the
// warm-up is over (c1..c12 always follow 0.95 old, 0.05 new).
enum class EnergyMean : int32_t {
    // 0.95 old, 0.05 new: a time constant of about 0.3 s, as c1..c12.
    kShort = 0,
    // 0.99 old, 0.01 new: about 1.6 s, so that the normalised c0 keeps more
    // of how far a block stands above the recent level. (0.999 scored
    // slightly higher on steady scenes, but after the noise starts or stops
    // it erred for seconds.)
    kLong = 1,
};
int cmnUpdate(ClassifierState* state, EnergyMean energyMean);
// The posterior of the speech model into *out; with llr given, also the
// log-likelihood ratio ln L(speech) - ln L(non-speech) (the posterior's bits
// are the same either way).
int speechProbability(const GmmBinding* gmm, const float* features, float* out, float* llr = nullptr);

// A damaged block: the warm-up counters brought back into 0..50 (a counter
// beyond that range counts as a finished warm-up). A state in range keeps
// its values.
void classifierKeepCounts(ClassifierState* state);
// Before cmnUpdate, on the frame's raw features: a non-finite running mean
// starts again from the frame's feature, a non-finite sum from that feature
// times the frames counted, a non-finite starting mean from the table. One
// sum when all are finite.
void classifierKeepMeansFinite(ClassifierState* state);
// Whether the normalised features of the last cmnUpdate are all finite; if
// not (nothing valid makes them so), the state is cleared (classifierClear).
bool classifierFeaturesFinite(const ClassifierState* state);

}  // namespace tul

#endif
