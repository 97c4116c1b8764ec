// The fixed 512-point real FFT pair. Forward: X[k] = sum x[n] e^(-i 2 pi k n/512),
// k = 0..256, unnormalised. Inverse: y[n] = sum over k = 0..511 of
// X[k] e^(+i 2 pi k n / 512) with Hermitian symmetry, unnormalised, so forward
// then inverse gives 512 x[n].
#ifndef TUL_DSP_FFT_H
#define TUL_DSP_FFT_H

#include "dsp/instruction_sets.h"

namespace tul {

// input: split buffer of at least 516 floats, even-indexed samples in floats
// 0..255 and odd-indexed samples in floats 260..515. On return input floats
// 0..257 hold the odd samples' 256-point half spectrum, floats 258 and 259
// are 0 and floats 260..515 are unchanged. output: 514 floats (HalfSpectrum);
// floats past 513 are not touched. The buffers must not overlap.
void realFftForward(float* input, float* output);

#ifdef TUL_LANES_AVX2
// realFftForward's two x86-64 forms, the same bits: four lanes (SSE2) and
// eight (AVX2, only where avx2Usable() holds; dsp/fft_avx2.cpp). The library
// picks one when it is loaded; the tests run both.
void realFftForwardSse2(float* input, float* output);
void realFftForwardAvx2(float* input, float* output);
// realFftInverse's two x86-64 forms, the same bits and the same work-space
// contents left behind (dsp/fft_avx2.cpp for the AVX2 one).
void realFftInverseSse2(const float* spectrum, float* output, float* splitWork, float* halfWork);
void realFftInverseAvx2(const float* spectrum, float* output, float* splitWork, float* halfWork);
#endif

// spectrum: HalfSpectrum (514 floats, read only; imaginary parts of bins 0
// and 256 ignored). output: 512 samples. splitWork (514 floats) and halfWork
// (257 floats) are work space, left overwritten; neither spectrum nor output
// may lie in them. The pipeline hands it the Instance's specA and gain.
void realFftInverse(const float* spectrum, float* output, float* splitWork, float* halfWork);

// 256 real values in, 129-bin half spectrum out in floats 0..256 (float 1 set
// to 0, float 257 never written).
void halfFftForward(const float* input, float* output);

// 257-float half spectrum in (floats 0 and 2..256 read), 256 real values out.
// Floats 0..255 of the input are overwritten.
void halfFftInverse(float* input, float* output);

}  // namespace tul

#endif
