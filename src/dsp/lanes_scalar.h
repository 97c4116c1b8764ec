// The lane primitives one lane wide: the per-bin passes' scalar form (the ARM
// target's path and the TUL_LANES=scalar host build). The names are those of
// dsp/lanes_sse2.h and dsp/lanes_avx2.h; a mask is a bool, so a pass's test
// of any or all lanes is a plain branch, a select a conditional move, and
// the table kernels are the scalar ones of dsp/kernels.h.
#ifndef TUL_DSP_LANES_SCALAR_H
#define TUL_DSP_LANES_SCALAR_H

#include <cstdint>

#include "dsp/convert.h"
#include "dsp/kernel_constants.h"
#include "dsp/kernels.h"

namespace tul {
namespace lanes {

struct Scalar {
    using F = float;     // a float lane
    using I = int32_t;   // a 32-bit integer lane
    using M = bool;      // a float lane's mask
    using Codes = uint16_t;  // 16-bit codes, one per lane
    static constexpr int kWidth = 1;

    // Uniform constants: the compiler sees them (immediates or literal loads).
    static constexpr F splat(float x) { return x; }
    template <typename T>
    static const T* opaque(const T* p) { return p; }
    static F zero() { return 0.0f; }
    // x held in a register from here on: the compiler no longer sees its
    // value, so a loop keeps it instead of loading it again for every bin (on
    // VFP; elsewhere nothing).
    static void pin(F& x) {
#ifdef TUL_CONVERT_VFP
        __asm__("" : "+t"(x));
#else
        (void)x;
#endif
    }
    // The same for a pointer: a loop that advances it itself keeps it as it
    // stands, not as several pointers derived from it.
    template <typename T>
    static void pinPointer(T*& p) {
        __asm__("" : "+r"(p));
    }
    // An integer constant held in a register from here on (the compiler no
    // longer sees its value, so a loop keeps it instead of building it again
    // for every bin).
    template <typename T>
    static void pinInt(T& x) {
        __asm__("" : "+r"(x));
    }

    static F load(const float* p) { return *p; }
    static void store(float* p, F v) { *p = v; }
    // An interleaved complex value (re, im).
    static void loadComplex(const float* p, F* re, F* im) {
        *re = p[0];
        *im = p[1];
    }
    static void storeComplex(float* p, F re, F im) {
        p[0] = re;
        p[1] = im;
    }
    static float lane(F v, int) { return v; }

    // Ordered comparisons are false for NaN, the negated ones true.
    static M lt(F a, F b) { return a < b; }
    static M le(F a, F b) { return a <= b; }
    static M gt(F a, F b) { return a > b; }
    static M ge(F a, F b) { return a >= b; }
    static M ngt(F a, F b) { return !(a > b); }
    static M nlt(F a, F b) { return !(a < b); }
    static M nge(F a, F b) { return !(a >= b); }

    // fn(k) for each group k = begin, begin + kWidth, .. below end, end - begin
    // a multiple of four: here each bin, four to a loop step (the compiler
    // leaves a loop whose bins branch as it is; the four share one set of
    // pointer updates).
    template <typename Fn>
    __attribute__((always_inline)) static void eachGroup(int begin, int end, Fn fn) {
        for (int k = begin; k < end; k += 4) {
            fn(k);
            fn(k + 1);
            fn(k + 2);
            fn(k + 3);
        }
    }

    static F select(M m, F a, F b) { return m ? a : b; }
    // choose(m, a, b): m ? a() : b(), only the case taken computed (the
    // lanes compute both and select).
    template <typename A, typename B>
    static F choose(M m, A a, B b) { return m ? a() : b(); }
    static F onlyWhere(M m, F a) { return m ? a : 0.0f; }  // a where m, else 0
    static M both(M a, M b) { return a && b; }
    // bothThen(a, b): a && b(), b() tested only where a holds.
    template <typename B>
    static M bothThen(M a, B b) { return a && b(); }
    static M either(M a, M b) { return a || b; }
    static M andNot(M a, M b) { return !a && b; }  // b and not a
    static bool any(M m) { return m; }
    static bool all(M m) { return m; }
    static int bits(M m) { return m ? 1 : 0; }  // lane j's mask as bit j
    static constexpr int kAllBits = 1;
    static F max(F a, F b) { return a > b ? a : b; }
    static F min(F a, F b) { return select(lt(a, b), a, b); }
    // x held at c or above: c where x is not above c (NaN too), else x.
    static F atLeast(F x, F c) { return select(ngt(x, c), c, x); }
    // x held at c or below: c where x is not below c (NaN too), else x.
    static F atMost(F x, F c) { return select(nlt(x, c), c, x); }
    static F negate(F a) { return -a; }

    // Conversions and the table kernels (dsp/convert.h, dsp/kernels.h).
    static I floatToU32(F x) { return static_cast<I>(tul::floatToU32(x)); }
    static I floatToQ10(F y) { return tul::floatToQ10(y); }
    // The truncation of a value already in the int16 range.
    static I truncate(F y) { return tul::floatToI32(y); }
    // trunc(a * 1024) held in -32768 .. 32767, NaN giving 32767: the exponent
    // of a log-domain value a. On VFP the 16-bit fixed-point conversion
    // truncates and saturates to that range (a * 1024 is exact), and only NaN,
    // which it takes to 0, is tested.
    static I exponentQ10(F a) {
#ifdef TUL_CONVERT_VFP
        if (a != a) return 32767;
        __asm__("vcvt.s16.f32 %0, %0, #10" : "+t"(a));
        int32_t r;
        __builtin_memcpy(&r, &a, sizeof r);
        return static_cast<int16_t>(r);  // the low 16 bits hold the result
#else
        float c = a * kQ10;
        if (c < 0.0f) {
            if (!(c > -32768.0f)) c = -32768.0f;
        } else {
            if (!(c < 32767.0f)) c = 32767.0f;  // NaN too
        }
        return tul::floatToI32(c);
#endif
    }
    static F lnScaled(I x, int16_t q) { return tul::lnScaled(static_cast<uint32_t>(x), q); }
    static F lnScaledOf(F y, int16_t q) { return lnScaled(floatToU32(y), q); }  // lnScaled(floatToU32(y), q)
    static F lnQ20(F v) { return tul::lnQ20(v); }
    static F expQ10(I b) { return tul::expQ10(static_cast<int16_t>(b)); }
    static F expScaled(F a) { return tul::expQ10(tul::floatToQ10(a)); }
    // expScaled(a * q10), q10 being 1024 (on VFP one fixed-point conversion).
    static F expScaledBy(F a, F) { return tul::expScaledQ10(a); }

    // The 16-bit codes of the noise tracker's minima (postfilter/band_codes.h).
    static Codes loadCodes(const uint16_t* p) { return *p; }
    static void storeCodes(uint16_t* p, Codes c) { *p = c; }
    static F codesToFloat(Codes c) { return static_cast<float>(c); }
    // A product's code: below 65535 its truncation, else 65535 (NaN too).
    static Codes toCodes(F p) {
        return p < kernel::kCodeLimit ? static_cast<uint16_t>(tul::floatToU32(p)) : uint16_t{0xFFFF};
    }
    static Codes minCodes(Codes a, Codes b) { return b < a ? b : a; }
};

}  // namespace lanes
}  // namespace tul

#endif
