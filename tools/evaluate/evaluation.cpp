/*
 * Runs the chosen systems and speech detectors over the planned scenes and turns the scores into
 * Markdown tables and CSV text. runEvaluation fills a Results; the table and CSV functions only
 * read it and join its parts by position: scores[s] of a scene belongs to systems[s],
 * detections[d] to detectors[d]. Scenes run in parallel, each writing its own slot of the scene
 * list, so row order does not depend on thread timing. Failures come back as false with a message,
 * exceptions thrown inside a scene included.
 */
#include "evaluation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "metrics.h"
#include "variants.h"

namespace evaluate {

namespace {

// One measure of the result tables. The member pointer lets the same loops read whichever Scores
// field the entry names; format must be a printf format that takes one double.
struct Metric {
    const char* title;
    double Scores::*field;
    const char* format;
};

// The order here is the column order of summaryTable and the section order of resultTables.
// summaryTable writes its separator row as five fixed cells, one for the label and four for these
// entries, so a new entry needs a cell there too.
const Metric kMetrics[] = {
    {"SI-SDR improvement (dB)", &Scores::siSdrImprovement, "%.2f"},
    {"STOI change", &Scores::stoiChange, "%+.3f"},
    {"Noise attenuation in pauses (dB)", &Scores::pauseAttenuation, "%.2f"},
    {"Log-spectral distance of speech frames (dB)", &Scores::speechLsd, "%.2f"},
};

// f must consume exactly one double. Text longer than 31 characters is cut by snprintf, not
// written past the buffer.
std::string format(const char* f, double v) {
    char text[32];
    std::snprintf(text, sizeof text, f, v);
    return text;
}

// %g drops trailing zeros, so 5.0 becomes "5 dB" and 2.5 becomes "2.5 dB".
std::string snrName(double snr) {
    char text[16];
    std::snprintf(text, sizeof text, "%g dB", snr);
    return text;
}

}  // namespace

// Profiles keep the order in which they were requested, and a name given twice is listed twice. On
// an unknown name the list still holds the profiles found before it, so it is only meaningful when
// the result is true.
bool runProfiles(const Options& o, std::vector<Profile>* profiles, std::string* error) {
    profiles->clear();
    if (o.profiles.empty()) {
        *profiles = knownProfiles();
        return true;
    }
    for (const std::string& name : o.profiles) {
        const Profile* p = findProfile(name);
        if (p == nullptr) {
            *error = "unknown profile '" + name + "'";
            return false;
        }
        profiles->push_back(*p);
    }
    return true;
}

// The order of the push_back calls fixes each system's index, and with it the row order of the
// tables and the position of its entry in SceneResult::scores.
bool makeSystems(const Options& o, std::vector<System>* systems, std::string* error) {
    systems->clear();
    std::vector<Profile> profiles;
    if (!runProfiles(o, &profiles, error)) return false;
    for (const Profile& p : profiles) systems->push_back(librarySystem(p));
    if (o.gainAblation) {
        systems->push_back(learnedGainSystem(1));
        systems->push_back(learnedGainSystem(2));
        systems->push_back(learnedGainSystem(3));
    }
    if (o.peers) {
        systems->push_back(speexSystem());
        systems->push_back(webrtcSystem());
        std::string why;
        // An RNNoise that cannot run is skipped without a message here unless it is required;
        // missingPeerWarning repeats the same test to tell the user.
        if (rnnoiseAvailable(&why)) {
            systems->push_back(rnnoiseSystem());
        } else if (o.requireRnnoise) {
            *error = "RNNoise cannot run: " + why;
            return false;
        }
    }
    systems->push_back(unprocessedSystem());
    if (o.variants) {
        for (Variant v : diagnosticVariants()) systems->push_back(variantSystem(v));
    }
    return true;
}

std::string missingPeerWarning(const Options& o) {
    std::string why;
    // With the peers switched off the first operand already decides, so RNNoise is not probed at
    // all.
    if (!o.peers || rnnoiseAvailable(&why)) return "";
    return "WARNING: RNNoise is left out of this run (" + why + "): its rows are missing from every table and plot";
}

// Systems, detectors, plans and the talker check come first, so a bad profile or talker fails
// before a scene is built. Results should be newly made: the spectrogram outputs are appended to,
// not cleared.
bool runEvaluation(const Options& o, const makescenes::EvalMaterial& material, Results* results,
                   std::string* error) {
    if (!makeSystems(o, &results->systems, error)) return false;
    results->detectors.clear();
    if (o.detection) {
        std::vector<Profile> profiles;
        if (!runProfiles(o, &profiles, error)) return false;
        results->detectors = detectors(profiles);
    }
    const std::vector<Detector>& detectorList = results->detectors;
    const std::vector<makescenes::EvalScenePlan> plans = makescenes::evaluationPlans(o.seed, o.scenes, o.noiseTypes);
    for (const makescenes::EvalScenePlan& p : plans) {
        // The split: no scene may take a talker the models were trained on.
        if (!tools::isEvalTalker(p.talker)) {
            *error = "scene talker " + p.talker + " is not an evaluation talker";
            return false;
        }
    }
    // All slots exist before the workers start. Each task writes only scenes[i], which needs no
    // lock as long as nothing resizes the vector during the loop.
    results->scenes.assign(plans.size(), SceneResult{});
    const std::vector<System>& systems = results->systems;
    const auto start = std::chrono::steady_clock::now();
    std::mutex failureLock;
    std::string failure;
    forEachInParallel(plans.size(), o.threads, [&](size_t i) {
      // Caught inside the task, so that an exception becomes a message after the loop and does not
      // depend on how forEachInParallel treats it.
      try {
        SceneResult& r = results->scenes[i];
        r.plan = plans[i];
        const tools::Scene scene = makescenes::buildEvaluationScene(plans[i], material, &r.noise);
        r.description = makescenes::describeScene(scene);
        // Computed once per scene and shared by its systems, so all of them are scored against the
        // same reference.
        const Reference ref = sceneReference(scene);
        r.inputSiSdr = ref.siSdrInput;
        r.inputStoi = ref.stoiInput;
        // Holds pointers into the local scene, so it is valid only within this task; systems and
        // detectors must be done with it when they return.
        const SceneSignals in{&scene.micA, &scene.micB, &scene.labels, &scene.speechA, &scene.speechB};
        // At most one task sees true, which is why the shared spectrogram is written without a
        // lock. An index beyond the set, such as 30 with 24 scenes, matches none and leaves the
        // spectrogram's index at -1.
        const bool keep = static_cast<int>(i) == o.spectrogramScene;
        for (const System& s : systems) {
            const std::vector<float> out = s.run(in);
            r.scores.push_back(scoreOutput(ref, out));
            // Uses the lag just found by scoreOutput, so this has to follow the push_back of the
            // scores.
            if (keep) results->spectrogram.outputs.push_back(tools::alignOutput(out, r.scores.back().lag));
        }
        if (!detectorList.empty()) {
            // One label list serves every detector of the scene, so their AUCs differ only through
            // the scores.
            const std::vector<uint8_t> labels = blockLabels(scene.speechA);
            for (const Detector& d : detectorList) {
                r.detections.push_back(scoreBlocks(d.score(in), labels, scene.micA.size()));
            }
        }
        if (keep) {
            SpectrogramScene& g = results->spectrogram;
            g.index = static_cast<int>(i);
            g.title = "scene " + std::to_string(i) + ": " + plans[i].talker + ", " +
                      makescenes::noiseTypeName(plans[i].noise) + ", " + snrName(plans[i].setup.snrDb);
            g.speechA = scene.speechA;
            g.micA = scene.micA;
        }
      } catch (const std::exception& e) {
        // A peer that fails (RNNoise's runner) fails the run, never a table row.
        std::lock_guard<std::mutex> hold(failureLock);
        // Keeps the failure recorded first in time, which need not be the one with the lowest
        // scene number. Nothing here tells the other scenes to stop.
        if (failure.empty()) failure = "scene " + std::to_string(i) + ": " + e.what();
      }
    });
    // Read without the lock, which relies on forEachInParallel returning only after its tasks have
    // ended.
    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    results->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// The table is filled before the checks, so it is complete even when the result is false. The maps
// add up a talker's utterances and list the talkers sorted by name.
bool checkTalkerSplit(const std::vector<tools::Utterance>& train, const std::vector<tools::Utterance>& eval,
                      std::string* table, std::string* error) {
    std::map<std::string, double> trainMinutes, evalMinutes;
    // Samples to minutes at 16 kHz: 960000 samples / 16000 / 60 = 1.0 minute.
    for (const tools::Utterance& u : train) trainMinutes[u.talker] += static_cast<double>(u.samples.size()) / 16000.0 / 60.0;
    for (const tools::Utterance& u : eval) evalMinutes[u.talker] += static_cast<double>(u.samples.size()) / 16000.0 / 60.0;
    *table = "| split | talker | minutes |\n|---|---|---|\n";
    for (const auto& t : trainMinutes) *table += "| training (classifier, calibration) | " + t.first + " | " + format("%.1f", t.second) + " |\n";
    for (const auto& t : evalMinutes) *table += "| evaluation (held out) | " + t.first + " | " + format("%.1f", t.second) + " |\n";
    for (const auto& t : evalMinutes) {
        if (trainMinutes.count(t.first) != 0) {
            *error = "talker " + t.first + " is in both the training and the evaluation speech";
            return false;
        }
        // Needed beside the overlap test: a talker can be absent from the training speech loaded
        // here and still not be one of the held-out talkers.
        if (!tools::isEvalTalker(t.first)) {
            *error = "talker " + t.first + " of the evaluation speech is not a held-out talker";
            return false;
        }
    }
    return true;
}

// Each mean is taken over the scenes where the measure is finite, so two measures of one system
// may rest on different numbers of scenes. A cell without a finite value shows "-".
std::string summaryTable(const Results& res) {
    std::string out = "| system |";
    for (const Metric& m : kMetrics) out += std::string(" ") + m.title + " |";
    out += "\n|---|---|---|---|---|\n";
    for (size_t s = 0; s < res.systems.size(); ++s) {
        out += "| " + res.systems[s].label + " |";
        for (const Metric& m : kMetrics) {
            double sum = 0.0;
            size_t count = 0;
            for (const SceneResult& r : res.scenes) {
                // Member access binds tighter than .*, so this reads the field chosen by m.field
                // from the scores of system s.
                const double v = r.scores[s].*m.field;
                if (!std::isfinite(v)) continue;
                sum += v;
                ++count;
            }
            out += " " + (count > 0 ? format(m.format, sum / static_cast<double>(count)) : std::string("-")) + " |";
        }
        out += "\n";
    }
    return out + "\n";
}

// Writes two tables per measure, the first grouped by SNR (by == 0), the second by noise type (by
// == 1), both with the same loops.
std::string resultTables(const Results& res) {
    std::vector<double> snrs;
    std::vector<std::string> types;
    for (const SceneResult& r : res.scenes) {
        // SNRs are compared with ==, here and when scenes are assigned to columns. That works
        // because the column keys are copied from these same plan values.
        if (std::find(snrs.begin(), snrs.end(), r.plan.setup.snrDb) == snrs.end()) snrs.push_back(r.plan.setup.snrDb);
        const std::string t = makescenes::noiseTypeName(r.plan.noise);
        if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    }
    // SNR columns run from low to high; noise types stay in the order in which the scenes first
    // show them.
    std::sort(snrs.begin(), snrs.end());
    std::string out;
    for (const Metric& m : kMetrics) {
        for (int by = 0; by < 2; ++by) {
            const size_t groups = by == 0 ? snrs.size() : types.size();
            out += std::string("### ") + m.title + (by == 0 ? ", by input SNR at microphone A\n\n" : ", by noise type\n\n");
            out += "| system |";
            for (size_t g = 0; g < groups; ++g) out += " " + (by == 0 ? snrName(snrs[g]) : types[g]) + " |";
            out += " mean |\n|---|";
            // Runs groups + 1 times, the extra cell being for the mean column: six SNRs give seven
            // cells after the one for the label.
            for (size_t g = 0; g <= groups; ++g) out += "---|";
            out += "\n";
            for (size_t s = 0; s < res.systems.size(); ++s) {
                out += "| " + res.systems[s].label + " |";
                double all = 0.0;
                size_t allCount = 0;
                for (size_t g = 0; g < groups; ++g) {
                    double sum = 0.0;
                    size_t count = 0;
                    for (const SceneResult& r : res.scenes) {
                        const bool in = by == 0 ? r.plan.setup.snrDb == snrs[g]
                                                : types[g] == makescenes::noiseTypeName(r.plan.noise);
                        const double v = r.scores[s].*m.field;
                        if (!in || !std::isfinite(v)) continue;
                        sum += v;
                        ++count;
                    }
                    // The last column averages over scenes, not over column means. One scene at 2
                    // dB and three at 6 dB give (2 + 18) / 4 = 5, not 4.
                    all += sum;
                    allCount += count;
                    out += " " + (count > 0 ? format(m.format, sum / static_cast<double>(count)) : std::string("-")) + " |";
                }
                out += " " + (allCount > 0 ? format(m.format, all / static_cast<double>(allCount)) : std::string("-")) +
                       " |\n";
            }
            out += "\n";
        }
    }
    return out;
}

std::string sceneTable(const Results& res) {
    std::string out = "| scene | talker | noise | scene | SI-SDR in | STOI in |\n|---|---|---|---|---|---|\n";
    for (const SceneResult& r : res.scenes) {
        out += "| " + std::to_string(r.plan.index) + " | " + r.plan.talker + " | " +
               makescenes::noiseTypeName(r.plan.noise) + ": " + r.noise + " | " + r.description + " | " +
               format("%.2f", r.inputSiSdr) + " | " + format("%.3f", r.inputStoi) + " |\n";
    }
    return out;
}

std::string scoresCsv(const Results& res) {
    std::string out = "scene,talker,noise,snr_db,system,lag,si_sdr,si_sdr_improvement,stoi,stoi_change,"
                      "pause_attenuation_db,speech_lsd_db\n";
    for (const SceneResult& r : res.scenes) {
        for (size_t s = 0; s < res.systems.size(); ++s) {
            const Scores& c = r.scores[s];
            char line[512];
            // The argument order must follow the header line above. Values that are not finite are
            // written as printf prints them, whereas the tables leave them out.
            std::snprintf(line, sizeof line, "%d,%s,%s,%g,%s,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", r.plan.index,
                          r.plan.talker.c_str(), makescenes::noiseTypeName(r.plan.noise), r.plan.setup.snrDb,
                          res.systems[s].key.c_str(), c.lag, c.siSdr, c.siSdrImprovement, c.stoi, c.stoiChange,
                          c.pauseAttenuation, c.speechLsd);
            out += line;
        }
    }
    return out;
}

// Collects the groups, then for each detector and column pools the scored blocks of the matching
// scenes and takes one AUC over the pool. A long scene therefore weighs more than a short one.
AucTable detectionAuc(const Results& res, bool bySnr) {
    AucTable t;
    std::vector<std::string> types;
    for (const SceneResult& r : res.scenes) {
        if (std::find(t.snrs.begin(), t.snrs.end(), r.plan.setup.snrDb) == t.snrs.end()) t.snrs.push_back(r.plan.setup.snrDb);
        const std::string name = makescenes::noiseTypeName(r.plan.noise);
        if (std::find(types.begin(), types.end(), name) == types.end()) types.push_back(name);
    }
    std::sort(t.snrs.begin(), t.snrs.end());
    const size_t groups = bySnr ? t.snrs.size() : types.size();
    for (size_t g = 0; g < groups; ++g) t.columns.push_back(bySnr ? snrName(t.snrs[g]) : types[g]);
    t.columns.push_back("all");
    // inGroup reads t.snrs only when bySnr is set, so the list can be emptied here for the
    // noise-type table.
    if (!bySnr) t.snrs.clear();
    auto inGroup = [&](const SceneResult& r, size_t g) {
        // The index one past the last group stands for the "all" column and accepts every scene.
        if (g == groups) return true;
        return bySnr ? r.plan.setup.snrDb == t.snrs[g] : types[g] == makescenes::noiseTypeName(r.plan.noise);
    };
    t.blocks.assign(groups + 1, 0);
    t.speechBlocks.assign(groups + 1, 0);
    t.auc.assign(res.detectors.size(), std::vector<double>(groups + 1, 0.0));
    for (size_t d = 0; d < res.detectors.size(); ++d) {
        for (size_t g = 0; g <= groups; ++g) {
            std::vector<classifierlab::Scored> pooled;
            for (const SceneResult& r : res.scenes) {
                if (!inGroup(r, g) || d >= r.detections.size()) continue;
                pooled.insert(pooled.end(), r.detections[d].begin(), r.detections[d].end());
            }
            // Block counts are taken from the first detector only, since scoreBlocks gets the same
            // labels and scene length for every detector. They must be taken before pooled is
            // moved into rocAuc below.
            if (d == 0) {
                t.blocks[g] = pooled.size();
                for (const classifierlab::Scored& b : pooled) t.speechBlocks[g] += b.label != 0 ? 1 : 0;
            }
            t.auc[d][g] = classifierlab::rocAuc(std::move(pooled));
        }
    }
    return t;
}

int bestWebrtcDetector(const Results& res) {
    const AucTable all = detectionAuc(res, true);
    int best = -1;
    for (size_t d = 0; d < res.detectors.size(); ++d) {
        if (res.detectors[d].webrtcSetting < 0) continue;
        // Compares the "all" column, which pools the same scenes whichever grouping is asked for.
        // The strict > keeps the earlier setting on a tie.
        if (best < 0 || all.auc[d].back() > all.auc[static_cast<size_t>(best)].back()) best = static_cast<int>(d);
    }
    return best;
}

std::string detectionTables(const Results& res) {
    // The empty string tells runEvaluate to leave the detection section out of the report.
    if (res.detectors.empty()) return "";
    const int best = bestWebrtcDetector(res);
    // The main rows: every detector but the WebRTC settings other than the best.
    std::vector<size_t> mainRows, webrtcRows;
    for (size_t d = 0; d < res.detectors.size(); ++d) {
        const bool webrtc = res.detectors[d].webrtcSetting >= 0;
        if (webrtc) webrtcRows.push_back(d);
        if (!webrtc || static_cast<int>(d) == best) mainRows.push_back(d);
    }
    // Rows are detector indices, so one builder serves both the main rows and the WebRTC settings.
    // markBest adds the remark only where the best setting stands for all of them.
    auto table = [&](const AucTable& t, const std::vector<size_t>& rows, bool markBest) {
        std::string out = "| detector |";
        for (const std::string& c : t.columns) out += " " + c + " |";
        out += "\n|---|";
        for (size_t c = 0; c < t.columns.size(); ++c) out += "---|";
        out += "\n";
        for (size_t d : rows) {
            std::string label = res.detectors[d].label;
            if (markBest && static_cast<int>(d) == best) label += " (best setting)";
            out += "| " + label + " |";
            for (double v : t.auc[d]) out += " " + format("%.3f", v) + " |";
            out += "\n";
        }
        out += "| blocks (speech) |";
        for (size_t c = 0; c < t.columns.size(); ++c) {
            // Blocks and the share of speech among them: 400 blocks with 100 of speech print "400
            // (25 %)". The max with 1 avoids 0 / 0 for a column without blocks, which prints "0 (0
            // %)".
            out += " " + std::to_string(t.blocks[c]) + " (" +
                   format("%.0f", 100.0 * static_cast<double>(t.speechBlocks[c]) /
                                      static_cast<double>(std::max<size_t>(t.blocks[c], 1))) +
                   " %) |";
        }
        return out + "\n\n";
    };
    const AucTable bySnr = detectionAuc(res, true);
    const AucTable byType = detectionAuc(res, false);
    std::string out = "### Speech detection: frame AUC by input SNR at microphone A\n\n" + table(bySnr, mainRows, true);
    out += "### Speech detection: frame AUC by noise type\n\n" + table(byType, mainRows, true);
    if (!webrtcRows.empty()) {
        out += "### WebRTC VAD: frame AUC of each likelihood setting, by input SNR\n\n" + table(bySnr, webrtcRows, false);
    }
    return out;
}

std::string detectionCsv(const Results& res) {
    std::string out = "scene,talker,noise,snr_db,detector,blocks,speech_blocks,auc\n";
    for (const SceneResult& r : res.scenes) {
        for (size_t d = 0; d < res.detectors.size() && d < r.detections.size(); ++d) {
            size_t speech = 0;
            for (const classifierlab::Scored& b : r.detections[d]) speech += b.label != 0 ? 1 : 0;
            char line[512];
            // This AUC covers the blocks of a single scene, so the mean of these lines generally
            // differs from the pooled AUC in the tables.
            std::snprintf(line, sizeof line, "%d,%s,%s,%g,%s,%zu,%zu,%.4f\n", r.plan.index, r.plan.talker.c_str(),
                          makescenes::noiseTypeName(r.plan.noise), r.plan.setup.snrDb, res.detectors[d].key.c_str(),
                          r.detections[d].size(), speech, classifierlab::rocAuc(r.detections[d]));
            out += line;
        }
    }
    return out;
}

}  // namespace evaluate
