// What the lane cross-checks feed the per-bin passes and how they compare
// them: the same bits on every lane width.
#ifndef TUL_TESTS_POSTFILTER_LANE_VALUES_H
#define TUL_TESTS_POSTFILTER_LANE_VALUES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/test_support.h"

namespace lanetest {

// A value of the kind the arrays hold, an edge (one draw in `period` each:
// any bit pattern, NaN, infinity, zero) or else uniform in [0, scale). Where
// two NaNs meet, the result is the first operand's, and which operand comes
// first is the compiler's choice (it differs between the scalar form and the
// lanes); so the NaNs here are all the one invalid operations produce (sign
// set, no payload), as are the NaNs arising inside.
inline float someValue(testsupport::Random& random, float scale, uint32_t period) {
    const float invalid = testsupport::floatFromBits(0xFFC00000u);
    const uint64_t r = random.next();
    switch (r % period) {
        case 0: {
            const float bits = testsupport::floatFromBits(static_cast<uint32_t>(r >> 32));
            return bits != bits ? invalid : bits;
        }
        case 1: return invalid;
        case 2: return std::numeric_limits<float>::infinity();
        case 3: return 0.0f;
        default: return random.uniform(0.0f, scale);
    }
}

inline void expectSameArray(const float* a, const float* b, const char* name, int round) {
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(testsupport::bitsOf(a[k]), testsupport::bitsOf(b[k])) << name << " bin " << k << " round " << round;
    }
}

}  // namespace lanetest

#endif
