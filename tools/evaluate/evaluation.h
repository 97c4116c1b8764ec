// One evaluation run: the scene set of tul-make-scenes (evaluation_set.h),
// every system on every scene (scenes in parallel, each system's state
// created for the scene), the scores, the tables and the plots.
#ifndef TUL_TOOLS_EVALUATE_EVALUATION_H
#define TUL_TOOLS_EVALUATE_EVALUATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "detection_metrics.h"
#include "detectors.h"
#include "evaluation_set.h"
#include "scoring.h"
#include "systems.h"

namespace evaluate {

struct Options {
    std::string out;
    int scenes = 24;
    uint64_t seed = 1;
    int noiseTypes = makescenes::kNoiseTypeCount;  // or kTuningNoiseTypeCount: coloured, hum, clicks, effects too
    int threads = 0;  // 0: one per hardware thread
    std::vector<std::string> profiles;  // empty: every known profile
    bool peers = true;
    // RNNoise among the peers: when it cannot run here, a run without it
    // (with a warning, missingPeerWarning) unless it is required, and then
    // makeSystems fails.
    bool requireRnnoise = false;
    bool variants = true;
    bool detection = true;  // the speech detectors (detectors.h)
    bool plots = true;
    // The enhanced profile's learned gain taken apart: its network's gain
    // alone and the statistical gain alone, beside the combined gain.
    bool gainAblation = false;
    int spectrogramScene = 8;  // music at 5 dB in the default set
};

struct SceneResult {
    makescenes::EvalScenePlan plan;
    std::string noise;        // the noise sources
    std::string description;  // room, RT60, distance, length, measured SNR
    double inputSiSdr = 0.0;
    double inputStoi = 0.0;
    std::vector<Scores> scores;  // per system
    // Per detector: (score, label) of the scene's scored blocks.
    std::vector<std::vector<classifierlab::Scored>> detections;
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
    std::vector<Detector> detectors;  // empty without the detection part
    std::vector<SceneResult> scenes;
    SpectrogramScene spectrogram;
    double seconds = 0.0;  // wall time of the scene runs
};

// The profiles of a run: the requested ones, or every known profile; false
// with a message for an unknown one.
bool runProfiles(const Options& options, std::vector<Profile>* profiles, std::string* error);

// The systems of a run in table order; false with a message for an unknown
// profile.
bool makeSystems(const Options& options, std::vector<System>* systems, std::string* error);
// Empty when every peer of the run can run; otherwise the warning that a
// run without RNNoise prints and writes into its results.
std::string missingPeerWarning(const Options& options);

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

// Frame AUC of every detector per group of scenes: by input SNR (bySnr) or
// by noise type, the blocks of a group's scenes pooled; the last column
// pools every scene.
struct AucTable {
    std::vector<std::string> columns;  // the groups, then "all"
    std::vector<double> snrs;          // bySnr: the SNR of each group
    std::vector<std::vector<double>> auc;  // [detector][column]
    std::vector<size_t> blocks, speechBlocks;  // per column
};
AucTable detectionAuc(const Results& results, bool bySnr);
// The WebRTC setting with the highest AUC over all scenes: its detector
// index, -1 when there is none.
int bestWebrtcDetector(const Results& results);
// The detection tables (Markdown): the classifier of each profile, WebRTC's
// best setting and the energy detector by input SNR and by noise type, then
// every WebRTC setting.
std::string detectionTables(const Results& results);
// One line per scene and detector: blocks, speech blocks, AUC.
std::string detectionCsv(const Results& results);

}  // namespace evaluate

#endif
