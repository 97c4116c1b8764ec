// Table-driven logarithm and exponential kernels. lnScaled and expQ10 work in
// integer arithmetic and convert to float only at the end, so their results
// come in fixed quantisation steps. The kernels run per bin in the postfilter's
// loops, so they are defined here, inline.
#ifndef TUL_DSP_KERNELS_H
#define TUL_DSP_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "dsp/convert.h"
#include "dsp/frame_geometry.h"
#include "tables/constant_tables.h"

static_assert((-1 >> 1) == -1 && (-65 >> 6) == -2, "signed right shifts must be arithmetic (floor division)");

namespace tul {

// About ln(x * 2^-q), floored to a multiple of 1/1024 (x = 0 counts as 1).
inline float lnScaled(uint32_t x, int16_t q) {
    // Zero counts as one (and any even x as x + 1); then normalise so the
    // top bit is set, counting the shifts into the exponent. The shifts by
    // 16, 8, 4, 2 and 1 of a binary normalisation add up to the number of
    // leading zero bits, which the count-leading-zeros instruction gives at
    // once (m is never 0).
    const uint32_t x1 = x | 1u;
    const int zeros = __builtin_clz(x1);
    const uint32_t m = x1 << zeros;
    const int32_t e = static_cast<int16_t>(q + zeros);
    const uint32_t i = (m >> 22) & 511u;
    // Q16: LnTable[i] + 45426 (31 - e), with 45426 = round(65536 ln 2).
    const int32_t r = static_cast<int32_t>(kTables.kernels.lnTable[i]) - 45426 * e + 1408206;
    // Floor division by 64 to Q10: an arithmetic right shift floors for
    // negative values too (GCC and Clang shift signed values arithmetically).
    const int32_t q10 = r >> 6;
    return fixedToFloat<10>(q10);
}

// lnScaled(x, Q) for a constant Q with Q + 31 in the int16 range: the
// exponent's terms folded (the same integer sum).
// lnScaledBy with its multiplier ln2Q16 (45426) passed in: a loop that holds
// it in a register (lanes::Scalar::pinInt) gives it here, so that it is not
// built again for every bin.
template <int Q>
inline float lnScaledByHeld(uint32_t x, int32_t ln2Q16) {
    static_assert(Q >= -32768 && Q + 31 <= 32767, "the exponent stays in the int16 range");
    const uint32_t x1 = x | 1u;
    const int zeros = __builtin_clz(x1);
    const uint32_t m = x1 << zeros;
    const uint32_t i = (m >> 22) & 511u;
    // 45426 (31 - e) with e = Q + zeros, 1408206 being 45426 * 31: one
    // subtraction of a small constant and a multiply-subtract of 45426.
    const int32_t r = static_cast<int32_t>(kTables.kernels.lnTable[i]) - ln2Q16 * (zeros + (Q - 31));
    return fixedToFloat<10>(r >> 6);
}

template <int Q>
inline float lnScaledBy(uint32_t x) {
    return lnScaledByHeld<Q>(x, 45426);
}

// About e^(b/1024); 1e-15 below b = -6143, 2^20 above b = 5120.
// Every case is computed and the result selected, so the kernel has no
// data-dependent branch to mispredict in the per-bin loops. On the ARM
// target, where the per-bin loops run scalar and every executed instruction
// counts, only the case taken is computed.
inline float expQ10(int16_t b);

#ifdef TUL_CONVERT_VFP
// expQ10 with its rounding term 32767 passed in, as lnScaledByHeld's
// multiplier (on VFP; elsewhere expQ10 itself).
inline float expQ10Held(int16_t b, uint32_t half) {
    const int32_t negB = -static_cast<int32_t>(b);
    // n = ceil(b / 1024) = -(negB >> 10) lies in -5 .. 5 when negB lies in
    // -5120 .. 6143: one unsigned comparison for both limits.
    if (static_cast<uint32_t>(negB + 5120) >= 11264u) return negB > 0 ? 1.0e-15f : 1048576.0f;
    const int32_t m = negB >> 10;  // -n
    // The fraction: expFracTable interpolated, one step per value of
    // negB mod 1024 (expFracSteps).
    const uint32_t v = kTables.kernels.expFracSteps[negB & 1023];
    if (m == 0) return unsignedFixedToFloat<16>(v);
    // expIntTable[5 - m]: 4 m taken from the address of the kernels' tables
    // (the one expFracSteps is read from, at byte 0), the entry's offset
    // from there a constant of the load (one scaled subtraction, no index).
    const uintptr_t shifted = reinterpret_cast<uintptr_t>(&kTables.kernels) - static_cast<uintptr_t>(m * 4);
    const uint32_t scale =
        *reinterpret_cast<const uint32_t*>(shifted + offsetof(KernelTables, expIntTable) + 5 * sizeof(uint32_t));
    if (m > 0) return unsignedFixedToFloat<10>((v * scale + half) >> 22);
    return unsignedFixedToFloat<16>((scale >> 16) * v + (((scale & 0xFFFFu) * v + half) >> 16));
}
#else
inline float expQ10Held(int16_t b, uint32_t) { return expQ10(b); }
#endif

inline float expQ10(int16_t b) {
#ifdef TUL_CONVERT_VFP
    return expQ10Held(b, 32767u);
#else
    const int32_t negB = -static_cast<int32_t>(b);
    const int32_t floorNeg = negB >> 10;  // floor of -b / 1024 (arithmetic shift)
    const int32_t n = -floorNeg;  // ceiling of b / 1024
    // The fraction: u = (negB * 64) mod 2^16 interpolates expFracTable at
    // h = u >> 8 with the weight w = u & 255; both depend on negB mod 1024
    // alone, so expFracSteps holds the 1024 results.
    const uint32_t v = kTables.kernels.expFracSteps[negB & 1023];
    // The table index held in range; out of range the limits are returned.
    const int32_t nIndex = n < -5 ? -5 : (n > 5 ? 5 : n);
    const uint32_t scale = kTables.kernels.expIntTable[nIndex + 5];
    // n < 0: Q10 result.
    const uint32_t rNeg = (v * scale + 32767u) >> 22;
    // n == 0: v itself in Q16; n > 0: v scaled by the Q16 table value.
    const uint32_t th = scale >> 16;
    const uint32_t tl = scale & 0xFFFFu;
    const uint32_t rPos = n == 0 ? v : th * v + ((tl * v + 32767u) >> 16);
    const float fNeg = static_cast<float>(rNeg) * kQ10Step;
    const float fPos = static_cast<float>(rPos) * kQ16Step;
    float out = n < 0 ? fNeg : fPos;
    out = n < -5 ? 1.0e-15f : out;
    out = n > 5 ? 1048576.0f : out;
    return out;
#endif
}

// About ln(e^a + e^b) for finite a and b.
inline float logAdd(float a, float b) {
    const float* table = kTables.kernels.logAddTable;
    if (b > a) {
        const float d = (b - a) * 16.0f + 0.5f;
        if (d >= 112.0f) return b;
        return table[floatToI32(d)] + b;
    }
    const float d = (a - b) * 16.0f + 0.5f;
    if (d >= 112.0f) return a;
    return table[floatToI32(d)] + a;
}

// About the exponential integral E1(x).
inline float expIntegral(float x) {
    if (x < 0.1f) {
        return lnScaledBy<30>(floatToU32Scaled<30>(x)) * -1.0032202f - 0.6f;
    }
    if (x < 1.0f) {
        return lnScaledBy<30>(floatToU32Scaled<30>(x)) * -0.6705507f + 0.166f;
    }
    float t = x * -1.1973443f - 0.59867215f;
    if (t <= -30.0f) t = -30.0f;
    return expQ10(lowInt16(floatToI32Scaled<10>(t)));
}

// ln(v) for 0 <= v < 4096 in the postfilter's form: lnScaled(v * 2^20, 20).
inline float lnQ20(float v) { return lnScaledBy<20>(floatToU32Scaled<20>(v)); }

// expQ10(floatToQ10(a * 1024)): e^a in the kernels' steps.
inline float expScaledQ10(float a) { return expQ10(lowInt16(floatToI32Scaled<10>(a))); }

}  // namespace tul

#endif
