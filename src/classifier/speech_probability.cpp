// Cepstral mean normalisation and the speech probability: the posterior of
// the speech model against the non-speech model, both diagonal-covariance
// Gaussian mixtures of groups of Gaussians, combined in the log domain with
// the table-driven log-add and turned back with the Q10 exponential.
#include "classifier/classifier.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/finite.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr int kFeatures = 13;
constexpr int kRecordFloats = 1 + 2 * kFeatures;  // C, means, precisions
constexpr float kLogFloor = -1e10f;
constexpr int32_t kWarmupFrames = 50;

// ln of the model's likelihood: log-add over groups of the log-add over each
// group's records of (C - sum P (c - mu)^2) / 2. Groups carry no weight of
// their own.
float modelLogLikelihood(const float* record, int32_t groups, int32_t perGroup, const float* c) {
    float total = kLogFloor;
    for (int32_t g = 0; g < groups; ++g) {
        float group = kLogFloor;
        for (int32_t r = 0; r < perGroup; ++r) {
            const float* mean = record + 1;
            const float* precision = record + 1 + kFeatures;
            float q = 0.0f;
            for (int j = 0; j < kFeatures; ++j) {
                const float d = c[j] - mean[j];
                q = q + precision[j] * (d * d);
            }
            const float z = (record[0] - q) * 0.5f;
            group = logAdd(group, z);
            record += kRecordFloats;
        }
        total = logAdd(total, group);
    }
    return total;
}

}  // namespace

int classifierClear(ClassifierState* state) {
    state->cmnFrames = 0;
    state->cmnCount = 0;
    std::memset(state->bandLog, 0, sizeof state->bandLog);
    std::memset(state->features, 0, sizeof state->features);
    std::memset(state->featureSum, 0, sizeof state->featureSum);
    std::memset(state->initialMean, 0, sizeof state->initialMean);
    std::memset(state->cmnMean, 0, sizeof state->cmnMean);
    std::memcpy(state->initialMean, kTables.classifier.initialCepstralMean, sizeof state->initialMean);
    return 0;
}

void gmmBindModels(GmmBinding* gmm, const int32_t* header) {
    // The header locates both models by byte offsets from its own address;
    // the lowest bit of each offset is not part of it.
    const char* base = reinterpret_cast<const char*>(header);
    gmm->outerCount = header[0];
    gmm->innerCount = header[1];
    gmm->modelA = reinterpret_cast<const float*>(base + (static_cast<uint32_t>(header[2]) & ~1u));
    gmm->modelB = reinterpret_cast<const float*>(base + (static_cast<uint32_t>(header[3]) & ~1u));
}

int gmmBind(GmmBinding* gmm) {
    gmmBindModels(gmm, kTables.gmm.header);
    return 0;
}

// The running mean of every feature; after the warm-up c1..c12 follow it
// with weight 0.95 on the old mean, c0 with c0Keep (and c0Take on the new
// feature).
static void cmnUpdateWith(ClassifierState* state, float c0Keep, float c0Take) {
    if (static_cast<float>(state->cmnFrames) < static_cast<float>(kWarmupFrames)) {
        // Warm-up: blend the stored means with the plain average so far, the
        // stored means' weight falling from 0.4 to 0.008.
        state->cmnCount = state->cmnCount + 1;
        for (int j = 0; j < kFeatures; ++j) state->featureSum[j] = state->featureSum[j] + state->features[j];
        const float x = static_cast<float>(kWarmupFrames - state->cmnFrames) * 0.008f;
        const float count = static_cast<float>(state->cmnCount) + 1e-15f;
        for (int j = 0; j < kFeatures; ++j) {
            state->cmnMean[j] = state->initialMean[j] * x + (1.0f - x) * (state->featureSum[j] / count);
        }
        state->cmnFrames = state->cmnFrames + 1;
    } else {
        for (int j = 0; j < kFeatures - 1; ++j) {
            state->cmnMean[j] = state->cmnMean[j] * 0.95f + state->features[j] * 0.05f;
        }
        const int c0 = kFeatures - 1;
        state->cmnMean[c0] = state->cmnMean[c0] * c0Keep + state->features[c0] * c0Take;
    }
    for (int j = 0; j < kFeatures; ++j) state->features[j] = state->features[j] - state->cmnMean[j];
}

int cmnUpdate(ClassifierState* state, EnergyMean energyMean) {
    if (energyMean == EnergyMean::kLong) {
        cmnUpdateWith(state, 0.99f, 0.01f);
    } else {
        cmnUpdateWith(state, 0.95f, 0.05f);
    }
    return 0;
}

int speechProbability(const GmmBinding* gmm, const float* features, float* out, float* llr) {
    const float la = modelLogLikelihood(gmm->modelA, gmm->outerCount, gmm->innerCount, features);
    const float lb = modelLogLikelihood(gmm->modelB, gmm->outerCount, gmm->innerCount, features);
    if (llr != nullptr) *llr = la - lb;
    // Log posterior of the speech model in Q10, clamped to 16 bits; NaN
    // takes the upper clamp.
    float y = (la - logAdd(la, lb)) * kQ10;
    if (y < 0.0f) {
        if (!(y > -32768.0f)) y = -32768.0f;
    } else {
        if (!(y < 32767.0f)) y = 32767.0f;
    }
    *out = expQ10(floatToQ10(y));
    return 0;
}

}  // namespace tul

namespace tul {

void classifierKeepCounts(ClassifierState* state) {
    // Both counters run from 0 up to the warm-up's length and stay there.
    if (static_cast<uint32_t>(state->cmnFrames) > static_cast<uint32_t>(kWarmupFrames)) {
        state->cmnFrames = kWarmupFrames;
    }
    if (static_cast<uint32_t>(state->cmnCount) > static_cast<uint32_t>(kWarmupFrames)) {
        state->cmnCount = kWarmupFrames;
    }
}

void classifierKeepMeansFinite(ClassifierState* state) {
    float sum = 0.0f;
    for (int j = 0; j < kFeatures; ++j) sum = sum + state->cmnMean[j] + state->featureSum[j] + state->initialMean[j];
    if (finiteSum(sum)) return;
    // A non-finite mean starts again from the frame's own feature (the raw
    // value, before cmnUpdate normalises it), a sum from that feature times
    // the frames it counts, a stored starting mean from the table.
    for (int j = 0; j < kFeatures; ++j) {
        const float c = state->features[j];
        if (!finiteSum(state->cmnMean[j])) state->cmnMean[j] = c;
        if (!finiteSum(state->featureSum[j])) state->featureSum[j] = c * static_cast<float>(state->cmnCount);
        if (!finiteSum(state->initialMean[j])) state->initialMean[j] = kTables.classifier.initialCepstralMean[j];
    }
}

bool classifierFeaturesFinite(const ClassifierState* state) {
    float sum = 0.0f;
    for (int j = 0; j < kFeatures; ++j) sum = sum + state->features[j];
    return finiteSum(sum);
}

}  // namespace tul
