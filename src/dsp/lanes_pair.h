// Two groups of a lane type side by side: Pair<L> has the names of L, twice
// its width (Pair<Pair<L>> four groups), and does each of L's operations on
// both groups in turn, so that the groups' dependent chains are interleaved
// in the instruction stream and overlap in the processor's out-of-order
// window (a per-bin pass of hundreds of dependent instructions per group
// otherwise leaves most of the machine idle). Each lane still does L's operations in L's order, so the
// bits are L's. A step the pass skips where no lane of a group takes it is
// taken by both groups where a lane of either takes it: the lanes that do
// not take it select their other value, as they would in L.
//
// Included by a lane header inside its instruction-set region (so that
// every operation inlines into the passes; the SSE2 lanes are the baseline,
// so a file compiled for AVX2 includes dsp/lanes_avx2.h, which includes this
// header in its region, before any Pair<Avx2> is used), which then names a
// Pair as its interleaved type (dsp/lanes_interleaved.h).
#ifndef TUL_DSP_LANES_PAIR_H
#define TUL_DSP_LANES_PAIR_H

#include <cstdint>
#include <type_traits>

namespace tul {
namespace lanes {

// L's vector of floats (kind 0), of integers (1), of codes (2) or its mask
// (3, where it is not the vector of floats).
template <class L, int kind>
struct LaneOf;
template <class L>
struct LaneOf<L, 0> {
    using Type = typename L::F;
};
template <class L>
struct LaneOf<L, 1> {
    using Type = typename L::I;
};
template <class L>
struct LaneOf<L, 2> {
    using Type = typename L::Codes;
};
template <class L>
struct LaneOf<L, 3> {
    using Type = typename L::M;
};

// One value of each group.
template <class L, int kind>
struct Two {
    typename LaneOf<L, kind>::Type lo;
    typename LaneOf<L, kind>::Type hi;
};

#define TUL_PAIR_OPERATOR(op)                                                                   \
    template <class L, int kind>                                                                \
    __attribute__((always_inline)) inline Two<L, kind> operator op(const Two<L, kind>& a,       \
                                                                   const Two<L, kind>& b) {     \
        return {a.lo op b.lo, a.hi op b.hi};                                                    \
    }
TUL_PAIR_OPERATOR(+)
TUL_PAIR_OPERATOR(-)
TUL_PAIR_OPERATOR(*)
TUL_PAIR_OPERATOR(/)
#undef TUL_PAIR_OPERATOR

template <class L>
struct Pair {
    static_assert(L::kWidth <= 16, "bits() holds one bit per lane in an int");
    using F = Two<L, 0>;
    using I = Two<L, 1>;
// The test of the types only (vector types' attributes do not matter to it).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
    static constexpr bool kMaskIsFloat = std::is_same<typename L::M, typename L::F>::value;
#pragma GCC diagnostic pop
    using M = Two<L, kMaskIsFloat ? 0 : 3>;
    using Codes = Two<L, 2>;
    static constexpr int kHalf = L::kWidth;
    static constexpr int kWidth = 2 * L::kWidth;

    static constexpr F splat(float x) { return {L::splat(x), L::splat(x)}; }
    template <typename T>
    __attribute__((always_inline)) static const T* opaque(const T* p) {
        return L::opaque(p);
    }
    __attribute__((always_inline)) static F zero() { return {L::zero(), L::zero()}; }

    __attribute__((always_inline)) static F load(const float* p) { return {L::load(p), L::load(p + kHalf)}; }
    __attribute__((always_inline)) static void store(float* p, F v) {
        L::store(p, v.lo);
        L::store(p + kHalf, v.hi);
    }

#define TUL_PAIR_COMPARE(name) \
    __attribute__((always_inline)) static M name(F a, F b) { return {L::name(a.lo, b.lo), L::name(a.hi, b.hi)}; }
    TUL_PAIR_COMPARE(lt)
    TUL_PAIR_COMPARE(le)
    TUL_PAIR_COMPARE(gt)
    TUL_PAIR_COMPARE(ge)
    TUL_PAIR_COMPARE(ngt)
    TUL_PAIR_COMPARE(nlt)
    TUL_PAIR_COMPARE(nge)
    TUL_PAIR_COMPARE(max)
#undef TUL_PAIR_COMPARE
#define TUL_PAIR_BOUND(name) \
    __attribute__((always_inline)) static F name(F a, F b) { return {L::name(a.lo, b.lo), L::name(a.hi, b.hi)}; }
    TUL_PAIR_BOUND(min)
    TUL_PAIR_BOUND(atLeast)
    TUL_PAIR_BOUND(atMost)
#undef TUL_PAIR_BOUND

