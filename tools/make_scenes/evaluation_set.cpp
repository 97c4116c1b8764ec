/*
 * Plans and builds noisy speech scenes that can be repeated from a seed. evaluationPlans turns a
 * scene number into a noise type, a talker, a signal-to-noise ratio and seeds, without touching
 * audio. loadMaterial gathers speech, music and sound effects, keeping the training and evaluation
 * shares of the recordings apart. buildEvaluationScene then combines one plan with loaded
 * material, so the material must be loaded first; the same plan and material lead to the same
 * choice of signals.
 */
#include "evaluation_set.h"

#include <cmath>
#include <cstdio>

#include "dsp_util.h"

namespace makescenes {

const double kEvalSnrs[kEvalSnrCount] = {-5.0, 0.0, 5.0, 10.0, 15.0, 20.0};

const char* noiseTypeName(NoiseType type) {
    switch (type) {
        case NoiseType::Babble: return "babble";
        case NoiseType::Music: return "music";
        case NoiseType::Appliance: return "appliance";
        case NoiseType::Office: return "office";
        case NoiseType::Coloured: return "coloured";
        case NoiseType::Hum: return "hum";
        case NoiseType::Clicks: return "clicks";
        case NoiseType::Effects: return "effects";
    }
    return "?";
}

// The wording has to follow the signals pushed in buildEvaluationScene: the point sources first,
// the diffuse field last. For music that function replaces the text with the name of the recording
// it picked.
const char* noiseTypeContent(NoiseType type) {
    switch (type) {
        case NoiseType::Babble: return "two babble sources, diffuse babble";
        case NoiseType::Music: return "one music source, diffuse pink";
        case NoiseType::Appliance: return "pink and hum sources, diffuse brown";
        case NoiseType::Office: return "keyboard clicks and babble sources, diffuse pink";
        case NoiseType::Coloured: return "white and pink sources, diffuse brown";
        case NoiseType::Hum: return "one mains hum source, diffuse white";
        case NoiseType::Clicks: return "two keyboard click sources, diffuse brown";
        case NoiseType::Effects: return "two streams of sound effects, diffuse pink";
    }
    return "?";
}

namespace {

// Lengths in samples at the corpus rate: 40 s of generated noise, 4 s as the shortest usable music
// file, 0.1 s as the shortest usable effect.
constexpr size_t kNoiseLength = 40 * tools::kCorpusRate;
constexpr size_t kShortFile = 4 * tools::kCorpusRate;
constexpr size_t kShortEffect = tools::kCorpusRate / 10;
// Seeds of the synthetic noises: far from the small seeds the trainer uses.
constexpr uint64_t kNoiseSeedBase = 0xE7A1ull << 32;

// Derives one seed from two numbers. The arithmetic wraps modulo 2^64, and for a fixed a two
// different b give different generator seeds, so the scenes of one set do not share a random
// sequence.
uint64_t mix(uint64_t a, uint64_t b) {
    tools::Rng rng(a * 0x9E3779B97F4A7C15ull + b + 0x51ED);
    return rng.next();
}

// kNoiseLength samples of sound effects drawn in turn with seeded pauses of
// 0.1..1.5 s between them, each at a seeded level within 10 dB.
std::vector<float> effectStream(const std::vector<std::vector<float>>& effects, uint64_t seed) {
    std::vector<float> out(kNoiseLength, 0.0f);
    // Without effects the stream is silence; returning here also keeps below from being asked to
    // choose among zero items.
    if (effects.empty()) return out;
    tools::Rng rng(seed);
    size_t t = static_cast<size_t>(rng.uniform(0.0, 1.0) * tools::kCorpusRate);
    while (t < out.size()) {
        const std::vector<float>& e = effects[rng.below(effects.size())];
        const float g = static_cast<float>(std::pow(10.0, -rng.uniform(0.0, 10.0) / 20.0));
        for (size_t i = 0; i < e.size() && t + i < out.size(); ++i) out[t + i] += g * e[i];
        // The step is the effect's length plus at least 0.1 s, so effects never overlap and the
        // loop always ends. An effect of 0.5 s starting at 0.4 s lets the next one start between
        // 1.0 s and 2.4 s.
        t += e.size() + static_cast<size_t>(rng.uniform(0.1, 1.5) * tools::kCorpusRate);
    }
    return out;
}

bool isMusic(const std::string& name) {
    return name.find(".g722") != std::string::npos || name.find(".ogg") != std::string::npos;
}

}  // namespace

// The ratio changes fastest, then the noise type, then the repetition. With six ratios and eight
// types, scene 55 has ratio index 1 (0 dB), type 9 % 8 = 1 and repetition 1. Neither the plan nor
// its seeds depend on count, so a larger count only appends scenes. types must be at least 1 and
// no larger than the number of noise types.
std::vector<EvalScenePlan> evaluationPlans(uint64_t seed, int count, int types) {
    std::vector<EvalScenePlan> plans;
    for (int i = 0; i < count; ++i) {
        EvalScenePlan p;
        p.index = i;
        const int snr = i % kEvalSnrCount;
        const int type = (i / kEvalSnrCount) % types;
        const int repetition = i / (kEvalSnrCount * types);
        p.noise = static_cast<NoiseType>(type);
        // Adding the three indices shifts the talker from one ratio, type or repetition to the
        // next, so a talker is not tied to one condition.
        p.talker = tools::kEvalTalkers[static_cast<size_t>(snr + type + repetition) % tools::kEvalTalkerCount];
        tools::Rng rng(mix(seed, static_cast<uint64_t>(i)));
        // The draws from rng below are made in a fixed order; inserting or moving one changes
        // every value drawn after it, and with it the scenes of a given seed.
        p.setup.seed = rng.next();
        p.noiseSeed = kNoiseSeedBase + (rng.next() >> 16);
        p.setup.snrDb = kEvalSnrs[snr];
        // Must agree with buildEvaluationScene, which pushes two signals for music and hum and
        // three for the other types: this many point sources plus one diffuse signal.
        p.setup.pointSources = p.noise == NoiseType::Music || p.noise == NoiseType::Hum ? 1 : 2;
        p.setup.diffuseShare = rng.uniform(0.2, 0.4);
        p.setup.speechLevelDb = rng.uniform(-32.0, -20.0);
        p.setup.leadInSeconds = 2.0;
        p.setup.gapSeconds[0] = 0.3;
        p.setup.gapSeconds[1] = 0.9;
        p.setup.tailSeconds = 0.6;
        p.speechSeconds = 6.0;
        plans.push_back(p);
    }
    return plans;
}

bool loadEvalMaterial(EvalMaterial* material, std::string* error) {
    return loadMaterial(tools::Split::Eval, MusicPart::Last30, material, error);
}

// Speech is replaced but effects and music are appended, so material should start empty. On
// failure it may be partly filled. Missing effects are no error, since effectStream then gives
// silence; missing speech or music is.
bool loadMaterial(tools::Split split, MusicPart part, EvalMaterial* material, std::string* error) {
    material->speech = tools::loadSpeech(split, error);
    if (material->speech.empty()) {
        if (error->empty()) *error = split == tools::Split::Eval ? "no evaluation speech" : "no training speech";
        return false;
    }
    std::vector<std::string> names;
    const std::vector<std::vector<float>> recordings = tools::loadNoiseRecordings(error, &names);
    if (recordings.empty()) return false;
    size_t effectIndex = 0;
    for (size_t i = 0; i < recordings.size(); ++i) {
        const std::vector<float>& r = recordings[i];
        if (!isMusic(names[i])) {
            // The sound effects split in two by their order in the list: the
            // training material takes every other one, the evaluation the rest.
            const bool mine = (effectIndex++ % 2 == 0) == (split == tools::Split::Train);
            // The index has already advanced for an effect too short to keep, so the length limit
            // does not decide which side the later ones fall on: even positions go to training,
            // odd ones to evaluation.
            if (mine && r.size() >= kShortEffect) material->effects.push_back(r);
            continue;
        }
        if (r.size() < kShortFile) continue;
        // Both parts use the same cut, so they never share a sample: 1001 samples split into the
        // first 700 and the last 301. music and musicNames grow together, because one index is
        // used for both.
        const auto cut = r.begin() + static_cast<long>(r.size() * 7 / 10);
        if (part == MusicPart::First70) {
            material->music.emplace_back(r.begin(), cut);
            material->musicNames.push_back(names[i] + " (first 70 %)");
        } else {
            material->music.emplace_back(cut, r.end());
            material->musicNames.push_back(names[i]);
        }
    }
    if (material->music.empty()) {
        *error = "no music recordings";
        return false;
    }
    return true;
}

// Needs material from a successful loadMaterial, as the music case draws from a list that must not
// be empty. noiseDescription may be null.
tools::Scene buildEvaluationScene(const EvalScenePlan& plan, const EvalMaterial& material,
                                  std::string* noiseDescription) {
    const std::vector<std::vector<float>> utterances =
        tools::pickUtterances(material.speech, plan.talker, plan.speechSeconds, plan.noiseSeed);
    const uint64_t s = plan.noiseSeed;
    std::vector<std::vector<float>> noise;
    std::string what = noiseTypeContent(plan.noise);
    // Each signal gets its own seed counted up from s, so two sources of the same kind, such as
    // the two click sources, are not copies of each other.
    switch (plan.noise) {
        case NoiseType::Babble:
            for (uint64_t k = 0; k < 3; ++k) noise.push_back(tools::babble(material.speech, plan.talker, 3, s + k, kNoiseLength));
            break;
        case NoiseType::Music: {
            const size_t pick = tools::Rng(s).below(material.music.size());
            noise.push_back(material.music[pick]);
            noise.push_back(tools::synthNoise(tools::NoiseKind::Pink, s + 1, kNoiseLength));
            what = material.musicNames[pick] + " (last 30 %) source, diffuse pink";
            break;
        }
        case NoiseType::Appliance:
            noise.push_back(tools::synthNoise(tools::NoiseKind::Pink, s, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Hum, s + 1, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Brown, s + 2, kNoiseLength));
            break;
        case NoiseType::Office:
            noise.push_back(tools::synthNoise(tools::NoiseKind::Clicks, s, kNoiseLength));
            noise.push_back(tools::babble(material.speech, plan.talker, 3, s + 1, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Pink, s + 2, kNoiseLength));
            break;
        case NoiseType::Coloured:
            noise.push_back(tools::synthNoise(tools::NoiseKind::White, s, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Pink, s + 1, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Brown, s + 2, kNoiseLength));
            break;
        case NoiseType::Hum:
            noise.push_back(tools::synthNoise(tools::NoiseKind::Hum, s, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::White, s + 1, kNoiseLength));
            break;
        case NoiseType::Clicks:
            noise.push_back(tools::synthNoise(tools::NoiseKind::Clicks, s, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Clicks, s + 1, kNoiseLength));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Brown, s + 2, kNoiseLength));
            break;
        case NoiseType::Effects:
            noise.push_back(effectStream(material.effects, s));
            noise.push_back(effectStream(material.effects, s + 1));
            noise.push_back(tools::synthNoise(tools::NoiseKind::Pink, s + 2, kNoiseLength));
            break;
    }
    if (noiseDescription != nullptr) *noiseDescription = what;
    return tools::makeScene(plan.setup, utterances, noise);
}

std::string describeScene(const tools::Scene& s) {
    const tools::Vec3 centre = {(s.device.micA.x + s.device.micB.x) / 2, (s.device.micA.y + s.device.micB.y) / 2,
                                (s.device.micA.z + s.device.micB.z) / 2};
    char text[256];
    // Adding 0.0 after rounding turns a negative zero into a positive one: -0.04 dB rounds to -0.0
    // and is printed as 0.0.
    std::snprintf(text, sizeof text, "room %.2f x %.2f x %.2f m, RT60 %.2f s, talker %.2f m, %.1f s, SNR %.1f dB",
                  s.room.size[0], s.room.size[1], s.room.size[2], s.room.rt60, tools::distance(s.device.talker, centre),
                  static_cast<double>(s.micA.size()) / tools::kCorpusRate, std::round(s.snrDb * 10.0) / 10.0 + 0.0);
    return text;
}

}  // namespace makescenes
