// The evaluation scene set of the reference device: a seeded grid of input
// SNRs (-5, 0, 5, 10, 15, 20 dB at microphone A) and noise types, one scene
// per cell and repetition, written by `tul-make-scenes --set evaluation` and
// built in memory by `tul-evaluate` from the same plans.
//
// Every scene (tools/common/scene.h): an image-source room of 3.5..8 x 3..6 x
// 2.5..3.5 m with RT60 0.2..0.6 s, the talker 0.3..0.6 m from the device, one
// or two point noise sources at least 1.5 m away plus a diffuse part, 2 s of
// noise only before the first utterance.
//
// Material the models never saw: the talkers are the held-out evaluation
// talkers of the corpus (tools/common/corpus.h, kEvalTalkers), babble is built
// from the other evaluation talkers, the real recordings contribute only
// their last 30 % (the part the classifier trainer leaves out), and the
// synthetic noises use seeds of their own.
#ifndef TUL_TOOLS_MAKE_SCENES_EVALUATION_SET_H
#define TUL_TOOLS_MAKE_SCENES_EVALUATION_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "scene.h"

namespace makescenes {

constexpr int kEvalSnrCount = 6;
extern const double kEvalSnrs[kEvalSnrCount];

// The evaluation set draws the first four types; the tuning of the
// enhanced profile (tools/evaluate/tuning.h) draws all eight, so that its
// choices also hold for stationary coloured noise, hum alone, clicks alone
// and short sound effects.
enum class NoiseType { Babble, Music, Appliance, Office, Coloured, Hum, Clicks, Effects };
constexpr int kNoiseTypeCount = 4;
constexpr int kTuningNoiseTypeCount = 8;
const char* noiseTypeName(NoiseType type);
// What the sources of a noise type are, for the scene lists.
const char* noiseTypeContent(NoiseType type);

struct EvalScenePlan {
    int index = 0;
    std::string talker;  // an evaluation talker
    NoiseType noise = NoiseType::Babble;
    tools::SceneSetup setup;
    uint64_t noiseSeed = 0;
    double speechSeconds = 6.0;
};

// Scene i: SNR kEvalSnrs[i % 6], noise type (i / 6) % types, repetition
// i / (6 types); the talkers rotate so that each meets every noise type.
// Depends only on the seed, the count and the number of types.
std::vector<EvalScenePlan> evaluationPlans(uint64_t seed, int count, int types = kNoiseTypeCount);

// The speech and noise material of the set, loaded once.
struct EvalMaterial {
    std::vector<tools::Utterance> speech;        // evaluation talkers only
    std::vector<std::vector<float>> music;       // last 30 % of the long music recordings
    std::vector<std::string> musicNames;
    std::vector<std::vector<float>> effects;     // the short sound recordings (Effects scenes only)
};
bool loadEvalMaterial(EvalMaterial* material, std::string* error);

// The same from another split of the speech, with either the first 70 % of
// the long music recordings (names marked "(first 70 %)") or their last 30 %.
enum class MusicPart { First70, Last30 };
bool loadMaterial(tools::Split split, MusicPart part, EvalMaterial* material, std::string* error);

// The scene of a plan; the same plan and material give the same samples.
tools::Scene buildEvaluationScene(const EvalScenePlan& plan, const EvalMaterial& material,
                                  std::string* noiseDescription = nullptr);

// One line about a built scene: room, RT60, talker distance, length, SNR.
std::string describeScene(const tools::Scene& scene);

}  // namespace makescenes

#endif
