// The non-speech material of training and evaluation, kept apart: the real
// recordings are split by time (the first 70 % of each for training, the
// last 30 % for evaluation; short files alternate between the two), the
// synthetic noises use different seeds, and babble is built from the
// split's own talkers, never the scene's talker.
#ifndef TUL_TOOLS_CLASSIFIER_LAB_NOISE_BANK_H
#define TUL_TOOLS_CLASSIFIER_LAB_NOISE_BANK_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "gmm_em.h"
#include "scenes.h"

namespace classifierlab {

enum class NoisePart { Train, Eval };

struct NoiseSource {
    std::string name;
    std::string category;  // white, pink, brown, hum, clicks, babble, music, effects
    const std::vector<float>* samples;
};

struct NoiseBank {
    std::deque<std::vector<float>> storage;
    std::vector<NoiseSource> sources;  // babble: one entry, built without any excluded talker
    std::map<std::string, const std::vector<float>*> babbleExcluding;  // per talker of the split
    std::vector<std::string> categories;
    // A category drawn uniformly, then a source of it; babble excludes `talker`.
    const std::vector<float>* pick(const std::string& talker, uint64_t seed) const;
    const NoiseSource* pickCategory(const std::string& category, uint64_t seed) const;
};

bool loadNoiseBank(const std::vector<tools::Utterance>& speech, NoisePart part, uint64_t seed, NoiseBank* bank,
                   std::string* error);

// The speech of one split (Train or Eval) and the noise bank of the same
// part, into caller-owned storage (the bank's babble and the callers' talker
// lists point into the speech). False with a message naming what is missing.
bool loadMaterial(NoisePart part, uint64_t seed, std::vector<tools::Utterance>* speech, NoiseBank* bank,
                  std::string* error);

// `length` samples of a noise alone at RMS levelDb re full scale, from a
// seeded offset, with a faint white floor, rounded to 16-bit integers.
std::vector<float> noiseAlone(const std::vector<float>& noise, double levelDb, size_t length, uint64_t seed);

// A scene of one held-out talker, as validation and evaluation build them:
// about 8 s of the talker's utterances in order from a random start, a
// speech level from -38 to -16 dBFS, and below kQuiet a noise of `category`
// (babble: of the split's talkers other than this one) at snrDb. Draws from
// rng in a fixed order.
SceneSetup heldOutScene(const std::vector<const tools::Utterance*>& utterances, const std::string& talker,
                       double snrDb, const std::string& category, const NoiseBank& bank, Rng* rng);

}  // namespace classifierlab

#endif
