// The learned gain's fully connected layers, AVX2 path (network_lanes.h):
// 32 units (four registers) at a time, then 16; the same operations per unit,
// in the same order, as the portable path.
#include "network/network_lanes.h"

#ifdef TUL_LANES_AVX2

#include <immintrin.h>
#include <cstddef>

#include "dsp/avx2_region_begin.h"

namespace tul {

void affineAvx2(const float* weights, const float* bias, const float* x, int inputs, int units, float* out) {
    int j = 0;
    for (; j + 32 <= units; j += 32) {
        __m256 a0 = _mm256_loadu_ps(bias + j);
        __m256 a1 = _mm256_loadu_ps(bias + j + 8);
        __m256 a2 = _mm256_loadu_ps(bias + j + 16);
        __m256 a3 = _mm256_loadu_ps(bias + j + 24);
        // Two blocks of the weights, the second 16 * inputs floats on.
        const float* w = weights + j * inputs;
        const ptrdiff_t next = static_cast<ptrdiff_t>(kUnitBlock) * inputs;
        for (int i = 0; i < inputs; ++i, w += kUnitBlock) {
            const __m256 xi = _mm256_broadcast_ss(x + i);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w), xi));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w + 8), xi));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(w + next), xi));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(w + next + 8), xi));
        }
        _mm256_storeu_ps(out + j, a0);
        _mm256_storeu_ps(out + j + 8, a1);
        _mm256_storeu_ps(out + j + 16, a2);
        _mm256_storeu_ps(out + j + 24, a3);
    }
    for (; j < units; j += 16) {
        __m256 a0 = _mm256_loadu_ps(bias + j);
        __m256 a1 = _mm256_loadu_ps(bias + j + 8);
        const float* w = weights + j * inputs;
        for (int i = 0; i < inputs; ++i, w += kUnitBlock) {
            const __m256 xi = _mm256_broadcast_ss(x + i);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w), xi));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w + 8), xi));
        }
        _mm256_storeu_ps(out + j, a0);
        _mm256_storeu_ps(out + j + 8, a1);
    }
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
