// The constants of the speech presence probability and the floored gain
// (postfilter/presence_floor_body.h, postfilter/postfilter_gain.h).
#ifndef TUL_POSTFILTER_PRESENCE_FLOOR_CONSTANTS_H
#define TUL_POSTFILTER_PRESENCE_FLOOR_CONSTANTS_H

namespace tul {
namespace presence_floor {

constexpr float kOne = 1.0f;
constexpr float kCertain = 1e-15f;      // q0 below it: speech present
constexpr float kUncertain = 0.9f;      // q0 not below it: speech absent
constexpr float kFreeze = 30.0f;        // beyond v = 30 speech is present
constexpr float kLowest = -32768.0f;    // the gain's exponent range (int16)
constexpr float kHighest = 32767.0f;
// ln of the gain floors of floor modes 0 (-15 dB) and 1 (-12 dB); mode 2
// takes the per-bin lnFloorTable.
constexpr float kLnFloorMinus15Db = -1.7269388f;
constexpr float kLnFloorMinus12Db = -1.381551f;

}  // namespace presence_floor
}  // namespace tul

#endif
