// The block pipeline, written once: the stages of one processed block in
// their order, and the processing of a pushed block around them (the ring
// position guard, the skip of silent or unprocessed blocks, the window at the
// sample bound). The library runs it with NoHooks; the evaluation's stage
// variants and the benchmark's stage timings run the same template with hooks
// of their own, so they see every path the library takes.
//
// A hooks type has the members of NoHooks, called at these points:
//   profile(in)              the profile record the block runs with;
//   afterSpeechProbability   the classifier's speech probability is in
//                            in->speechProb (a hook may replace it);
//   afterSpeechDetector      the full form of a profile with the speech
//                            detector: its probability is in in->speechProb
//                            (after the beamformer's update; a hook may
//                            replace it);
//   afterBeamformerAnalyse   channel A of the block window in specA, its
//                            powers in powerSpec (the reference tracker's input);
//   beamformerUpdateRuns     whether the beamformer updates and its output
//                            replaces channel A as the output tracker's input;
//   afterBeamformerUpdate    the canceller output in scratch, the window's
//                            spectra of A and B in specA and specB (before the
//                            lean toward channel A);
//   beforeOutputTracker      the output tracker's input in specA and powerSpec;
//   afterOutputTracker       the postfilter gain in gain[0..255], before the
//                            synthesis applies it.
// NoHooks' members are empty and inline: the library's instantiation is the
// pipeline alone.
#ifndef TUL_INTERFACE_PIPELINE_H
#define TUL_INTERFACE_PIPELINE_H

#include <cstdint>
#include <cstring>

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "classifier/speech_detector.h"
#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "interface/binding.h"
#include "interface/enhanced_room.h"
#include "interface/instance.h"
#include "interface/marker.h"
#include "interface/profile.h"
#include "interface/safeguards.h"
#include "interface/synthesis.h"
#include "network/learned_gain.h"
#include "postfilter/noise_reference.h"
#include "postfilter/noise_tracker.h"
#include "tul/tul.h"

