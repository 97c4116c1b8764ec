// The noise reference's per-bin passes in AVX2 lanes, the gain's four groups
// of eight bins side by side (dsp/lanes_interleaved.h;
// postfilter/noise_reference_body.h). Only ever called once avx2Usable()
// has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include "dsp/frame_geometry.h"
#include "dsp/kernels.h"
#include "dsp/lanes_avx2.h"
#include "postfilter/noise_gain_constants.h"
#include "postfilter/noise_reference.h"
#include "postfilter/noise_reference_lanes.h"
#include "postfilter/noise_tracker.h"
#include "postfilter/postfilter_gain.h"
#include "postfilter/postfilter_lanes.h"
#include "postfilter/presence_floor_constants.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "postfilter/noise_reference_body.h"

namespace tul {

template void noiseReferencePass<lanes::Avx2>(NoiseReferenceState*, const NoiseReferenceArrays&,
                                            const NoiseReferenceBlock&);
template void referencePowerPass<lanes::Avx2>(NoiseReferenceState*, const float*, const float*, const float*, float);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
