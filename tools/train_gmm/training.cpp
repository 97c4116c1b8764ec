// tul-train-gmm: trains the classifier's speech and non-speech mixture models
// and writes them in the record layout of data/gmm_models.txt.
//
// Data: the training talkers' real speech (tools::loadSpeech(Train)), built
// into scenes (a noise-only lead-in, utterances of one talker with pauses),
// speech levels from -38 to -16 dBFS, in quiet (only a microphone floor 50
// to 65 dB down) or mixed with noise at 0 to 20 dB SNR; the noises are the
// allowed real non-speech recordings (the first 70 % of each, the rest is
// kept for evaluation), seeded synthetic white, pink, brown, hum and clicks,
// and babble of other training talkers. Noise-only scenes add non-speech at
// several levels. Frame labels come from the clean speech's energy.
//
// Features: every scene goes through the library's own push and classifier
// functions on a fresh Instance (see classifier_run.h), so the models see the
// normalised features the scorer sees.
//
// Labels for training: the evaluation's labels (40 dB below the scene's
// loudest window), except that speech frames more than --speech-range
// (20 dB) below the loudest window or under --min-local-snr (-5 dB) train
// neither model: they are mostly onsets, decays and breath that look like
// the pauses and only blur the speech model.
//
// Models: two 4 x 4 mixtures fitted by EM on the exact model the scorer
// evaluates (see gmm_em.h): by default one group per condition (quiet and
// three SNR bands), each a 4-Gaussian fit; the group weights stay equal.
// Then --refine (100) iterations of discriminative refinement (see
// mmi_refine.h) move all parameters of both models together to raise the
// log-probability of the frame labels under the scorer's posterior; the
// count was chosen with the validation folds below (0 keeps the EM fit).
//
// --validate N [--fold F] holds every fourth training talker (from F, in
// name order) out of the fit and prints the AUC per condition (quiet, 20,
// 10, 5, 0 dB) on N scenes per condition of those talkers, scored like the
// library; the options were chosen with folds 1 and 2, never with the
// evaluation talkers.
//
// --profile enhanced trains the enhanced profile's models instead: every
// scene becomes a reverberant scene of the reference device (see
// classifierlab::buildDeviceScene), and the features are normalised with
// that profile's slower c0 mean (cmnUpdate with EnergyMean::kLong). The rest of the
// procedure is the same.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "training.h"

#include "classifier_run.h"
#include "corpus.h"
#include "detection_metrics.h"
#include "gmm_em.h"
#include "mmi_refine.h"
#include "noise_bank.h"
#include "scenes.h"

