// The enhanced profile's speech detector: features, running noise
// statistics, two logistic stages. See speech_detector.h.
#include "classifier/speech_detector.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kLnFloor = -69.07755f;        // ln 1e-30
constexpr float kLnStep = 1.0f / 65536.0f;    // the ln table's Q16
constexpr int32_t kLn2Q16 = 45426;            // round(65536 ln 2)
// Applied once per block, the factor compounds to 2 dB, about 1.585 times, over 100 blocks.
constexpr float kFloorRise = 1.0046158f;      // 10^(0.02 / 10): 0.02 dB per block
constexpr int32_t kWarmupBlocks = 30;
constexpr float kNoiseRate = 0.03f;
constexpr float kDeviationFloor = 0.05f;
constexpr float kZLimit = 10.0f;
constexpr float kPeakDecay = 0.1f;
constexpr float kLogitLimit = 16.0f;
constexpr float kTiny = 1e-3f;

// The six bands of the a posteriori SNRs: bins begin..end - 1.
constexpr int kBandEdges[7] = {4, 8, 16, 32, 64, 128, 256};

inline float clampTo(float v, float lo, float hi) {
    // NaN takes the lower limit.
    if (!(v > lo)) return lo;
    return v < hi ? v : hi;
}

}  // namespace

// Splits v into exponent and mantissa: the exponent times ln 2 plus a table entry for the top 9
// mantissa bits, summed as Q16 integers. The first test leaves only positive normal values, so the
// sign bit is clear and bits >> 23 is the exponent alone. For v = 8, e = 3 and i = 0; the exponent
// contributes 3 * 45426 = 136278, or 2.0794.
float lnFromTable(float v) {
    if (!(v > 1e-30f)) return kLnFloor;
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits >= 0x7F800000u) bits = 0x7F7FFFFFu;  // infinity: the largest float
    const int32_t e = static_cast<int32_t>(bits >> 23) - 127;
    const uint32_t i = (bits >> 14) & 511u;
    const int32_t q16 = static_cast<int32_t>(kTables.kernels.lnTable[i]) + kLn2Q16 * e;
    return static_cast<float>(q16) * kLnStep;
}

// Zero counters make the next block seed the energy floor and the context, so this must precede
// the first run.
void speechDetectorClear(SpeechDetectorState* state) {
    std::memset(state, 0, sizeof *state);
}

