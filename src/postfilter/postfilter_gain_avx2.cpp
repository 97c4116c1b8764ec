// The postfilter's two per-bin passes eight bins at a time in AVX2 lanes: the
// steps of the SSE2 passes in postfilter_gain.cpp, lane for lane, with the
// table reads as gathers and the 32-bit products as single instructions.
// Everything here after the cpuid check is compiled for AVX2 and only ever
// called once avx2Usable() has held (the functions of the headers included
// above stay baseline code, but for the lane helpers of dsp/lanes_avx2.h).
#include "postfilter/postfilter_lanes.h"

#ifdef TUL_AVX2_LANES

#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>

#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"
#include "postfilter/band_codes.h"
#include "postfilter/postfilter_gain.h"
#include "tables/constant_tables.h"

namespace tul {

// Also run by the load-time resolvers, before any sanitizer runtime is set
// up: no instrumentation, no memory but registers.
TUL_NO_INSTRUMENT bool avx2Usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned maxLeaf = a;
    // Leaf 7 carries the AVX2 bit and may be queried only if the CPU reports it; beyond the
    // highest leaf the registers hold unrelated data.
    if (maxLeaf < 7) return false;
    __cpuid(1, a, b, c, d);
    // OSXSAVE has to be known before xgetbv below, which faults as an invalid instruction without
    // it.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    // The operating system saves the XMM and YMM state (XCR0 bits 1 and 2).
    unsigned xcrLow = 0, xcrHigh = 0;
    __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    // Both bits are needed: an XCR0 of 3 leaves 2 after the mask and is refused, 7 leaves 6 and
    // passes.
    if ((xcrLow & 6u) != 6u) return false;
    // Leaf 7 is split into sub-leaves chosen by ECX, so the sub-leaf is given explicitly.
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

}  // namespace tul

#include "dsp/avx2_region_begin.h"

namespace tul {

namespace {

using namespace avx2;

// AVX2 converts floats to signed integers only, so the unsigned range is put together from two
// halves: below 2^31 directly, from there up after subtracting 2^31. Inputs that are not positive
// give 0, those from 2^32 up give all ones.
inline I floatToU32(V x) {
    const V two31 = splat8(2147483648.0f);
    const I positive = asInt(gt(x, _mm256_setzero_ps()));
    const I upper = asInt(ge(x, two31));
    const I saturated = asInt(ge(x, splat8(4294967296.0f)));
    const I low = _mm256_cvttps_epi32(x);
    // For x = 3000000000 the difference 852516352 converts exactly, and adding INT32_MIN sets the
    // top bit again, which gives 3000000000 read as unsigned.
    const I high = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_sub_ps(x, two31)), splat8i(INT32_MIN));
    return _mm256_or_si256(_mm256_and_si256(positive, select(upper, high, low)), saturated);
}

// Truncates to an integer, then keeps the low 16 bits with their sign, so a value outside the
// int16 range wraps: 40000 becomes -25536. Callers whose result matters bound the argument first.
// NaN gives 0 through the ordered mask.
inline I floatToQ10(V y) {
    const I ordered = asInt(_mm256_cmp_ps(y, y, _CMP_ORD_Q));
    const I big = asInt(ge(y, splat8(2147483648.0f)));
    I v = _mm256_and_si256(_mm256_cvttps_epi32(y), ordered);
    v = select(big, splat8i(INT32_MAX), v);
    return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

// Four bytes from the uint16 table at each lane's index: the entry in the
// low half, the next in the high half (the reads stay inside kTables).
inline I gather16(const uint16_t* table, I index) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
}

