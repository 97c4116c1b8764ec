// Stage variants of the library's pipeline, for diagnosis only: the
// library's block pipeline (interface/pipeline.h) run with hooks that change
// one stage, to show where speech is gained or lost. The library itself has
// none of these.
//
//   Reference      every stage as in the library (its output equals the
//                  entry points' output bit for bit; a test checks)
//   GainOne        postfilter gain forced to 1: the beamformer output alone
//   NoBeamformer   beamformer bypassed: no beamformer update; the output
//                  tracker and postfilter work on microphone A's own
//                  spectrum (the block window as the beamformer analyses it)
//   NoCanceller    canceller output removed: the fixed beamformer
//                  (A + conj(H) B)/(|H|^2 + 1) with the learnt transfer
//                  function H, then the postfilter
//   OracleSpeech   the speech probability of every block is the scene's
//                  label (1 speech, 0 not) instead of the classifier's
//   FittedRtf      the transfer function starts from the least-squares fit
//                  H = sum B conj(A) / sum |A|^2 of the scene's own speech
//                  components over its speech frames instead of the
//                  calibrated table: the ceiling of any starting table
#ifndef TUL_TOOLS_EVALUATE_VARIANTS_H
#define TUL_TOOLS_EVALUATE_VARIANTS_H

#include <complex>
#include <cstdint>
#include <vector>

#include "interface/profile.h"
#include "systems.h"

namespace evaluate {

enum class Variant { Reference, GainOne, NoBeamformer, NoCanceller, OracleSpeech, FittedRtf };

// The enhanced profile (control code 4) rebuilt stage by stage with its two
// tuned constants as parameters: the output leans from the beamformer output
// Z toward channel A's spectrum A as X = Z + (A - Z) s / (s + leanSnr), s the
// bin's smoothed a priori SNR of channel A, and the noise canceller adapts
// with cancellerStep. The library's own values (kEnhancedProfile) give its enhanced
// profile bit for bit (a test checks); tul-tune-profile sweeps them.
struct EnhancedSettings {
    float leanSnr = tul::kEnhancedProfile.leanSnr;
    float cancellerStep = tul::kEnhancedProfile.cancellerStep;
    // The full form's noise reference (with the room declared).
    tul::NoiseReferenceSettings noiseReference = tul::kEnhancedProfile.noiseReferenceSettings;
    // The learned gain's blend (network/learned_gain.h, GainBlend; the room's
    // setting, 0 the library's).
    int blend = 0;
    // The full form (the room declared, control code 5: the noise reference
    // and the learned gain, as tul-evaluate runs the profile); false: the
    // form that fits the Instance (control code 4 alone; noiseReference and
    // blend then play no part).
    bool fullForm = true;
};

// The changes a variant makes to the block pipeline; the stage diagnosis
// (tests/pipeline/diagnostics) combines them.
struct StageChanges {
    bool gainOne = false;           // GainOne
    bool noBeamformer = false;      // NoBeamformer (the canceller change then has no effect)
    bool noCanceller = false;       // NoCanceller
    bool replaceSpeechProb = false; // OracleSpeech: the block's speech probability is given
    // The enhanced profile's pipeline with these settings (the instance has
    // control code 4 set: its models and gain floor).
    bool enhancedProfile = false;
    EnhancedSettings enhanced;
};
StageChanges stageChanges(Variant variant);

// Processes the block just pushed into the instance as the library's process
// call does (the same pipeline, interface/pipeline.h), with the changes;
// speechProb replaces the classifier's when replaceSpeechProb is set.
// Returns the block's 256 output samples (outputs[0] of the process call).
const float* processStages(Instance* instance, const StageChanges& changes, float speechProb);

// Runs the variant over a whole scene (one instance, processing on, marker
// off). OracleSpeech reads the labels, FittedRtf the labels and the speech
// components.
std::vector<float> runVariant(Variant variant, const SceneSignals& scene);

// The least-squares transfer function A -> B of the speech components over
// the frames labelled speech (512-sample sine-window frames, hop 256).
std::vector<std::complex<double>> fittedTransferFunction(const std::vector<float>& speechA,
                                                         const std::vector<float>& speechB,
                                                         const std::vector<uint8_t>& labels);

std::vector<float> runEnhancedStages(const EnhancedSettings& settings, const SceneSignals& scene);

System variantSystem(Variant variant);
// The diagnostic variants (Reference is left out: it is the library).
std::vector<Variant> diagnosticVariants();

}  // namespace evaluate

#endif
