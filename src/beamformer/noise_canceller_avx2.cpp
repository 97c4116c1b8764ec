// The fixed beamformer and the noise canceller eight bins at a time in AVX2
// lanes: the steps of the SSE2 loops in noise_canceller.cpp, lane for lane.
// Only ever called once avx2Usable() has held; the functions of the headers
// included here stay baseline code, but for the lane helpers of
// dsp/lanes_avx2.h.
#include "beamformer/canceller_lanes.h"

#ifdef TUL_CANCELLER_AVX2

#include <immintrin.h>

#include "beamformer/bounded_update.h"
#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"

#include "dsp/avx2_region_begin.h"

namespace tul {

namespace {

using avx2::splat8;
using avx2::V;

// Eight interleaved complex values (re, im) as a vector of real and one of
// imaginary parts, bins in order, and back.
inline void loadComplex8(const float* p, V* re, V* im) {
    // Unaligned loads, since the callers pass plain float pointers with no 32-byte guarantee.
    const V lo = _mm256_loadu_ps(p);
    const V hi = _mm256_loadu_ps(p + 8);
    // Bins 0, 1, 4, 5 | 2, 3, 6, 7, then the middle pairs swapped.
    const V r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const V i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    *re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0)));
    *im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The unpacks interleave within each 128-bit half only, so the halves have to be regrouped before
// storing: 0x20 joins the two low halves (bins 0 to 3), 0x31 the two high ones (bins 4 to 7).
inline void storeComplex8(float* p, V re, V im) {
    const V lo = _mm256_unpacklo_ps(re, im);  // bins 0, 1 | 4, 5
    const V hi = _mm256_unpackhi_ps(re, im);  // bins 2, 3 | 6, 7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Stepping through an array this way relies on Complex being two packed floats, which cancelNoise
// asserts.
inline const float* floats(const Complex* c) { return &c->re; }
inline float* floats(Complex* c) { return &c->re; }

void beamformLanes(BeamformerState* state, const float* a, const float* b, float* out) {
    const V one = splat8(1.0f);
    const V half = splat8(0.5f);
    const V keep = splat8(0.95f);
    for (int k = 0; k < kBins; k += 8) {
        V hre, him, are, aim, bre, bim;
        loadComplex8(floats(&state->rtf[k]), &hre, &him);
        loadComplex8(a + 2 * k, &are, &aim);
        loadComplex8(b + 2 * k, &bre, &bim);
        // The added one keeps the divisor at least 1; with H = 0 the output is simply A. For H = 1
        // and A = B = 2, n is 0.5 and Y is 2.
        const V n = _mm256_div_ps(
            one, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(hre, hre), _mm256_mul_ps(him, him)), one));
        // Products and sums stay separate and grouped as in the scalar loop; a fused multiply-add
        // would round once instead of twice and change the bits.
        const V yre =
            _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(are, _mm256_mul_ps(bre, hre)), _mm256_mul_ps(bim, him)), n);
        const V yim =
            _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(aim, _mm256_mul_ps(bim, hre)), _mm256_mul_ps(bre, him)), n);
        storeComplex8(out + 2 * k, yre, yim);
        const V e = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(state->power + k), _mm256_mul_ps(bre, bre)),
                          _mm256_mul_ps(bim, bim)),
            half);
        const V m = _mm256_loadu_ps(state->meanPower + k);
        // Equals 0.95 m + 0.05 e: an old mean of 2 and a new value of 4 give 2.1.
        _mm256_storeu_ps(state->meanPower + k, _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(m, e), keep), e));
    }
}

