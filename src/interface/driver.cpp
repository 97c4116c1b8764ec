// Block driver: input rings and energies on push; the pipeline and the output
// pointers on process.
#include "interface/driver.h"

#include <cstdint>
#include <cstring>

#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "interface/binding.h"
#include "interface/instance.h"
#include "interface/safeguards.h"
#include "interface/synthesis.h"

namespace tul {

// The largest sample magnitude the rings hold, 2^24: far outside the 16-bit
// range, so every valid sample and loud input beyond full scale is stored
// unchanged.
constexpr uint32_t kSampleBoundBits = 0x4B800000u;  // 2^24
constexpr uint32_t kInfinityBits = 0x7F800000u;

// The value a pushed sample is stored as, from its bits and to its bits: NaN
// becomes +0 and magnitudes beyond the bound (infinities included) become the
// bound with their sign. Every other value, signed zeros included, keeps its
// bits. A stored sample is therefore always finite, and one bad block cannot
// carry non-finite values into the windows of the blocks after it. The
// magnitude's bits order like the magnitudes themselves, NaNs above infinity,
// so the cases are integer compares (no floating-point flag transfers).
static inline uint32_t storedSampleBits(uint32_t bits) {
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude <= kSampleBoundBits) return bits;
    if (magnitude > kInfinityBits) return 0u;
    return (bits & 0x80000000u) | kSampleBoundBits;
}

// Whether either ring (the block window) holds a sample at the bound, which
// no valid input reaches. A stored sample is finite and at most the bound in
// magnitude, so it is at the bound when its magnitude's bits are the bound's:
// an integer compare on each sample, which vectorises.
static bool windowAtBound(const Instance* instance) {
    uint32_t hit = 0u;
    for (int i = 0; i < kFftSize; ++i) {
        uint32_t aBits, bBits;
        std::memcpy(&aBits, &instance->ringA[i], sizeof aBits);
        std::memcpy(&bBits, &instance->ringB[i], sizeof bBits);
        hit = hit | static_cast<uint32_t>((aBits & 0x7FFFFFFFu) >= kSampleBoundBits) |
              static_cast<uint32_t>((bBits & 0x7FFFFFFFu) >= kSampleBoundBits);
    }
    return hit != 0u;
}

