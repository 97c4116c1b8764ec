// The learned gain of the enhanced profile: 258 features per block from the
// stages' own results, a small recurrent network (fully connected 258 -> 64
// with tanh, a gated recurrent unit 64 -> 80, fully connected 80 -> 32 with a
// sigmoid) giving 32 band gains, interpolated to the bins and combined with
// the statistical gain.
//
// Bands: 32 triangular bands with centres equally spaced on the mel scale
// from 0 Hz (bin 0) to 8 kHz (bin 256). Bin k lies between the centres of
// band b = bandIndex[k] and b + 1 and gives them the shares weightLower[k]
// and weightUpper[k] of its value; band gains come back to the bins with the
// same shares.
//
// Features, feature f of band b at index 32 f + b:
//   f 0  ln(1 + power of microphone A)            (the block window's spectrum)
//   f 1  ln(1 + power of the beamformer output)    (the output tracker's input)
//   f 2  ln(1 + power of the blocking branch B - H A)
//   f 3  ln(1 + the statistical noise estimate)    (the noise reference's)
//   f 4  the statistical gain                      (mean over the band's shares)
//   f 5  its speech presence probability           (mean)
//   f 6  ln(1e-4 + C / (1 + N)), C and N the band sums of the clean power
//        estimate and of the noise estimate: the a priori SNR of the next
//        block's decision-directed estimate
//   f 7  the coherence of A and B: |Sab|^2 / (Saa Sbb), the band cross
//        statistics smoothed over blocks (0.7 of the last, 0.3 of this block)
// then 256: the block's speech probability (the speech detector's in the
// enhanced profile's full form), 257: the reference tracker's smoothed
// presence. The logarithm is the table kernel lnScaled on the
// float's mantissa plus the exponent times ln 2.
//
// Every operation is one rounded single-precision operation, in the order
// written: sums in ascending input order, one accumulator per output unit
// (the vector lanes run across output units), no fused multiply-add; tanh
// and the sigmoid from an exponential written out in single-precision
// operations (learned_gain.cpp, expNegative). The same input gives the same
// bits on every target.
#ifndef TUL_NETWORK_LEARNED_GAIN_H
#define TUL_NETWORK_LEARNED_GAIN_H

#include <cstdint>

#include "dsp/frame_geometry.h"
#include "dsp/instruction_sets.h"

namespace tul {

constexpr int kGainBands = 32;
constexpr int kGainFeatureKinds = 8;
constexpr int kGainFeatures = kGainFeatureKinds * kGainBands + 2;  // 258
constexpr int kGainHidden = 64;
constexpr int kGainRecurrent = 80;
constexpr int kGainGates = 3 * kGainRecurrent;  // reset, update, candidate
constexpr int kGainRow = 8;  // floats in a row of band sums: five quantities, three zero
constexpr float kCoherenceKeep = 0.7f;
constexpr float kCoherenceTake = 0.3f;

// How the gain of the bins is formed.
enum class GainBlend : int32_t {
    Combined = 0,     // the geometric mean of the network's and the statistical gain
    NetworkOnly = 1,  // the network's gain alone
    Statistical = 2,  // the statistical gain alone (the network still runs)
};

// The stage's memory, all of it in caller storage: the state kept from block
// to block and the block's features (the enhanced profile's room), and a
// work area used only within one block.
constexpr int kGainWorkFloats = 2 * kGainGates;  // 480
struct LearnedGainMemory {
    float* hidden;      // kGainRecurrent: the recurrent state
    float* cross;       // 4 x kGainBands: smoothed Saa, Sbb, Re Sab, Im Sab
    float* features;    // kGainFeatures: this block's features (kept after the block)
    float* work;        // kGainWorkFloats; the band gains in work[kGainGates ..] after the network
};

// Starting state: zero recurrent state and cross statistics.
void learnedGainReset(const LearnedGainMemory& memory);

// The noise reference's smoothed branch power (NoiseReferenceState's
// refPower), taken along by gainFeaturesFromChannels where power is not
// null: power[k] = p + (power[k] - p) keep, p = |b - h a|^2 of bin k, for
// bins 0..255, as noiseReferenceInput's first step writes it.
struct BranchPower {
    float* power;
    float keep;
};

// Whether gainFeaturesFromChannels takes the branch power in its own walk
// over the bins (the one-lane build, the ARM target's); elsewhere the noise
// reference's pass in lanes is the cheaper.
#ifdef TUL_LANES_SSE2
constexpr bool kFeaturesTakeBranchPower = false;
#else
constexpr bool kFeaturesTakeBranchPower = true;
#endif

// Band powers of the channels (a, b: HalfSpectrum of the block window) and
// of the blocking branch b - h a (h: the transfer function, interleaved re,
// im per bin), and the coherence: features 0, 2 and 7; and the branch power
// where branch.power is not null.
void gainFeaturesFromChannels(const LearnedGainMemory& memory, const float* a, const float* b, const float* h,
                              BranchPower branch = BranchPower{nullptr, 0.0f});

// What the statistical stages left for this block.
struct TrackerView {
    const float* power;     // the beamformer output's powers (the output tracker's input)
    const float* noise;     // the noise estimate
    const float* gain;      // the gain
    const float* presence;  // the speech presence probability
    const float* clean;     // the clean power estimate
    float speechProb;       // the classifier's
    float smoothedProb;     // the reference tracker's smoothed presence
};

// Features 1, 3, 4, 5, 6, 256 and 257.
void gainFeaturesFromTracker(const LearnedGainMemory& memory, const TrackerView& tracker);

// The network on the block's features: bandGain, and the recurrent state
// advanced (reset to zero when any of it is not finite).
void learnedGainNetwork(const LearnedGainMemory& memory);

// The bins' gain (gain[3..255]; bins 0..2 are not synthesised) from the
// statistical gain in gain and the network's band gains, as blend says. A
// bin whose result is not finite keeps the statistical gain.
void blendGain(const LearnedGainMemory& memory, float* gain, GainBlend blend);

// The element functions, exposed for the tests.
float lnAny(float x);          // ln x for x >= 1e-30 (smaller x as 1e-30)
float tableSigmoid(float x);   // 1 / (1 + e^-x); NaN gives 0.5
float tableTanh(float x);      // tanh x; NaN gives 0

}  // namespace tul

#endif