// Natural logarithm of x / 2^q: the position of the leading one bit gives the multiple of ln 2,
// and the nine bits after it index the table. The position is read from the exponent field of x
// converted to float.
inline V lnScaled(I x, int16_t q) {
    // Zero has no leading bit; setting the lowest bit makes it count as 1 and keeps the logarithm
    // finite.
    const I x1 = _mm256_or_si256(x, splat8i(1));
    const I small = _mm256_cmpeq_epi32(_mm256_srli_epi32(x1, 24), _mm256_setzero_si256());
    // From 2^24 up the float conversion could round into the next power of two, and from 2^31 up
    // it would see a negative number. Dropping eight bits avoids both, and the 8 added to lead
    // makes up for it.
    const I y = select(small, x1, _mm256_srli_epi32(x1, 8));
    const I bits = asInt(_mm256_cvtepi32_ps(y));
    const I lead = _mm256_add_epi32(_mm256_srli_epi32(bits, 23), _mm256_andnot_si256(small, splat8i(8)));
    const I i = _mm256_and_si256(_mm256_srli_epi32(bits, 14), splat8i(511));
    const I e = _mm256_sub_epi32(splat8i(static_cast<int32_t>(q) + 158), lead);
    // madd multiplies signed 16-bit halves. Twice 22713 would not fit one, so the doubling follows
    // as a shift. For x = 2^q, e is 31 and the product 1408206, which the constant added below
    // cancels, leaving just the table entry.
    const I product = _mm256_slli_epi32(_mm256_madd_epi16(e, splat8i(22713)), 1);
    const I entry = _mm256_and_si256(gather16(kTables.kernels.lnTable, i), splat8i(0xFFFF));
    const I r = _mm256_add_epi32(_mm256_sub_epi32(entry, product), splat8i(1408206));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(r, 6)), splat8(kQ10Step));
}

// e^(b / 1024), with b / 1024 split into n, rounded up, minus a fraction below 1. For b = 1501, n
// is 2 and the fraction 547 / 1024, so u = 35008, h = 136 and w = 192.
inline V expQ10(I b) {
    const I negB = _mm256_sub_epi32(_mm256_setzero_si256(), b);
    const I n = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srai_epi32(negB, 10));
    const I u = _mm256_and_si256(_mm256_slli_epi32(negB, 6), splat8i(0xFFFF));
    const I h = _mm256_srli_epi32(u, 8);
    const I w = _mm256_and_si256(u, splat8i(255));
    const I pair = gather16(kTables.kernels.expFracTable, h);
    const I t0 = _mm256_and_si256(pair, splat8i(0xFFFF));
    const I t1 = _mm256_srli_epi32(pair, 16);
    // Interpolates from entry h down towards entry h + 1 by w / 256. The shift is a logical one,
    // so this relies on the table not rising.
    const I v = _mm256_sub_epi32(t0, _mm256_srli_epi32(_mm256_mullo_epi32(w, _mm256_sub_epi32(t0, t1)), 8));
    const I five = splat8i(5);
    const I minusFive = splat8i(-5);
    const I below = _mm256_cmpgt_epi32(minusFive, n);
    const I above = _mm256_cmpgt_epi32(n, five);
    // Clamped so that the gather stays within the eleven entries for -5 .. 5; lanes outside that
    // range are overwritten at the end.
    const I nIndex = _mm256_max_epi32(minusFive, _mm256_min_epi32(n, five));
    const I scale = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kTables.kernels.expIntTable),
                                           _mm256_add_epi32(nIndex, five), 4);
    const I half = splat8i(32767);
    const I rNeg = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, scale), half), 22);
    const I th = _mm256_srli_epi32(scale, 16);
    const I tl = _mm256_and_si256(scale, splat8i(0xFFFF));
    // v * scale / 65536 taken in two 16-bit halves of scale, because the full product can exceed
    // 32 bits while neither partial product does.
    const I scaled = _mm256_add_epi32(_mm256_mullo_epi32(th, v),
                                      _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(tl, v), half), 16));
    const I rPos = select(_mm256_cmpeq_epi32(n, _mm256_setzero_si256()), v, scaled);
    // Results for negative n count in the coarser Q10 step, the others in the Q16 step, so the
    // lanes are converted separately before the choice by sign.
    const V fNeg = _mm256_mul_ps(_mm256_cvtepi32_ps(rNeg), splat8(kQ10Step));
    const V fPos = _mm256_mul_ps(_mm256_cvtepi32_ps(rPos), splat8(kQ16Step));
    V out = select(asFloat(_mm256_cmpgt_epi32(_mm256_setzero_si256(), n)), fNeg, fPos);
    // The limits follow from rounding n up: b = -6144 gives n = -6 and the tiny value, b = -6143
    // is still computed; b = 5121 gives n = 6 and the large one.
    out = select(asFloat(below), splat8(1.0e-15f), out);
    out = select(asFloat(above), splat8(1048576.0f), out);
    return out;
}

inline V expScaled(V a) { return expQ10(floatToQ10(a)); }

