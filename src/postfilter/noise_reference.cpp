// The enhanced profile's noise reference and gain; see noise_reference.h.
#include "postfilter/noise_reference.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "postfilter/postfilter_gain.h"
#include "tables/constant_tables.h"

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
    if (!(settings.cdrBelow > 0.0f)) return;
    const float cdrKeep = state->blocks == 0 ? 0.0f : settings.cdrKeep;
    const float* diffuse = kTables.noiseReference.diffuseCoherence;
    const int from = floatToI32(settings.cdrFrom);
    for (int k = 0; k < kBins; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1];
        const float br = b[2 * k], bi = b[2 * k + 1];
        const float pa = ar * ar + ai * ai;
        const float pb = br * br + bi * bi;
        const float cr = br * ar + bi * ai;
        const float ci = bi * ar - br * ai;
        const float sa = pa + (state->pairA[k] - pa) * cdrKeep;
        const float sb = pb + (state->pairB[k] - pb) * cdrKeep;
        const float sr = cr + (state->crossRe[k] - cr) * cdrKeep;
        const float si = ci + (state->crossIm[k] - ci) * cdrKeep;
        state->pairA[k] = sa;
        state->pairB[k] = sb;
        state->crossRe[k] = sr;
        state->crossIm[k] = si;
        if (k < from) {
            state->coherenceGain[k] = 1.0f;
            continue;
        }
        // The pair's coherence, normalised by the mean of the two powers
        // (their geometric mean within a fraction of a per cent at the
        // pair's level difference); the talker's, H normalised alike.
        const float norm = 2.0f / (sa + sb + 1e-10f);
        const float xr = sr * norm, xi = si * norm;
        const float hr = h[2 * k], hi = h[2 * k + 1];
        const float hn = 2.0f / (1.0f + (hr * hr + hi * hi));
        const float tr = hr * hn, ti = hi * hn;
        // CDR = Re((G_d - G_x) / (G_x - G_s)), at least 0.
        const float nr = diffuse[k] - xr, ni = -xi;
        const float dr = xr - tr, di = xi - ti;
        const float den = dr * dr + di * di + 1e-10f;
        float cdr = (nr * dr + ni * di) / den;
        if (!(cdr > 0.0f)) cdr = 0.0f;
        if (!(cdr < 1e6f)) cdr = 1e6f;
        float g = cdr / (cdr + 1.0f);
        if (!(g > settings.cdrFloor)) g = settings.cdrFloor;
        state->coherenceGain[k] = g;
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
    // The coherence gain in pauses: in full in a block of probability 0,
    // fading out toward cdrBelow.
    if (s.cdrBelow > 0.0f && q < s.cdrBelow) {
        const float u = 1.0f - q / s.cdrBelow;
        for (int k = 0; k < kBins; ++k) {
            io.gain[k] = io.gain[k] * (1.0f + (state->coherenceGain[k] - 1.0f) * u);
        }
    }
    if (noiseBlock) ++state->noiseBlocks;
    if (state->noiseBlocks > 1000000) state->noiseBlocks = 1000000;
    if (state->blocks < 1000000) ++state->blocks;
}

}  // namespace tul
