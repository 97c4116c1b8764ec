// Assembles the generated table fragments into the one constant record.
#include "tables/constant_tables.h"

namespace tul {

// The commas between the includes separate the fragments' initializers, so a fragment must not end
// in a comma of its own. A namespace-scope const has internal linkage by default; extern lets
// other source files link to this one record.
extern const ConstantTables kTables = {
#include "tables/generated/kernel_tables.inc"
    ,
#include "tables/generated/fft_tables.inc"
    ,
#include "tables/generated/smoothing_tables.inc"
    ,
#include "tables/generated/synthesis_tables.inc"
    ,
#include "tables/generated/classifier_tables.inc"
    ,
#include "tables/generated/gmm_tables.inc"
    ,
#include "tables/generated/beamformer_tables.inc"
    ,
#include "tables/generated/marker_tables.inc"
    ,
#include "tables/generated/gmm_enhanced_tables.inc"
    ,
#include "tables/generated/noise_reference_tables.inc"
    ,
#include "tables/generated/detector_tables.inc"
    ,
#include "tables/generated/learned_gain_tables.inc"
};

// With 4-byte floats this is 2088 bytes; an added member or padding stops the build.
static_assert(sizeof(SmoothingTables) == 522 * sizeof(float), "smoothing block is 522 floats");
// That is 16 + 3456 = 3472 bytes, 1728 for each model.
static_assert(sizeof(GmmTables) == 16 + 2 * 1728, "header plus two models");

}  // namespace tul
