// The enhanced profile's noise reference and gain; see noise_reference.h.
#include "postfilter/noise_reference.h"

#include <cstring>

#include "dsp/convert.h"
#include "dsp/dispatch.h"
#include "dsp/kernels.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "postfilter/noise_reference_body.h"
#include "postfilter/postfilter_gain.h"
#include "tables/constant_tables.h"

namespace tul {

void noiseReferenceClear(NoiseReferenceState* state) {
    std::memset(state, 0, sizeof *state);
}

template void referencePowerPass<lanes::Scalar>(NoiseReferenceState*, const float*, const float*, const float*, float);
#ifdef TUL_LANES_SSE2
template void referencePowerPass<lanes::Sse2>(NoiseReferenceState*, const float*, const float*, const float*, float);
#endif
TUL_DISPATCH(referencePowerPass)

void noiseReferenceInput(NoiseReferenceState* state, const float* a, const float* b, const float* h,
                         const NoiseReferenceSettings& settings, bool powerTaken) {
    if (!powerTaken) TUL_LANES_CALL(referencePowerPass)(state, a, b, h, noiseReferencePowerKeep(state, settings));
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

template void noiseReferencePass<lanes::Scalar>(NoiseReferenceState*, const NoiseReferenceArrays&,
                                              const NoiseReferenceBlock&);
#ifdef TUL_LANES_SSE2
template void noiseReferencePass<lanes::Sse2>(NoiseReferenceState*, const NoiseReferenceArrays&,
                                            const NoiseReferenceBlock&);
#endif
TUL_DISPATCH(noiseReferencePass)

void noiseReferenceGain(NoiseReferenceState* state, const NoiseReferenceArrays& io,
                        const NoiseReferenceSettings& s) {
    const bool first = state->blocks == 0;
    const float q = io.speechProb;
    NoiseReferenceBlock blk;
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
    blk.leanSnr = s.leanSnr;
    blk.belowWeight = s.belowWeight;
    blk.snrMin = s.snrMin;
    TUL_LANES_CALL(noiseReferencePass)(state, io, blk);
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
