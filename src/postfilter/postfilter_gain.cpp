// Postfilter gain: the noise update steered by a soft speech-presence
// decision (IMCRA), the decision-directed a priori SNR, and the
// log-spectral-amplitude gain under speech presence weighted by the speech
// presence probability against a gain floor (Cohen's OM-LSA).
//
// Parameters: Bmin 1.66, gamma0 4.6, gamma1 3, zeta0 1.67. Departures from the
// published methods: the a priori SNR is estimated in two decision-directed
// stages (the first only decides how much of the a posteriori SNR enters the
// second), the noise update uses a rough a priori SNR of its own with a
// heavier memory, the bias correction is a fixed factor or a per-bin table,
// and every exponential and logarithm is a table kernel in steps of 1/1024.
#include "postfilter/postfilter_gain.h"

#include "dsp/convert.h"
#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/kernels_lanes.h"
#include "dsp/smoothing.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_factor.h"
#include "tables/constant_tables.h"

namespace tul {

namespace {

constexpr float kSnrFloor = 0.063095726f;  // -12 dB
constexpr float kSnrCeiling = 500.0f;

inline float maxOf(float a, float b) { return a > b ? a : b; }

// The noise update of bin k, steered by the soft speech-presence decision.
inline void updateNoiseBin(NoiseTracker* tracker, int k, float yk, float smk, float sk, float a0,
                           float e) {
    const float lambda = tracker->noisePsd[k] + 1e-15f;
    float xr = yk > lambda ? e * tracker->prevCleanSnr[k] + (yk / lambda - 1.0f) * (1.0f - e)
                           : e * tracker->prevCleanSnr[k];
    if (!(xr > 0.0158f)) xr = 0.0158f;
    if (!(xr < 500.0f)) xr = 500.0f;

    if (yk > 1.66f * smk && yk < 4.98f * smk && sk < 2.7722f * smk) {
        // Uncertain: average with the conditional presence probability;
        // beyond v = 30 speech is taken as present and the noise frozen.
        const float u = yk * xr;
        const float w = (xr + 1.0f) * lambda;
        if (!(w * 30.0f < u)) {
            const float v = u / w;
            const float num = yk * 0.30120483f - smk * 0.5f;
            const float den = (xr + 1.0f) * (smk * 1.5f - yk * 0.30120483f);
            const float p = num / (den * expScaled(-v * kQ10) + num);
            const float a = (1.0f - a0) * p + a0;
            tracker->noiseUnbiased[k] = (tracker->noiseUnbiased[k] - yk) * a + yk;
        }
    } else if (!(yk > 1.66f * smk) && !(sk > 2.7722f * smk)) {
        // Absent: plain recursive averaging.
        tracker->noiseUnbiased[k] = (tracker->noiseUnbiased[k] - yk) * a0 + yk;
    }
    // Present: the noise estimate is frozen.
}

// The a priori SNR and the log-spectral-amplitude gain of bin k.
inline void updateGainBin(NoiseTracker* tracker, int k, float yk, float f) {
    const float g = yk / (tracker->noisePsd[k] + 1e-15f);
    const float prev = tracker->prevCleanSnr[k];
    float xa = g > 1.0f ? f * prev + (g - 1.0f) * (1.0f - f) : f * prev;
    if (!(xa > 0.12619145f)) xa = 0.12619145f;
    float c;
    if (xa > 10.0f) {
        c = g;
    } else {
        const float h = xa / (xa + 1.0f);
        c = h * h * g;
    }
    float xi = prev * 0.25f + c * 0.75f;
    if (!(xi > kSnrFloor)) xi = kSnrFloor;
    if (!(xi < kSnrCeiling)) xi = kSnrCeiling;
    tracker->smoothedSnr[k] = tracker->smoothedSnr[k] + (xi - tracker->smoothedSnr[k]) * 0.3f;

    const float r = xi / (xi + 1.0f);
    const float v = g * r;
    float gain;
    if (v > 5.0f) {
        gain = r;
    } else if (v > 0.01f) {
        gain = expScaled(expIntegral(v) * 0.5f * kQ10) * r;
        if (!(gain < 20.0f)) gain = 20.0f;
    } else {
        gain = 1.0f;
    }
    tracker->prevCleanSnr[k] = gain * gain * g;
    tracker->snrOut[k] = xi;
    tracker->vOut[k] = v;
    tracker->lsaGainOut[k] = gain;
}

#ifdef TUL_KERNEL_LANES
// The pass's uniform constants, read as memory operands (see lanes::splat).
struct NoiseGainLaneConstants {
    __m128 tenth;
    __m128 one;
    __m128 two30;
    __m128 nearSlope;
    __m128 nearOffset;
    __m128 midSlope;
    __m128 midOffset;
    __m128 farSlope;
    __m128 farOffset;
    __m128 farFloor;
    __m128 q10;
    __m128 tiny;
    __m128 xrFloor;
    __m128 xrCeiling;
    __m128 uncertainLow;
    __m128 indicator;
    __m128 uncertainHigh;
    __m128 thirty;
    __m128 yShare;
    __m128 half;
    __m128 oneAndHalf;
    __m128 sign;
    __m128 xaFloor;
    __m128 ten;
    __m128 quarter;
    __m128 threeQuarters;
    __m128 snrFloor;
    __m128 snrCeiling;
    __m128 snrMemory;
    __m128 five;
    __m128 hundredth;
    __m128 gainCeiling;
    __m128 bias;
    __m128 presenceBound;
};

constexpr NoiseGainLaneConstants kNoiseGainLaneConstants = {
    lanes::splat(0.1f),
    lanes::splat(1.0f),
    lanes::splat(1073741824.0f),
    lanes::splat(-1.0032202f),
    lanes::splat(0.6f),
    lanes::splat(-0.6705507f),
    lanes::splat(0.166f),
    lanes::splat(-1.1973443f),
    lanes::splat(0.59867215f),
    lanes::splat(-30.0f),
    lanes::splat(kQ10),
    lanes::splat(1e-15f),
    lanes::splat(0.0158f),
    lanes::splat(500.0f),
    lanes::splat(1.66f),
    lanes::splat(2.7722f),
    lanes::splat(4.98f),
    lanes::splat(30.0f),
    lanes::splat(0.30120483f),
    lanes::splat(0.5f),
    lanes::splat(1.5f),
    lanes::splat(-0.0f),
    lanes::splat(0.12619145f),
    lanes::splat(10.0f),
    lanes::splat(0.25f),
    lanes::splat(0.75f),
    lanes::splat(kSnrFloor),
    lanes::splat(kSnrCeiling),
    lanes::splat(0.3f),
    lanes::splat(5.0f),
    lanes::splat(0.01f),
    lanes::splat(20.0f),
    lanes::splat(1.4685f),
    lanes::splat(0.9f),
};

// The run's own uniform values.
struct RunLanes {
    __m128 e;
    __m128 oneMinusE;
    __m128 a0;
    __m128 oneMinusA0;
    __m128 f;
    __m128 oneMinusF;
};

// expScaled of each lane.
inline __m128 expScaledLanes(__m128 a) { return lanes::expQ10(lanes::floatToQ10(a)); }

// expIntegral of each lane: the logarithm's two ranges and the exponential's
// computed where a lane needs them, each lane's case selected.
inline __m128 expIntegralLanes(__m128 x) {
    const NoiseGainLaneConstants* k = lanes::opaque(&kNoiseGainLaneConstants);
    const __m128 tenth = _mm_cmplt_ps(x, k->tenth);
    const __m128 belowOne = _mm_cmplt_ps(x, k->one);
    __m128 out = _mm_setzero_ps();
    const int lnLanes = _mm_movemask_ps(belowOne) | _mm_movemask_ps(tenth);
    if (lnLanes != 0) {
        const __m128 ln = lanes::lnScaled(lanes::floatToU32(_mm_mul_ps(x, k->two30)), 30);
        const __m128 near = _mm_sub_ps(_mm_mul_ps(ln, k->nearSlope), k->nearOffset);
        const __m128 mid = _mm_add_ps(_mm_mul_ps(ln, k->midSlope), k->midOffset);
        out = lanes::select(tenth, near, mid);
    }
    if (lnLanes != 15) {
        __m128 t = _mm_sub_ps(_mm_mul_ps(x, k->farSlope), k->farOffset);
        t = lanes::select(_mm_cmple_ps(t, k->farFloor), k->farFloor, t);
        const __m128 far = expScaledLanes(_mm_mul_ps(t, k->q10));
        out = lanes::select(_mm_or_ps(tenth, belowOne), out, far);
    }
    return out;
}

// Bins b .. b + 3 of updateNoiseAndGain's pass, each lane the steps of
// updateNoiseBin, the bias correction and updateGainBin in their order; a
// step no lane takes is skipped.
// Inlined into the loops, so the run's values stay out of the per-group work.
__attribute__((always_inline)) inline void updateNoiseAndGainLanes(NoiseTracker* tracker, int b, const float* y,
                                                                   const float* sm, const float* s,
                                                                   const RunLanes& run, __m128 bias) {
    const NoiseGainLaneConstants* k = lanes::opaque(&kNoiseGainLaneConstants);
    const __m128 one = k->one;
    const __m128 yk = _mm_loadu_ps(y + b);
    const __m128 smk = _mm_loadu_ps(sm + b);
    const __m128 sk = _mm_loadu_ps(s + b);
    const __m128 prev = _mm_loadu_ps(tracker->prevCleanSnr + b);
    __m128 noise = _mm_loadu_ps(tracker->noiseUnbiased + b);

    // updateNoiseBin.
    const __m128 lambda = _mm_add_ps(_mm_loadu_ps(tracker->noisePsd + b), k->tiny);
    const __m128 eLanes = run.e;
    const __m128 ePrev = _mm_mul_ps(eLanes, prev);
    const __m128 xrUp = _mm_add_ps(ePrev, _mm_mul_ps(_mm_sub_ps(_mm_div_ps(yk, lambda), one),
                                                     run.oneMinusE));
    __m128 xr = lanes::select(_mm_cmpgt_ps(yk, lambda), xrUp, ePrev);
    xr = lanes::select(_mm_cmpngt_ps(xr, k->xrFloor), k->xrFloor, xr);
    xr = lanes::select(_mm_cmpnlt_ps(xr, k->xrCeiling), k->xrCeiling, xr);
    const __m128 above166 = _mm_cmpgt_ps(yk, _mm_mul_ps(k->uncertainLow, smk));
    const __m128 indicator = _mm_mul_ps(k->indicator, smk);
    const __m128 uncertain = _mm_and_ps(_mm_and_ps(above166, _mm_cmplt_ps(yk, _mm_mul_ps(k->uncertainHigh, smk))),
                                        _mm_cmplt_ps(sk, indicator));
    const __m128 absent = _mm_andnot_ps(uncertain, _mm_andnot_ps(above166, _mm_cmpngt_ps(sk, indicator)));
    const __m128 a0Lanes = run.a0;
    if (_mm_movemask_ps(uncertain) != 0) {
        const __m128 xr1 = _mm_add_ps(xr, one);
        const __m128 u = _mm_mul_ps(yk, xr);
        const __m128 w = _mm_mul_ps(xr1, lambda);
        const __m128 averaged = _mm_andnot_ps(_mm_cmplt_ps(_mm_mul_ps(w, k->thirty), u), uncertain);
        if (_mm_movemask_ps(averaged) != 0) {
            const __m128 v = _mm_div_ps(u, w);
            const __m128 yScaled = _mm_mul_ps(yk, k->yShare);
            const __m128 num = _mm_sub_ps(yScaled, _mm_mul_ps(smk, k->half));
            const __m128 den = _mm_mul_ps(xr1, _mm_sub_ps(_mm_mul_ps(smk, k->oneAndHalf), yScaled));
            const __m128 minusV = _mm_xor_ps(v, k->sign);
            const __m128 ex = expScaledLanes(_mm_mul_ps(minusV, k->q10));
            const __m128 p = _mm_div_ps(num, _mm_add_ps(_mm_mul_ps(den, ex), num));
            const __m128 a = _mm_add_ps(_mm_mul_ps(run.oneMinusA0, p), a0Lanes);
            noise = lanes::select(averaged, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(noise, yk), a), yk), noise);
        }
    }
    noise = lanes::select(absent, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(noise, yk), a0Lanes), yk), noise);
    _mm_storeu_ps(tracker->noiseUnbiased + b, noise);
    const __m128 psd = _mm_mul_ps(noise, bias);
    _mm_storeu_ps(tracker->noisePsd + b, psd);

    // updateGainBin.
    const __m128 g = _mm_div_ps(yk, _mm_add_ps(psd, k->tiny));
    const __m128 fPrev = _mm_mul_ps(run.f, prev);
    const __m128 xaUp = _mm_add_ps(fPrev, _mm_mul_ps(_mm_sub_ps(g, one), run.oneMinusF));
    __m128 xa = lanes::select(_mm_cmpgt_ps(g, one), xaUp, fPrev);
    xa = lanes::select(_mm_cmpngt_ps(xa, k->xaFloor), k->xaFloor, xa);
    const __m128 h = _mm_div_ps(xa, _mm_add_ps(xa, one));
    const __m128 c = lanes::select(_mm_cmpgt_ps(xa, k->ten), g, _mm_mul_ps(_mm_mul_ps(h, h), g));
    __m128 xi = _mm_add_ps(_mm_mul_ps(prev, k->quarter), _mm_mul_ps(c, k->threeQuarters));
    xi = lanes::select(_mm_cmpngt_ps(xi, k->snrFloor), k->snrFloor, xi);
    xi = lanes::select(_mm_cmpnlt_ps(xi, k->snrCeiling), k->snrCeiling, xi);
    const __m128 smoothed = _mm_loadu_ps(tracker->smoothedSnr + b);
    _mm_storeu_ps(tracker->smoothedSnr + b,
                  _mm_add_ps(smoothed, _mm_mul_ps(_mm_sub_ps(xi, smoothed), k->snrMemory)));
    const __m128 r = _mm_div_ps(xi, _mm_add_ps(xi, one));
    const __m128 v = _mm_mul_ps(g, r);
    const __m128 high = _mm_cmpgt_ps(v, k->five);
    const __m128 mid = _mm_andnot_ps(high, _mm_cmpgt_ps(v, k->hundredth));
    __m128 gain = lanes::select(high, r, one);
    if (_mm_movemask_ps(mid) != 0) {
        const __m128 ei = expIntegralLanes(v);
        __m128 lsa = _mm_mul_ps(expScaledLanes(_mm_mul_ps(_mm_mul_ps(ei, k->half), k->q10)), r);
        lsa = lanes::select(_mm_cmpnlt_ps(lsa, k->gainCeiling), k->gainCeiling, lsa);
        gain = lanes::select(mid, lsa, gain);
    }
    _mm_storeu_ps(tracker->prevCleanSnr + b, _mm_mul_ps(_mm_mul_ps(gain, gain), g));
    _mm_storeu_ps(tracker->snrOut + b, xi);
    _mm_storeu_ps(tracker->vOut + b, v);
    _mm_storeu_ps(tracker->lsaGainOut + b, gain);
}
#endif

}  // namespace

