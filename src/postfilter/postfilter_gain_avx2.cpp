// The postfilter's noise update and gain, its presence factors and its
// presence probability and floored gain in AVX2 lanes, four groups of eight
// bins side by side (dsp/lanes_interleaved.h; postfilter/noise_gain_body.h,
// presence_factor_body.h, presence_floor_body.h). Only ever called once
// avx2Usable() has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"
#include "postfilter/noise_gain_constants.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_factor_constants.h"
#include "postfilter/presence_floor_constants.h"

// Every header the bodies include is included above, so only the bodies'
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "postfilter/noise_gain_body.h"
#include "postfilter/presence_factor_body.h"
#include "postfilter/presence_floor_body.h"

namespace tul {

template float noiseAndGainPass<lanes::Avx2>(NoiseTracker*, const NoiseGainPass&);
template void presenceAndFloorPass<lanes::Avx2>(NoiseTracker*, const PresenceFloorPass&);
template void presenceFactorsPass<lanes::Avx2>(float*, int);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
