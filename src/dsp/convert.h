// Float-to-integer conversions as the target's floating-point unit performs
// them: truncation toward zero with saturation. A bare C++ cast of an
// out-of-range float is undefined behaviour, so every conversion in the
// library goes through these helpers.
#ifndef TUL_DSP_CONVERT_H
#define TUL_DSP_CONVERT_H

#include <cstdint>

namespace tul {

// On 32-bit ARM with a VFP unit, one conversion instruction is the whole
// contract: VFP's vcvt to an integer (not vcvtr) rounds toward zero,
// saturates at both limits and gives 0 for NaN, whatever the rounding mode in
// FPSCR. Elsewhere the cases are written out.
#if defined(__ARM_ARCH) && defined(__ARM_FP) && !defined(__aarch64__)
#define TUL_CONVERT_VFP 1
#endif

// Negative values and NaN give 0; values of 2^32 or more give 4294967295.
inline uint32_t floatToU32(float x) {
#ifdef TUL_CONVERT_VFP
    float bits;
    __asm__("vcvt.u32.f32 %0, %1" : "=t"(bits) : "t"(x));
    uint32_t r;
    __builtin_memcpy(&r, &bits, sizeof r);
    return r;
#else
    if (!(x > 0.0f)) return 0u;
    if (x >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
#endif
}

// NaN gives 0; values beyond the range give the nearest limit.
inline int32_t floatToI32(float x) {
#ifdef TUL_CONVERT_VFP
    float bits;
    __asm__("vcvt.s32.f32 %0, %1" : "=t"(bits) : "t"(x));
    int32_t r;
    __builtin_memcpy(&r, &bits, sizeof r);
    return r;
#else
    if (x != x) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
#endif
}

// floatToU32(x * 2^F) and floatToI32(x * 2^F), F = 1 .. 32: the product by a
// power of two is exact (an overflow to infinity saturates as the value
// would), so on VFP one fixed-point conversion (vcvt with F fraction bits,
// toward zero, saturating, NaN to 0) is the whole computation.
template <int F>
inline uint32_t floatToU32Scaled(float x) {
    static_assert(F >= 1 && F <= 32, "fraction bits");
#ifdef TUL_CONVERT_VFP
    __asm__("vcvt.u32.f32 %0, %0, %1" : "+t"(x) : "I"(F));
    uint32_t r;
    __builtin_memcpy(&r, &x, sizeof r);
    return r;
#else
    return floatToU32(x * static_cast<float>(uint64_t{1} << F));
#endif
}

template <int F>
inline int32_t floatToI32Scaled(float x) {
    static_assert(F >= 1 && F <= 32, "fraction bits");
#ifdef TUL_CONVERT_VFP
    __asm__("vcvt.s32.f32 %0, %0, %1" : "+t"(x) : "I"(F));
    int32_t r;
    __builtin_memcpy(&r, &x, sizeof r);
    return r;
#else
    return floatToI32(x * static_cast<float>(uint64_t{1} << F));
#endif
}

// float(v) * 2^-F, F = 1 .. 32: the product by a power of two is exact, so on
// VFP it is one fixed-point conversion of v.
template <int F>
inline float fixedToFloat(int32_t v) {
    static_assert(F >= 1 && F <= 32, "fraction bits");
#ifdef TUL_CONVERT_VFP
    float r;
    __builtin_memcpy(&r, &v, sizeof r);
    __asm__("vcvt.f32.s32 %0, %0, %1" : "+t"(r) : "I"(F));
    return r;
#else
    return static_cast<float>(v) * (1.0f / static_cast<float>(uint64_t{1} << F));
#endif
}

template <int F>
inline float unsignedFixedToFloat(uint32_t v) {
    static_assert(F >= 1 && F <= 32, "fraction bits");
#ifdef TUL_CONVERT_VFP
    float r;
    __builtin_memcpy(&r, &v, sizeof r);
    __asm__("vcvt.f32.u32 %0, %0, %1" : "+t"(r) : "I"(F));
    return r;
#else
    return static_cast<float>(v) * (1.0f / static_cast<float>(uint64_t{1} << F));
#endif
}

// The low 16 bits of a 32-bit value as a two's-complement int16.
inline int16_t lowInt16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

// y converted to a signed 32-bit integer toward zero, taken as 16 bits: the
// argument form of expQ10 for a log-domain value already scaled by 1024.
inline int16_t floatToQ10(float y) { return lowInt16(floatToI32(y)); }

}  // namespace tul

#endif
