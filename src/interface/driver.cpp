// Block driver: input rings and energies on push; the pipeline and the output
// pointers on process.
#include "interface/driver.h"

#include "dsp/frame_geometry.h"
#include "interface/binding.h"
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
    for (int i = 0; i < kHop; ++i) {
        const float a = frames[i].a;
        const float b = frames[i].b;
        instance->ringA[p] = a;
        instance->ringB[p] = b;
        energyA = energyA + a * a;
        energyB = energyB + b * b;
        p = (p + 1) & (kFftSize - 1);
    }
    instance->energyA = energyA;
    instance->energyB = energyB;
    instance->ringPos = p;
    return STATUS_OK;
}

// The beamformer output spectrum in scratch becomes the output tracker's
// input: bins 0..255 copied to specA, their powers to powerSpec.
static void takeBeamformerOutput(Instance* instance) {
    for (int k = 0; k < kBins; ++k) {
        const float re = instance->scratch[2 * k];
        const float im = instance->scratch[2 * k + 1];
        instance->specA[2 * k] = re;
        instance->specA[2 * k + 1] = im;
        instance->powerSpec[k] = re * re + im * im;
    }
}

// One processed block, stage by stage. Each stage is handed the arrays it
// works on; the order is the order in which they borrow the shared arrays.
static void runPipeline(Instance* in) {
    const TrackerArrays trackerIo = trackerArrays(in);
    const BeamformerArrays beamformerIo = beamformerArrays(in);
    // Speech probability of channel A's last 512 samples.
    mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
    cmnUpdate(&in->classifier);
    speechProbability(&in->gmm, in->classifier.features, &in->speechProb);
    // Beamformer, steered by the reference tracker's statistics of channel A.
    beamformerAnalyse(&in->beamformer, beamformerIo);
    noiseTrackerRun(&in->refTracker, trackerIo, in->speechProb);
    beamformerUpdate(&in->beamformer, beamformerIo, in->speechProb, in->refTracker.smoothedProbOut);
    // Postfilter on the beamformer output, synthesis, marker.
    takeBeamformerOutput(in);
    noiseTrackerRun(&in->outTracker, trackerIo, in->speechProb);
    synthesizeBlock(in);
    if (in->markerOn != 0) markerAdd(in->specB, &in->marker, kHop);
}

int processBlock(Instance* instance, float** outputs, int16_t* count) {
    if (instance == nullptr || outputs == nullptr || count == nullptr) return STATUS_BAD_ARGUMENT;
    // A NaN energy compares as not greater than zero.
    if (instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f) {
        runPipeline(instance);
    }
    const int32_t q = instance->ringPos & (kFftSize - 1);
    outputs[0] = instance->processingOn != 0 ? &instance->specB[0] : &instance->ringA[q];
    outputs[1] = &instance->ringB[q];
    *count = TUL_BLOCK_FRAMES;
    return STATUS_OK;
}

}  // namespace tul