#ifdef TUL_KERNEL_LANES
void noiseAndGainSse2(NoiseTracker* tracker, const NoiseGainPass& pass) {
    const float e = pass.e;
    const float a0 = pass.a0;
    const float f = pass.f;
    const RunLanes run = {_mm_set1_ps(e), _mm_set1_ps(1.0f - e), _mm_set1_ps(a0),
                          _mm_set1_ps(1.0f - a0), _mm_set1_ps(f), _mm_set1_ps(1.0f - f)};
    const float* y = pass.power;
    const float* sm = pass.minPower2;
    const float* s = pass.smoothPower1;
    if (pass.bias == nullptr) {
        const __m128 bias = lanes::opaque(&kNoiseGainLaneConstants)->bias;
        for (int k = 0; k < kBins; k += 4) updateNoiseAndGainLanes(tracker, k, y, sm, s, run, bias);
    } else {
        for (int k = 0; k < kBins; k += 4) {
            updateNoiseAndGainLanes(tracker, k, y, sm, s, run, _mm_loadu_ps(pass.bias + k));
        }
    }
}

void presenceAndFloorSse2(NoiseTracker* tracker, const PresenceFloorPass& pass) {
    // Four bins at a time: a group whose bins all have a certain presence
    // (q0 below 1e-15 or not below 0.9) takes it by mask, any other group bin
    // by bin; the floored gain in lanes. The group's factors are read before
    // its presence and gain are stored over the factors of earlier bins.
    const NoiseGainLaneConstants* c = lanes::opaque(&kNoiseGainLaneConstants);
    const float* local = pass.local;
    const float* global = pass.global;
    const __m128 fixedFloor = _mm_set1_ps(pass.fixedFloor);
    const __m128 frameLanes = _mm_set1_ps(pass.frame);
    const __m128 smoothedProb = _mm_set1_ps(tracker->smoothedProb);
    for (int k = 0; k < kBins; k += 4) {
        const __m128 q0 = _mm_sub_ps(c->one, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(global + k), _mm_loadu_ps(local + k)),
                                                        frameLanes));
        const __m128 certain = _mm_cmplt_ps(q0, c->tiny);
        const __m128 uncertain = _mm_andnot_ps(certain, _mm_cmplt_ps(q0, c->presenceBound));
        __m128 p;
        if (_mm_movemask_ps(uncertain) == 0) {
            // max_ps(a, b) is a > b ? a : b, as presenceBin takes it.
            p = _mm_max_ps(_mm_and_ps(certain, c->one), smoothedProb);
        } else {
            alignas(16) float group[4];
            for (int j = 0; j < 4; ++j) group[j] = presenceBin(tracker, k + j, pass.frame, local, global);
            p = _mm_load_ps(group);
        }
        const __m128 floorLn = pass.lnFloor != nullptr ? _mm_loadu_ps(pass.lnFloor + k) : fixedFloor;
        const __m128 g = flooredGainLanes(p, _mm_loadu_ps(pass.lsaGain + k), floorLn);
        _mm_storeu_ps(pass.presence + k, p);
        _mm_storeu_ps(pass.gain + k, g);
    }
}