    __attribute__((always_inline)) static F select(M m, F a, F b) {
        return {L::select(m.lo, a.lo, b.lo), L::select(m.hi, a.hi, b.hi)};
    }
    template <typename A, typename B>
    __attribute__((always_inline)) static F choose(M m, A a, B b) {
        return select(m, a(), b());
    }
    __attribute__((always_inline)) static F onlyWhere(M m, F a) {
        return {L::onlyWhere(m.lo, a.lo), L::onlyWhere(m.hi, a.hi)};
    }
    __attribute__((always_inline)) static M both(M a, M b) { return {L::both(a.lo, b.lo), L::both(a.hi, b.hi)}; }
    template <typename B>
    __attribute__((always_inline)) static M bothThen(M a, B b) {
        return both(a, b());
    }
    __attribute__((always_inline)) static M either(M a, M b) {
        return {L::either(a.lo, b.lo), L::either(a.hi, b.hi)};
    }
    __attribute__((always_inline)) static M andNot(M a, M b) {
        return {L::andNot(a.lo, b.lo), L::andNot(a.hi, b.hi)};
    }
    __attribute__((always_inline)) static bool any(M m) { return L::any(L::either(m.lo, m.hi)); }
    __attribute__((always_inline)) static bool all(M m) { return L::all(L::both(m.lo, m.hi)); }
    // One bit per lane, up to 32 lanes.
    __attribute__((always_inline)) static int bits(M m) { return L::bits(m.lo) | (L::bits(m.hi) << kHalf); }
    static constexpr int kAllBits = L::kAllBits | (L::kAllBits << kHalf);
    __attribute__((always_inline)) static F negate(F a) { return {L::negate(a.lo), L::negate(a.hi)}; }

    __attribute__((always_inline)) static I floatToU32(F x) { return {L::floatToU32(x.lo), L::floatToU32(x.hi)}; }
    __attribute__((always_inline)) static I floatToQ10(F y) { return {L::floatToQ10(y.lo), L::floatToQ10(y.hi)}; }
    __attribute__((always_inline)) static I truncate(F y) { return {L::truncate(y.lo), L::truncate(y.hi)}; }
    __attribute__((always_inline)) static F lnScaled(I x, int16_t q) {
        return {L::lnScaled(x.lo, q), L::lnScaled(x.hi, q)};
    }
    __attribute__((always_inline)) static F lnScaledOf(F y, int16_t q) {
        return {L::lnScaledOf(y.lo, q), L::lnScaledOf(y.hi, q)};
    }
    __attribute__((always_inline)) static F expQ10(I b) { return {L::expQ10(b.lo), L::expQ10(b.hi)}; }
    __attribute__((always_inline)) static F lnQ20(F v) { return {L::lnQ20(v.lo), L::lnQ20(v.hi)}; }
    __attribute__((always_inline)) static F expScaled(F a) { return {L::expScaled(a.lo), L::expScaled(a.hi)}; }
    __attribute__((always_inline)) static F expScaledBy(F a, F q10) {
        return {L::expScaledBy(a.lo, q10.lo), L::expScaledBy(a.hi, q10.hi)};
    }

    __attribute__((always_inline)) static Codes loadCodes(const uint16_t* p) {
        return {L::loadCodes(p), L::loadCodes(p + kHalf)};
    }
    __attribute__((always_inline)) static void storeCodes(uint16_t* p, Codes c) {
        L::storeCodes(p, c.lo);
        L::storeCodes(p + kHalf, c.hi);
    }
    __attribute__((always_inline)) static F codesToFloat(Codes c) {
        return {L::codesToFloat(c.lo), L::codesToFloat(c.hi)};
    }
    __attribute__((always_inline)) static Codes toCodes(F p) { return {L::toCodes(p.lo), L::toCodes(p.hi)}; }
    __attribute__((always_inline)) static Codes minCodes(Codes a, Codes b) {
        return {L::minCodes(a.lo, b.lo), L::minCodes(a.hi, b.hi)};
    }
};

}  // namespace lanes
}  // namespace tul

#endif
