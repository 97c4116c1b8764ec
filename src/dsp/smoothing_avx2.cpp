// The convolution's middle run sixteen outputs at a time in AVX2 lanes
// (dsp/smoothing_body.h). Only ever called once avx2Usable() has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include <cstdint>

#include "dsp/dispatch.h"
#include "dsp/lanes_avx2.h"
#include "dsp/lanes_scalar.h"
#include "dsp/lanes_sse2.h"
#include "dsp/smoothing.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "dsp/smoothing_body.h"

namespace tul {

template void convolvePass<lanes::Avx2>(const float*, uint32_t, const float*, uint32_t, float*);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
