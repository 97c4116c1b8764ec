// Independent renderings of the library's kernels, written out operation by
// operation with other integer idioms than the library (16-bit wrapping and
// floor division by arithmetic, bit fields by division and remainder), so a
// shortcut in either shows up as a mismatch. The cross-check tests compare
// them bit for bit with the library; the second tracker and the second block
// pipeline are built on them.
#ifndef TUL_TESTS_REFERENCE_KERNELS_H
#define TUL_TESTS_REFERENCE_KERNELS_H

#include <cstdint>

namespace reference {

// Two's-complement wrap of an integer into int16, by arithmetic only.
int32_t wrap16(int32_t v);
// Division rounded towards minus infinity.
int32_t floorDiv(int32_t a, int32_t b);

// Saturating conversions: truncation towards zero, NaN to 0.
uint32_t toU32(float x);
int32_t toI32(float x);

// ln(x * 2^-q) from the 512-entry table, a multiple of 2^-10.
float lnScaled(uint32_t x, int16_t q);
// e^(b / 1024) from the fraction and integer tables.
float expQ10(int16_t b);
// ln(e^a + e^b) by the correction table.
float logAdd(float a, float b);
// The exponential integral E1(x) in its three pieces, clamped.
float expIntegral(float x);
// The postfilter's forms: ln(x) in Q20 and expQ10 of a float's low 16 bits.
float lnQ20(float x);
float expOfFloat(float a);

// y[n] = sum over j of x[j] w[n - j], from 0.0, j increasing; a + taps - 1 outputs.
void convolve(const float* x, int a, const float* w, int taps, float* y);

// The noise tracker's band code of a power in bin k: scaled by 2e-6 (as a
// float), 2^-14 or 2^-11 by band, truncated, saturated at 65535; and back.
uint16_t bandCode(float x, int k);
float bandPower(uint16_t code, int k);

// One 512-sample frame windowed, scaled to +-1, split into even samples at
// split[0..255] and odd ones at split[260..515] and transformed forward into
// spectrum (514 floats). split is the transform's 520-float input buffer.
void analyseFrame(const float* frame, float* split, float* spectrum);

}  // namespace reference

#endif
