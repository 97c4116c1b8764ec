// The estimator's per-bin loops in vector lanes of TUL_RTF_N floats (4: SSE2,
// 8: AVX2), written once with the compiler's vector types and included by
// rtf_estimator.cpp and rtf_estimator_avx2.cpp, each lane doing the scalar
// loop's operations in their order. Included inside namespace tul, after
// the estimator's constants; no include guard by design.

typedef float RtfFloats __attribute__((vector_size(4 * TUL_RTF_N)));
typedef int32_t RtfMask __attribute__((vector_size(4 * TUL_RTF_N)));

inline RtfFloats rtfLoad(const float* p) {
    RtfFloats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void rtfStore(float* p, RtfFloats v) { std::memcpy(p, &v, sizeof v); }

// Interleaved complex values (re, im) split into real and imaginary lanes, and back.
inline void rtfLoadComplex(const float* p, RtfFloats* re, RtfFloats* im) {
    const RtfFloats lo = rtfLoad(p);
    const RtfFloats hi = rtfLoad(p + TUL_RTF_N);
#if TUL_RTF_N == 4
    *re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    *im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
#else
    *re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
    *im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
#endif
}

inline void rtfStoreComplex(float* p, RtfFloats re, RtfFloats im) {
#if TUL_RTF_N == 4
    rtfStore(p, __builtin_shufflevector(re, im, 0, 4, 1, 5));
    rtfStore(p + 4, __builtin_shufflevector(re, im, 2, 6, 3, 7));
#else
    rtfStore(p, __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11));
    rtfStore(p + 8, __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15));
#endif
}

inline RtfFloats rtfSelect(RtfMask mask, RtfFloats a, RtfFloats b) {
    RtfMask ai, bi;
    std::memcpy(&ai, &a, sizeof a);
    std::memcpy(&bi, &b, sizeof b);
    const RtfMask r = (mask & ai) | (~mask & bi);
    RtfFloats out;
    std::memcpy(&out, &r, sizeof r);
    return out;
}

// The smoothed cross-spectrum, speech power and noise cross-spectrum, bins 0..255.
inline void rtfSmoothBody(BeamformerState* state, const float* a, const float* b, const float* presence,
                          const float* gain) {
    const float* power = state->power;
    for (int k = 0; k < kBins; k += TUL_RTF_N) {
        RtfFloats are, aim, bre, bim, xre, xim, nre, nim;
        rtfLoadComplex(a + 2 * k, &are, &aim);
        rtfLoadComplex(b + 2 * k, &bre, &bim);
        const RtfFloats cre = bre * are + bim * aim;
        const RtfFloats cim = bim * are - bre * aim;
        rtfLoadComplex(&state->crossSpec[k].re, &xre, &xim);
        rtfStoreComplex(&state->crossSpec[k].re, cre + (xre - cre) * kAlpha, cim + (xim - cim) * kAlpha);
        const RtfFloats g = rtfLoad(gain + k);
        const RtfFloats d = (g * g) * rtfLoad(power + k);
        rtfStore(state->speechPower + k, (rtfLoad(state->speechPower + k) - d) * kAlpha + d);
        const RtfFloats beta = rtfLoad(presence + k) * 0.1f + 0.9f;
        const RtfFloats sre = kNoiseScale * cre;
        const RtfFloats sim = kNoiseScale * cim;
        rtfLoadComplex(&state->noiseCrossSpec[k].re, &nre, &nim);
        rtfStoreComplex(&state->noiseCrossSpec[k].re, sre + (nre - sre) * beta, sim + (nim - sim) * beta);
    }
}

// The smoothed reference power, and the transfer function's step where the
// bin's presence is not below 0.4 (step > 0); a candidate past the bound goes
// through storeBounded on its own.
inline void rtfAdaptBody(BeamformerState* state, const float* presence, const float* wiener, float step,
                         bool adapt) {
    const float* power = state->power;
    for (int k = 0; k < kBins; k += TUL_RTF_N) {
        const RtfFloats pk = rtfLoad(power + k);
        const RtfFloats r = pk + (rtfLoad(state->refPower + k) - pk) * 0.95f;
        rtfStore(state->refPower + k, r);
        if (!adapt) continue;
        const RtfMask moves = ~(rtfLoad(presence + k) < 0.4f);
        bool any = false;
        for (int j = 0; j < TUL_RTF_N; ++j) any = any || moves[j] != 0;
        if (!any) continue;
        const RtfFloats s = rtfLoad(state->speechPower + k);
        const RtfFloats mu = (s * (rtfLoad(wiener + k) * step)) * (1.0f / (r * r + 1.0f));
        RtfFloats hre, him, xre, xim, nre, nim;
        rtfLoadComplex(&state->rtf[k].re, &hre, &him);
        rtfLoadComplex(&state->crossSpec[k].re, &xre, &xim);
        rtfLoadComplex(&state->noiseCrossSpec[k].re, &nre, &nim);
        const RtfFloats candRe = ((xre - nre) - hre * s) * mu + hre;
        const RtfFloats candIm = ((xim - nim) - him * s) * mu + him;
        const RtfFloats m = candRe * candRe + candIm * candIm;
        const RtfMask past = moves & (m > kMaxSquaredMagnitude);
        const RtfMask take = moves & ~past;
        rtfStoreComplex(&state->rtf[k].re, rtfSelect(take, candRe, hre), rtfSelect(take, candIm, him));
        for (int j = 0; j < TUL_RTF_N; ++j) {
            if (past[j] != 0) storeBounded(&state->rtf[k + j], candRe[j], candIm[j], kMaxMagnitude, kMaxSquaredMagnitude);
        }
    }
}