namespace tul {

struct NoHooks {
    const Profile& profile(const Instance* in) const { return activeProfile(in); }
    void afterSpeechProbability(Instance*) {}
    void afterSpeechDetector(Instance*) {}
    void afterBeamformerAnalyse(Instance*) {}
    bool beamformerUpdateRuns(Instance*) { return true; }
    void afterBeamformerUpdate(Instance*) {}
    void beforeOutputTracker(Instance*) {}
    void afterOutputTracker(Instance*) {}
};

// The beamformer output spectrum in scratch becomes the output tracker's
// input: bins 0..255 copied to specA, their powers to powerSpec.
void takeBeamformerOutput(Instance* instance);

// Where channel A's a priori SNR is high the blocking branch carries
// reverberant speech and the canceller adds it back, so the output spectrum
// moves from the beamformer output Z (in out) toward channel A's own spectrum
// A (a, the block window's, as the beamformer's last analysis left it):
// X = Z + (A - Z) * s / (s + leanSnr), s the bin's smoothed a priori SNR of
// channel A (refTracker's smoothedSnr of this block). Half way at
// s = leanSnr; noise-dominated bins keep the beamformer output. The
// beamformer's own state is not touched.
void leanTowardChannelA(float* out, const float* a, const float* snr, float leanSnr);

// The speech detector on the block window as the beamformer's update left
// it: both channels' spectra in specA and specB, channel A's powers, the
// learnt and the calibrated transfer functions, the reference tracker's
// noise estimate and presence, and llr, the mixture models' log-likelihood
// ratio of the block; returns its speech probability.
float runSpeechDetector(Instance* instance, SpeechDetectorState* state, float llr);

// Whether either ring (the block window) holds a sample at the bound that
// pushBlock stores magnitudes beyond 2^24 (and infinities) as, which no valid
// input reaches.
bool windowAtBound(const Instance* instance);

// One processed block, stage by stage. Each stage is handed the arrays it
// works on and the profile's setting it needs; the order is the order in
// which they borrow the shared arrays.
// The transfer function of the beamformer as re, im per bin.
static_assert(sizeof(Complex) == 2 * sizeof(float), "the transfer function is re, im per bin");
inline const float* rtfFloats(const Instance* in) { return reinterpret_cast<const float*>(in->beamformer.rtf); }

// The noise reference's gain replaces the output tracker's GainVector. Its
// speech probability is the speech detector's for the block when the
// detector runs (in->speechProb then holds it), else the reference tracker's
// smoothed presence. (With the detector's: SI-SDR improvement +0.42 and
// +0.36 dB on tul-evaluate's seeds 1 and 2, pause attenuation +0.3 and
// +0.4 dB.)
inline void runNoiseReferenceGain(Instance* in, EnhancedRoom* room, const NoiseReferenceSettings& settings,
                                  bool detector) {
    NoiseReferenceArrays io;
    io.power = in->powerSpec;
    io.snrA = in->refTracker.smoothedSnr;
    io.trackerNoise = in->outTracker.noisePsd;
    io.speechProb = detector ? in->speechProb : in->refTracker.smoothedProbOut;
    io.gain = in->gain;
    noiseReferenceGain(&room->noiseReference.state, io, settings);
}

// The learned gain's memory in the room; its work borrows scratch, free
// between the output tracker and the synthesis.
inline LearnedGainMemory learnedGainMemory(Instance* in, EnhancedRoom* room) {
    LearnedGainRoom& r = room->learnedGain;
    return LearnedGainMemory{r.hidden, r.cross, r.features, in->scratch};
}

// After the noise reference's gain: its results and the output tracker's,
// the network, and the blend into the gain the synthesis applies. Nothing
// here feeds back into any stage before it.
inline void runLearnedGain(Instance* in, EnhancedRoom* room) {
    const LearnedGainMemory memory = learnedGainMemory(in, room);
    const NoiseReferenceState& reference = room->noiseReference.state;
    const TrackerView view{in->powerSpec,     reference.noise, in->gain,
                           reference.presence, reference.clean, in->speechProb,
                           in->refTracker.smoothedProbOut};
    gainFeaturesFromTracker(memory, view);
    learnedGainNetwork(memory);
    const int32_t blend = room->learnedGain.blend;
    blendGain(memory, in->gain,
              blend == static_cast<int32_t>(GainBlend::NetworkOnly)   ? GainBlend::NetworkOnly
              : blend == static_cast<int32_t>(GainBlend::Statistical) ? GainBlend::Statistical
                                                                      : GainBlend::Combined);
}

// room: the enhanced profile's room when the block has it bound (its full
// form), else null; the record's stages that need it (the speech detector,
// the noise reference) run only with it.
// Checks of one sum each heal a stage whose state has gone non-finite
// (valid input never makes one; safeguards.h): the classifier's means and
// normalised features, each tracker's state as far as one run looks
// (noiseTrackerStateFinite, before the run), the beamformer's kept history,
// output powers and a part of its arrays (beamformerStateFinite), the speech
// detector's state (keepDetectorFinite), the output samples (healOutput,
// which also clears the room's noise reference). A stage added here with
// state of its own adds its check.
template <class Hooks>
inline void runPipelineWith(Instance* in, Hooks& hooks, EnhancedRoom* room) {
    const Profile& profile = hooks.profile(in);
    SpeechDetectorState* detector = room != nullptr && profile.speechDetector ? &room->detector.state : nullptr;
    if (!profile.noiseReference) room = nullptr;
    const TrackerArrays trackerIo = trackerArrays(in);
    BeamformerArrays beamformerIo = beamformerArrays(in);
    beamformerIo.cancellerStep = profile.cancellerStep;
    // Speech probability of channel A's last 512 samples.
    mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
    classifierKeepMeansFinite(&in->classifier);
    cmnUpdate(&in->classifier, profile.energyMean);
    if (!classifierFeaturesFinite(&in->classifier)) classifierClear(&in->classifier);
    float llr = 0.0f;
    speechProbability(&in->gmm, in->classifier.features, &in->speechProb, detector != nullptr ? &llr : nullptr);
    hooks.afterSpeechProbability(in);
    // Beamformer, steered by the reference tracker's statistics of channel A.
    beamformerKeepHistoryFinite(&in->beamformer);
    beamformerAnalyse(&in->beamformer, beamformerIo);
    hooks.afterBeamformerAnalyse(in);
    // Each tracker's state is looked at before it runs, so that a non-finite
    // scalar (which would reach every bin) never reaches its results.
    if (!noiseTrackerStateFinite(&in->refTracker)) noiseTrackerHeal(&in->refTracker, in->powerSpec);
    noiseTrackerRun(&in->refTracker, trackerIo, in->speechProb);
    if (hooks.beamformerUpdateRuns(in)) {
        // With the detector, the canceller's and the transfer function's
        // adaptation follow its probability of the block before, and its
        // probability of this block becomes the block's speech probability
        // (the output tracker's and postfilter's, and what the host reads).
        const float steering = detector != nullptr ? detectorSteering(detector, in->speechProb) : in->speechProb;
        beamformerUpdate(&in->beamformer, beamformerIo, steering, in->refTracker.smoothedProbOut);
        if (detector != nullptr) {
            const float classifierProb = in->speechProb;
            in->speechProb = runSpeechDetector(in, detector, llr);
            keepDetectorFinite(detector, &in->speechProb, classifierProb);
            hooks.afterSpeechDetector(in);
        }
        hooks.afterBeamformerUpdate(in);
        if (profile.leanSnr != kNoLean) {
            leanTowardChannelA(in->scratch, in->specA, in->refTracker.smoothedSnr, profile.leanSnr);
        }
        // The full form: the blocking branch's power of the block window
        // (channel A and B spectra as the update left them).
        if (room != nullptr) {
            // On the one-lane build the gain's features take the branch's
            // power along in their walk over the bins.
            NoiseReferenceState* reference = &room->noiseReference.state;
            const bool taken = profile.learnedGain && kFeaturesTakeBranchPower;
            const BranchPower branch{taken ? reference->refPower : nullptr,
                                     noiseReferencePowerKeep(reference, profile.noiseReferenceSettings)};
            noiseReferenceInput(reference, in->specA, in->specB, rtfFloats(in), profile.noiseReferenceSettings, taken);
            if (profile.learnedGain) {
                gainFeaturesFromChannels(learnedGainMemory(in, room), in->specA, in->specB, rtfFloats(in), branch);
            }
        }
        takeBeamformerOutput(in);
        if (!allFinite(in->powerSpec, kBins)) {
            healBeamformer(in);
            return;
        }
        if (!beamformerStateFinite(&in->beamformer, in->outTracker.framesSeen)) beamformerHeal(&in->beamformer);
    } else {
        room = nullptr;  // no blocking branch this block
    }
    // Postfilter on the beamformer output, synthesis, marker.
    hooks.beforeOutputTracker(in);
    if (!noiseTrackerStateFinite(&in->outTracker)) noiseTrackerHeal(&in->outTracker, in->powerSpec);
    if (room != nullptr) {
        // The full form's gain replaces the tracker's: its noise estimate only.
        noiseTrackerRunNoiseOnly(&in->outTracker, trackerIo, in->speechProb);
        runNoiseReferenceGain(in, room, profile.noiseReferenceSettings, detector != nullptr);
        if (profile.learnedGain) runLearnedGain(in, room);
    } else {
        noiseTrackerRun(&in->outTracker, trackerIo, in->speechProb);
    }
    hooks.afterOutputTracker(in);
    synthesizeBlock(in);
    if (in->markerOn != 0) markerAdd(in->specB, &in->marker, kHop);
    if (!outputFinite(in)) healOutput(in, room);
}

// The process call on a pushed block: the pipeline when processing is on and
// both channels carry energy, then the output pointers.
template <class Hooks>
inline int processBlockWith(Instance* instance, float** outputs, int16_t* count, Hooks& hooks) {
    if (instance == nullptr || outputs == nullptr || count == nullptr) return STATUS_BAD_ARGUMENT;
    // Every stage reads the rings from ringPos on; a position other than 0 or
    // 256 (a corrupt block) is brought back to one before any of them does.
    // For a sound block this stores the value it already holds.
    instance->ringPos = instance->ringPos & kHop;
    // A NaN energy compares as not greater than zero.
    if (instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f) {
        if (windowAtBound(instance)) {
            // Not processed: the output fades out and no stage changes, the
            // room's included (fadeOutBoundWindow, safeguards.h).
            fadeOutBoundWindow(instance);
        } else {
            runPipelineWith(instance, hooks, enhancedRoom(instance));
        }
    }
    const int32_t q = instance->ringPos;
    outputs[0] = instance->processingOn != 0 ? &instance->specB[0] : &instance->ringA[q];
    outputs[1] = &instance->ringB[q];
    *count = TUL_BLOCK_FRAMES;
    return STATUS_OK;
}

}  // namespace tul

#endif
