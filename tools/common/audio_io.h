// Reading and writing audio for the host tools.
//
// Samples are floats in the numeric range of 16-bit PCM (full scale 32768),
// the range the library works in.
#ifndef TUL_TOOLS_COMMON_AUDIO_IO_H
#define TUL_TOOLS_COMMON_AUDIO_IO_H

#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// A sample in that range as 16-bit PCM: rounded half away from zero,
// saturated at the ends, NaN as 0 (the example host program's rounding).
inline int16_t toPcm16(float x) {
    const float r = x < 0.0f ? x - 0.5f : x + 0.5f;
    if (!(r > -32768.0f)) return x != x ? 0 : -32768;
    if (r >= 32767.0f) return 32767;
    return static_cast<int16_t>(r);
}

// Decodes any audio file to mono at `rate` Hz. WAV, FLAC and Ogg Vorbis are
// read with libsndfile; G.722 and Opus (and anything libsndfile rejects) are
// decoded by an ffmpeg child process started with an argument vector, so the
// path never passes through a shell. Channels are averaged; resampling uses
// libsoxr at high quality. nativeRate, when given, receives the file's own
// sampling rate. "-" reads standard input (libsndfile formats only).
// Returns false with a message in *error on failure.
bool loadMono(const std::string& path, int rate, std::vector<float>* out, std::string* error,
              int* nativeRate = nullptr);

// Reads a file as it is (no resampling, no mixing): interleaved samples,
// every sample format scaled to the 16-bit range. "-" reads standard input.
bool readWav(const std::string& path, std::vector<float>* interleaved, int* channels, int* rate,
             std::string* error);

// Writes 16-bit PCM WAV; samples are rounded to nearest and clipped to
// -32768..32767. The file appears under its name only once complete (it is
// written beside it under a temporary name, then renamed). Returns false
// with a message on failure, leaving nothing behind.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
              std::string* error);

// High-quality resampling of one channel with libsoxr. wideBand keeps 99 %
// of the lower rate's band (a steeper, longer filter): what the library's
// output marker, at 7.74-8 kHz, needs to survive a rate change there and
// back.
std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate, bool wideBand = false);

// The quality those resamplings use, for streaming resamplers.
constexpr double kWideBandPassband = 0.99;
soxr_quality_spec_t resamplerQuality(bool wideBand);

// Runs a program with the given argument vector (argv[0] looked up in PATH),
// its standard output captured into *output and its standard error discarded. Returns the exit status, or -1
// when the program could not be started.
int runCapture(const std::vector<std::string>& argv, std::string* output);

}  // namespace tools

#endif
