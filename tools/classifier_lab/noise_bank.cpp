/*
 * Builds the bank of noise for one split and draws from it to make noise-only signals and the
 * plans of held-out scenes. Loading fills the bank in a fixed order: recordings, synthetic noises,
 * babble, then the list of categories found. Sources point into the bank's own storage, and the
 * pick functions hand out those pointers, so the bank must outlive what is drawn from it. Draws
 * come from seeded generators, so the order of sources, categories and random calls is part of the
 * result.
 */
#include "noise_bank.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "gmm_em.h"

namespace classifierlab {

namespace {

// One minute at 16 kHz, 960000 samples; the limit below is four seconds, 64000 samples.
constexpr size_t kSynthLength = 60 * 16000;
constexpr size_t kShortFile = 4 * 16000;

// Goes by the file name alone, case-sensitively; recordings that match neither ending are filed as
// effects.
bool isMusic(const std::string& name) {
    return name.find(".g722") != std::string::npos || name.find(".ogg") != std::string::npos;
}

}  // namespace

// Returns null when the category has no source.
const NoiseSource* NoiseBank::pickCategory(const std::string& category, uint64_t seed) const {
    Rng rng(seed);
    std::vector<const NoiseSource*> of;
    for (const NoiseSource& s : sources) {
        if (s.category == category) of.push_back(&s);
    }
    if (of.empty()) return nullptr;
    return of[rng.below(of.size())];
}

const std::vector<float>* NoiseBank::pick(const std::string& talker, uint64_t seed) const {
    Rng rng(seed);
    // Drawing the category first gives each the same chance, however many recordings it holds.
    const std::string& category = categories[rng.below(categories.size())];
    if (category == "babble") {
        const auto it = babbleExcluding.find(talker);
        // A talker without an entry falls through to the general babble source.
        if (it != babbleExcluding.end()) return it->second;
    }
    return pickCategory(category, rng.next())->samples;
}

bool loadNoiseBank(const std::vector<tools::Utterance>& speech, NoisePart part, uint64_t seed, NoiseBank* bank,
                   std::string* error) {
    std::vector<std::string> names;
    const std::vector<std::vector<float>> recordings = tools::loadNoiseRecordings(error, &names);
    if (recordings.empty()) return false;
    const bool train = part == NoisePart::Train;
    size_t shortIndex = 0;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const std::vector<float>& r = recordings[i];
        if (r.empty()) continue;
        std::vector<float> piece;
        if (r.size() < kShortFile) {
            // The counter advances for short files in both parts, so the two calls agree: the
            // first, third and fifth go to training, the second and fourth to evaluation.
            if ((shortIndex++ % 2 == 0) != train) continue;
            piece = r;
        } else {
            // Both parts compute the same cut: of 100000 samples, training gets the first 70000
            // and evaluation the remaining 30000.
            const size_t cut = r.size() * 7 / 10;
            piece = train ? std::vector<float>(r.begin(), r.begin() + static_cast<long>(cut))
                          : std::vector<float>(r.begin() + static_cast<long>(cut), r.end());
        }
        bank->storage.push_back(std::move(piece));
        // The pointer stays valid as more noises are added, because push_back on a deque does not
        // move existing elements. A vector here would leave it dangling.
        bank->sources.push_back({names[i], isMusic(names[i]) ? "music" : "effects", &bank->storage.back()});
    }
    const tools::NoiseKind kinds[] = {tools::NoiseKind::White, tools::NoiseKind::Pink, tools::NoiseKind::Brown,
                                      tools::NoiseKind::Hum, tools::NoiseKind::Clicks};
    // Seed 1 gives 1100 for training and 1500 for evaluation. The synthetic noises add 0 to 4, the
    // general babble 10, and the per-talker babbles count up from 20.
    const uint64_t base = seed * 1000ull + (train ? 100ull : 500ull);
    for (size_t k = 0; k < 5; ++k) {
        bank->storage.push_back(tools::synthNoise(kinds[k], base + k, kSynthLength));
        bank->sources.push_back({tools::noiseKindName(kinds[k]), tools::noiseKindName(kinds[k]), &bank->storage.back()});
    }
    std::set<std::string> talkers;
    for (const tools::Utterance& u : speech) talkers.insert(u.talker);
    // One talker must be left over to exclude: three talkers give two voices, and two talkers give
    // one, which is too few, so the bank then has no babble category.
    const int voices = static_cast<int>(std::min<size_t>(4, talkers.size() - 1));
    if (voices >= 2) {
        bank->storage.push_back(tools::babble(speech, "", voices, base + 10, kSynthLength));
        bank->sources.push_back({"babble", "babble", &bank->storage.back()});
        uint64_t k = 0;
        // The set iterates in sorted order, so a talker's babble seed does not depend on the order
        // of the utterances.
        for (const std::string& t : talkers) {
            bank->storage.push_back(tools::babble(speech, t, voices, base + 20 + k++, kSynthLength));
            bank->babbleExcluding[t] = &bank->storage.back();
        }
    }
    std::set<std::string> seen;
    for (const NoiseSource& s : bank->sources) {
        if (seen.insert(s.category).second) bank->categories.push_back(s.category);
    }
    return true;
}

