// Block driver: input rings and energies on push; the pipeline and the output
// pointers on process.
#include "interface/driver.h"

#include "dsp/fft.h"
#include "interface/instance.h"
#include "interface/synthesis.h"

namespace tul {

int pushBlock(Instance* instance, const FramePair* frames, int16_t count) {
    if (instance == nullptr || frames == nullptr || count != TUL_BLOCK_FRAMES) {
        return STATUS_BAD_ARGUMENT;
    }
    int32_t p = instance->ringPos;
    float energyA = 0.0f;
    float energyB = 0.0f;
    for (int i = 0; i < TUL_BLOCK_FRAMES; ++i) {
        const float a = frames[i].a;
        const float b = frames[i].b;
        instance->ringA[p] = a;
        instance->ringB[p] = b;
        energyA = energyA + a * a;
        energyB = energyB + b * b;
        p = (p + 1) & 511;
    }
    instance->energyA = energyA;
    instance->energyB = energyB;
    instance->ringPos = p;
    return STATUS_OK;
}

// The beamformer output spectrum in scratch becomes the output tracker's
// input: bins 0..255 copied to specA, their powers to powerSpec.
static void takeBeamformerOutput(Instance* instance) {
    for (int k = 0; k < 256; ++k) {
        const float re = instance->scratch[2 * k];
        const float im = instance->scratch[2 * k + 1];
        instance->specA[2 * k] = re;
        instance->specA[2 * k + 1] = im;
        instance->powerSpec[k] = re * re + im * im;
    }
}

int processBlock(Instance* instance, float** outputs, int16_t* count) {
    if (instance == nullptr || outputs == nullptr || count == nullptr) return STATUS_BAD_ARGUMENT;
    // A NaN energy compares as not greater than zero.
    if (instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f) {
        mfccFrame(&instance->classifier, instance->ringA);
        cmnUpdate(&instance->classifier);
        speechProbability(&instance->gmm, instance->classifier.features, &instance->speechProb);
        beamformerRun(&instance->beamformer, instance->speechProb);
        takeBeamformerOutput(instance);
        noiseTrackerRun(&instance->outTracker);
        synthesizeBlock(instance);
        if (instance->markerOn != 0) markerAdd(instance->specB, &instance->marker, TUL_BLOCK_FRAMES);
    }
    const int32_t q = instance->ringPos & 511;
    outputs[0] = instance->processingOn != 0 ? &instance->specB[0] : &instance->ringA[q];
    outputs[1] = &instance->ringB[q];
    *count = TUL_BLOCK_FRAMES;
    return STATUS_OK;
}

}  // namespace tul
