// The constants of the minimum search's two per-bin steps
// (postfilter/minima_body.h).
#ifndef TUL_POSTFILTER_MINIMA_CONSTANTS_H
#define TUL_POSTFILTER_MINIMA_CONSTANTS_H

namespace tul {
namespace minima {

constexpr float kMemory = 0.1f;         // the smoothed powers' step in time
constexpr float kAbsentPower = 7.636f;  // gamma0 Bmin: y below it times the minimum may be noise
constexpr float kIndicator = 2.7722f;   // zeta0 Bmin: the smoothed power below it times the minimum too
constexpr float kOne = 1.0f;

}  // namespace minima
}  // namespace tul

#endif