void detectorFeatures(SpeechDetectorState* state, const DetectorInputs& in, float* features) {
    float* x = features;
    x[0] = clampTo(in.logLikelihoodRatio * 0.125f, -5.0f, 5.0f);
    x[1] = in.smoothedPresence;
    float presence = 0.0f;
    for (int k = 16; k < kBins; k += 4) presence = presence + in.presence[k];
    // Bins 16 to 252 in steps of 4 are 60 terms, so the divisor must change with the loop bounds.
    x[2] = presence * (1.0f / 60.0f);
    float energy = 0.0f;
    for (int b = 0; b < 6; ++b) {
        float p = 0.0f;
        float n = 0.0f;
        for (int k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) {
            p = p + in.power[k];
            n = n + in.noise[k];
        }
        energy = energy + p;
        // kTiny keeps the quotient defined when the noise estimate is zero; a band without power
        // gives kLnFloor.
        x[3 + b] = lnFromTable(p / (n + kTiny));
    }
    // The bands start at bin 4, so bins 1 to 3 are added here; bin 0 stays out of the energy.
    for (int k = 1; k < kBandEdges[0]; ++k) energy = energy + in.power[k];
    // The floor: at once down to a lower energy, else up by 0.02 dB.
    if (state->blocks == 0 || energy < state->energyFloor) {
        // The first block has to set the floor outright: a cleared floor of 0 would never exceed
        // an energy and would stay 0 when multiplied.
        state->energyFloor = energy;
    } else {
        state->energyFloor = state->energyFloor * kFloorRise;
    }
    // Read after the floor has moved, so a block that sets the floor gives exactly 0.
    x[9] = lnFromTable(energy + 1.0f) - lnFromTable(state->energyFloor + 1.0f);
    // The blocking branch U = B - H A against A.
    float powerA = 0.0f;
    float powerU = 0.0f;
    for (int k = 32; k < kBins; k += 4) {
        const float are = in.spectrumA[2 * k], aim = in.spectrumA[2 * k + 1];
        const float bre = in.spectrumB[2 * k], bim = in.spectrumB[2 * k + 1];
        const float hre = in.rtf[2 * k], him = in.rtf[2 * k + 1];
        const float ure = bre - (are * hre - aim * him);
        const float uim = bim - (aim * hre + are * him);
        powerA = powerA + in.power[k];
        powerU = powerU + (ure * ure + uim * uim);
    }
    x[10] = lnFromTable((powerA + kTiny) / (powerU + kTiny));
    // B against the calibrated direction: P = Hc A.
    float consistency = 0.0f;
    for (int k = 32; k < 224; k += 4) {
        const float are = in.spectrumA[2 * k], aim = in.spectrumA[2 * k + 1];
        const float bre = in.spectrumB[2 * k], bim = in.spectrumB[2 * k + 1];
        const float hre = static_cast<float>(in.calibratedRtf[k]) * kQ14;
        const float him = static_cast<float>(in.calibratedRtf[kBins + k]) * kQ14;
        const float pre = are * hre - aim * him;
        const float pim = aim * hre + are * him;
        const float num = (bre * pre + bim * pim) * 2.0f;
        const float den = ((pre * pre + pim * pim) + (bre * bre + bim * bim)) + kTiny;
        // Dividing within each bin bounds its term to -1..1 and stops loud bins from dominating. B
        // equal to P gives nearly 1, B equal to -P nearly -1.
        consistency = consistency + num / den;
    }
    x[11] = consistency * (1.0f / 48.0f);

    // Against the scene's noise.
    const float w = clampTo(1.0f - in.smoothedPresence, 0.0f, 1.0f);
    float a = kNoiseRate * w;
    if (state->blocks < kWarmupBlocks) {
        state->noiseWeight = state->noiseWeight + w;
        // The warm-up counts blocks of every kind, but each weighs in by w: weights 1 then 0.5
        // give rates 1 and 0.5 / 1.5 = 1/3. While no block has had weight, the rate is 0 rather
        // than 0 / 0.
        a = state->noiseWeight > 0.0f ? w / state->noiseWeight : 0.0f;
    }
    for (int i = 0; i < kDetectorRaw; ++i) {
        // Measured against the statistics of earlier blocks, which are updated only below, so a
        // block does not soften its own deviation. On the first block the mean is 0 and d equals
        // x.
        const float d = x[i] - state->noiseMean[i];
        const float z = d / (state->noiseDeviation[i] + kDeviationFloor);
        features[kDetectorRaw + i] = d;
        features[2 * kDetectorRaw + i] = clampTo(z, -kZLimit, kZLimit);
        const float magnitude = d < 0.0f ? -d : d;
        state->noiseMean[i] = state->noiseMean[i] + d * a;
        state->noiseDeviation[i] = state->noiseDeviation[i] + (magnitude - state->noiseDeviation[i]) * a;
    }
    // Only the tests against 0 and kWarmupBlocks depend on the count, so holding it changes
    // nothing and prevents overflow.
    if (state->blocks < 1000) state->blocks = state->blocks + 1;
}

float detectorStageOne(const DetectorModel& model, const float* features) {
    float s = model.stageOne[0];
    for (int i = 0; i < kDetectorStageOne; ++i) s = s + model.stageOne[1 + i] * features[i];
    return s;
}

