// The table-driven logarithm, exponential, log-add and exponential integral
// are defined inline in dsp/kernels.h; this unit only checks that the header
// stands on its own.
#include "dsp/kernels.h"