// Three fits by range: a line in ln x below 0.1, another up to 1, and an exponential from 1 on. At
// x = 0.5 the middle one gives 0.693 * 0.6706 + 0.166, about 0.63.
inline V expIntegral(V x) {
    const V tenth = lt(x, splat8(0.1f));
    const V belowOne = lt(x, splat8(1.0f));
    V out = _mm256_setzero_ps();
    const int lnLanes = _mm256_movemask_ps(belowOne) | _mm256_movemask_ps(tenth);
    if (lnLanes != 0) {
        // Lanes below 1 stay under 2^30 after scaling; what the others yield here is replaced by
        // the exponential branch.
        const V ln = lnScaled(floatToU32(_mm256_mul_ps(x, splat8(1073741824.0f))), 30);
        const V near = _mm256_sub_ps(_mm256_mul_ps(ln, splat8(-1.0032202f)), splat8(0.6f));
        const V mid = _mm256_add_ps(_mm256_mul_ps(ln, splat8(-0.6705507f)), splat8(0.166f));
        out = select(tenth, near, mid);
    }
    if (lnLanes != 255) {
        V t = _mm256_sub_ps(_mm256_mul_ps(x, splat8(-1.1973443f)), splat8(0.59867215f));
        // -30 becomes -30720 in Q10, which still fits 16 bits. Without this floor a larger x would
        // wrap in floatToQ10 and could come out as a large exponential.
        t = select(le(t, splat8(-30.0f)), splat8(-30.0f), t);
        const V far = expScaled(_mm256_mul_ps(t, splat8(kQ10)));
        out = select(_mm256_or_ps(tenth, belowOne), out, far);
    }
    return out;
}

// Computes g^p * e^(floorLn * (1 - p)) in the log domain. With p = 0.5, g = 1 and a floor of
// -1.381551, c is about -707 and the gain about 0.5.
inline V flooredGain(V p, V g, V floorLn) {
    const V one = splat8(1.0f);
    // A gain of 0 is taken as 2^-20 by lnScaled, so the blend stays finite even then.
    const V ln = lnScaled(floatToU32(_mm256_mul_ps(g, splat8(1048576.0f))), 20);
    const V blend = _mm256_add_ps(_mm256_mul_ps(p, ln), _mm256_mul_ps(_mm256_sub_ps(one, p), floorLn));
    V c = _mm256_mul_ps(blend, splat8(kQ10));
    const V negative = lt(c, _mm256_setzero_ps());
    const V low = _mm256_and_ps(negative, ngt(c, splat8(-32768.0f)));
    const V high = _mm256_andnot_ps(negative, nlt(c, splat8(32767.0f)));
    c = select(low, splat8(-32768.0f), c);
    c = select(high, splat8(32767.0f), c);
    return expQ10(_mm256_cvttps_epi32(c));
}

// Weights of the old value and their complements, spread over the lanes once per call: e for the
// SNR of the noise update, a0 for the noise average, f for the SNR of the gain step.
struct Run {
    V e;
    V oneMinusE;
    V a0;
    V oneMinusA0;
    V f;
    V oneMinusF;
};

