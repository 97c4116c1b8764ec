// The constants of the presence factors (postfilter/presence_factor_body.h).
#ifndef TUL_POSTFILTER_PRESENCE_FACTOR_CONSTANTS_H
#define TUL_POSTFILTER_PRESENCE_FACTOR_CONSTANTS_H

namespace tul {

// Below kPresenceFactorLow (and for NaN) the share is 0.005, from
// kPresenceFactorHigh on it is 1: decibels(x) reads x only through the integer
// u = floatToU32(x * 2^20), which grows with x, and the share is 0.005 for
// every u up to 104959 and 1 for every u from 332288 on (a test checks every
// u). x * 2^20 is exact, so x < 104960 / 2^20 gives u <= 104959 and
// x >= 332288 / 2^20 gives u >= 332288. Between the two the logarithm decides.
constexpr float kPresenceFactorLow = 0x1.9ap-4f;    // 104960 / 2^20, about 0.1001
constexpr float kPresenceFactorHigh = 0x1.448p-2f;  // 332288 / 2^20, about 0.3169

namespace presence_factor {

constexpr float kNone = 0.005f;           // the share of speech at and below -10 dB
constexpr float kAll = 1.0f;              // from -5 dB on
constexpr float kDecibels = 4.3429446f;   // 10 / ln 10
constexpr float kRampFrom = -10.0f;       // the share rises linearly from -10 to -5 dB
constexpr float kRampOffset = 10.0f;
constexpr float kRampTo = -5.0f;
constexpr float kRampSlope = 0.199f;
constexpr float kNoLevel = -100.0f;       // decibels of x <= 0

}  // namespace presence_factor
}  // namespace tul

#endif