int pushBlock(Instance* instance, const FramePair* frames, int16_t count) {
    if (instance == nullptr || frames == nullptr || count != TUL_BLOCK_FRAMES) {
        return STATUS_BAD_ARGUMENT;
    }
    // The position is always 0 or 256; masking it keeps every write inside
    // the rings whatever the field holds. The block fills one half of each
    // ring, p .. p + 255, without wrapping.
    const int32_t p = instance->ringPos & kHop;
    float* ringA = instance->ringA + p;
    float* ringB = instance->ringB + p;
    float energyA = 0.0f;
    float energyB = 0.0f;
    for (int i = 0; i < kHop; ++i) {
        const float a = frames[i].a;
        const float b = frames[i].b;
        uint32_t aBits, bBits;
        std::memcpy(&aBits, &frames[i].a, sizeof aBits);
        std::memcpy(&bBits, &frames[i].b, sizeof bBits);
        aBits = storedSampleBits(aBits);
        bBits = storedSampleBits(bBits);
        std::memcpy(&ringA[i], &aBits, sizeof aBits);
        std::memcpy(&ringB[i], &bBits, sizeof bBits);
        // The energies are those of the samples as pushed: a block with a
        // NaN sample has a NaN energy and is skipped.
        energyA = energyA + a * a;
        energyB = energyB + b * b;
    }
    instance->energyA = energyA;
    instance->energyB = energyB;
    instance->ringPos = (p + kHop) & (kFftSize - 1);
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

// Enhanced profile only. Where channel A's a priori SNR is high the blocking
// branch carries reverberant speech and the canceller adds it back, so the
// output spectrum moves from the beamformer output Z (in out) toward channel
// A's own spectrum A (a, the block window's, as the beamformer's last
// analysis left it): X = Z + (A - Z) * s / (s + kLeanSnr), s the bin's
// smoothed a priori SNR of channel A (refTracker's smoothedSnr of this
// block). Half way at s = kLeanSnr (20, i.e. 13 dB); noise-dominated bins
// keep the beamformer output. The beamformer's own state is not touched.
// The constant and the canceller step (0.08) were chosen by
// tul-tune-profile on scenes of the training talkers only.
constexpr float kLeanSnr = 20.0f;

static void leanTowardChannelA(float* out, const float* a, const float* snr) {
    for (int k = 0; k < kBins; ++k) {
        const float lean = snr[k] / (snr[k] + kLeanSnr);
        const float zr = out[2 * k];
        const float zi = out[2 * k + 1];
        out[2 * k] = zr + (a[2 * k] - zr) * lean;
        out[2 * k + 1] = zi + (a[2 * k + 1] - zi) * lean;
    }
}

// One processed block, stage by stage. Each stage is handed the arrays it
// works on; the order is the order in which they borrow the shared arrays.
// Checks of one sum each restart a stage whose state has gone non-finite
// (valid input never makes one): the classifier's normalised features, each
// tracker's state as far as one run looks (noiseTrackerStateFinite), the
// beamformer's kept history, output powers and one of its arrays
// (beamformerStateFinite), the output samples.
static void runPipeline(Instance* in) {
    const TrackerArrays trackerIo = trackerArrays(in);
    const BeamformerArrays beamformerIo = beamformerArrays(in);
    // Speech probability of channel A's last 512 samples.
    mfccFrame(&in->classifier, in->ringA, in->ringPos, in->scratch);
    classifierKeepMeansFinite(&in->classifier);
    if (enhancedProfile(in)) {
        cmnUpdateSlowEnergy(&in->classifier);
    } else {
        cmnUpdate(&in->classifier);
    }
    if (!classifierFeaturesFinite(&in->classifier)) classifierClear(&in->classifier);
    speechProbability(&in->gmm, in->classifier.features, &in->speechProb);
    // Beamformer, steered by the reference tracker's statistics of channel A.
    beamformerKeepHistoryFinite(&in->beamformer);
    beamformerAnalyse(&in->beamformer, beamformerIo);
    // Each tracker's state is looked at before it runs, so that a non-finite
    // scalar (which would reach every bin) never reaches its results.
    if (!noiseTrackerStateFinite(&in->refTracker)) noiseTrackerHeal(&in->refTracker, in->powerSpec);
    noiseTrackerRun(&in->refTracker, trackerIo, in->speechProb);
    beamformerUpdate(&in->beamformer, beamformerIo, in->speechProb, in->refTracker.smoothedProbOut);
    if (enhancedProfile(in)) leanTowardChannelA(in->scratch, in->specA, in->refTracker.smoothedSnr);
    // Postfilter on the beamformer output, synthesis, marker.
    takeBeamformerOutput(in);
    if (!allFinite(in->powerSpec, kBins)) {
        healBeamformer(in);
        return;
    }
    if (!beamformerStateFinite(&in->beamformer, in->outTracker.framesSeen)) beamformerHeal(&in->beamformer);
    if (!noiseTrackerStateFinite(&in->outTracker)) noiseTrackerHeal(&in->outTracker, in->powerSpec);
    noiseTrackerRun(&in->outTracker, trackerIo, in->speechProb);
    synthesizeBlock(in);
    if (in->markerOn != 0) markerAdd(in->specB, &in->marker, kHop);
    if (!outputFinite(in)) healOutput(in);
}

int processBlock(Instance* instance, float** outputs, int16_t* count) {
    if (instance == nullptr || outputs == nullptr || count == nullptr) return STATUS_BAD_ARGUMENT;
    // Every stage reads the rings from ringPos on; a position other than 0 or
    // 256 (a corrupt block) is brought back to one before any of them does.
    // For a sound block this stores the value it already holds.
    instance->ringPos = instance->ringPos & kHop;
    // A NaN energy compares as not greater than zero.
    if (instance->processingOn != 0 && instance->energyA > 0.0f && instance->energyB > 0.0f) {
        if (windowAtBound(instance)) {
            fadeOutBoundWindow(instance);
        } else {
            runPipeline(instance);
        }
    }
    const int32_t q = instance->ringPos;
    outputs[0] = instance->processingOn != 0 ? &instance->specB[0] : &instance->ringA[q];
    outputs[1] = &instance->ringB[q];
    *count = TUL_BLOCK_FRAMES;
    return STATUS_OK;
}

}  // namespace tul