// Bins b .. b + 7: the steps of updateNoiseAndGainLanes in postfilter_gain.cpp.
__attribute__((always_inline)) inline void noiseAndGainBins(NoiseTracker* tracker, int b, const NoiseGainPass& pass,
                                                            const Run& run, V bias) {
    const V one = splat8(1.0f);
    const V yk = _mm256_loadu_ps(pass.power + b);
    const V smk = _mm256_loadu_ps(pass.minPower2 + b);
    const V sk = _mm256_loadu_ps(pass.smoothPower1 + b);
    // Loaded before the store near the end, since the noise update and the gain step both need the
    // previous run's value.
    const V prev = _mm256_loadu_ps(tracker->prevCleanSnr + b);
    V noise = _mm256_loadu_ps(tracker->noiseUnbiased + b);

    // noisePsd still holds the last run's estimate here; the small term keeps the division defined
    // when it is 0.
    const V lambda = _mm256_add_ps(_mm256_loadu_ps(tracker->noisePsd + b), splat8(1e-15f));
    const V ePrev = _mm256_mul_ps(run.e, prev);
    // With prev = 2, yk / lambda = 3 and e = 0.9 this is 1.8 + 0.2 = 2.
    const V xrUp = _mm256_add_ps(ePrev, _mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(yk, lambda), one), run.oneMinusE));
    V xr = select(gt(yk, lambda), xrUp, ePrev);
    xr = select(ngt(xr, splat8(0.0158f)), splat8(0.0158f), xr);
    xr = select(nlt(xr, splat8(500.0f)), splat8(500.0f), xr);
    const V above166 = gt(yk, _mm256_mul_ps(splat8(1.66f), smk));
    const V indicator = _mm256_mul_ps(splat8(2.7722f), smk);
    // With smk = 1, yk = 3 and sk = 2 are uncertain and yk = 1.5 with sk = 2 is absent. yk = 6, or
    // sk = 3, falls in neither mask, so the noise loaded above is stored back unchanged.
    const V uncertain = _mm256_and_ps(_mm256_and_ps(above166, lt(yk, _mm256_mul_ps(splat8(4.98f), smk))),
                                      lt(sk, indicator));
    const V absent = _mm256_andnot_ps(uncertain, _mm256_andnot_ps(above166, ngt(sk, indicator)));
    if (_mm256_movemask_ps(uncertain) != 0) {
        const V xr1 = _mm256_add_ps(xr, one);
        const V u = _mm256_mul_ps(yk, xr);
        const V w = _mm256_mul_ps(xr1, lambda);
        // The test v > 30 without dividing; such lanes leave the mask and keep their noise.
        const V averaged = _mm256_andnot_ps(lt(_mm256_mul_ps(w, splat8(30.0f)), u), uncertain);
        if (_mm256_movemask_ps(averaged) != 0) {
            const V v = _mm256_div_ps(u, w);
            const V yScaled = _mm256_mul_ps(yk, splat8(0.30120483f));
            // 0.30120483 is 0.5 / 1.66 and also 1.5 / 4.98, so inside the uncertain range num and
            // the bracket in den are both positive and p lies between 0 and 1. At yk = 3.32 * smk
            // both equal 0.5 * smk.
            const V num = _mm256_sub_ps(yScaled, _mm256_mul_ps(smk, splat8(0.5f)));
            const V den = _mm256_mul_ps(xr1, _mm256_sub_ps(_mm256_mul_ps(smk, splat8(1.5f)), yScaled));
            const V minusV = _mm256_xor_ps(v, splat8(-0.0f));
            const V ex = expScaled(_mm256_mul_ps(minusV, splat8(kQ10)));
            const V p = _mm256_div_ps(num, _mm256_add_ps(_mm256_mul_ps(den, ex), num));
            // Runs from a0 at p = 0 to 1 at p = 1, where the noise no longer moves.
            const V a = _mm256_add_ps(_mm256_mul_ps(run.oneMinusA0, p), run.a0);
            noise = select(averaged, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(noise, yk), a), yk), noise);
        }
    }
    noise = select(absent, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(noise, yk), run.a0), yk), noise);
    // The average is stored without the bias factor, since it feeds the next run; storing the
    // corrected value would apply the factor again on every run.
    _mm256_storeu_ps(tracker->noiseUnbiased + b, noise);
    const V psd = _mm256_mul_ps(noise, bias);
    _mm256_storeu_ps(tracker->noisePsd + b, psd);

    // Uses the noise just updated, unlike lambda above.
    const V g = _mm256_div_ps(yk, _mm256_add_ps(psd, splat8(1e-15f)));
    const V fPrev = _mm256_mul_ps(run.f, prev);
    const V xaUp = _mm256_add_ps(fPrev, _mm256_mul_ps(_mm256_sub_ps(g, one), run.oneMinusF));
    V xa = select(gt(g, one), xaUp, fPrev);
    xa = select(ngt(xa, splat8(0.12619145f)), splat8(0.12619145f), xa);
    const V h = _mm256_div_ps(xa, _mm256_add_ps(xa, one));
    // Up to xa = 10 the a posteriori SNR is damped by the squared ratio h: xa = 1 lets a quarter
    // of g through.
    const V c = select(gt(xa, splat8(10.0f)), g, _mm256_mul_ps(_mm256_mul_ps(h, h), g));
    V xi = _mm256_add_ps(_mm256_mul_ps(prev, splat8(0.25f)), _mm256_mul_ps(c, splat8(0.75f)));
    // The same limits as kSnrFloor and kSnrCeiling in postfilter_gain.cpp, written out here; a
    // change to one side alone makes the SSE2 and AVX2 results differ.
    xi = select(ngt(xi, splat8(0.063095726f)), splat8(0.063095726f), xi);
    xi = select(nlt(xi, splat8(500.0f)), splat8(500.0f), xi);
    const V smoothed = _mm256_loadu_ps(tracker->smoothedSnr + b);
    _mm256_storeu_ps(tracker->smoothedSnr + b, _mm256_add_ps(smoothed, _mm256_mul_ps(_mm256_sub_ps(xi, smoothed),
                                                                                     splat8(0.3f))));
    const V r = _mm256_div_ps(xi, _mm256_add_ps(xi, one));
    const V v = _mm256_mul_ps(g, r);
    const V high = gt(v, splat8(5.0f));
    const V mid = _mm256_andnot_ps(high, gt(v, splat8(0.01f)));
    // Default for the lanes outside mid: r above 5, and 1 for v up to 0.01.
    V gain = select(high, r, one);
    if (_mm256_movemask_ps(mid) != 0) {
        const V ei = expIntegral(v);
        V lsa = _mm256_mul_ps(expScaled(_mm256_mul_ps(_mm256_mul_ps(ei, splat8(0.5f)), splat8(kQ10))), r);
        lsa = select(nlt(lsa, splat8(20.0f)), splat8(20.0f), lsa);
        gain = select(mid, lsa, gain);
    }
    // The cleaned SNR that the next run reads as prev.
    _mm256_storeu_ps(tracker->prevCleanSnr + b, _mm256_mul_ps(_mm256_mul_ps(gain, gain), g));
    // snrOut and vOut go to presenceBin and lsaGainOut to the floor pass, so this pass has to run
    // before presenceAndFloorAvx2.
    _mm256_storeu_ps(tracker->snrOut + b, xi);
    _mm256_storeu_ps(tracker->vOut + b, v);
    _mm256_storeu_ps(tracker->lsaGainOut + b, gain);
}

