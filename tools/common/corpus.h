// The speech and noise material of the tools: real recordings from Debian
// data packages (found with `dpkg -L`), synthetic noises, babble.
//
// Speech talkers (one per package and language folder):
//   asterisk-f        asterisk-core-sounds-en-g722 and -es-g722 (one talker)
//   asterisk-it       asterisk-core-sounds-it-g722
//   klettres-LANG     klettres-data voice folders da de en en_GB es he it pt_BR tn
//   ktuberling-LANG   ktuberling-data sound folders ca da de el en es nn sl sr
//   alsa              alsa-utils channel-test voice files (not Noise.wav)
// The evaluation talkers (held out of training and calibration) are listed
// by kEvalTalkers; every other talker is a training talker.
//
// All audio is mono at 16 kHz in the numeric range of 16-bit PCM. Decoding
// is slow, so decoded audio is cached under ${XDG_CACHE_HOME:-~/.cache}/tul-corpus/,
// keyed by path, size and modification time.
#ifndef TUL_TOOLS_COMMON_CORPUS_H
#define TUL_TOOLS_COMMON_CORPUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr int kCorpusRate = 16000;

struct Utterance {
    std::string path;
    std::string talker;
    std::vector<float> samples;  // 16 kHz, leading and trailing silence trimmed
};

enum class Split { Train, Eval, All };

// The held-out talkers: the Italian male prompt talker, two klettres talkers
// and one ktuberling talker.
extern const char* const kEvalTalkers[];
extern const size_t kEvalTalkerCount;
bool isEvalTalker(const std::string& talker);

// Real human speech of the split, sorted by path. Drops narrowband files
// (native rate below 16 kHz, or no energy above about 4 kHz) and files shorter
// than 0.3 s after trimming. Returns an empty set and a message naming the
// missing package when one is not installed.
std::vector<Utterance> loadSpeech(Split split, std::string* error);

// Per hop-frame speech activity of clean speech: frame i covers samples
// [i*hop, i*hop + window) (zero past the end), there are ceil(size/hop)
// frames, and a frame is 1 when its energy is within rangeDb (40 dB) of the
// loudest frame and its mean square is above kSpeechFloor.
constexpr double kSpeechFloor = 10.0;  // mean square, about -80 dB of full scale
std::vector<uint8_t> speechFrameLabels(const std::vector<float>& clean, int hop = 256, int window = 512,
                                       double rangeDb = 40.0);

// The real non-speech recordings allowed for noise, at 16 kHz, in a fixed
// order; names (optional) receives their file names.
std::vector<std::vector<float>> loadNoiseRecordings(std::string* error, std::vector<std::string>* names = nullptr);

enum class NoiseKind { White, Pink, Brown, Hum, Clicks };
const char* noiseKindName(NoiseKind kind);

// Synthetic noise at 16 kHz, RMS 1000, deterministic from the seed.
// Hum: 50 or 60 Hz with decaying harmonics and slow drift. Clicks: keyboard-
// like press and release transients at irregular intervals.
std::vector<float> synthNoise(NoiseKind kind, uint64_t seed, size_t length);

// Babble: the sum of `talkers` distinct talkers of `speech` other than
// excludeTalker, each a seeded sequence of its utterances at equal level;
// RMS 1000.
std::vector<float> babble(const std::vector<Utterance>& speech, const std::string& excludeTalker, int talkers,
                          uint64_t seed, size_t length);

// The files of an installed package (`dpkg -L`); false with a message naming
// the package when it is not installed.
bool packageFiles(const std::string& package, std::vector<std::string>* files, std::string* error);

// loadMono through the decode cache.
bool loadMonoCached(const std::string& path, int rate, std::vector<float>* out, std::string* error,
                    int* nativeRate = nullptr);

// Share of a signal's power above 4 kHz, in dB relative to the power in
// 100 Hz..4 kHz (used to reject narrowband recordings).
double highBandRatioDb(const std::vector<float>& x);

// Removes leading and trailing silence (10 ms frames more than 40 dB below the
// loudest), keeping 20 ms of margin.
std::vector<float> trimSilence(const std::vector<float>& x);

}  // namespace tools

#endif
