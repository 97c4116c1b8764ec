// Whether an array is finite, by one sum: a sum of floats is finite only if
// every term is (or, for terms the library's valid input never produces,
// their sum overflows, which counts as non-finite too). Eight partial sums,
// so that the compiler may keep them in vector lanes: the order of the
// additions does not decide whether the result is finite.
#ifndef TUL_DSP_FINITE_H
#define TUL_DSP_FINITE_H

namespace tul {

inline bool finiteSum(float sum) { return sum - sum == 0.0f; }

// n a multiple of 8.
inline bool allFinite(const float* x, int n) {
    float part[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; i += 8) {
        for (int j = 0; j < 8; ++j) part[j] = part[j] + x[i + j];
    }
    float sum = 0.0f;
    for (int j = 0; j < 8; ++j) sum = sum + part[j];
    return finiteSum(sum);
}

}  // namespace tul

#endif