// powerToBandCode of each lane as 32-bit lanes, once packed (packCodes):
// below 65535 the truncation of the product, else 65535 (NaN included). A
// negative product truncates to a negative lane or 0, which the packing's
// unsigned saturation makes 0, the code of a product that is not positive.
inline I bandCodes(V x, V scale) {
    const V p = _mm256_mul_ps(x, scale);
    const I below = asInt(lt(p, splat8(65535.0f)));
    return select(below, _mm256_cvttps_epi32(p), splat8i(65535));
}

// Eight codes packed into 16 bits, each lane saturated to 0 .. 65535.
inline __m128i packCodes(I codes) {
    // The two 128-bit halves are packed by hand because the 256-bit pack works within halves and
    // would leave the bins out of order.
    return _mm_packus_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
}

inline __m128i loadCodes(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeCodes(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// Bins k .. k + 7 of each band: the steps of firstIterationLanes in
// noise_tracker.cpp.
bool minimaFirstAvx2(NoiseTracker* tracker, const float* y, float* smoothed) {
    float* s = tracker->smoothPower1;
    int absentMask = 0;
    for (const CodeBand& band : kCodeBands) {
        const V scale = splat8(band.scale);
        const V readBack = splat8(band.readBack);
        // Band widths must be multiples of eight, or the last group would run into the next band
        // with the wrong scale.
        for (int k = band.begin; k < band.end; k += 8) {
            const V m = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(loadCodes(tracker->minCode1 + k)));
            const V sPrev = _mm256_loadu_ps(s + k);
            const V sk = _mm256_add_ps(sPrev, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(smoothed + k), sPrev),
                                                            splat8(0.1f)));
            V mk = _mm256_mul_ps(m, readBack);
            // The stored minimum comes back from its 16-bit code, and the new smoothed power
            // replaces it when lower.
            mk = select(lt(mk, sk), mk, sk);
            const V absent = _mm256_and_ps(lt(_mm256_loadu_ps(y + k), _mm256_mul_ps(splat8(7.636f), mk)),
                                           lt(sk, _mm256_mul_ps(splat8(2.7722f), mk)));
            // smoothed is input and output: its power was consumed for sk above, and the slot now
            // takes the speech-absence indicator, 1 or 0.
            _mm256_storeu_ps(smoothed + k, _mm256_and_ps(absent, splat8(1.0f)));
            absentMask |= _mm256_movemask_ps(absent);
            // Both sides are codes of the same band scale, so an unsigned 16-bit minimum compares
            // the powers.
            storeCodes(tracker->runMin1 + k,
                       _mm_min_epu16(loadCodes(tracker->runMin1 + k), packCodes(bandCodes(sk, scale))));
            storeCodes(tracker->minCode1 + k, packCodes(bandCodes(mk, scale)));
            _mm256_storeu_ps(s + k, sk);
        }
    }
    return absentMask != 0;
}