#ifdef TUL_AVX2_LANES
namespace {

using NoiseGainFunction = void (*)(NoiseTracker*, const NoiseGainPass&);
using PresenceFloorFunction = void (*)(NoiseTracker*, const PresenceFloorPass&);

// Resolvers, run by the dynamic loader before any call (fixed assembler names
// for the ifunc attributes below).
NoiseGainFunction resolveNoiseAndGain() __asm__("tul_resolve_noise_and_gain");
TUL_NO_INSTRUMENT __attribute__((used)) NoiseGainFunction resolveNoiseAndGain() {
    return avx2Usable() ? noiseAndGainAvx2 : noiseAndGainSse2;
}
PresenceFloorFunction resolvePresenceAndFloor() __asm__("tul_resolve_presence_and_floor");
TUL_NO_INSTRUMENT __attribute__((used)) PresenceFloorFunction resolvePresenceAndFloor() {
    return avx2Usable() ? presenceAndFloorAvx2 : presenceAndFloorSse2;
}

}  // namespace

void noiseAndGainLanes(NoiseTracker* tracker, const NoiseGainPass& pass)
    __attribute__((ifunc("tul_resolve_noise_and_gain")));
void presenceAndFloorLanes(NoiseTracker* tracker, const PresenceFloorPass& pass)
    __attribute__((ifunc("tul_resolve_presence_and_floor")));