void cancelLanes(BeamformerState* state, const float* a, const float* b, const float* presence, const float* snr,
                 float c, float stepSize, float* out) {
    const V cv = splat8(c);
    // This limit and the bounds 20 and 400 repeat the constants of noise_canceller.cpp and must
    // change together with them, or the two paths give different results.
    const V gateLimit = splat8(0.3f);
    const V one = splat8(1.0f);
    const V step = splat8(stepSize);
    const V tiny = splat8(1e-15f);
    const V bound = splat8(400.0f);
    const bool shrink = state->rtfActive == 1;
    for (int k = 0; k < kBins; k += 8) {
        V hre, him, gre, gim, are, aim, bre, bim, yre, yim;
        loadComplex8(floats(&state->rtf[k]), &hre, &him);
        loadComplex8(floats(&state->ancFilter[k]), &gre, &gim);
        loadComplex8(a + 2 * k, &are, &aim);
        loadComplex8(b + 2 * k, &bre, &bim);
        // Y is kept in registers because the store of Z below overwrites it in out, while the
        // shrunk error still needs it.
        loadComplex8(out + 2 * k, &yre, &yim);
        const V ure = _mm256_sub_ps(bre, _mm256_sub_ps(_mm256_mul_ps(are, hre), _mm256_mul_ps(aim, him)));
        const V uim = _mm256_sub_ps(bim, _mm256_add_ps(_mm256_mul_ps(aim, hre), _mm256_mul_ps(are, him)));
        const V dre = _mm256_add_ps(_mm256_mul_ps(ure, gre), _mm256_mul_ps(uim, gim));
        const V dim = _mm256_sub_ps(_mm256_mul_ps(uim, gre), _mm256_mul_ps(ure, gim));
        const V zre = _mm256_sub_ps(yre, dre);
        const V zim = _mm256_sub_ps(yim, dim);
        // Stored before the gate, so closed bins get their output too, computed with G as it was
        // before this call's step.
        storeComplex8(out + 2 * k, zre, zim);

        // With c = 1 a presence of 0.5 closes the bin; with c = 0.01 it gives 0.005 and opens it.
        // The ordered compare leaves a NaN product closed, like the scalar test.
        const V open = _mm256_cmp_ps(_mm256_mul_ps(_mm256_loadu_ps(presence + k), cv), gateLimit, _CMP_LT_OQ);
        if (_mm256_movemask_ps(open) == 0) continue;

        V ere = zre, eim = zim;
        if (shrink) {
            // An snr of 9 at c = 1 gives t = 0.1, so a tenth of Y enters the error; an snr of 0
            // leaves the error equal to Z.
            const V t = _mm256_div_ps(one, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(snr + k), cv), one));
            ere = _mm256_sub_ps(_mm256_mul_ps(yre, t), dre);
            eim = _mm256_sub_ps(_mm256_mul_ps(yim, t), dim);
        }
        // The step direction is U conj(E), matching the conj(G) U term subtracted from Y.
        const V sre = _mm256_add_ps(_mm256_mul_ps(ure, ere), _mm256_mul_ps(uim, eim));
        const V sim = _mm256_sub_ps(_mm256_mul_ps(uim, ere), _mm256_mul_ps(ure, eim));
        // The tiny term keeps the division finite when the mean power is zero.
        const V mu = _mm256_div_ps(step, _mm256_add_ps(_mm256_loadu_ps(state->meanPower + k), tiny));
        const V candRe = _mm256_add_ps(_mm256_mul_ps(sre, mu), gre);
        const V candIm = _mm256_add_ps(_mm256_mul_ps(sim, mu), gim);
        const V m = _mm256_add_ps(_mm256_mul_ps(candRe, candRe), _mm256_mul_ps(candIm, candIm));
        const V past = _mm256_and_ps(open, _mm256_cmp_ps(m, bound, _CMP_GT_OQ));
        const V take = _mm256_andnot_ps(past, open);
        // Closed lanes and lanes past the bound get their old G back; the latter need it in
        // memory, because storeBounded scales the stored value.
        storeComplex8(floats(&state->ancFilter[k]), _mm256_blendv_ps(gre, candRe, take),
                      _mm256_blendv_ps(gim, candIm, take));
        const int pastMask = _mm256_movemask_ps(past);
        if (pastMask != 0) {
            alignas(32) float re[8], im[8];
            _mm256_store_ps(re, candRe);
            _mm256_store_ps(im, candIm);
            for (int j = 0; j < 8; ++j) {
                // A candidate of magnitude 25 scales the old coefficient by 20/25, so 15 becomes
                // 12.
                if ((pastMask >> j) & 1) storeBounded(&state->ancFilter[k + j], re[j], im[j], 20.0f, 400.0f);
            }
        }
    }
}

}  // namespace

// The order is fixed: the second pass reads Y from out and the updated mean power. It also reads a
// and b again, so out must not overlap them.
void cancelNoiseAvx2(BeamformerState* state, const float* a, const float* b, const float* presence,
                     const float* snr, float c, float step, float* out) {
    beamformLanes(state, a, b, out);
    cancelLanes(state, a, b, presence, snr, c, step, out);
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
