// The minimum search's two per-bin steps eight bins at a time in AVX2 lanes
// (postfilter/minima_body.h). Only ever called once avx2Usable() has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include "dsp/lanes_avx2.h"
#include "postfilter/band_codes.h"
#include "postfilter/minima_constants.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_lanes.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "postfilter/minima_body.h"

namespace tul {

template bool minimaFirstPass<lanes::Avx2>(NoiseTracker*, const float*, float*);
template void minimaSecondPass<lanes::Avx2>(NoiseTracker*, const float*, const float*);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
