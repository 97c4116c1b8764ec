// The library's block pipeline (interface/pipeline.h) with the variant's
// changes as hooks. The arithmetic added here (the fixed beamformer of
// NoCanceller) is written as the library writes it.
#include "variants.h"

#include "dsp_util.h"

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "interface/instance.h"
#include "interface/pipeline.h"
#include "interface/profile.h"
#include "postfilter/noise_tracker.h"
#include "tables/constant_tables.h"

namespace evaluate {

namespace {

// The fixed beamformer Y = (A + conj(H) B)/(|H|^2 + 1) of the block window,
// from the spectra in specA and specB and the transfer function the update
// used, into scratch (the canceller's formula without the canceller term).
void fixedBeamformer(Instance* in) {
    for (int k = 0; k < tul::kBins; ++k) {
        const tul::Complex h = in->beamformer.rtf[k];
        const float are = in->specA[2 * k], aim = in->specA[2 * k + 1];
        const float bre = in->specB[2 * k], bim = in->specB[2 * k + 1];
        // The denominator is at least 1, so no bin divides by zero, and H = 0 gives Y = A. Speech
        // that fits B = H A comes through unchanged: (A + |H|^2 A)/(|H|^2 + 1) = A. With H = 1 the
        // result is the mean of A and B.
        const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
        // conj(H) B has the real part bre h.re + bim h.im and the imaginary part bim h.re - bre
        // h.im. The parentheses fix the order of the float additions, and another order can change
        // the last bits.
        in->scratch[2 * k] = ((are + bre * h.re) + bim * h.im) * n;
        in->scratch[2 * k + 1] = ((aim + bim * h.re) - bre * h.im) * n;
    }
}

// The variant's changes as hooks of the library's pipeline
// (interface/pipeline.h): the pipeline, its skip of silent blocks, its ring
// position guard and its path for a window at the sample bound are the
// library's own.
struct StageHooks : tul::NoHooks {
    // Held by reference: the StageChanges must outlive the hooks, which processStages builds anew
    // for a single block.
    const StageChanges& changes;
    float oracleProb;
    // Filled in for every variant, but read only when profile() sees enhancedProfile set.
    tul::Profile tuned;  // the enhanced profile with the changes' constants
    StageHooks(const StageChanges& c, float prob) : changes(c), oracleProb(prob), tuned(tul::kEnhancedProfile) {
        tuned.leanSnr = c.enhanced.leanSnr;
        tuned.cancellerStep = c.enhanced.cancellerStep;
        tuned.noiseReferenceSettings = c.enhanced.noiseReference;
    }
    // The result can refer to the member tuned, so it is valid only as long as this hooks object.
    const tul::Profile& profile(const Instance* in) const {
        return changes.enhancedProfile ? tuned : tul::activeProfile(in);
    }
    // The given probability is written here and again after the speech detector, so that a value
    // left in speechProb by either step is replaced before the later stages read it.
    void afterSpeechProbability(Instance* in) {
        if (changes.replaceSpeechProb) in->speechProb = oracleProb;
    }
    void afterSpeechDetector(Instance* in) {
        if (changes.replaceSpeechProb) in->speechProb = oracleProb;
    }
    // Without the update the output tracker gets channel A as analysed.
    bool beamformerUpdateRuns(Instance*) { return !changes.noBeamformer; }
    // Runs after the update and overwrites only the spectrum in scratch; the adaptation the update
    // has already done stays in the instance.
    void afterBeamformerUpdate(Instance* in) {
        if (changes.noCanceller) fixedBeamformer(in);
    }
    void afterOutputTracker(Instance* in) {
        if (changes.gainOne) {
            for (int k = 0; k < tul::kBins; ++k) in->gain[k] = 1.0f;
        }
    }
};

// The switch has no default, so a compiler can warn about a new enumerator without a case; the "?"
// is reached only by a value outside those listed.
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

// Sets at most one flag. Reference and FittedRtf leave all of them false: FittedRtf differs only
// in the transfer function that runVariant writes into the instance before the first block.
StageChanges stageChanges(Variant variant) {
    StageChanges c;
    c.gainOne = variant == Variant::GainOne;
    c.noBeamformer = variant == Variant::NoBeamformer;
    c.noCanceller = variant == Variant::NoCanceller;
    c.replaceSpeechProb = variant == Variant::OracleSpeech;
    return c;
}

// The hooks live for this one call, while what carries over between blocks is kept in the
// instance. The result is null if the pipeline sets no output.
const float* processStages(Instance* instance, const StageChanges& changes, float speechProb) {
    StageHooks hooks(changes, speechProb);
    float* outputs[2] = {nullptr, nullptr};
    int16_t count = 0;
    tul::processBlockWith(instance, outputs, &count, hooks);
    return outputs[0];
}

// Sums B conj(A) and |A|^2 per bin over the labelled frames and divides at the end, so louder
// frames weigh more than in a mean of per-frame ratios.
std::vector<std::complex<double>> fittedTransferFunction(const std::vector<float>& speechA,
                                                         const std::vector<float>& speechB,
                                                         const std::vector<uint8_t>& labels) {
    // The integer window is used without scaling to 1: its factor enters the cross sum and the
    // power sum squared and cancels in the quotient.
    const int16_t* window = tul::kTables.synthesis.sineWindow;
    std::vector<std::complex<double>> cross(tul::kBins), a(tul::kFftSize), b(tul::kFftSize);
    std::vector<double> power(tul::kBins, 0.0);
    for (size_t f = 0; f < labels.size(); ++f) {
        if (labels[f] == 0) continue;
        for (size_t n = 0; n < static_cast<size_t>(tul::kFftSize); ++n) {
            // Label f covers samples 256 f to 256 f + 511, so label 2 covers 512 to 1023. Samples
            // past the end of either signal count as zero.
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
        // A bin without power, as when no frame is labelled speech, gets H = 0 instead of 0/0.
        cross[i] = power[i] > 0.0 ? cross[i] / power[i] : std::complex<double>(0.0, 0.0);
    }
    return cross;
}

std::vector<float> runEnhancedStages(const EnhancedSettings& settings, const SceneSignals& scene) {
    StageChanges changes;
    changes.enhancedProfile = true;
    changes.enhanced = settings;
    return runBlocks(
        *scene.micA, *scene.micB, [&settings](Instance* block) {
            if (!settings.fullForm) {
                tulControl(block, TUL_CONTROL_PROFILE, 1);
                return;
            }
            // The full form, as the evaluation runs the profile.
            tulControl(block, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
            // The block size is declared before the profile is selected; the short form above
            // selects the profile alone.
            tulControl(block, TUL_CONTROL_PROFILE, 1);
            // The room starts kInstanceBytes after the start of the instance, so the memory behind
            // block must really span the size declared above.
            reinterpret_cast<tul::EnhancedRoom*>(reinterpret_cast<unsigned char*>(block) + kInstanceBytes)
                ->learnedGain.blend = settings.blend;
        },
        [&](Instance* block, size_t) {
            // The probability 0 is a placeholder: replaceSpeechProb is false here, so the hooks
            // don't use it.
            return processStages(block, changes, 0.0f);
        });
}

std::vector<float> runVariant(Variant variant, const SceneSignals& scene) {
    const std::vector<uint8_t> noLabels;
    const std::vector<uint8_t>& labels = scene.labels != nullptr ? *scene.labels : noLabels;
    const StageChanges changes = stageChanges(variant);
    return runBlocks(
        *scene.micA, *scene.micB,
        [&](Instance* block) {
            // Without both speech components FittedRtf keeps the instance's own starting table and
            // runs like Reference.
            if (variant != Variant::FittedRtf || scene.speechA == nullptr || scene.speechB == nullptr) return;
            const std::vector<std::complex<double>> h = fittedTransferFunction(*scene.speechA, *scene.speechB, labels);
            // This sets the starting point only; the beamformer update still runs in every block
            // the pipeline gives it.
            for (int k = 0; k < tul::kBins; ++k) {
                block->beamformer.rtf[k].re = static_cast<float>(h[static_cast<size_t>(k)].real());
                block->beamformer.rtf[k].im = static_cast<float>(h[static_cast<size_t>(k)].imag());
            }
        },
        [&](Instance* block, size_t n) {
            // Block n's window is samples 256 (n - 1) .. 256 n + 255: label n - 1.
            const float oracle = n >= 1 && n - 1 < labels.size() && labels[n - 1] != 0 ? 1.0f : 0.0f;
            // Block 3's window is samples 512 to 1023, the same as frame 2 of the fit, hence label
            // 2. Block 0 has no label, and the test n >= 1 keeps n - 1 from wrapping around; it
            // and blocks past the last label get 0.
            return processStages(block, changes, oracle);
        });
}

System variantSystem(Variant variant) {
    System s;
    s.key = variantKey(variant);
    s.label = variantLabel(variant);
    // The variant is captured by value, so the System can be run after this function has returned.
    s.run = [variant](const SceneSignals& in) { return runVariant(variant, in); };
    return s;
}

std::vector<Variant> diagnosticVariants() {
    return {Variant::GainOne, Variant::NoBeamformer, Variant::NoCanceller, Variant::OracleSpeech, Variant::FittedRtf};
}

}  // namespace evaluate
