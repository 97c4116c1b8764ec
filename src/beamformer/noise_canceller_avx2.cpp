// The fixed beamformer and the noise canceller eight bins at a time in AVX2
// lanes (beamformer/canceller_body.h). Only ever called once avx2Usable() has
// held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include "beamformer/beamformer.h"
#include "beamformer/bounded_update.h"
#include "beamformer/canceller_constants.h"
#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "beamformer/canceller_body.h"

namespace tul {

template void cancelNoisePass<lanes::Avx2>(BeamformerState*, const float*, const float*, const float*,
                                           const float*, float, float, float*);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
