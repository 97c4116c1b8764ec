// The transfer-function estimator's per-bin loops eight bins at a time in AVX2
// lanes (rtf_lanes_body.h, as the SSE2 loops of rtf_estimator.cpp). Only ever
// called once avx2Usable() has held; the functions of the headers included
// here stay baseline code.
#include "beamformer/canceller_lanes.h"

#ifdef TUL_CANCELLER_AVX2

#include <cstdint>
#include <cstring>

#include "beamformer/bounded_update.h"
#include "beamformer/rtf_constants.h"
#include "dsp/frame_geometry.h"

#include "dsp/avx2_region_begin.h"

namespace tul {

namespace {

using namespace rtf;

#define TUL_RTF_N 8
#include "beamformer/rtf_lanes_body.h"
#undef TUL_RTF_N

}  // namespace

void rtfSmoothAvx2(BeamformerState* state, const float* a, const float* b, const float* presence,
                   const float* gain) {
    rtfSmoothBody(state, a, b, presence, gain);
}

void rtfAdaptAvx2(BeamformerState* state, const float* presence, const float* wiener, float step, bool adapt) {
    rtfAdaptBody(state, presence, wiener, step, adapt);
}

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