// The steps of secondIterationLanes in noise_tracker.cpp.
void minimaSecondAvx2(NoiseTracker* tracker, const float* indicatorSmoothed, const float* powerSmoothed) {
    float* s2 = tracker->smoothPower2;
    for (const CodeBand& band : kCodeBands) {
        const V scale = splat8(band.scale);
        for (int k = band.begin; k < band.end; k += 8) {
            const V ib = _mm256_loadu_ps(indicatorSmoothed + k);
            const V sPrev = _mm256_loadu_ps(s2 + k);
            // Dividing by the smoothed indicator turns the sum into an average over the weight
            // present: 0.5 at a weight of 0.25 counts as 2.
            const V updated = _mm256_add_ps(
                sPrev, _mm256_mul_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_loadu_ps(powerSmoothed + k), ib), sPrev),
                                     splat8(0.1f)));
            // A weight of 0 keeps the old value and discards the division by zero.
            const V sk = select(gt(ib, _mm256_setzero_ps()), updated, sPrev);
            _mm256_storeu_ps(s2 + k, sk);
            const V minPrev = _mm256_loadu_ps(tracker->minPower2 + k);
            // Kept as float rather than as a code; noiseAndGainBins reads it as smk.
            _mm256_storeu_ps(tracker->minPower2 + k, select(lt(minPrev, sk), minPrev, sk));
            storeCodes(tracker->runMin2 + k,
                       _mm_min_epu16(loadCodes(tracker->runMin2 + k), packCodes(bandCodes(sk, scale))));
        }
    }
}

void noiseAndGainAvx2(NoiseTracker* tracker, const NoiseGainPass& pass) {
    const Run run = {splat8(pass.e),  splat8(1.0f - pass.e), splat8(pass.a0), splat8(1.0f - pass.a0),
                     splat8(pass.f), splat8(1.0f - pass.f)};
    // A null table selects the fixed bias factor for every bin.
    if (pass.bias == nullptr) {
        const V bias = splat8(1.4685f);
        for (int k = 0; k < kBins; k += 8) noiseAndGainBins(tracker, k, pass, run, bias);
    } else {
        for (int k = 0; k < kBins; k += 8) noiseAndGainBins(tracker, k, pass, run, _mm256_loadu_ps(pass.bias + k));
    }
}

void presenceAndFloorAvx2(NoiseTracker* tracker, const PresenceFloorPass& pass) {
    const V one = splat8(1.0f);
    const V frame = splat8(pass.frame);
    const V smoothedProb = splat8(tracker->smoothedProb);
    const V fixedFloor = splat8(pass.fixedFloor);
    for (int k = 0; k < kBins; k += 8) {
        // global and local may overlap gain and presence, three and one places ahead, so the
        // group's factors must be read before the stores at the end of the loop body.
        const V q0 = _mm256_sub_ps(
            one, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(pass.global + k), _mm256_loadu_ps(pass.local + k)), frame));
        const V certain = lt(q0, splat8(1e-15f));
        const V uncertain = _mm256_andnot_ps(certain, lt(q0, splat8(0.9f)));
        V p;
        // With no lane in between, p is 1 or 0 by mask. A factor product of 0.05 gives q0 = 0.95,
        // so p falls back to smoothedProb.
        if (_mm256_movemask_ps(uncertain) == 0) {
            p = _mm256_max_ps(_mm256_and_ps(certain, one), smoothedProb);
        } else {
            alignas(32) float group[8];
            // One uncertain lane sends all eight through the scalar function, which also treats
            // the certain ones.
            for (int j = 0; j < 8; ++j) group[j] = presenceBin(tracker, k + j, pass.frame, pass.local, pass.global);
            p = _mm256_load_ps(group);
        }
        const V floorLn = pass.lnFloor != nullptr ? _mm256_loadu_ps(pass.lnFloor + k) : fixedFloor;
        const V g = flooredGain(p, _mm256_loadu_ps(pass.lsaGain + k), floorLn);
        // Stored after the last read of this group; the next group's factors start at gain[k + 11]
        // and presence[k + 9] when the arrays overlap as in estimatePresenceAndFloorGain.
        _mm256_storeu_ps(pass.presence + k, p);
        _mm256_storeu_ps(pass.gain + k, g);
    }
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