std::vector<float> noiseAlone(const std::vector<float>& noise, double levelDb, size_t length, uint64_t seed) {
    Rng rng(seed);
    std::vector<double> x(length, 0.0);
    // The noise must not be empty; it loops when shorter than the requested length.
    size_t offset = static_cast<size_t>(rng.below(noise.size()));
    double power = 0.0;
    for (size_t i = 0; i < length; ++i) {
        x[i] = noise[offset];
        power += x[i] * x[i];
        offset = offset + 1 < noise.size() ? offset + 1 : 0;
    }
    power /= static_cast<double>(length);
    const double target = 32768.0 * std::pow(10.0, levelDb / 20.0);
    // The power is that of the stretch just drawn, not of the whole recording. A silent stretch
    // gets scale 0 and leaves only the white floor.
    const double scale = power > 0.0 ? target / std::sqrt(power) : 0.0;
    // The floor lies 50 to 65 dB below the target but not under an RMS of 1. At -20 dB the target
    // is 3276.8 and the floor falls between about 1.8 and 10.4.
    const double floorRms = std::max(target * std::pow(10.0, -(50.0 + 15.0 * rng.uniform()) / 20.0), 1.0);
    // Rounded down to whole hops of 256 samples: a length of 1000 gives 768.
    std::vector<float> out(length / 256 * 256);
    for (size_t i = 0; i < out.size(); ++i) {
        const double v = std::nearbyint(x[i] * scale + floorRms * rng.gaussian());
        out[i] = static_cast<float>(std::min(32767.0, std::max(-32768.0, v)));
    }
    return out;
}

bool loadMaterial(NoisePart part, uint64_t seed, std::vector<tools::Utterance>* speech, NoiseBank* bank,
                  std::string* error) {
    const bool train = part == NoisePart::Train;
    *speech = tools::loadSpeech(train ? tools::Split::Train : tools::Split::Eval, error);
    if (speech->empty()) {
        *error = std::string(train ? "no training speech: " : "no evaluation speech: ") + *error;
        return false;
    }
    return loadNoiseBank(*speech, part, seed, bank, error);
}

SceneSetup heldOutScene(const std::vector<const tools::Utterance*>& utterances, const std::string& talker,
                       double snrDb, const std::string& category, const NoiseBank& bank, Rng* rng) {
    SceneSetup plan;
    size_t at = static_cast<size_t>(rng->below(utterances.size()));
    double seconds = 0.0;
    // Stops after the utterance that reaches 8 s and wraps round the list, so a talker with little
    // material repeats. At least one utterance must contain samples, or the loop would not end.
    while (seconds < 8.0) {
        plan.utterances.push_back(&utterances[at]->samples);
        seconds += static_cast<double>(utterances[at]->samples.size()) / 16000.0;
        at = (at + 1) % utterances.size();
    }
    plan.seed = rng->next();
    plan.speechLevelDb = -38.0 + 22.0 * rng->uniform();
    plan.snrDb = snrDb;
    if (snrDb < kQuiet) {
        // The babble lookup throws for a talker without an entry, and other categories must exist
        // in the bank. Only the non-babble branch draws from rng, so the generator's state
        // afterwards depends on the category.
        plan.noise = category == "babble" ? bank.babbleExcluding.at(talker) : bank.pickCategory(category, rng->next())->samples;
    }
    return plan;
}

}  // namespace classifierlab
