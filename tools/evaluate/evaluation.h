// One evaluation run: the scene set of tul-make-scenes (evaluation_set.h),
// every system on every scene (scenes in parallel, each system's state
// created for the scene), the scores, the tables and the plots.
#ifndef TUL_TOOLS_EVALUATE_EVALUATION_H
#define TUL_TOOLS_EVALUATE_EVALUATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "evaluation_set.h"
#include "scoring.h"
#include "systems.h"

namespace evaluate {

struct Options {
    std::string out;
    int scenes = 24;
    uint64_t seed = 1;
    int threads = 0;  // 0: one per hardware thread
    std::vector<std::string> profiles = {"specified"};
    bool peers = true;
    bool variants = true;
    bool plots = true;
    int spectrogramScene = 8;  // music at 5 dB in the default set
};

struct SceneResult {
    makescenes::EvalScenePlan plan;
    std::string noise;        // the noise sources
    std::string description;  // room, RT60, distance, length, measured SNR
    double inputSiSdr = 0.0;
    double inputStoi = 0.0;
    std::vector<Scores> scores;  // per system
};

// Signals of the spectrogram scene: speech at A, microphone A, and each
// system's output shifted by its lag.
struct SpectrogramScene {
    int index = -1;
    std::string title;
    std::vector<float> speechA, micA;
    std::vector<std::vector<float>> outputs;  // per system
};

struct Results {
    std::vector<System> systems;
    std::vector<SceneResult> scenes;
    SpectrogramScene spectrogram;
    double seconds = 0.0;  // wall time of the scene runs
};

// The systems of a run in table order; false with a message for an unknown
// profile.
bool makeSystems(const Options& options, std::vector<System>* systems, std::string* error);

bool runEvaluation(const Options& options, const makescenes::EvalMaterial& material, Results* results,
                   std::string* error);

// The talker split behind the scenes: false with a message when a talker of
// the evaluation speech is also in the training speech (which the classifier
// trainer and the calibration read) or is not a held-out talker. *table
// receives the talkers of both splits with their minutes of speech.
bool checkTalkerSplit(const std::vector<tools::Utterance>& train, const std::vector<tools::Utterance>& eval,
                      std::string* table, std::string* error);

// The result tables (Markdown): per metric, systems against input SNR and
// against noise type, then the scene list.
std::string resultTables(const Results& results);
// The mean of every measure over all scenes, one row per system.
std::string summaryTable(const Results& results);
std::string sceneTable(const Results& results);
// One line per scene and system.
std::string scoresCsv(const Results& results);

}  // namespace evaluate

#endif