#else
void noiseAndGainLanes(NoiseTracker* tracker, const NoiseGainPass& pass) { noiseAndGainSse2(tracker, pass); }
void presenceAndFloorLanes(NoiseTracker* tracker, const PresenceFloorPass& pass) {
    presenceAndFloorSse2(tracker, pass);
}
#endif
#endif

void updateNoiseAndGain(NoiseTracker* tracker, const TrackerArrays& arrays) {
    const float* y = arrays.power;
    const float* sm = tracker->minPower2;
    const float* s = tracker->smoothPower1;
    const float q = tracker->speechProbIn;

    // How fast the noise may follow this run, from the speech probability.
    float a0;
    if (tracker->probMode == kProbFromReference) {
        tracker->smoothedProb = *arrays.adoptedProb;
        a0 = 0.75f + 0.2f * maxOf(q, tracker->smoothedProb);
    } else {
        tracker->smoothedProb = 0.15f * q + 0.85f * tracker->smoothedProb;
        a0 = 0.85f;
    }
    const float t = 1.0f - maxOf(tracker->smoothedProb, q);
    float e = 0.85f + 0.15f * t;
    if (e > 0.98f) e = 0.98f;
    float f = 0.7f + 0.2f * t;
    if (f > 0.9f) f = 0.9f;

    // One pass over the bins: each bin's noise update, bias correction and
    // gain read and write only that bin, so the three steps run bin by bin
    // in their own order (with SSE2 four bins at a time).
#ifdef TUL_KERNEL_LANES
    const NoiseGainPass pass = {y, sm, s, tracker->probMode == kProbOwnSmoothing ? nullptr : kTables.smoothing.biasTable,
                                a0, e, f};
    noiseAndGainLanes(tracker, pass);
#else
    if (tracker->probMode == kProbOwnSmoothing) {
        for (int k = 0; k < kBins; ++k) {
            updateNoiseBin(tracker, k, y[k], sm[k], s[k], a0, e);
            tracker->noisePsd[k] = tracker->noiseUnbiased[k] * 1.4685f;
            updateGainBin(tracker, k, y[k], f);
        }
    } else {
        const float* bias = kTables.smoothing.biasTable;
        for (int k = 0; k < kBins; ++k) {
            updateNoiseBin(tracker, k, y[k], sm[k], s[k], a0, e);
            tracker->noisePsd[k] = tracker->noiseUnbiased[k] * bias[k];
            updateGainBin(tracker, k, y[k], f);
        }
    }
#endif
}