void detectorContext(SpeechDetectorState* state, float s1, float* context) {
    // Seeding every slot with the first score keeps the means and lags from starting at an
    // arbitrary 0.
    if (state->contextBlocks == 0) {
        state->meanFast = s1;
        state->meanSlow = s1;
        state->peak = s1;
        for (int i = 0; i < kDetectorLag; ++i) state->lagged[i] = s1;
    }
    state->meanFast = state->meanFast * 0.9f + s1 * 0.1f;
    state->meanSlow = state->meanSlow * 0.95f + s1 * 0.05f;
    const float decayed = state->peak - kPeakDecay;
    // With a peak of 2.0, a score of 1.95 becomes the new peak, while 0.5 leaves it at 1.9.
    state->peak = s1 > decayed ? s1 : decayed;
    const int32_t p = state->lagPos & (kDetectorLag - 1);
    context[0] = s1;
    context[1] = state->meanFast;
    context[2] = state->meanSlow;
    context[3] = state->peak;
    context[4] = state->lagged[(p + 4) & (kDetectorLag - 1)];
    // Slot p is the oldest, written 8 blocks ago, and the slot 4 further on was written 4 blocks
    // ago. Both must be read before s1 overwrites slot p. The mask needs kDetectorLag to be a
    // power of two.
    context[5] = state->lagged[p];
    state->lagged[p] = s1;
    state->lagPos = (p + 1) & (kDetectorLag - 1);
    if (state->contextBlocks < 1000) state->contextBlocks = state->contextBlocks + 1;
}

float detectorStageTwo(const DetectorModel& model, const float* features, const float* context) {
    float s = model.stageTwo[0];
    for (int i = 0; i < kDetectorStageOne; ++i) s = s + model.stageTwo[1 + i] * features[i];
    // The context weights follow the bias and the stage-one weights; s1 itself enters as
    // context[0].
    for (int i = 0; i < kDetectorContext; ++i) s = s + model.stageTwo[1 + kDetectorStageOne + i] * context[i];
    return s;
}

float detectorProbability(float logit) {
    const float z = clampTo(logit, -kLogitLimit, kLogitLimit);
    const float m = z < 0.0f ? -z : z;
    // e^-m = (e^(-m/16))^16, e^(-m/16) interpolated in the table of
    // 65535 e^(-i/256), i = 0..256 (m / 16 <= 1).
    const float u = m * 16.0f;  // (m / 16) * 256
    int32_t h = floatToI32(u);  // 0 <= u <= 256
    // At m = 16, u is 256: h is held at 255 and f becomes 1, which yields the last entry without
    // reading past it.
    if (h > 255) h = 255;
    const float f = u - static_cast<float>(h);
    const uint16_t* t = kTables.kernels.expFracTable;
    const float lo = static_cast<float>(t[h]);
    const float hi = static_cast<float>(t[h + 1]);
    float e = (lo + (hi - lo) * f) * (1.0f / 65535.0f);
    // Four squarings raise the interpolated value to the 16th power.
    e = e * e;
    e = e * e;
    e = e * e;
    e = e * e;
    // e is e^-|z|, so each sign has its own form. For z = 1, e is about 0.368 and the result
    // 0.731; z = -1 gives 0.269.
    return z >= 0.0f ? 1.0f / (1.0f + e) : e / (1.0f + e);
}

float detectorSteering(const SpeechDetectorState* state, float fallback) {
    // A cleared logit of 0 would read as probability 0.5, hence the fallback until a block has
    // run.
    return state->blocks > 0 ? detectorProbability(state->logit) : fallback;
}

float speechDetectorRun(SpeechDetectorState* state, const DetectorModel& model, const DetectorInputs& in) {
    float features[kDetectorStageOne];
    float context[kDetectorContext];
    detectorFeatures(state, in, features);
    detectorContext(state, detectorStageOne(model, features), context);
    // Kept in the state because detectorSteering turns it into a probability for the next block.
    state->logit = detectorStageTwo(model, features, context);
    return detectorProbability(state->logit);
}

}  // namespace tul
