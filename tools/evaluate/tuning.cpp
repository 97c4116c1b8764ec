/*
 * Scores settings of the enhanced profile on generated scenes of training talkers and prints the
 * averages as Markdown tables. Both searches, the lean and step grid and the sweep of one named
 * setting, follow the same path: choose the talkers, make the scene plans, build and score the
 * scenes in parallel, then average on the calling thread. Each worker writes only to its own
 * scene's row of a score table sized beforehand, so the workers need no lock. The material has to
 * be loaded first, and the table functions expect a result that a successful run has filled.
 */
#include "tuning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "network/learned_gain.h"
#include "scoring.h"
#include "variants.h"

namespace evaluate {

namespace {

// The tables use this only to recognise the library's own row; the runs start from the options'
// base settings.
const EnhancedSettings kLibrary;  // the library's lean constant and step

// f must take exactly one double. A float argument is widened first, so 0.08f arrives as about
// 0.0799999982, which %g prints as 0.08 with its six digits. snprintf cuts longer text to fit the
// buffer and still terminates it.
std::string format(const char* f, double v) {
    char text[32];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

}  // namespace

// The split and the music part are fixed here, so callers can't load evaluation material through
// this function by passing another option.
bool loadTrainingMaterial(makescenes::EvalMaterial* material, std::string* error) {
    return makescenes::loadMaterial(tools::Split::Train, makescenes::MusicPart::First70, material, error);
}

// The set removes repeats and sorts the names, so the order doesn't depend on how the utterances
// were listed. That matters because tuningPlans gives out talkers by their position.
std::vector<std::string> talkersOf(const std::vector<tools::Utterance>& speech) {
    std::set<std::string> names;
    for (const tools::Utterance& u : speech) names.insert(u.talker);
    return std::vector<std::string>(names.begin(), names.end());
}

namespace {

// The tuning talkers: the training speech's, or those of them the options
// name; false with a message for an evaluation talker or a name not found.
bool tuningTalkers(const TuningOptions& o, const makescenes::EvalMaterial& material, std::vector<std::string>* out,
                   std::string* error) {
    // The check covers every talker of the speech, including those the options leave out, so a
    // wrong split stops the run before any scene is built.
    const std::vector<std::string> all = talkersOf(material.speech);
    for (const std::string& t : all) {
        if (tools::isEvalTalker(t)) {
            *error = "talker " + t + " of the tuning speech is an evaluation talker";
            return false;
        }
    }
    if (o.talkers.empty()) {
        *out = all;
        return true;
    }
    out->clear();
    // Chosen talkers keep the order in which they were given, and that order decides which scenes
    // each one speaks in.
    for (const std::string& t : o.talkers) {
        if (std::find(all.begin(), all.end(), t) == all.end()) {
            *error = "talker " + t + " is not a training talker";
            return false;
        }
        // Repeats are dropped so that no talker gets extra scenes: "b,a,b" becomes b,a, where
        // keeping both would give b two thirds of the scenes.
        if (std::find(out->begin(), out->end(), t) == out->end()) out->push_back(t);
    }
    return true;
}

}  // namespace

// Takes the evaluation's plan generator and replaces only the talker of each plan; the other
// fields stay as generated from the seed. The same seed, count, talker order and noise types are
// needed to repeat a set.
std::vector<makescenes::EvalScenePlan> tuningPlans(uint64_t seed, int count, const std::vector<std::string>& talkers,
                                                   int noiseTypes) {
    std::vector<makescenes::EvalScenePlan> plans = makescenes::evaluationPlans(seed, count, noiseTypes);
    // An empty list would make the modulo below divide by zero. Callers treat the empty result as
    // an error.
    if (talkers.empty()) return {};
    // Talkers take turns by scene index: with 3 talkers, scene 7 goes to talker 7 % 3 = 1.
    for (makescenes::EvalScenePlan& p : plans) p.talker = talkers[static_cast<size_t>(p.index) % talkers.size()];
    return plans;
}

// Scores every lean and step pair on every scene, then reduces the scores to a mean per pair and a
// mean per pair and input SNR. On false, *error holds the reason and *result may be partly filled.
bool runTuning(const TuningOptions& o, const makescenes::EvalMaterial& material, TuningResult* result,
               std::string* error) {
    result->leans = o.leans;
    result->steps = o.steps;
    if (!tuningTalkers(o, material, &result->talkers, error)) return false;
    const std::vector<makescenes::EvalScenePlan> plans = tuningPlans(o.seed, o.scenes, result->talkers, o.noiseTypes);
    if (plans.empty()) {
        *error = "no tuning scenes";
        return false;
    }
    // The grid is stored flat with the step running fastest: with 4 steps, lean index 3 and step
    // index 2 are at 3 * 4 + 2 = 14. The averaging below has to use the same formula.
    const size_t settings = o.leans.size() * o.steps.size();
    // [scene][setting]
    std::vector<std::vector<double>> scores(plans.size(), std::vector<double>(settings, 0.0));
    const auto start = std::chrono::steady_clock::now();
    // The work is divided by scene, not by setting, so a scene and its reference are built once
    // and every setting is scored on identical signals.
    forEachInParallel(plans.size(), o.threads, [&](size_t i) {
        const tools::Scene scene = makescenes::buildEvaluationScene(plans[i], material);
        const Reference ref = sceneReference(scene);
        // This holds pointers into scene, so it must not be used after the scene goes out of scope
        // at the end of the iteration.
        const SceneSignals in{&scene.micA, &scene.micB, &scene.labels, &scene.speechA, &scene.speechB};
        for (size_t l = 0; l < o.leans.size(); ++l) {
            for (size_t s = 0; s < o.steps.size(); ++s) {
                // A fresh copy of the base keeps one setting from leaking into the next. Lean and
                // step are then overwritten, so values for these two in o.base have no effect on
                // the grid.
                EnhancedSettings e = o.base;
                e.leanSnr = o.leans[l];
                e.cancellerStep = o.steps[s];
                scores[i][l * o.steps.size() + s] = scoreOutput(ref, runEnhancedStages(e, in)).siSdrImprovement;
            }
        }
    });
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->scenes = static_cast<int>(plans.size());

    result->snrs.clear();
    for (const makescenes::EvalScenePlan& p : plans) {
        // Exact comparison is enough to group the scenes, and the same comparison finds the group
        // again below. Sorting afterwards puts the columns in rising order.
        if (std::find(result->snrs.begin(), result->snrs.end(), p.setup.snrDb) == result->snrs.end())
            result->snrs.push_back(p.setup.snrDb);
    }
    std::sort(result->snrs.begin(), result->snrs.end());
    // assign replaces the old contents, so a result object used before keeps no rows from its last
    // run.
    result->mean.assign(o.leans.size(), std::vector<double>(o.steps.size(), 0.0));
    result->bySnr.assign(o.leans.size(),
                         std::vector<std::vector<double>>(o.steps.size(), std::vector<double>(result->snrs.size(), 0.0)));
    for (size_t l = 0; l < o.leans.size(); ++l) {
        for (size_t s = 0; s < o.steps.size(); ++s) {
            double sum = 0.0;
            std::vector<double> snrSum(result->snrs.size(), 0.0);
            std::vector<int> snrCount(result->snrs.size(), 0);
            for (size_t i = 0; i < plans.size(); ++i) {
                const double v = scores[i][l * o.steps.size() + s];
                sum += v;
                // The list was collected from these same plans, so the search always succeeds and
                // k is a valid index.
                const size_t k = static_cast<size_t>(
                    std::find(result->snrs.begin(), result->snrs.end(), plans[i].setup.snrDb) - result->snrs.begin());
                snrSum[k] += v;
                ++snrCount[k];
            }
            // Every scene weighs the same here, whatever its SNR. Scores 3 and 5 at one SNR and 10
            // at another give a mean of 6, while the per-SNR means are 4 and 10.
            result->mean[l][s] = sum / static_cast<double>(plans.size());
            // No count is zero, because each SNR in the list came from at least one plan.
            for (size_t k = 0; k < snrSum.size(); ++k) result->bySnr[l][s][k] = snrSum[k] / snrCount[k];
        }
    }
    return true;
}

void bestSetting(const TuningResult& r, size_t* lean, size_t* step) {
    *lean = 0;
    *step = 0;
    for (size_t l = 0; l < r.leans.size(); ++l) {
        for (size_t s = 0; s < r.steps.size(); ++s) {
            // The strict comparison keeps the first of equal means, in order of lean and then
            // step. For rows {2.0, 3.5} and {3.5, 1.0} the result is lean 0, step 1.
            if (r.mean[l][s] > r.mean[*lean][*step]) {
                *lean = l;
                *step = s;
            }
        }
    }
}

std::string startDescription(const EnhancedSettings& e) {
    // The blend is left out of this form's description, as the learned gain is not part of it.
    if (!e.fullForm) return "the form that fits the Instance";
    switch (e.blend) {
        case static_cast<int>(tul::GainBlend::Combined): return "full form, combined gain";
        case static_cast<int>(tul::GainBlend::NetworkOnly): return "full form, the learned gain alone";
        case static_cast<int>(tul::GainBlend::Statistical): return "full form, the statistical gain alone";
        // Reached by blends that have no wording of their own, such as the even geometric mean, 3,
        // set by number with --set.
        default: return "full form, gain blend " + std::to_string(e.blend);
    }
}

// Builds two tables: the grid of means with the best cell starred, then a breakdown by input SNR
// for the best setting and, if it is another one on the grid, the library's.
std::string tuningTables(const TuningResult& r, const std::string& description) {
    size_t bl = 0, bs = 0;
    bestSetting(r, &bl, &bs);
    std::string out = "Mean SI-SDR improvement (dB), enhanced profile (" + description + "), " + std::to_string(r.scenes) +
                      " scenes of training talkers; lean constant down, canceller step across (* the best):\n\n";
    out += "| lean constant, step: |";
    for (float s : r.steps) out += " " + format("%g", s) + " |";
    out += "\n|---|";
    // One separator cell per step follows the one already written for the label column; a
    // different number of cells would break the Markdown table.
    for (size_t s = 0; s < r.steps.size(); ++s) out += "---|";
    out += "\n";
    for (size_t l = 0; l < r.leans.size(); ++l) {
        out += "| " + format("%g", r.leans[l]) + " |";
        for (size_t s = 0; s < r.steps.size(); ++s) {
            out += " " + format("%.3f", r.mean[l][s]) + (l == bl && s == bs ? "*" : "") + " |";
        }
        out += "\n";
    }
    out += "\nPer input SNR (dB):\n\n| lean, step |";
    for (double snr : r.snrs) out += " " + format("%g", snr) + " |";
    out += " mean |\n|---|";
    // The bound is inclusive to cover the closing mean column: 6 SNRs need 7 cells after the
    // label.
    for (size_t k = 0; k <= r.snrs.size(); ++k) out += "---|";
    out += "\n";
    auto row = [&](size_t l, size_t s, const char* note) {
        out += "| " + format("%g", r.leans[l]) + ", " + format("%g", r.steps[s]) + note + " |";
        for (double v : r.bySnr[l][s]) out += " " + format("%.2f", v) + " |";
        out += " " + format("%.2f", r.mean[l][s]) + " |\n";
    };
    row(bl, bs, " (best)");
    for (size_t l = 0; l < r.leans.size(); ++l) {
        for (size_t s = 0; s < r.steps.size(); ++s) {
            // Exact equality again, so the library's row appears only if both of its values are on
            // the grid. When the library's setting is also the best, the row above already shows
            // it and isn't repeated.
            const bool library = r.leans[l] == kLibrary.leanSnr && r.steps[s] == kLibrary.cancellerStep;
            if (library && !(l == bl && s == bs)) row(l, s, " (the library's)");
        }
    }
    return out;
}

namespace {

// Ties a command-line name to a float member of the noise reference's settings, so a further float
// setting needs only one more table row.
struct SweepField {
    const char* name;
    float tul::NoiseReferenceSettings::*field;
};
// Here leanSnr is the noise reference's own constant; the profile's lean constant goes by
// profileLean. floorLn and pauseFloorLn take natural logarithms, and setSweepSetting accepts the
// same two fields in decibels under other names.
const SweepField kSweepFields[] = {
    {"noiseBelow", &tul::NoiseReferenceSettings::noiseBelow},
    {"ratioRate", &tul::NoiseReferenceSettings::ratioRate},
    {"leanSnr", &tul::NoiseReferenceSettings::leanSnr},
    {"powerKeep", &tul::NoiseReferenceSettings::powerKeep},
    {"belowWeight", &tul::NoiseReferenceSettings::belowWeight},
    {"directed", &tul::NoiseReferenceSettings::directed},
    {"snrMin", &tul::NoiseReferenceSettings::snrMin},
    {"absentOdds", &tul::NoiseReferenceSettings::absentOdds},
    {"priorFloor", &tul::NoiseReferenceSettings::priorFloor},
    {"floorLn", &tul::NoiseReferenceSettings::floorLn},
    {"pauseFloorLn", &tul::NoiseReferenceSettings::pauseFloorLn},
    {"cdrBelow", &tul::NoiseReferenceSettings::cdrBelow},
    {"cdrKeep", &tul::NoiseReferenceSettings::cdrKeep},
    {"cdrFloor", &tul::NoiseReferenceSettings::cdrFloor},
    {"cdrFrom", &tul::NoiseReferenceSettings::cdrFrom},
    {"trustBelow", &tul::NoiseReferenceSettings::trustBelow},
};

}  // namespace

std::vector<std::string> sweepSettingNames() {
    std::vector<std::string> names;
    for (const SweepField& f : kSweepFields) names.push_back(f.name);
    // These names have no table row, because they need a conversion or belong to EnhancedSettings
    // itself. Each one needs its own branch in setSweepSetting, so the two lists must change
    // together.
    names.push_back("floorDb");
    names.push_back("pauseFloorDb");
    names.push_back("profileLean");
    names.push_back("cancellerStep");
    names.push_back("blend");
    return names;
}

// Searches the table first and then the special names. An unknown name returns false and leaves
// *settings unchanged, which lets callers use a throwaway object to test a name.
bool setSweepSetting(EnhancedSettings* settings, const std::string& name, float value) {
    for (const SweepField& f : kSweepFields) {
        if (name == f.name) {
            settings->noiseReference.*(f.field) = value;
            return true;
        }
    }
    // ln(10^(dB/20)) = dB * ln(10) / 20
    if (name == "floorDb") {
        // For example, -20 dB becomes -20 * 0.115129 = -2.302585, which is ln(0.1).
        settings->noiseReference.floorLn = static_cast<float>(value * 0.11512925464970229);
    } else if (name == "pauseFloorDb") {
        settings->noiseReference.pauseFloorLn = static_cast<float>(value * 0.11512925464970229);
    } else if (name == "profileLean") {
        settings->leanSnr = value;
    } else if (name == "cancellerStep") {
        settings->cancellerStep = value;
    } else if (name == "blend") {
        // The blend is a whole number carried as a float; the cast drops any fraction, so 2.7
        // selects 2.
        settings->blend = static_cast<int>(value);
    } else {
        return false;
    }
    return true;
}

bool runSweep(const TuningOptions& o, const makescenes::EvalMaterial& material, SweepResult* result,
              std::string* error) {
    result->name = o.sweep;
    std::vector<std::string> talkers;
    if (!tuningTalkers(o, material, &talkers, error)) return false;
    EnhancedSettings probe;
    // Only the name is tested, with 0 as a stand-by value. Testing it before any scene is built is
    // what allows the workers to ignore the return value later.
    if (!setSweepSetting(&probe, o.sweep, 0.0f)) {
        *error = "unknown setting " + o.sweep;
        return false;
    }
    const std::vector<makescenes::EvalScenePlan> plans = tuningPlans(o.seed, o.scenes, talkers, o.noiseTypes);
    if (plans.empty() || o.sweepValues.empty()) {
        *error = "no tuning scenes or no values";
        return false;
    }
    const size_t n = o.sweepValues.size();
    // Whole Scores are kept, not just the SI-SDR improvement as in the grid, because the sweep
    // also reports STOI, pause attenuation and LSD.
    std::vector<std::vector<Scores>> scores(plans.size(), std::vector<Scores>(n));
    const auto start = std::chrono::steady_clock::now();
    forEachInParallel(plans.size(), o.threads, [&](size_t i) {
        const tools::Scene scene = makescenes::buildEvaluationScene(plans[i], material);
        const Reference ref = sceneReference(scene);
        const SceneSignals in{&scene.micA, &scene.micB, &scene.labels, &scene.speechA, &scene.speechB};
        for (size_t v = 0; v < n; ++v) {
            EnhancedSettings e = o.base;
            // Applied on top of the base, so the swept value replaces one that --set gave for the
            // same setting.
            setSweepSetting(&e, o.sweep, o.sweepValues[v]);
            scores[i][v] = scoreOutput(ref, runEnhancedStages(e, in));
        }
    });
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result->scenes = static_cast<int>(plans.size());
    result->snrs.clear();
    result->types.clear();
    for (const makescenes::EvalScenePlan& p : plans) {
        if (std::find(result->snrs.begin(), result->snrs.end(), p.setup.snrDb) == result->snrs.end())
            result->snrs.push_back(p.setup.snrDb);
        const std::string t = makescenes::noiseTypeName(p.noise);
        // Noise types stay in the order in which the plans first use them, unlike the SNRs, which
        // are sorted. Both tables by type share this order.
        if (std::find(result->types.begin(), result->types.end(), t) == result->types.end()) result->types.push_back(t);
    }
    std::sort(result->snrs.begin(), result->snrs.end());
    // The sums below are added up directly in the row's fields, so each row has to start fresh
    // even if the result object was used before.
    result->rows.assign(n, SweepRow{});
    for (size_t v = 0; v < n; ++v) {
        SweepRow& row = result->rows[v];
        row.value = o.sweepValues[v];
        row.siSdrBySnr.assign(result->snrs.size(), 0.0);
        row.siSdrByType.assign(result->types.size(), 0.0);
        row.pauseByType.assign(result->types.size(), 0.0);
        std::vector<int> snrCount(result->snrs.size(), 0), typeCount(result->types.size(), 0);
        for (size_t i = 0; i < plans.size(); ++i) {
            const Scores& sc = scores[i][v];
            row.siSdr += sc.siSdrImprovement;
            row.stoi += sc.stoiChange;
            row.pause += sc.pauseAttenuation;
            row.lsd += sc.speechLsd;
            // Each scene counts once in its SNR group and once in its noise type group, so the two
            // breakdowns are separate views of the same scenes.
            const size_t a = static_cast<size_t>(
                std::find(result->snrs.begin(), result->snrs.end(), plans[i].setup.snrDb) - result->snrs.begin());
            const size_t b = static_cast<size_t>(std::find(result->types.begin(), result->types.end(),
                                                           makescenes::noiseTypeName(plans[i].noise)) -
                                                 result->types.begin());
            row.siSdrBySnr[a] += sc.siSdrImprovement;
            ++snrCount[a];
            row.siSdrByType[b] += sc.siSdrImprovement;
            row.pauseByType[b] += sc.pauseAttenuation;
            ++typeCount[b];
        }
        const double m = static_cast<double>(plans.size());
        row.siSdr /= m;
        row.stoi /= m;
        row.pause /= m;
        row.lsd /= m;
        // Every group was collected from the plans and has at least one scene, so neither loop
        // divides by zero.
        for (size_t a = 0; a < snrCount.size(); ++a) row.siSdrBySnr[a] /= snrCount[a];
        for (size_t b = 0; b < typeCount.size(); ++b) {
            row.siSdrByType[b] /= typeCount[b];
            row.pauseByType[b] /= typeCount[b];
        }
    }
    return true;
}

// Writes one row per swept value, in the order given. The header loops and the row loops must go
// through SNRs, types and pause types in the same order, or values would end up under the wrong
// heading.
std::string sweepTables(const SweepResult& r, const std::string& description) {
    std::string out = "Enhanced profile (" + description + "), " + std::to_string(r.scenes) + " scenes of training talkers, " +
                      r.name + " swept:\n\n| " + r.name + " | SI-SDRi | STOI change | pause att. | LSD |";
    for (double snr : r.snrs) out += " SI-SDRi " + format("%g", snr) + " dB |";
    for (const std::string& t : r.types) out += " " + t + " |";
    for (const std::string& t : r.types) out += " pause " + t + " |";
    out += "\n|---|---|---|---|---|";
    // The five fixed columns are already written; each type needs two more, one for SI-SDR and one
    // for pauses. With 6 SNRs and 4 types this adds 6 + 2 * 4 = 14, for 19 columns in all.
    for (size_t k = 0; k < r.snrs.size() + 2 * r.types.size(); ++k) out += "---|";
    out += "\n";
    for (const SweepRow& row : r.rows) {
        // The + flag prints the sign of a gain too, so a STOI change of 0.0123 reads +0.0123 and
        // can't be taken for an absolute score.
        out += "| " + format("%g", row.value) + " | " + format("%.3f", row.siSdr) + " | " + format("%+.4f", row.stoi) +
               " | " + format("%.2f", row.pause) + " | " + format("%.2f", row.lsd) + " |";
        for (double v : row.siSdrBySnr) out += " " + format("%.2f", v) + " |";
        for (double v : row.siSdrByType) out += " " + format("%.2f", v) + " |";
        for (double v : row.pauseByType) out += " " + format("%.1f", v) + " |";
        out += "\n";
    }
    return out;
}

}  // namespace evaluate