// The smoothed SNRs' local and global presence factors, written over the
// smoothing outputs (local[k] at presenceOut + 1 + k, global[k] at gain + 3 + k),
// and the frame factor returned.
float presenceFactors(NoiseTracker* tracker, float* gain) {
    float* local = tracker->presenceOut + 1;  // Zl[k], then Pl[k]
    float* global = gain + 3;                 // Zg[k], then Pg[k]
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow3, 3, tracker->presenceOut);
    convolve(tracker->smoothedSnr, kBins, kTables.smoothing.smoothWindow7, 7, gain);

    float sum = 0.0f;
    for (int k = 2; k < kBins; ++k) sum = sum + tracker->smoothedSnr[k];
    const float mean = sum * 0.003937008f;
    const float prev = tracker->frameSnrMean;
    tracker->frameSnrMean = mean;

    // Frame factor: speech is possible in this frame when its mean SNR is
    // near the peak of the last rise.
    const float d = decibels(mean);
    float frame;
    if (d <= -10.0f) {
        frame = 0.005f;
    } else if (mean - prev >= 0.0f) {
        float peak = d;
        if (peak <= 0.0f) peak = 0.0f;
        if (peak >= 10.0f) peak = 10.0f;
        tracker->peakSnrDb = peak;
        frame = 1.0f;
    } else if (d >= tracker->peakSnrDb - 5.0f) {
        frame = 1.0f;
    } else if (d <= tracker->peakSnrDb - 10.0f) {
        frame = 0.005f;
    } else {
        frame = (d - tracker->peakSnrDb + 10.0f) * 0.199f + 0.005f;
    }

    // The factors, then the sum of the local ones over bins 2..126 in order.
    presenceFactorsInPlace(local, kBins);
    presenceFactorsInPlace(global, kBins);
    float localSum = 0.0f;
    for (int k = 2; k <= 126; ++k) localSum = localSum + local[k];

    // Few locally active bins in the speech band: no speech in its core.
    if (localSum * 0.008f < 0.25f) {
        for (int k = 16; k <= 113; ++k) local[k] = 0.005f;
    }
    return frame;
}


