// The block pipeline of the library's driver, stage by stage, with the
// variant's one change. Only stage functions of the library are called; the
// arithmetic added here (the fixed beamformer of NoCanceller, the power
// spectra) is written as the library writes it.
#include "variants.h"

#include <memory>

#include "beamformer/beamformer.h"
#include "classifier/classifier.h"
#include "interface/instance.h"
#include "interface/synthesis.h"
#include "postfilter/noise_tracker.h"

namespace evaluate {

namespace {

constexpr size_t kBlock = TUL_BLOCK_FRAMES;

// specA holds bins 0..255 of the spectrum the output tracker works on; their
// powers go to powerSpec.
void takePowers(Instance* instance) {
    for (int k = 0; k < 256; ++k) {
        const float re = instance->specA[2 * k];
        const float im = instance->specA[2 * k + 1];
        instance->powerSpec[k] = re * re + im * im;
    }
}

void processVariant(Instance* instance, Variant variant, float oracleProb) {
    if (!(instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f)) return;
    tul::mfccFrame(&instance->classifier, instance->ringA);
    tul::cmnUpdate(&instance->classifier);
    tul::speechProbability(&instance->gmm, instance->classifier.features, &instance->speechProb);
    if (variant == Variant::OracleSpeech) instance->speechProb = oracleProb;
    tul::beamformerRun(&instance->beamformer, instance->speechProb);
    // After the beamformer: scratch holds the canceller output of the block
    // window, specA and specB the spectra of channels A and B of that window,
    // beamformer.rtf the transfer function that update used.
    switch (variant) {
        case Variant::NoBeamformer:
            break;  // specA: channel A
        case Variant::NoCanceller:
            for (int k = 0; k < 256; ++k) {
                const tul::Complex h = instance->beamformer.rtf[k];
                const float are = instance->specA[2 * k], aim = instance->specA[2 * k + 1];
                const float bre = instance->specB[2 * k], bim = instance->specB[2 * k + 1];
                const float n = 1.0f / ((h.re * h.re + h.im * h.im) + 1.0f);
                instance->specA[2 * k] = ((are + bre * h.re) + bim * h.im) * n;
                instance->specA[2 * k + 1] = ((aim + bim * h.re) - bre * h.im) * n;
            }
            break;
        default:
            for (int k = 0; k < 512; ++k) instance->specA[k] = instance->scratch[k];
            break;
    }
    takePowers(instance);
    tul::noiseTrackerRun(&instance->outTracker);
    if (variant == Variant::GainOne) {
        for (int k = 0; k < 256; ++k) instance->gain[k] = 1.0f;
    }
    tul::synthesizeBlock(instance);
}

const char* variantKey(Variant v) {
    switch (v) {
        case Variant::Reference: return "var-reference";
        case Variant::GainOne: return "var-gain1";
        case Variant::NoBeamformer: return "var-no-beamformer";
        case Variant::NoCanceller: return "var-no-canceller";
        case Variant::OracleSpeech: return "var-oracle-speech";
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
    }
    return "?";
}

}  // namespace

std::vector<float> runVariant(Variant variant, const std::vector<float>& micA, const std::vector<float>& micB,
                              const std::vector<uint8_t>& labels) {
    const size_t frames = micA.size();
    std::unique_ptr<double[]> storage(new double[kInstanceBytes / sizeof(double) + 1]);
    Instance* block = reinterpret_cast<Instance*>(storage.get());
    tulInitialise(block);
    std::vector<float> out(frames, 0.0f);
    FramePair pairs[kBlock];
    const size_t blocks = (frames + kBlock - 1) / kBlock;
    for (size_t n = 0; n < blocks; ++n) {
        for (size_t i = 0; i < kBlock; ++i) {
            const size_t t = n * kBlock + i;
            pairs[i].a = t < frames ? micA[t] : 0.0f;
            pairs[i].b = t < frames ? micB[t] : 0.0f;
        }
        tulPush(block, pairs, static_cast<int16_t>(kBlock));
        // Block n's window is samples 256 (n - 1) .. 256 n + 255: label n - 1.
        const float oracle = n >= 1 && n - 1 < labels.size() && labels[n - 1] != 0 ? 1.0f : 0.0f;
        processVariant(block, variant, oracle);
        const float* output = block->specB;
        for (size_t i = 0; i < kBlock && n * kBlock + i < frames; ++i) out[n * kBlock + i] = output[i];
    }
    tulRelease(block);
    return out;
}

System variantSystem(Variant variant) {
    System s;
    s.key = variantKey(variant);
    s.label = variantLabel(variant);
    s.run = [variant](const SceneSignals& in) { return runVariant(variant, *in.micA, *in.micB, *in.labels); };
    return s;
}

std::vector<Variant> diagnosticVariants() {
    return {Variant::GainOne, Variant::NoBeamformer, Variant::NoCanceller, Variant::OracleSpeech};
}

}  // namespace evaluate
