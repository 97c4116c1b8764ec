// Block driver: input rings and energies on push; the pipeline
// (interface/pipeline.h) and the output pointers on process.
#include "interface/driver.h"

#include <cstdint>
#include <cstring>

#include "dsp/frame_geometry.h"
#include "interface/instance.h"
#include "interface/pipeline.h"
#include "tables/constant_tables.h"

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

// The pipeline's helpers of this layer (pipeline.h).

// A stored sample is finite and at most the bound in
// magnitude, so it is at the bound when its magnitude's bits are the bound's:
// an integer compare on each sample, which vectorises.
bool windowAtBound(const Instance* instance) {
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

void takeBeamformerOutput(Instance* instance) {
    for (int k = 0; k < kBins; ++k) {
        const float re = instance->scratch[2 * k];
        const float im = instance->scratch[2 * k + 1];
        instance->specA[2 * k] = re;
        instance->specA[2 * k + 1] = im;
        instance->powerSpec[k] = re * re + im * im;
    }
}

void leanTowardChannelA(float* out, const float* a, const float* snr, float leanSnr) {
    for (int k = 0; k < kBins; ++k) {
        const float lean = snr[k] / (snr[k] + leanSnr);
        const float zr = out[2 * k];
        const float zi = out[2 * k + 1];
        out[2 * k] = zr + (a[2 * k] - zr) * lean;
        out[2 * k + 1] = zi + (a[2 * k + 1] - zi) * lean;
    }
}

float runSpeechDetector(Instance* in, SpeechDetectorState* state, float llr) {
    DetectorInputs d;
    d.spectrumA = in->specA;
    d.spectrumB = in->specB;
    d.power = in->powerSpec;
    d.rtf = &in->beamformer.rtf[0].re;
    d.calibratedRtf = kTables.beamformer.initialRtf;
    d.noise = in->refTracker.noisePsd;
    d.presence = in->presenceCopy;
    d.smoothedPresence = in->refTracker.smoothedProbOut;
    d.logLikelihoodRatio = llr;
    return speechDetectorRun(state, kTables.detector, d);
}

int processBlock(Instance* instance, float** outputs, int16_t* count) {
    NoHooks hooks;
    return processBlockWith(instance, outputs, count, hooks);
}

}  // namespace tul