void estimatePresenceAndFloorGain(NoiseTracker* tracker, float* gain) {
    const float frame = presenceFactors(tracker, gain);
    const float* local = tracker->presenceOut + 1;
    const float* global = gain + 3;
    float* presence = tracker->presenceOut;
    const float* lsaGain = tracker->lsaGainOut;
    // Bin k's gain overwrites gain[k], the global factor of bin k - 3, which
    // is consumed; the bins still to come read gain[k + 4] and beyond.
    const int16_t mode = tracker->floorMode;
#ifdef TUL_KERNEL_LANES
    const PresenceFloorPass pass = {frame,    local,
                                    global,   lsaGain,
                                    presence, gain,
                                    mode == kFloorMinus15Db || mode == kFloorMinus12Db ? nullptr : kTables.smoothing.lnFloorTable,
                                    mode == kFloorMinus15Db ? kLnFloorMinus15Db : kLnFloorMinus12Db};
    presenceAndFloorLanes(tracker, pass);
#else
    if (mode == kFloorMinus15Db || mode == kFloorMinus12Db) {
        const float floorLn = mode == kFloorMinus15Db ? kLnFloorMinus15Db : kLnFloorMinus12Db;
        for (int k = 0; k < kBins; ++k) {
            presence[k] = presenceBin(tracker, k, frame, local, global);
            gain[k] = flooredGain(presence[k], lsaGain[k], floorLn);
        }
    } else {
        const float* lnFloor = kTables.smoothing.lnFloorTable;
        for (int k = 0; k < kBins; ++k) {
            presence[k] = presenceBin(tracker, k, frame, local, global);
            gain[k] = flooredGain(presence[k], lsaGain[k], lnFloor[k]);
        }
    }
#endif
}

}  // namespace tul
