// The magnitude bound shared by the transfer-function estimator and the noise
// canceller.
#ifndef TUL_BEAMFORMER_BOUNDED_UPDATE_H
#define TUL_BEAMFORMER_BOUNDED_UPDATE_H

#include <cmath>

#include "beamformer/beamformer.h"

namespace tul {

// Stores the candidate (candRe, candIm) in *coefficient unless its squared
// magnitude exceeds squaredBound; then the previous value is scaled by
// bound / (|candidate| + 1e-15) instead, so the coefficient shrinks toward 0
// rather than following an outlying step. The square root is the library's
// only maths call, taken only past the bound.
inline void storeBounded(Complex* coefficient, float candRe, float candIm, float bound, float squaredBound) {
    const float m = candRe * candRe + candIm * candIm;
    if (m > squaredBound) {
        const float magnitude = static_cast<float>(std::sqrt(static_cast<double>(m)));
        const float f = bound / (magnitude + 1e-15f);
        coefficient->re = coefficient->re * f;
        coefficient->im = coefficient->im * f;
    } else {
        coefficient->re = candRe;
        coefficient->im = candIm;
    }
}

}  // namespace tul

#endif
