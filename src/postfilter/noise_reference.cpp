// The enhanced profile's noise reference and gain; see noise_reference.h.
#include "postfilter/noise_reference.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/kernels.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/noise_gain_body.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/presence_floor_body.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kTiny = 1e-10f;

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

namespace {

// The block's uniform values of the per-bin pass.
struct GainBlock {
    float keep;        // smoothing of the output power
    bool noiseBlock;   // the ratio learns
    float ratioStep;
    bool learnt;       // a noise block has taught the ratio (this one included)
    float directed;
    float fresh;       // 1 - directed
    float odds;        // prior odds of absence
    float floorLn;
    bool trust;        // the branch's weight pulled toward 1
    float pull;        // by this share
};

// The per-bin pass over the lane type L (dsp/lanes_scalar.h, lanes_sse2.h):
// each lane does the scalar operations in their order, so every width gives
// the same bits. In lanes the gain's three cases are computed and selected;
// one lane (the ARM target) computes only the case it takes.
template <class L>
void noiseReferencePass(NoiseReferenceState* state, const NoiseReferenceArrays& io, const NoiseReferenceSettings& s,
                        const GainBlock& blk) {
    using F = typename L::F;
    constexpr int W = L::kWidth;
    const F zero = L::zero();
    const F one = L::splat(1.0f);
    const F tiny = L::splat(kTiny);
    const F keep = L::splat(blk.keep);
    const F ratioStep = L::splat(blk.ratioStep);
    const F leanSnr = L::splat(s.leanSnr);
    const F belowWeight = L::splat(s.belowWeight);
    const F directed = L::splat(blk.directed);
    const F freshShare = L::splat(blk.fresh);
    const F snrMin = L::splat(s.snrMin);
    const F snrMax = L::splat(1000.0f);
    const F lsaHigh = L::splat(5.0f);
    const F lsaLow = L::splat(0.01f);
    const F half = L::splat(0.5f);
    const F q10 = L::splat(kQ10);
    const F ceiling = L::splat(20.0f);
    const F minusQ10 = L::splat(-kQ10);
    const F lowest = L::splat(-32768.0f);
    const F odds = L::splat(blk.odds);
    const F floorLn = L::splat(blk.floorLn);
    const F pull = L::splat(blk.pull);
    for (int k = 0; k < kBins; k += W) {
        const F px = L::load(io.power + k);
        const F sx = px + (L::load(state->outPower + k) - px) * keep;
        L::store(state->outPower + k, sx);
        const F su = L::load(state->refPower + k);
        F ratioOut = L::load(state->ratioOut + k);
        F ratioRef = L::load(state->ratioRef + k);
        if (blk.noiseBlock) {
            ratioOut = ratioOut + (sx - ratioOut) * ratioStep;
            ratioRef = ratioRef + (su - ratioRef) * ratioStep;
            L::store(state->ratioOut + k, ratioOut);
            L::store(state->ratioRef + k, ratioRef);
        }
        const F tracker = L::load(io.trackerNoise + k);
        F ratio = zero;
        F w = zero;
        if (blk.learnt) {
            ratio = ratioOut / (ratioRef + tiny);
            w = leanSnr / (leanSnr + L::load(io.snrA + k));
        }
        const F fromBranch = ratio * su;
        if (blk.trust) w = w + (one - w) * pull;
        // Where the scaled branch is below the tracker's estimate, the weight
        // is scaled down (to nothing by default: the branch only raises it).
        w = L::select(L::lt(fromBranch, tracker), w * belowWeight, w);
        const F n = tracker + (fromBranch - tracker) * w + tiny;
        L::store(state->noise + k, n);
        // Decision-directed a priori SNR on that noise.
        const F g = px / n;
        const F fresh = L::select(L::gt(g, one), g - one, zero);
        F xi = directed * (L::load(state->clean + k) / n) + freshShare * fresh;
        xi = L::select(L::gt(xi, snrMin), xi, snrMin);
        xi = L::select(L::lt(xi, snrMax), xi, snrMax);
        // The log-spectral-amplitude gain (lsaGain's three cases).
        const F r = xi / (xi + one);
        const F v = g * r;
        F g1;
        if constexpr (W == 1) {
            // One lane: only the case taken is computed.
            if (v > lsaHigh) {
                g1 = r;
            } else if (v > lsaLow) {
                g1 = L::expScaled(expIntegralLanes<L>(v) * half * q10) * r;
                g1 = g1 < ceiling ? g1 : ceiling;
            } else {
                g1 = one;
            }
        } else {
            F mid = L::expScaled(expIntegralLanes<L>(v) * half * q10) * r;
            mid = L::select(L::lt(mid, ceiling), mid, ceiling);
            g1 = L::select(L::gt(v, lsaHigh), r, L::select(L::gt(v, lsaLow), mid, one));
        }
        L::store(state->clean + k, g1 * g1 * px);
        // Presence from the likelihood ratio: p = 1 / (1 + odds (1 + xi) e^-v).
        F c = v * minusQ10;
        c = L::select(L::gt(c, lowest), c, lowest);
        const F p = one / (one + odds * (one + xi) * L::expQ10(L::floatToQ10(c)));
        L::store(state->presence + k, p);
        L::store(io.gain + k, flooredGainLanes<L>(p, g1, floorLn));
    }
}

}  // namespace

void noiseReferenceGain(NoiseReferenceState* state, const NoiseReferenceArrays& io,
                        const NoiseReferenceSettings& s) {
    const bool first = state->blocks == 0;
    const float q = io.speechProb;
    GainBlock blk;
    blk.keep = first ? 0.0f : s.powerKeep;
    blk.noiseBlock = q < s.noiseBelow;
    // The first noise blocks set the ratio at once, then it follows slowly.
    blk.ratioStep = state->noiseBlocks == 0 ? 1.0f : s.ratioRate;
    // Before any noise block has taught the ratio, the tracker's estimate
    // alone.
    blk.learnt = !(state->noiseBlocks == 0 && !blk.noiseBlock);
    blk.directed = first ? 0.0f : s.directed;
    blk.fresh = 1.0f - blk.directed;
    // The prior odds of absence from the block's speech probability.
    const float r = s.priorFloor + (1.0f - 2.0f * s.priorFloor) * q;
    blk.odds = s.absentOdds * ((1.0f - r) / r);
    // The floor moves from the pause floor toward the speech floor with the
    // block's speech probability.
    blk.floorLn = s.pauseFloorLn + (s.floorLn - s.pauseFloorLn) * q;
    // Below trustBelow the branch's weight is pulled toward 1.
    blk.trust = blk.learnt && q < s.trustBelow;
    blk.pull = blk.trust ? 1.0f - q / s.trustBelow : 0.0f;
#ifdef TUL_LANES_SSE2
    // Two groups of four bins side by side: their dependency chains overlap.
    noiseReferencePass<lanes::Sse2Pair>(state, io, s, blk);
#else
    noiseReferencePass<lanes::Scalar>(state, io, s, blk);
#endif
    const bool noiseBlock = blk.noiseBlock;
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

namespace tul {

void noiseReferenceKeepCounts(NoiseReferenceState* state) {
    // Both counts run from 0 up to 1000000 and stay there.
    if (state->blocks < 0 || state->blocks > 1000000) state->blocks = 1000000;
    if (state->noiseBlocks < 0 || state->noiseBlocks > 1000000) state->noiseBlocks = 1000000;
}

}  // namespace tul
