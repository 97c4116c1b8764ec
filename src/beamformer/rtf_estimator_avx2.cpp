// The transfer-function estimator's per-bin passes eight bins at a time in
// AVX2 lanes (beamformer/rtf_body.h). Only ever called once avx2Usable() has
// held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include "beamformer/beamformer.h"
#include "beamformer/bounded_update.h"
#include "beamformer/rtf_constants.h"
#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "beamformer/rtf_body.h"

namespace tul {

template void rtfSmoothPass<lanes::Avx2>(BeamformerState*, const float*, const float*, const float*,
                                         const float*);
template void rtfAdaptPass<lanes::Avx2>(BeamformerState*, const float*, const float*, float, bool);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
