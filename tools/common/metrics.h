// Objective measures for the tools:
// - SI-SDR: J. Le Roux, S. Wisdom, H. Erdogan, J. R. Hershey, "SDR - half-baked
//   or well done?", ICASSP 2019.
// - STOI: C. H. Taal, R. C. Hendriks, R. Heusdens, J. Jensen, "An algorithm for
//   intelligibility prediction of time-frequency weighted noisy speech",
//   IEEE TASLP 19(7), 2011.
// - noise attenuation in speech pauses and input SNR, on the hop-frame labels
//   of speechFrameLabels (corpus.h).
//
// Alignment: the library's output lags its input by one block (kLibraryLatency
// samples), so the output sample n + 256 belongs to input sample n. The
// functions take the lag of the estimate explicitly; bestSiSdr searches a
// small range of lags around it.
#ifndef TUL_TOOLS_COMMON_METRICS_H
#define TUL_TOOLS_COMMON_METRICS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tools {

constexpr int kLibraryLatency = 256;

// SI-SDR in dB of estimate[n + lag] against reference[n], over the samples
// where both exist. A scaled copy gives a very high value (capped at 200 dB).
double siSdr(const std::vector<float>& reference, const std::vector<float>& estimate, int lag = 0);

// The best SI-SDR over lags minLag..maxLag; bestLag receives the lag.
double bestSiSdr(const std::vector<float>& reference, const std::vector<float>& estimate, int minLag, int maxLag,
                 int* bestLag = nullptr);

// Attenuation in dB (positive = quieter) of output[n + lag] against micA[n]
// over the hop-frames labelled 0 (frame i = samples [i*hop, (i+1)*hop)),
// ignoring frames before skipSamples (e.g. the adaptation at the start).
double pauseAttenuationDb(const std::vector<float>& micA, const std::vector<float>& output,
                          const std::vector<uint8_t>& labels, int lag = kLibraryLatency, int hop = 256,
                          size_t skipSamples = 0);

// Input SNR in dB: mean square of speech over the hop-frames labelled 1
// (frame i = samples [i*hop, (i+1)*hop)) against the mean square of noise
// over the whole signal.
double inputSnrDb(const std::vector<float>& speech, const std::vector<float>& noise,
                  const std::vector<uint8_t>& labels, int hop = 256);

// STOI (0..1) of processed against clean, both at `rate` Hz and aligned
// (pass processed with the lag removed). Resamples to 10 kHz, 1/3-octave
// bands from 150 Hz, 384 ms segments, clipping at -15 dB SDR, removal of
// frames more than 40 dB below the loudest clean frame. NaN when less than
// one 384 ms segment remains.
double stoi(const std::vector<float>& clean, const std::vector<float>& processed, int rate);

// Removes the first `lag` samples of an estimate (and pads the end with
// zeros) so that it lines up with its input.
std::vector<float> alignOutput(const std::vector<float>& output, int lag = kLibraryLatency);

}  // namespace tools

#endif
