// The enhanced profile's noise reference and gain; see noise_reference.h.
#include "postfilter/noise_reference.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "postfilter/postfilter_gain.h"

namespace tul {

namespace {

constexpr float kTiny = 1e-10f;

// e^-v for v >= 0, through the table exponential (1e-15 beyond v = 6).
inline float expNegative(float v) {
    float c = v * -kQ10;
    if (!(c > -32768.0f)) c = -32768.0f;
    return expQ10(floatToQ10(c));
}

// The log-spectral-amplitude gain for a priori SNR xi and a posteriori SNR
// g, as the output tracker computes it; v = g xi / (1 + xi) returned too.
inline float lsaGain(float xi, float g, float* vOut) {
    const float r = xi / (xi + 1.0f);
    const float v = g * r;
    *vOut = v;
    if (v > 5.0f) return r;
    if (v > 0.01f) {
        const float gain = expScaled(expIntegral(v) * 0.5f * kQ10) * r;
        return gain < 20.0f ? gain : 20.0f;
    }
    return 1.0f;
}

}  // namespace

void noiseReferenceClear(NoiseReferenceState* state) {
    std::memset(state, 0, sizeof *state);
}

void noiseReferenceInput(NoiseReferenceState* state, const float* a, const float* b, const float* h,
                         const NoiseReferenceSettings& settings) {
    const float keep = state->blocks == 0 ? 0.0f : settings.powerKeep;
    for (int k = 0; k < kBins; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float hr = h[2 * k], hi = h[2 * k + 1];
        const float ur = b[2 * k] - (hr * ar - hi * ai);
        const float ui = b[2 * k + 1] - (hr * ai + hi * ar);
        const float p = ur * ur + ui * ui;
        state->refPower[k] = p + (state->refPower[k] - p) * keep;
    }
}

void noiseReferenceGain(NoiseReferenceState* state, const NoiseReferenceArrays& io,
                        const NoiseReferenceSettings& s) {
    const bool first = state->blocks == 0;
    const float keep = first ? 0.0f : s.powerKeep;
    const float q = io.speechProb;
    const bool noiseBlock = q < s.noiseBelow;
    // The first noise blocks set the ratio at once, then it follows slowly.
    const float ratioStep = state->noiseBlocks == 0 ? 1.0f : s.ratioRate;
    // The floor moves from the pause floor toward the speech floor with the
    // block's speech probability.
    const float floorLn = s.pauseFloorLn + (s.floorLn - s.pauseFloorLn) * q;
    const float directed = first ? 0.0f : s.directed;
    // The prior odds of absence from the block's speech probability.
    const float r = s.priorFloor + (1.0f - 2.0f * s.priorFloor) * q;
    const float odds = s.absentOdds * ((1.0f - r) / r);
    for (int k = 0; k < kBins; ++k) {
        const float px = io.power[k];
        const float sx = px + (state->outPower[k] - px) * keep;
        state->outPower[k] = sx;
        const float su = state->refPower[k];
        if (noiseBlock) {
            state->ratioOut[k] = state->ratioOut[k] + (sx - state->ratioOut[k]) * ratioStep;
            state->ratioRef[k] = state->ratioRef[k] + (su - state->ratioRef[k]) * ratioStep;
        }
        const float ratio = state->noiseBlocks == 0 && !noiseBlock
                                ? 0.0f
                                : state->ratioOut[k] / (state->ratioRef[k] + kTiny);
        const float fromBranch = ratio * su;
        // Toward the tracker's estimate where channel A is clean; before any
        // noise block has taught the ratio, the tracker's alone.
        float w = state->noiseBlocks == 0 && !noiseBlock ? 0.0f : s.leanSnr / (s.leanSnr + io.snrA[k]);
        if (fromBranch < io.trackerNoise[k]) w = w * s.belowWeight;
        const float n = io.trackerNoise[k] + (fromBranch - io.trackerNoise[k]) * w + kTiny;
        state->noise[k] = n;
        // Decision-directed a priori SNR on that noise.
        const float g = px / n;
        const float fresh = g > 1.0f ? g - 1.0f : 0.0f;
        float xi = directed * (state->clean[k] / n) + (1.0f - directed) * fresh;
        if (!(xi > s.snrMin)) xi = s.snrMin;
        if (!(xi < 1000.0f)) xi = 1000.0f;
        float v;
        const float g1 = lsaGain(xi, g, &v);
        state->clean[k] = g1 * g1 * px;
        // Presence from the likelihood ratio: p = 1 / (1 + odds (1 + xi) e^-v).
        const float p = 1.0f / (1.0f + odds * (1.0f + xi) * expNegative(v));
        state->presence[k] = p;
        io.gain[k] = flooredGain(p, g1, floorLn);
    }
    if (noiseBlock) ++state->noiseBlocks;
    if (state->noiseBlocks > 1000000) state->noiseBlocks = 1000000;
    if (state->blocks < 1000000) ++state->blocks;
}

}  // namespace tul
