// The learned gain's band sums and the element-wise steps of its network,
// eight lanes at a time in AVX2 (network/gain_features_body.h,
// gain_network_body.h). Only ever called once
// avx2Usable() has held.
#include "dsp/instruction_sets.h"

#ifdef TUL_LANES_AVX2

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "dsp/frame_geometry.h"
#include "dsp/lanes_avx2.h"
#include "network/learned_gain.h"
#include "network/network_lanes.h"
#include "tables/constant_tables.h"

// Every header the body includes is included above, so only the body's
// templates are compiled for AVX2.
#include "dsp/avx2_region_begin.h"

#include "network/gain_features_body.h"
#include "network/gain_network_body.h"

namespace tul {

template void gainNetworkLanes<8>(const LearnedGainMemory&);
template void channelFeaturesLanes<8>(const LearnedGainMemory&, const float*, const float*, const float*);
template void trackerFeaturesLanes<8>(const LearnedGainMemory&, const TrackerView&);
template void blendGainLanes<8>(const float*, float*, bool);

}  // namespace tul

#include "dsp/avx2_region_end.h"

#endif
