// The block pipeline of the library's driver (interface/driver.cpp), stage
// by stage, with the variant's one change. Only stage functions of the
// library are called; the arithmetic added here (the fixed beamformer of
// NoCanceller, the power spectra) is written as the library writes it.
#include "variants.h"

#include "dsp_util.h"

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "interface/binding.h"
#include "interface/driver.h"
#include "interface/instance.h"
#include "interface/synthesis.h"
#include "postfilter/noise_tracker.h"
#include "tables/constant_tables.h"

namespace evaluate {

namespace {

// bins 0..255 of a spectrum (HalfSpectrum) into specA, their powers into
// powerSpec: the output tracker's input.
void takeSpectrum(Instance* in, const float* spectrum) {
    for (int k = 0; k < tul::kBins; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        in->specA[2 * k] = re;
        in->specA[2 * k + 1] = im;
        in->powerSpec[k] = re * re + im * im;
    }
}

// The fixed beamformer Y = (A + conj(H) B)/(|H|^2 + 1) of the block window,
// from the spectra in specA and specB and the transfer function the update
// used, into scratch (the canceller's formula without the canceller term).
void fixedBeamformer(Instance* in) {
    for (int k = 0; k < tul::kBins; ++k) {
        const tul::Complex h = in->beamformer.rtf[k];
        const float are = in->specA[2 * k], aim = in->specA[2 * k + 1];
        const float bre = in->specB[2 * k], bim = in->specB[2 * k + 1];
        const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
        in->scratch[2 * k] = ((are + bre * h.re) + bim * h.im) * n;
        in->scratch[2 * k + 1] = ((aim + bim * h.re) - bre * h.im) * n;
    }
}

// The enhanced profile's lean of the beamformer output (in out) toward
// channel A's spectrum a, written as the driver writes it with the constant
// as a parameter.
void leanTowardChannelA(float* out, const float* a, const float* snr, float leanSnr) {
    for (int k = 0; k < tul::kBins; ++k) {
        const float lean = snr[k] / (snr[k] + leanSnr);
        const float zr = out[2 * k];
        const float zi = out[2 * k + 1];
        out[2 * k] = zr + (a[2 * k] - zr) * lean;
        out[2 * k + 1] = zi + (a[2 * k + 1] - zi) * lean;
    }
}

// The driver's pipeline of one processed block with the changes.
void runStagePipeline(Instance* in, const StageChanges& changes, float oracleProb) {
    const tul::TrackerArrays trackerIo = tul::trackerArrays(in);
    tul::BeamformerArrays beamformerIo = tul::beamformerArrays(in);
    if (changes.enhancedProfile) beamformerIo.cancellerStep = changes.enhanced.cancellerStep;
    tul::mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
    if (changes.enhancedProfile) {
        tul::cmnUpdateSlowEnergy(&in->classifier);
    } else {
        tul::cmnUpdate(&in->classifier);
    }
    // The enhanced profile's full form runs its speech detector after the
    // beamformer's update.
    tul::EnhancedRoom* room = changes.enhancedProfile ? tul::enhancedRoom(in) : nullptr;
    float llr = 0.0f;
    tul::speechProbability(&in->gmm, in->classifier.features, &in->speechProb, room != nullptr ? &llr : nullptr);
    if (changes.replaceSpeechProb) in->speechProb = oracleProb;
    // Leaves channel A of the block window in specA and its powers in powerSpec.
    tul::beamformerAnalyse(&in->beamformer, beamformerIo);
    tul::noiseTrackerRun(&in->refTracker, trackerIo, in->speechProb);
    if (changes.noBeamformer) {
        // No beamformer update: the output tracker gets channel A as analysed.
    } else {
        // Leaves the canceller output in scratch, the block window's spectra
        // of A and B in specA and specB.
        const bool detector = room != nullptr && !changes.replaceSpeechProb;
        const float steering = detector ? tul::detectorSteering(&room->detector.state, in->speechProb) : in->speechProb;
        tul::beamformerUpdate(&in->beamformer, beamformerIo, steering, in->refTracker.smoothedProbOut);
        if (detector) in->speechProb = tul::runSpeechDetector(in, &room->detector.state, llr);
        if (changes.noCanceller) fixedBeamformer(in);
        if (changes.enhancedProfile) {
            leanTowardChannelA(in->scratch, in->specA, in->refTracker.smoothedSnr, changes.enhanced.leanSnr);
        }
        takeSpectrum(in, in->scratch);
    }
    tul::noiseTrackerRun(&in->outTracker, trackerIo, in->speechProb);
    if (changes.gainOne) {
        for (int k = 0; k < tul::kBins; ++k) in->gain[k] = 1.0f;
    }
    tul::synthesizeBlock(in);
}

const char* variantKey(Variant v) {
    switch (v) {
        case Variant::Reference: return "var-reference";
        case Variant::GainOne: return "var-gain1";
        case Variant::NoBeamformer: return "var-no-beamformer";
        case Variant::NoCanceller: return "var-no-canceller";
        case Variant::OracleSpeech: return "var-oracle-speech";
        case Variant::FittedRtf: return "var-fitted-rtf";
    }
    return "?";
}

const char* variantLabel(Variant v) {
    switch (v) {
        case Variant::Reference: return "stage pipeline, unchanged";
        case Variant::GainOne: return "variant: postfilter gain 1";
        case Variant::NoBeamformer: return "variant: beamformer bypassed";
        case Variant::NoCanceller: return "variant: canceller removed";
        case Variant::OracleSpeech: return "variant: oracle speech prob.";
        case Variant::FittedRtf: return "variant: per-scene fitted H";
    }
    return "?";
}

}  // namespace

StageChanges stageChanges(Variant variant) {
    StageChanges c;
    c.gainOne = variant == Variant::GainOne;
    c.noBeamformer = variant == Variant::NoBeamformer;
    c.noCanceller = variant == Variant::NoCanceller;
    c.replaceSpeechProb = variant == Variant::OracleSpeech;
    return c;
}

void processStages(Instance* instance, const StageChanges& changes, float speechProb) {
    if (instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f) {
        runStagePipeline(instance, changes, speechProb);
    }
}

std::vector<std::complex<double>> fittedTransferFunction(const std::vector<float>& speechA,
                                                         const std::vector<float>& speechB,
                                                         const std::vector<uint8_t>& labels) {
    const int16_t* window = tul::kTables.synthesis.sineWindow;
    std::vector<std::complex<double>> cross(tul::kBins), a(tul::kFftSize), b(tul::kFftSize);
    std::vector<double> power(tul::kBins, 0.0);
    for (size_t f = 0; f < labels.size(); ++f) {
        if (labels[f] == 0) continue;
        for (size_t n = 0; n < static_cast<size_t>(tul::kFftSize); ++n) {
            const size_t t = f * static_cast<size_t>(tul::kHop) + n;
            a[n] = t < speechA.size() ? speechA[t] * static_cast<double>(window[n]) : 0.0;
            b[n] = t < speechB.size() ? speechB[t] * static_cast<double>(window[n]) : 0.0;
        }
        tools::fft(&a, false);
        tools::fft(&b, false);
        for (int k = 0; k < tul::kBins; ++k) {
            cross[static_cast<size_t>(k)] += b[static_cast<size_t>(k)] * std::conj(a[static_cast<size_t>(k)]);
            power[static_cast<size_t>(k)] += std::norm(a[static_cast<size_t>(k)]);
        }
    }
    for (int k = 0; k < tul::kBins; ++k) {
        const size_t i = static_cast<size_t>(k);
        cross[i] = power[i] > 0.0 ? cross[i] / power[i] : std::complex<double>(0.0, 0.0);
    }
    return cross;
}

std::vector<float> runEnhancedStages(const EnhancedSettings& settings, const SceneSignals& scene) {
    StageChanges changes;
    changes.enhancedProfile = true;
    changes.enhanced = settings;
    return runBlocks(
        *scene.micA, *scene.micB, [](Instance* block) {
            tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
            tulControl(block, TUL_CONTROL_PROFILE, 1);
        },
        [&](Instance* block, size_t) {
            processStages(block, changes, 0.0f);
            return static_cast<const float*>(block->specB);
        });
}

std::vector<float> runVariant(Variant variant, const SceneSignals& scene) {
    const std::vector<uint8_t> noLabels;
    const std::vector<uint8_t>& labels = scene.labels != nullptr ? *scene.labels : noLabels;
    const StageChanges changes = stageChanges(variant);
    return runBlocks(
        *scene.micA, *scene.micB,
        [&](Instance* block) {
            if (variant != Variant::FittedRtf || scene.speechA == nullptr || scene.speechB == nullptr) return;
            const std::vector<std::complex<double>> h = fittedTransferFunction(*scene.speechA, *scene.speechB, labels);
            for (int k = 0; k < tul::kBins; ++k) {
                block->beamformer.rtf[k].re = static_cast<float>(h[static_cast<size_t>(k)].real());
                block->beamformer.rtf[k].im = static_cast<float>(h[static_cast<size_t>(k)].imag());
            }
        },
        [&](Instance* block, size_t n) {
            // Block n's window is samples 256 (n - 1) .. 256 n + 255: label n - 1.
            const float oracle = n >= 1 && n - 1 < labels.size() && labels[n - 1] != 0 ? 1.0f : 0.0f;
            processStages(block, changes, oracle);
            return static_cast<const float*>(block->specB);
        });
}

System variantSystem(Variant variant) {
    System s;
    s.key = variantKey(variant);
    s.label = variantLabel(variant);
    s.run = [variant](const SceneSignals& in) { return runVariant(variant, in); };
    return s;
}

std::vector<Variant> diagnosticVariants() {
    return {Variant::GainOne, Variant::NoBeamformer, Variant::NoCanceller, Variant::OracleSpeech, Variant::FittedRtf};
}

}  // namespace evaluate