namespace traingmm {

namespace {

using classifierlab::Rng;

// Keeps at most `limit` rows, chosen by a seeded partial shuffle, in their
// original order.
std::vector<float> subsample(const std::vector<float>& rows, size_t limit, uint64_t seed) {
    const size_t n = rows.size() / classifierlab::kDims;
    if (n <= limit) return rows;
    std::vector<size_t> index(n);
    for (size_t i = 0; i < n; ++i) index[i] = i;
    Rng rng(seed);
    for (size_t i = 0; i < limit; ++i) std::swap(index[i], index[i + rng.below(n - i)]);
    index.resize(limit);
    std::sort(index.begin(), index.end());
    std::vector<float> out;
    out.reserve(limit * classifierlab::kDims);
    for (size_t i : index) out.insert(out.end(), &rows[i * classifierlab::kDims], &rows[(i + 1) * classifierlab::kDims]);
    return out;
}

void writeRecords(std::FILE* f, const classifierlab::Mixture& m, const char* name) {
    std::fprintf(f, "# %s: %d groups x %d Gaussians; per line C, 13 means, 13 precisions\n", name, m.groups,
                 m.perGroup);
    for (const classifierlab::Gaussian& g : m.components) {
        double c = 2.0 * std::log(g.weight);
        for (int j = 0; j < classifierlab::kDims; ++j) c -= std::log(2.0 * M_PI * g.variance[j]);
        std::fprintf(f, "%.9g", c);
        for (int j = 0; j < classifierlab::kDims; ++j) std::fprintf(f, " %.9g", g.mean[j]);
        for (int j = 0; j < classifierlab::kDims; ++j) std::fprintf(f, " %.9g", 1.0 / g.variance[j]);
        std::fprintf(f, "\n");
    }
}

// Scored like the library: log-likelihood of each model, the speech
// posterior's log scaled by 1024 and clamped, then the linear 1/1024 steps
// of the output (1e-15 below the first step).
double logMixture(const classifierlab::Mixture& m, const float* x) {
    double best = -1e300, sum = 0.0;
    std::vector<double> z(m.components.size());
    for (size_t k = 0; k < m.components.size(); ++k) {
        const classifierlab::Gaussian& g = m.components[k];
        double q = 0.0, c = 2.0 * std::log(g.weight);
        for (int j = 0; j < classifierlab::kDims; ++j) {
            const double d = x[j] - g.mean[j];
            q += d * d / g.variance[j];
            c -= std::log(2.0 * M_PI * g.variance[j]);
        }
        z[k] = 0.5 * (c - q);
        best = std::max(best, z[k]);
    }
    for (double v : z) sum += std::exp(v - best);
    return best + std::log(sum);
}

// --profile enhanced trains the enhanced profile's models: every scene is a
// reverberant scene of the reference device (classifierlab::buildDeviceScene)
// and the features are normalised with its slower c0 mean.
classifierlab::Scene sceneOf(const classifierlab::SceneSetup& plan, const Options& o) {
    return o.enhanced ? classifierlab::buildDeviceScene(plan) : classifierlab::buildScene(plan);
}

// Scenes of the held-out training talkers, built like the evaluation's
// (quiet, 20, 10, 5, 0 dB, the noise categories in rotation, the training
// part of the noises): their features and labels per condition.
struct ValidationSet {
    std::vector<float> frames[5];
    std::vector<uint8_t> labels[5];
};

ValidationSet validationFrames(const std::map<std::string, std::vector<const tools::Utterance*>>& talkers,
                               const classifierlab::NoiseBank& bank, const Options& o) {
    const double conditions[] = {classifierlab::kQuiet, 20.0, 10.0, 5.0, 0.0};
    std::vector<std::string> names;
    for (const auto& e : talkers) names.push_back(e.first);
    Rng rng(o.seed * 31ull + 5ull);
    std::fprintf(stderr, "validation on");
    for (const std::string& n : names) std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    ValidationSet set;
    for (int c = 0; c < 5; ++c) {
        std::vector<classifierlab::SceneSetup> setups;
        for (int s = 0; s < o.validate; ++s) {
            const std::string& talker = names[static_cast<size_t>(s + c) % names.size()];
            const std::string& category = bank.categories[static_cast<size_t>(s) % bank.categories.size()];
            const classifierlab::SceneSetup plan =
                classifierlab::heldOutScene(talkers.at(talker), talker, conditions[c], category, bank, &rng);
            setups.push_back(plan);
        }
        std::vector<std::vector<float>> frames(setups.size());
        std::vector<std::vector<uint8_t>> labels(setups.size());
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            for (size_t i; (i = next++) < setups.size();) {
                const classifierlab::Scene scene = sceneOf(setups[i], o);
                for (const classifierlab::BlockResult& r : classifierlab::runClassifier(scene.mix, o.enhanced)) {
                    if (r.block < 1) continue;
                    frames[i].insert(frames[i].end(), r.features, r.features + classifierlab::kDims);
                    labels[i].push_back(scene.labels[static_cast<size_t>(r.block)]);
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
        for (size_t i = 0; i < setups.size(); ++i) {
            set.frames[c].insert(set.frames[c].end(), frames[i].begin(), frames[i].end());
            set.labels[c].insert(set.labels[c].end(), labels[i].begin(), labels[i].end());
        }
    }
    return set;
}

// The AUC per condition of the fitted models on the validation frames,
// scored like the library (including the 1/1024 steps of speechProb).
void validate(const ValidationSet& set, const classifierlab::Mixture& a, const classifierlab::Mixture& b, const Options& o,
              const char* title) {
    double total = 0.0;
    std::fprintf(stderr, "validation %s:", title);
    for (int c = 0; c < 5; ++c) {
        const size_t n = set.labels[c].size();
        std::vector<classifierlab::Scored> all(n);
        std::atomic<size_t> next{0};
        auto worker = [&]() {
            for (size_t i; (i = next++) < n;) {
                const float* x = &set.frames[c][i * classifierlab::kDims];
                const double la = logMixture(a, x), lb = logMixture(b, x);
                const double top = std::max(la, lb);
                const double lp = la - (top + std::log(std::exp(la - top) + std::exp(lb - top)));
                const double y = std::max(-32768.0, std::min(32767.0, lp * 1024.0));
                double p = std::round(std::exp(std::round(y) / 1024.0) * 1024.0) / 1024.0;
                if (p <= 0.0) p = 1e-15;
                all[i] = {static_cast<float>(p), set.labels[c][i]};
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) pool.emplace_back(worker);
        for (std::thread& t : pool) t.join();
        const double auc = classifierlab::rocAuc(std::move(all));
        total += auc;
        std::fprintf(stderr, " %.4f", auc);
    }
    std::fprintf(stderr, " | mean %.4f\n", total / 5.0);
}

}  // namespace

int train(const Options& o, const std::string& command) {
    std::string error;
    std::vector<tools::Utterance> speech;
    classifierlab::NoiseBank bank;
    if (!classifierlab::loadMaterial(classifierlab::NoisePart::Train, o.seed, &speech, &bank, &error)) {
        std::fprintf(stderr, "tul-train-gmm: %s\n", error.c_str());
        return 1;
    }

    // Scenes: each talker's utterances in order, about 10 s of speech per
    // scene; conditions and noises cycle with a seeded draw per scene.
    std::map<std::string, std::vector<const tools::Utterance*>> byTalker, heldOut;
    {
        std::map<std::string, std::vector<const tools::Utterance*>> all;
        for (const tools::Utterance& u : speech) all[u.talker].push_back(&u);
        // With --validate, every fourth training talker (in name order, from
        // --fold) is held out of the fit and scored afterwards.
        size_t k = 0;
        for (auto& e : all) (o.validate > 0 && static_cast<int>(k++ % 4) == o.fold ? heldOut : byTalker)[e.first] = e.second;
    }
    std::set<const std::vector<float>*> babbleNoises;
    for (const auto& e : bank.babbleExcluding) babbleNoises.insert(e.second);
    for (const classifierlab::NoiseSource& src : bank.sources) {
        if (src.category == "babble") babbleNoises.insert(src.samples);
    }
    std::vector<classifierlab::SceneSetup> setups;
    std::vector<std::string> babbleOwner;  // babble excludes the scene's talker
    Rng rng(o.seed * 7919ull + 17ull);
    double speechSeconds = 0.0;
    for (const auto& entry : byTalker) {
        std::vector<const std::vector<float>*> group;
        double seconds = 0.0;
        auto flush = [&]() {
            if (group.empty()) return;
            // Two passes over the speech, each in its own condition.
            for (int pass = 0; pass < 2; ++pass) {
                classifierlab::SceneSetup s;
                s.utterances = group;
                s.seed = rng.next();
                s.strongRangeDb = o.strongRangeDb;
                s.speechLevelDb = -38.0 + 22.0 * rng.uniform();
                if (rng.uniform() < o.quietShare) {
                    s.snrDb = classifierlab::kQuiet;
                } else {
                    s.snrDb = 20.0 * rng.uniform();
                    s.noise = bank.pick(entry.first, rng.next());
                    while (o.babble == 2 && babbleNoises.count(s.noise)) s.noise = bank.pick(entry.first, rng.next());
                }
                setups.push_back(s);
            }
            group.clear();
            seconds = 0.0;
        };
        for (const tools::Utterance* u : entry.second) {
            group.push_back(&u->samples);
            seconds += static_cast<double>(u->samples.size()) / 16000.0;
            speechSeconds += static_cast<double>(u->samples.size()) / 16000.0;
            if (seconds >= 10.0) flush();
        }
        flush();
    }
    std::fprintf(stderr, "tul-train-gmm: %zu utterances, %.1f min of speech, %zu talkers, %zu noises, %zu scenes\n",
                 speech.size(), speechSeconds / 60.0, byTalker.size(), bank.sources.size(), setups.size());

    // Features of every scene, in parallel; results kept per scene so the
    // order (and so the subsample) does not depend on the threads.
    const size_t noiseOnly = bank.sources.size() * 3;
    // The condition group of every scene: 0 quiet, 1 for 13.3..20 dB,
    // 2 for 6.7..13.3 dB, 3 below; noise-only scenes by level (1 faint ..
    // 3 loud).
    std::vector<int> sceneGroup(setups.size() + noiseOnly);
    for (size_t i = 0; i < setups.size(); ++i) {
        const double snr = setups[i].snrDb;
        sceneGroup[i] = snr >= classifierlab::kQuiet ? 0 : snr >= 40.0 / 3.0 ? 1 : snr >= 20.0 / 3.0 ? 2 : 3;
    }
    for (size_t i = setups.size(); i < sceneGroup.size(); ++i) sceneGroup[i] = 1 + static_cast<int>((i - setups.size()) % 3);
    std::vector<std::vector<float>> speechRows(setups.size() + noiseOnly), otherRows(setups.size() + noiseOnly);
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (;;) {
            const size_t i = next++;
            if (i >= setups.size() + noiseOnly) return;
            std::vector<float> mix;
            std::vector<uint8_t> labels;
            std::vector<float> localSnr;
            bool babbleScene = false;
            std::vector<uint8_t> strong;
            if (i < setups.size()) {
                classifierlab::Scene scene = sceneOf(setups[i], o);
                if (o.babble == 1 && babbleNoises.count(setups[i].noise)) babbleScene = true;
                mix = std::move(scene.mix);
                labels = std::move(scene.labels);
                localSnr = std::move(scene.localSnrDb);
                strong = std::move(scene.strong);
            } else {
                // 12 s of one noise alone at three levels.
                const size_t k = (i - setups.size()) / 3;
                if (o.babble != 0 && bank.sources[k].category == "babble") continue;
                const double levelDb = -55.0 + 15.0 * static_cast<double>((i - setups.size()) % 3);
                mix = classifierlab::noiseAlone(*bank.sources[k].samples, levelDb, 12 * 16000, o.seed + i);
                labels.assign(mix.size() / 256, 0);
            }
            std::vector<uint8_t> nearEdge(labels.size(), 0);
            for (size_t n = 1; n < labels.size(); ++n) {
                if (labels[n] == labels[n - 1]) continue;
                for (int d = -o.edge; d < o.edge; ++d) {
                    const long at = static_cast<long>(n) + d;
                    if (at >= 0 && at < static_cast<long>(labels.size())) nearEdge[static_cast<size_t>(at)] = 1;
                }
            }
            for (const classifierlab::BlockResult& r : classifierlab::runClassifier(mix, o.enhanced)) {
                if (nearEdge[r.block]) continue;
                // Speech buried under the noise says nothing about speech:
                // such frames train neither model (they are still scored
                // in the evaluation).
                if (labels[r.block] && !localSnr.empty() && localSnr[r.block] < o.minLocalSnrDb) continue;
                if (!labels[r.block] && babbleScene) continue;
                if (labels[r.block] && !strong.empty() && !strong[r.block]) continue;
                std::vector<float>& rows = labels[r.block] ? speechRows[i] : otherRows[i];
                rows.insert(rows.end(), r.features, r.features + classifierlab::kDims);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < o.threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::vector<float> speechFrames, otherFrames;
    std::vector<float> speechByGroup[4], otherByGroup[4];
    for (size_t i = 0; i < speechRows.size(); ++i) {
        speechFrames.insert(speechFrames.end(), speechRows[i].begin(), speechRows[i].end());
        otherFrames.insert(otherFrames.end(), otherRows[i].begin(), otherRows[i].end());
        std::vector<float>& s = speechByGroup[sceneGroup[i]];
        std::vector<float>& n = otherByGroup[sceneGroup[i]];
        s.insert(s.end(), speechRows[i].begin(), speechRows[i].end());
        n.insert(n.end(), otherRows[i].begin(), otherRows[i].end());
    }
    std::fprintf(stderr, "tul-train-gmm: %zu speech frames, %zu non-speech frames\n",
                 speechFrames.size() / classifierlab::kDims, otherFrames.size() / classifierlab::kDims);

    classifierlab::EmOptions em;
    em.seed = o.seed;
    em.threads = o.threads;
    em.varianceFloor = o.variance;
    em.restarts = o.restarts;
    std::string log;
    classifierlab::Mixture a, b;
    size_t usedSpeech = 0, usedOther = 0;
    if (o.groupsByCondition) {
        // One group per condition: each a 4-Gaussian EM fit of that
        // condition's frames; the scorer's equal group weights make the model
        // the average of the four condition models.
        em.groups = 1;
        a.groups = b.groups = 4;
        a.perGroup = b.perGroup = 4;
        for (int g = 0; g < 4; ++g) {
            for (int m = 0; m < 2; ++m) {
                std::vector<float> rows = subsample(m == 0 ? speechByGroup[g] : otherByGroup[g], o.maxFrames / 4,
                                                    o.seed + 10 * g + m);
                (m == 0 ? usedSpeech : usedOther) += rows.size() / classifierlab::kDims;
                em.seed = o.seed + 100 * g + 1000 * m;
                char title[64];
                std::snprintf(title, sizeof title, "%s model, condition group %d\n", m == 0 ? "speech" : "non-speech", g);
                log += title;
                const classifierlab::Mixture fit = classifierlab::fitMixture(rows, em, &log);
                classifierlab::Mixture& target = m == 0 ? a : b;
                target.components.insert(target.components.end(), fit.components.begin(), fit.components.end());
            }
        }
        a.logLikelihood = classifierlab::meanLogLikelihood(a, subsample(speechFrames, o.maxFrames, o.seed + 1), o.threads);
        b.logLikelihood = classifierlab::meanLogLikelihood(b, subsample(otherFrames, o.maxFrames, o.seed + 2), o.threads);
    } else {
        speechFrames = subsample(speechFrames, o.maxFrames, o.seed + 1);
        otherFrames = subsample(otherFrames, o.maxFrames, o.seed + 2);
        usedSpeech = speechFrames.size() / classifierlab::kDims;
        usedOther = otherFrames.size() / classifierlab::kDims;
        log += "speech model\n";
        a = classifierlab::fitMixture(speechFrames, em, &log);
        log += "non-speech model\n";
        em.seed = o.seed + 1000;
        b = classifierlab::fitMixture(otherFrames, em, &log);
    }
    std::fputs(log.c_str(), stderr);
    for (classifierlab::Gaussian& g : a.components) g.weight *= std::exp(o.priorNats);
    ValidationSet validationSet;
    if (o.validate > 0) validationSet = validationFrames(heldOut, bank, o);
    if (o.refine > 0 && o.groupsByCondition) {
        // Discriminative refinement: the frames of every condition group
        // (seeded subsample), each class of each group with the same total
        // weight.
        classifierlab::RefineSet set;
        for (int g = 0; g < 4; ++g) {
            for (int m = 0; m < 2; ++m) {
                const std::vector<float> rows = subsample(m == 0 ? speechByGroup[g] : otherByGroup[g],
                                                          o.refineFrames, o.seed + 50 + 10 * g + m);
                const size_t n = rows.size() / classifierlab::kDims;
                if (n == 0) continue;
                set.frames.insert(set.frames.end(), rows.begin(), rows.end());
                set.labels.insert(set.labels.end(), n, static_cast<uint8_t>(m == 0));
                set.weights.insert(set.weights.end(), n, 1.0 / static_cast<double>(n));
            }
        }
        if (o.validate > 0) validate(validationSet, a, b, o, "after EM");
        classifierlab::RefineOptions ro;
        ro.iterations = o.refine;
        ro.learningRate = o.refineRate;
        ro.varianceFloor = o.variance;
        ro.threads = o.threads;
        ro.reportEvery = o.validate > 0 ? o.refineReport : 0;
        std::string refineLog;
        classifierlab::refineMixtures(&a, &b, set, ro,
                                 [&](int it, const classifierlab::Mixture& ra, const classifierlab::Mixture& rb) {
                                     char t[48];
                                     std::snprintf(t, sizeof t, "refine %d", it);
                                     validate(validationSet, ra, rb, o, t);
                                 },
                                 &refineLog);
        std::fputs(refineLog.c_str(), stderr);
        a.logLikelihood = classifierlab::meanLogLikelihood(a, subsample(speechFrames, o.maxFrames, o.seed + 1), o.threads);
        b.logLikelihood = classifierlab::meanLogLikelihood(b, subsample(otherFrames, o.maxFrames, o.seed + 2), o.threads);
    }
    if (o.validate > 0) validate(validationSet, a, b, o, "final");

    std::FILE* f = std::fopen(o.out.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "tul-train-gmm: cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::fprintf(f,
                 "# Trained by tools/train_gmm; do not edit by hand. Seed %llu.\n"
                 "# Command: %s\n"
                 "# Reproduce the checked-in file and tables (see docs/classifier.md):\n"
                 "#   cmake --build <build> --target tul-train-gmm && <build>/bin/tul-train-gmm %s\n"
                 "#   cmake --build <build> --target regen-tables\n"
                 "# The thread count does not change the result.\n"
                 "# Data: training talkers of tools::loadSpeech(Train) (%zu utterances, %.1f min, %zu talkers) in %zu\n"
                 "#   scenes, %.0f%% in quiet (microphone floor only), the rest at 0..20 dB SNR, plus %zu noise-only\n"
                 "#   scenes. Noises: the first 70%% of the allowed real non-speech recordings (short files\n"
                 "#   alternate), seeded white, pink, brown, hum and clicks, babble of other training talkers.\n"
                 "#   Labels from the clean speech's energy (tools::speechFrameLabels, 40 dB range); speech\n"
                 "#   frames below %.0f dB local SNR or more than %.0f dB below the scene's loudest window train\n"
                 "#   neither model; babble scenes: %s; prior %.2f nats added to the speech model.\n"
                 "# Features: the library's pushBlock, mfccFrame and %s on a fresh Instance per scene.\n"
                 "%s"
                 "# Fit: %s; %zu speech and %zu non-speech frames,\n"
                 "#   diagonal Gaussians, variance floor %.2f x data variance, %d seeded restarts, k-means start.\n"
                 "# Refinement: %d full-batch Adam iterations (step %.3g) on the labels' log-probability under the\n"
                 "#   scorer's posterior, %zu frames per class and condition group, each class of each group weighted equally.\n"
                 "# Mean log-likelihood per frame (scored model, without the group count): speech %.4f, non-speech %.4f.\n"
                 "# Record: C = 2 ln w - sum ln(2 pi / P[j]), means mu[0..12], precisions P[0..12] (c1..c12, c0).\n",
                 static_cast<unsigned long long>(o.seed), command.c_str(),
                 o.enhanced ? "--profile enhanced --out data/gmm_models_enhanced.txt" : "--out data/gmm_models.txt",
                 speech.size(), speechSeconds / 60.0,
                 byTalker.size(), setups.size(), 100.0 * o.quietShare, noiseOnly, o.minLocalSnrDb, o.strongRangeDb,
                 o.babble == 0 ? "both models" : o.babble == 1 ? "speech frames only" : "none", o.priorNats,
                 o.enhanced ? "cmnUpdate with the long c0 mean (the enhanced profile)" : "cmnUpdate",
                 o.enhanced ? "# Scenes (--profile enhanced): reverberant scenes of the reference device (image-source room,\n"
                              "#   point and diffuse noise, -80 dBFS sensor floor), microphone A; labels from the reverberant\n"
                              "#   speech at A, so reverberant tails count as speech.\n"
                            : "",
                 o.groupsByCondition ? "one group per condition (quiet, 13-20 dB, 7-13 dB, 0-7 dB), 4 Gaussians each by EM"
                                     : "16-Gaussian EM with equal group weights, groups from a two-level k-means start",
                 usedSpeech, usedOther, em.varianceFloor, em.restarts,
                 o.groupsByCondition ? o.refine : 0, o.refineRate, o.refineFrames, a.logLikelihood, b.logLikelihood);
    writeRecords(f, a, "GmmModelA (speech)");
    writeRecords(f, b, "GmmModelB (non-speech)");
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "tul-train-gmm: cannot write %s\n", o.out.c_str());
        return 1;
    }
    std::fprintf(stderr, "tul-train-gmm: wrote %s\n", o.out.c_str());
    return 0;
}

}  // namespace traingmm
