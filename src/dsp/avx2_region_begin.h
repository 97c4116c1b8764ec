// Opens the region of a file whose functions are compiled for AVX2 (closed by
// dsp/avx2_region_end.h): only ever called once avx2Usable() has held. The
// headers included before it stay baseline code. No include guard by design:
// each region includes it once.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
