// The enhanced profile's two tuned constants chosen on training talkers only:
// the lean constant c of X = Z + (A - Z) s / (s + c) and the noise
// canceller's step, swept over a grid on device scenes of the same kind as
// the evaluation set (evaluation_set.h: the same rooms, SNR grid, noise types
// and lengths) but built from the training split, so that the evaluation
// talkers play no part in the choice:
//   talkers  the training talkers (tools/common/corpus.h), in turn;
//   babble   from the other training talkers;
//   music    the first 70 % of the music recordings (the evaluation set
//            takes only the last 30 %);
//   plans    evaluationPlans with a seed of their own (kTuningSeed).
// Each setting runs the enhanced profile stage by stage (variants.h,
// runEnhancedStages); the score is the mean SI-SDR improvement.
#ifndef TUL_TOOLS_EVALUATE_TUNING_H
#define TUL_TOOLS_EVALUATE_TUNING_H

#include <cstdint>
#include <string>
#include <vector>

#include "evaluation_set.h"
#include "variants.h"

namespace evaluate {

constexpr uint64_t kTuningSeed = 1001;  // the evaluation set's default is 1

struct TuningOptions {
    int scenes = 48;
    uint64_t seed = kTuningSeed;
    int threads = 0;  // 0: one per hardware thread
    std::vector<float> leans = {2.5f, 5.0f, 10.0f, 20.0f, 40.0f};
    std::vector<float> steps = {0.02f, 0.04f, 0.08f, 0.16f};
    int noiseTypes = makescenes::kNoiseTypeCount;  // kTuningNoiseTypeCount: coloured, hum, clicks, effects too
    // A sweep of one noise-reference setting (sweepSettingNames) instead of
    // the grid: its values, every other setting at the library's.
    std::string sweep;
    std::vector<float> sweepValues;
    // Only these training talkers (empty: all of them), e.g. the two that
    // tools/train_gain/train_gain.py holds out of the learned gain's training.
    std::vector<std::string> talkers;
    // What every run of the grid or the sweep starts from: the form, the
    // learned gain's blend and any settings given by name (setSweepSetting);
    // the grid's and the sweep's values go on top.
    EnhancedSettings base;
};

// The noise reference's settings a sweep can set: the fields of
// tul::NoiseReferenceSettings by name, and floorDb / pauseFloorDb (the
// floors in dB of amplitude).
std::vector<std::string> sweepSettingNames();
// Sets the named setting; false for an unknown name.
bool setSweepSetting(EnhancedSettings* settings, const std::string& name, float value);
// The form and gain the settings run, e.g. "full form, combined gain", for
// the tables' titles.
std::string startDescription(const EnhancedSettings& settings);

struct SweepRow {
    float value = 0.0f;
    double siSdr = 0.0, stoi = 0.0, pause = 0.0, lsd = 0.0;  // means over the scenes
    std::vector<double> siSdrBySnr, siSdrByType, pauseByType;
};
struct SweepResult {
    std::string name;
    std::vector<double> snrs;
    std::vector<std::string> types;
    std::vector<SweepRow> rows;
    int scenes = 0;
    double seconds = 0.0;
};
bool runSweep(const TuningOptions& options, const makescenes::EvalMaterial& material, SweepResult* result,
              std::string* error);
std::string sweepTables(const SweepResult& result, const std::string& description);

// The training material: training speech only, the first 70 % of the music
// recordings.
bool loadTrainingMaterial(makescenes::EvalMaterial* material, std::string* error);

// The distinct talkers of a speech set, sorted.
std::vector<std::string> talkersOf(const std::vector<tools::Utterance>& speech);

// evaluationPlans(seed, count) with the talkers taken in turn from talkers.
std::vector<makescenes::EvalScenePlan> tuningPlans(uint64_t seed, int count, const std::vector<std::string>& talkers,
                                                   int noiseTypes = makescenes::kNoiseTypeCount);

struct TuningResult {
    std::vector<float> leans, steps;
    std::vector<double> snrs;  // the input SNRs of the scenes, sorted
    // Mean SI-SDR improvement (dB): [lean][step] over all scenes, and
    // [lean][step][snr] per input SNR.
    std::vector<std::vector<double>> mean;
    std::vector<std::vector<std::vector<double>>> bySnr;
    std::vector<std::string> talkers;  // of the scenes
    int scenes = 0;
    double seconds = 0.0;
};

// Builds the scenes (checking that no scene takes an evaluation talker) and
// runs every setting on every scene; false with a message on failure.
bool runTuning(const TuningOptions& options, const makescenes::EvalMaterial& material, TuningResult* result,
               std::string* error);

// The grid's best setting (indices into leans and steps).
void bestSetting(const TuningResult& result, size_t* lean, size_t* step);

// Markdown: the mean table (leans down, steps across) and the per-SNR rows
// of the best setting and of the library's (EnhancedSettings' defaults).
std::string tuningTables(const TuningResult& result, const std::string& description);

}  // namespace evaluate

#endif
