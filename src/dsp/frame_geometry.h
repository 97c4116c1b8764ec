// The frame geometry every stage works in, and the fixed-point scales of the
// int16 tables. Blocks of 256 samples at 16 kHz, analysed in 512-sample
// frames: a HalfSpectrum holds bins 0..256 as (re, im) pairs, a PowerSpectrum
// and a GainVector bins 0..255 (the Nyquist bin is never used). The
// beamformer's adaptive parts advance on half a hop.
#ifndef TUL_DSP_FRAME_GEOMETRY_H
#define TUL_DSP_FRAME_GEOMETRY_H

namespace tul {

constexpr int kFftSize = 512;                        // samples per analysis frame
constexpr int kHop = 256;                            // samples per block
constexpr int kSubHop = kHop / 2;                    // the beamformer's sub-frame hop
constexpr int kHalfSpectrumBins = kFftSize / 2 + 1;  // 257: bins 0..256
constexpr int kHalfSpectrumFloats = 2 * kHalfSpectrumBins;  // 514
constexpr int kBins = kFftSize / 2;                  // 256: bins 0..255

// The split transform input: even-indexed samples in floats 0..255, odd ones
// from this offset on.
constexpr int kSplitOddOffset = kBins + 4;           // 260

// Fixed-point scales: Q15 (windows, band weights, DCT), Q14 (initial transfer
// function), Q10 (log-domain values handed to expQ10, and the kernels'
// results) and Q16 (the exponential kernel's table arithmetic).
constexpr float kQ15 = 3.0517578125e-05f;            // 2^-15
constexpr float kQ14 = 6.103515625e-05f;             // 2^-14
constexpr float kQ10 = 1024.0f;                      // 2^10
constexpr float kQ10Step = 0.0009765625f;            // 2^-10
constexpr float kQ16Step = 1.52587890625e-05f;       // 2^-16

static_assert(kHop * 2 == kFftSize, "frames overlap by half");
static_assert(kHalfSpectrumFloats == 514, "HalfSpectrum");

}  // namespace tul

#endif
