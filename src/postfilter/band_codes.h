// The 16-bit band codes in which the noise tracker stores its minima of
// smoothed power. Three bands with their own scale: bins 0..63 in steps of
// 500000, bins 64..127 in steps of 2^14, bins 128..255 in steps of 2^11.
// Reading a low-band code back uses 500000 itself, not the reciprocal of the
// single-precision scale, so a low-band code does not always survive a round
// trip (1077 comes back as 1076). Codes are unsigned throughout.
#ifndef TUL_POSTFILTER_BAND_CODES_H
#define TUL_POSTFILTER_BAND_CODES_H

#include <cstdint>

#include "dsp/convert.h"

namespace tul {

inline float bandCodeScale(int k) {
    if (k < 64) return 1.999999995e-06f;
    if (k < 128) return 6.103515625e-05f;
    return 0.00048828125f;
}

inline float bandReadBack(int k) {
    if (k < 64) return 500000.0f;
    if (k < 128) return 16384.0f;
    return 2048.0f;
}

// Powers whose scaled value reaches 65535 saturate there.
inline uint16_t powerToBandCode(float x, float scale) {
    const float p = x * scale;
    if (p < 65535.0f) return static_cast<uint16_t>(floatToU32(p));
    return 65535u;
}

inline uint16_t powerToCode(float x, int k) { return powerToBandCode(x, bandCodeScale(k)); }

inline float codeToPower(uint16_t code, int k) {
    return static_cast<float>(code) * bandReadBack(k);
}

// The three bands with their scales, for loops that go band by band and so
// keep the scales out of the per-bin work: bins begin .. end - 1 use
// bandCodeScale and bandReadBack of any bin in the band.
struct CodeBand {
    int begin;
    int end;
    float scale;
    float readBack;
};

constexpr CodeBand kCodeBands[3] = {
    {0, 64, 1.999999995e-06f, 500000.0f},
    {64, 128, 6.103515625e-05f, 16384.0f},
    {128, 256, 0.00048828125f, 2048.0f},
};

inline uint16_t minCode(uint16_t a, uint16_t b) { return b < a ? b : a; }

}  // namespace tul

#endif
