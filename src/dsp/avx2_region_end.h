// Closes the region opened by dsp/avx2_region_begin.h. No include guard by
// design.
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
